/*
 * Maps the state of a device join ask to what a waiting page shows and where it goes next. The
 * functions keep no state of their own: the caller passes in the ask state and the times, so the
 * same input gives the same answer. One state feeds both joinWaitBody and joinWaitExit, so a state
 * that leads away from the page still has a body to show. JoinHintClock is the exception, as it
 * remembers between calls when the current wait began.
 */
#include "app/features/binding/device_join_wait_model.h"

#include <cstdio>

namespace velmarin::binding {

using namespace providers;

namespace {
JoinWaitBody body(JoinWaitBody::Kind kind, std::string text,
                  std::optional<std::string> message = std::nullopt) {
    JoinWaitBody out;
    out.kind = kind;
    out.text = std::move(text);
    out.message = std::move(message);
    return out;
}
}  // namespace

JoinWaitBody joinWaitBody(const std::optional<DeviceJoinAskState>& state,
                          const l10n::AppLocalizations& texts) {
    using K = JoinWaitBody::Kind;
    if (!state) return body(K::progress, texts.joinWaitAsking());
    return std::visit(
        [&](const auto& s) -> JoinWaitBody {
            using T = std::decay_t<decltype(s)>;
            if constexpr (std::is_same_v<T, JoinWaiting>) {
                return body(K::waiting, {});
            } else if constexpr (std::is_same_v<T, JoinCollecting>) {
                return body(K::progress, texts.joinWaitCollecting());
            } else if constexpr (std::is_same_v<T, JoinEnrolling>) {
                return body(K::progress, texts.joinWaitEnrolling());
            } else if constexpr (std::is_same_v<T, JoinDone>) {
                return body(K::done, texts.joinWaitDone());
            } else if constexpr (std::is_same_v<T, JoinKeyArrivedNotPaired>) {
                // The one body that carries a second text, taken from the state itself.
                return body(K::keyArrived, texts.keyArrivedNotPaired(), s.message);
            } else if constexpr (std::is_same_v<T, JoinDeclined>) {
                return body(K::stopped, texts.joinWaitDeclined());
            } else if constexpr (std::is_same_v<T, JoinExpired>) {
                return body(K::stopped, texts.joinWaitExpired());
            } else if constexpr (std::is_same_v<T, JoinWithdrawn>) {
                return body(K::stopped, texts.joinWaitWithdrawn());
            } else if constexpr (std::is_same_v<T, JoinFailed>) {
                switch (s.failure) {
                    case DeviceJoinAskFailure::alreadyPending:
                        return body(K::stopped, texts.joinWaitAlreadyPending());
                    case DeviceJoinAskFailure::rateLimited:
                        return body(K::stopped, texts.joinWaitRateLimited());
                    case DeviceJoinAskFailure::unsealFailed:
                        return body(K::stopped, texts.rootTransferUnsealFailed());
                    default:
                        // Also reached by unsupported and hubToken, for which joinWaitExit answers
                        // recoveryOptions as well.
                        return body(K::stopped, texts.joinWaitSendFailed());
                }
            } else {
                // Catches every state without a branch above, JoinUnanswerable among them; a newly
                // added state would land here without a compile error.
                return body(K::progress, texts.joinWaitAsking());
            }
        },
        *state);
}

std::string joinCountdown(async::WallTime expiresAt, async::WallTime now) {
    // The cast drops fractions of a second, so 59.9 seconds left shows as 00:59.
    const auto left = std::chrono::duration_cast<std::chrono::seconds>(expiresAt - now).count();
    // Once the expiry has passed the countdown stays at 00:00 instead of going negative.
    const long long total = left > 0 ? left : 0;
    char out[32];
    // Minutes are not folded into hours: 125 seconds give 02:05, 3700 give 61:40.
    std::snprintf(out, sizeof out, "%02lld:%02lld", total / 60, total % 60);
    return out;
}

JoinWaitExit joinWaitExit(const std::optional<DeviceJoinAskState>& previous,
                          const DeviceJoinAskState& next) {
    // An unchanged state reported again must not trigger its exit twice. With no previous state,
    // the first one can exit at once.
    if (previous && *previous == next) return JoinWaitExit::none;
    if (std::holds_alternative<JoinDone>(next)) return JoinWaitExit::firstPage;
    if (std::holds_alternative<JoinUnanswerable>(next)) return JoinWaitExit::resetConfirm;
    if (const auto* failed = std::get_if<JoinFailed>(&next)) {
        if (failed->failure == DeviceJoinAskFailure::unsupported ||
            failed->failure == DeviceJoinAskFailure::hubToken)
            return JoinWaitExit::recoveryOptions;
    }
    return JoinWaitExit::none;
}

// Repeated calls during one wait keep the first time; a call with waiting false clears it, so the
// next wait counts from its own start.
void JoinHintClock::observe(bool waiting, async::WallTime now) {
    if (!waiting) {
        since_.reset();
    } else if (!since_) {
        since_ = now;
    }
}

}  // namespace velmarin::binding
