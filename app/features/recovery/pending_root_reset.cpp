/*
 * Keeps one pending root reset in shared state and mirrors it in device notices. Client events set
 * it directly, while a new enrollment id or a return from the background makes refresh() read the
 * host's list, from which runRefresh() picks one entry. Both ways end in apply(), which compares
 * request ids to issue or withdraw notices. generation_ settles races between them: set(), clear()
 * and each newer refresh raise it, so an older answer is dropped when it arrives.
 */
#include "app/features/recovery/pending_root_reset.h"

#include <set>

#include "app/providers/app_lifecycle.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/client_events.h"
#include "app/providers/identity_providers.h"
#include "app/providers/notification_providers.h"
#include "app/providers/version_providers.h"
#include "toolkit/log/logger.h"

namespace velmarin::recovery {
namespace {

const log::Logger kLog("velmarin.recovery");

}  // namespace

// Request id and time stay the same, so handing the result to set() changes the counts without
// touching the notices.
PendingRootReset PendingRootReset::withApproval(const data::RecoveryApproval& approval) const {
    PendingRootReset copy = *this;
    copy.approved = approval.approved;
    copy.outstanding = approval.outstanding;
    return copy;
}

std::optional<models::Session> authenticatedSession(state::ProviderContainer& c) {
    const auto pairing = c.read(providers::chatPairingProvider);
    const auto* state = pairing.valueOrNull();
    if (state == nullptr) return std::nullopt;
    if (const auto* a = std::get_if<providers::PairingAuthenticated>(state)) return a->session;
    return std::nullopt;
}

const state::Provider<std::shared_ptr<data::RootRecoveryApi>> rootRecoveryApiProvider(
    [](state::Ref& ref) {
        auto api = std::make_shared<data::RootRecoveryApi>(
            ref.watch(providers::oidcConfigProvider).issuer, ref.watch(startup::appClockProvider));
        ref.onDispose([api] { api->close(); });
        return api;
    },
    {"rootRecoveryApi"});

PendingRootResetNotifier::PendingRootResetNotifier(state::ProviderContainer* c)
    : state::Notifier<std::optional<PendingRootReset>>(std::nullopt), c_(c) {}

void PendingRootResetNotifier::set(PendingRootReset reset) {
    // Raised before the state changes, so a refresh already waiting finds a different number and
    // leaves this value alone.
    ++generation_;
    apply(std::move(reset));
}

void PendingRootResetNotifier::clear() {
    ++generation_;
    apply(std::nullopt);
}

void PendingRootResetNotifier::onClientEvent(const data::ClientEvent& event) {
    const auto* pending = std::get_if<data::RootRecoveryPendingEvent>(&event);
    if (pending == nullptr) return;
    // An event whose time can't be parsed is ignored and the current state stays.
    const auto at = jsonkit::DateTime::parse(pending->scheduledFor);
    if (!at) return;
    apply(PendingRootReset{pending->requestId, *at, std::nullopt, std::nullopt});
}

void PendingRootResetNotifier::onEnrollment(const std::optional<std::string>& enrollmentId) {
    // Worked out before the two fields are overwritten. The ids "a", "a", "b" in turn give a
    // refresh, nothing, a refresh.
    const bool changed = !sawEnrollment_ || enrollmentId != enrollment_;
    sawEnrollment_ = true;
    enrollment_ = enrollmentId;
    if (!enrollmentId) {
        apply(std::nullopt);
        return;
    }
    if (changed) async::detach(refresh(), "pending reset refresh");
}

async::Future<void> PendingRootResetNotifier::refresh() {
    if (!mounted()) return async::Future<void>::ready();
    const auto session = authenticatedSession(*c_);
    if (!session) return async::Future<void>::ready();
    const auto url = net::Url::parse(session->operatorBaseUrl);
    if (!url) return async::Future<void>::ready();
    // The number rises only once a session and a URL exist, so a call that can't ask the host
    // doesn't discard one that is still waiting.
    return runRefresh(shared_from_this(), *session, *url, ++generation_);
}

// Static, with every argument by value: the coroutine's frame then owns the notifier and its
// inputs across the wait, whatever the caller drops meanwhile.
async::Future<void> PendingRootResetNotifier::runRefresh(Self self, models::Session session,
                                                         net::Url operatorUrl,
                                                         uint64_t generation) {
    std::optional<std::vector<data::PendingReset>> answer;
    try {
        auto reading = self->c_->read(rootRecoveryApiProvider)
                           ->listPending(session.token, std::move(operatorUrl));
        answer = co_await reading;
    } catch (...) {
        // A failed read leaves the state as it was, and is logged only if no newer set, clear or
        // refresh has replaced it.
        if (self->generation_ == generation)
            kLog.fine("pending reset read failed: " +
                      log::exceptionTypeName(std::current_exception()));
        co_return;
    }
    if (!self->mounted() || self->generation_ != generation || !answer) co_return;

    // All listed ids go to the notices, not just the one chosen below, and an empty list goes too,
    // since this runs before the empty case returns.
    std::set<std::string> live;
    for (const auto& entry : *answer)
        live.insert(entry.requestId);
    async::detach(self->c_->read(providers::deviceNoticeNotifierProvider)
                      ->reconcile(push::DeviceNoticeKind::resetScheduled, live),
                  "pending reset notices");

    if (answer->empty()) {
        self->apply(std::nullopt);
        co_return;
    }
    // The earliest wins; of two at the same time, the later one listed.
    const data::PendingReset* first = &answer->front();
    // With A at 10, B at 8 and C at 8, first moves from A to B and then to C, because an equal
    // time also passes the negated test.
    for (const auto& entry : *answer)
        if (!(first->scheduledFor < entry.scheduledFor)) first = &entry;
    PendingRootReset next{first->requestId, first->scheduledFor, first->approved,
                          first->outstanding};
    // The host may leave counts out; those already known for the same request are kept. With
    // approved 1 and outstanding 2 known, an answer holding just approved 2 results in 2 and 2.
    if (const auto& current = self->state(); current && current->requestId == next.requestId) {
        if (!next.approved) next.approved = current->approved;
        if (!next.outstanding) next.outstanding = current->outstanding;
    }
    self->apply(std::move(next));
}

void PendingRootResetNotifier::apply(std::optional<PendingRootReset> next) {
    if (!mounted()) return;
    // Copied, because setState() replaces what state() returns and the old id is needed below.
    // From none to A a notice is issued; from A to B, A is withdrawn and B issued; from A to A
    // neither happens.
    const std::optional<PendingRootReset> previous = state();
    setState(next);
    const auto notices = c_->read(providers::deviceNoticeNotifierProvider);
    if (previous && (!next || next->requestId != previous->requestId)) {
        async::detach(
            notices->withdraw(push::DeviceNoticeKind::resetScheduled, previous->requestId),
            "pending reset notice");
    }
    if (next && (!previous || previous->requestId != next->requestId)) {
        if (const auto session = authenticatedSession(*c_)) {
            async::detach(
                notices->onResetScheduled(session->velmarin, next->requestId, next->scheduledFor),
                "pending reset notice");
        }
    }
}

const state::NotifierProvider<PendingRootResetNotifier> pendingRootResetProvider(
    [](state::Ref& ref) {
        auto notifier = std::make_shared<PendingRootResetNotifier>(&ref.container());
        // The listeners hold the notifier weakly, so they don't keep it alive, and do nothing once
        // it is gone.
        std::weak_ptr<PendingRootResetNotifier> weak = notifier;
        ref.listen(providers::clientEventStreamProvider,
                   [weak](const state::AsyncValue<data::ClientEvent>*,
                          const state::AsyncValue<data::ClientEvent>& next) {
                       auto self = weak.lock();
                       if (!self) return;
                       if (const auto* event = next.valueOrNull()) self->onClientEvent(*event);
                   });
        ref.listen(
            providers::chatPairingProvider,
            [weak](const state::AsyncValue<providers::ChatPairingState>*,
                   const state::AsyncValue<providers::ChatPairingState>& next) {
                // Loading keeps what was seen; only a settled state decides.
                if (next.isLoading() && !next.hasValue()) return;
                const auto id = providers::currentEnrollmentId(next);
                // Not inside the entry's build: the refresh reads other entries.
                async::scheduleMicrotask([weak, id] {
                    if (auto self = weak.lock()) self->onEnrollment(id);
                });
            },
            true);
        ref.listen(startup::appLifecycleProvider, [weak](const startup::AppVisibility* previous,
                                                         const startup::AppVisibility& next) {
            if (previous == nullptr || *previous != startup::AppVisibility::background ||
                next != startup::AppVisibility::foreground)
                return;
            if (auto self = weak.lock()) async::detach(self->refresh(), "pending reset refresh");
        });
        return notifier;
    },
    {"pendingRootReset"});

}  // namespace velmarin::recovery
