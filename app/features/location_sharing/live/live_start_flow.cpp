// The start flow of the live map, apart from the drawing: the fuzz build
// cannot compile coroutines, and the fuzzer needs only the drawing.
#include "app/features/location_sharing/display_title.h"
#include "app/features/location_sharing/live/live_map_screen.h"
#include "toolkit/log/logger.h"

namespace velmarin::sharing {
namespace {

// Three outcomes: a gate that threw, a gate that named a block, and neither, which means the share
// may start. The flag keeps a throwing gate apart from one that answered with no block, as both
// leave `block` empty.
struct GateAnswer {
    bool failed = false;
    std::optional<SharingBlock> block;
};

// A failing gate is logged and counts as a block.
async::Future<GateAnswer> askGate(const LiveStartSteps& steps,
                                  const models::Conversation& conversation) {
    GateAnswer answer;
    try {
        auto asking = steps.gate(conversation);
        answer.block = co_await asking;
    } catch (const std::exception& e) {
        log::Logger(LiveShareController::kLogger).warning("live gate failed", e.what());
        answer.failed = true;
    }
    co_return answer;
}

}  // namespace

// Asks one step at a time and turns the first refusal into its own end value. The screen may go
// away during a wait, so `shown()` is asked again before the next step puts anything on it.
// `steps` is taken by value, so it stays in the coroutine's frame across the waits.
async::Future<LiveStartEnd> runLiveStart(LiveStartSteps steps, l10n::AppLocalizations texts) {
    const std::optional<models::Conversation> conversation = steps.conversation();
    if (!conversation) co_return LiveStartEnd::noConversation;

    // askGate holds references to `steps` and the conversation; both live in this frame until the
    // answer is in.
    auto first = askGate(steps, *conversation);
    const GateAnswer asked = co_await first;
    // Checked before `shown()`, so a failed gate ends as blocked even if the screen has gone.
    if (asked.failed) co_return LiveStartEnd::blocked;
    if (!steps.shown()) co_return LiveStartEnd::gone;
    std::optional<SharingBlock> answer = asked.block;

    if (answer == SharingBlock::consent) {
        auto disclosing = steps.disclose(displayTitle(*conversation));
        const bool agreed = co_await disclosing;
        if (!steps.shown()) co_return LiveStartEnd::gone;
        if (!agreed) co_return LiveStartEnd::declined;
        auto recording = steps.recordConsent();
        co_await recording;
        if (!steps.shown()) co_return LiveStartEnd::gone;
        // Consent can uncover the next block, so the gate is asked again. An answer of osGrant now
        // leads into the system request below; consent a second time falls through to blocked, and
        // the disclosure isn't shown twice.
        auto second = askGate(steps, *conversation);
        const GateAnswer again = co_await second;
        if (again.failed) co_return LiveStartEnd::blocked;
        if (!steps.shown()) co_return LiveStartEnd::gone;
        answer = again.block;
    }

    if (answer == SharingBlock::osGrant) {
        location::OsLocationGrant grant;
        try {
            auto requesting = steps.requestWhenInUse();
            grant = co_await requesting;
        } catch (const std::exception& e) {
            // No answer from the system counts as no access.
            log::Logger(LiveShareController::kLogger).warning("location request failed", e.what());
        }
        if (!steps.shown()) co_return LiveStartEnd::gone;
        // Any level other than none goes on to the precision choice, without asking the gate
        // again.
        if (grant.level == location::OsLocationLevel::none) {
            steps.message(texts.liveMapNoAccess());
            co_return LiveStartEnd::noAccess;
        }
    } else if (answer) {
        co_return LiveStartEnd::blocked;
    }

    auto choosing = steps.choosePrecision();
    const std::optional<models::PlacePrecision> precision = co_await choosing;
    if (!steps.shown()) co_return LiveStartEnd::gone;
    if (!precision) co_return LiveStartEnd::noPrecision;

    auto starting = steps.start(*precision);
    const bool started = co_await starting;
    // A share that did start is reported as started even when the screen has gone; a refused one
    // ends as gone, without a message.
    if (!steps.shown()) co_return started ? LiveStartEnd::started : LiveStartEnd::gone;
    if (!started) {
        steps.message(texts.liveMapBatteryTooLow());
        co_return LiveStartEnd::batteryLow;
    }
    co_return LiveStartEnd::started;
}

}  // namespace velmarin::sharing
