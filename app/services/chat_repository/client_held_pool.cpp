// The key-package pool on the host and the engine anchor.
#include "app/services/chat_repository/client_held_chat_repository.h"
#include "app/services/chat_repository/client_held_internal.h"

namespace velmarin::data {

using clientheld::errorText;
using namespace std::chrono_literals;

// Keeps this device's key packages stocked at the operator, and publishes them afresh when the
// engine anchor turns out to have been reset. checkKeyPackagePool drives the whole pass: the
// anchor first, then the one-time publish, then a refill or a probe, and before the v2 cutover the
// same for the self session. Flags in the repository stop repeated work, while marks in directory_
// are read before a first publish uploads anything. Publish and refill errors are logged rather
// than thrown, and a failed first publish clears its flag so that a later call tries again.
async::Future<void> ClientHeldChatRepository::ensureKeyPackagesPublished(Session session) {
    // A second caller waits for the run in flight instead of counting a pool
    // that is still being published (and refilling it for nothing).
    if (keyPackagesPublished_) {
        if (publishing_ && !publishing_->isReady()) return *publishing_;
        return async::Future<void>::ready();
    }
    // Set before the run starts, so the flag means "started", not "done"; publishing_ tells
    // callers whether the run has finished.
    keyPackagesPublished_ = true;
    auto run = publishKeyPackagesOnce(std::move(session));
    publishing_ = run;
    return run;
}

// Publishes a fresh pool unless the directory already marks one for this enrollment. Retiring
// older packages comes first, because it decides whether that mark still counts.
async::Future<void> ClientHeldChatRepository::publishKeyPackagesOnce(Session session) {
    auto self = shared_from_this();
    auto checking = rejoinAfterReEnrollment(session);
    co_await checking;
    try {
        auto marked = directory_->keyPackagesPublished(ownVelmarin_, ownEnrollmentId_);
        bool published = co_await marked;
        auto retiredMark = directory_->ownPoolRetired(ownVelmarin_, ownEnrollmentId_);
        bool retiredNow = false;
        if (!co_await retiredMark) {
            auto retiring = retireOwnKeyPackages();
            retiredNow = co_await retiring;
            // The packages behind the old mark have just been retired, so the mark is overruled
            // and a new pool goes out even though one was published before.
            if (retiredNow) published = false;
        }
        if (published) co_return;
        auto packages = session->generateKeyPackages(kFreshPool);
        auto publishing = envelopes_->publishKeyPackages(std::move(packages));
        (void)co_await publishing;
        // Marked only after the upload returned. If the upload throws, no mark is written and the
        // next run publishes again.
        auto marking = directory_->markKeyPackagesPublished(ownVelmarin_, ownEnrollmentId_);
        co_await marking;
        // The retirement is recorded last, once replacements are up. A failure before this point
        // leaves it unrecorded, so the next run retires and publishes again instead of trusting
        // the old mark.
        if (retiredNow) {
            auto retired = directory_->markOwnPoolRetired(ownVelmarin_, ownEnrollmentId_);
            co_await retired;
        }
    } catch (const std::exception& e) {
        keyPackagesPublished_ = false;
        log_.warning(std::string("key package publish failed: ") + errorText(e));
    }
}

// Returns false when the operator offers no way to retire packages, which is an empty result and
// not an error. The caller then keeps its published mark and writes no retirement mark, so a later
// run asks again. A count of zero is still a success and returns true.
async::Future<bool> ClientHeldChatRepository::retireOwnKeyPackages() {
    auto self = shared_from_this();
    auto retiring = envelopes_->retireOwnKeyPackages();
    const auto retired = co_await retiring;
    if (!retired) {
        log_.info(
            "the operator cannot retire this device's earlier key packages (no such route) — "
            "publishing without retiring them");
        co_return false;
    }
    log_.info("retired " + std::to_string(*retired) +
              " earlier key package(s) of this device on the operator before publishing from the "
              "current MLS state");
    co_return true;
}

// Follows the same steps for the self session, but keeps its mark under selfPublishScope() and
// uploads under kSelfVelmarin, so neither pool's mark stands in for the other's. There is no
// retirement step here.
async::Future<void> ClientHeldChatRepository::ensureSelfKeyPackagesPublished() {
    auto self = shared_from_this();
    if (selfKeyPackagesPublished_) co_return;
    selfKeyPackagesPublished_ = true;
    try {
        auto marked = directory_->keyPackagesPublished(selfPublishScope(), ownEnrollmentId_);
        if (co_await marked) co_return;
        auto waiting = selfMls_();
        Session selfSession = co_await waiting;
        auto packages = selfSession->generateKeyPackages(kFreshPool);
        auto publishing = envelopes_->publishKeyPackages(
            std::move(packages), std::string(crypto::MlsSession::kSelfVelmarin));
        (void)co_await publishing;
        auto marking = directory_->markKeyPackagesPublished(selfPublishScope(), ownEnrollmentId_);
        co_await marking;
    } catch (const std::exception& e) {
        selfKeyPackagesPublished_ = false;
        log_.warning(std::string("self key package publish failed: ") + errorText(e));
    }
}

// Tops the pool up to kFreshPool rather than adding a full batch: if kFreshPool were 50 and 12
// remained, 38 would be generated. The remaining count may come from the local session or from the
// operator, and a count at or above the target does nothing.
async::Future<void> ClientHeldChatRepository::refillKeyPackages(Session session,
                                                                int64_t remaining) {
    auto self = shared_from_this();
    const int64_t need = kFreshPool - remaining;
    if (need <= 0) co_return;
    try {
        auto packages = session->generateKeyPackages(static_cast<intptr_t>(need));
        auto publishing = envelopes_->publishKeyPackages(std::move(packages));
        (void)co_await publishing;
    } catch (const std::exception& e) {
        log_.warning(std::string("key package refill failed: ") + errorText(e));
    }
}

async::Future<void> ClientHeldChatRepository::checkKeyPackagePool() {
    auto self = shared_from_this();
    try {
        auto waiting = mls_();
        Session session = co_await waiting;
        // Must come before publishing: a reset found here clears the published flag, and the
        // publish has to see that.
        auto anchoring = ensureEngineAnchor(session);
        co_await anchoring;
        auto publishing = ensureKeyPackagesPublished(session);
        co_await publishing;
        const int64_t count = session->keyPackagePoolCount();
        if (count < kLowPool) {
            auto refilling = refillKeyPackages(session, count);
            // The session's own count says nothing about what the operator still holds. When the
            // local count looks sufficient, the operator is asked once; after lastPoolProbe_ is
            // set, this branch no longer probes.
            co_await refilling;
        } else if (!lastPoolProbe_) {
            auto probing = probeKeyPackagePool();
            co_await probing;
        }
        // Past the cutover the self pool is neither published nor topped up here.
        if (session->v2Cutover()) co_return;
        auto selfPublishing = ensureSelfKeyPackagesPublished();
        co_await selfPublishing;
        auto selfWaiting = selfMls_();
        Session selfSession = co_await selfWaiting;
        const int64_t selfCount = selfSession->keyPackagePoolCount();
        if (selfCount < kLowPool) {
            auto packages = selfSession->generateKeyPackages(kFreshPool - selfCount);
            auto topping = envelopes_->publishKeyPackages(
                std::move(packages), std::string(crypto::MlsSession::kSelfVelmarin));
            (void)co_await topping;
        }
    } catch (const std::exception& e) {
        log_.fine(std::string("key package pool check skipped: ") + errorText(e));
    }
}

async::Future<void> ClientHeldChatRepository::probeKeyPackagePool() {
    auto self = shared_from_this();
    // At most one probe per 600 seconds. The time is stored before the request, so a probe that
    // fails uses up its window too.
    if (lastPoolProbe_ && now() - *lastPoolProbe_ < 600s) co_return;
    lastPoolProbe_ = now();
    try {
        auto waiting = mls_();
        Session session = co_await waiting;
        // One new package is uploaded because the pool size comes back in the reply to a publish.
        // Without a reported size there is nothing to compare, and the probe ends.
        auto publishing =
            envelopes_->publishKeyPackagesReportingPool(session->generateKeyPackages(1));
        const auto pool = co_await publishing;
        if (!pool) co_return;
        if (*pool < kLowPool) {
            log_.info("the operator holds " + std::to_string(*pool) +
                      " of this device's key packages — refilling");
            auto refilling = refillKeyPackages(session, *pool);
            co_await refilling;
        }
    } catch (const std::exception& e) {
        log_.fine(std::string("key package pool probe skipped: ") + errorText(e));
    }
}

// Compares the engine's state directory with the recorded anchor, until one comparison succeeds. A
// failed one leaves engineAnchorChecked_ false, so the next caller repeats it, and the current
// caller carries on without an error.
async::Future<void> ClientHeldChatRepository::ensureEngineAnchor(Session session) {
    auto self = shared_from_this();
    if (engineAnchorChecked_) co_return;
    bool reset = false;
    try {
        auto reconciling = directory_->reconcileEngineAnchor(ownVelmarin_, session->stateDir());
        reset = co_await reconciling;
        engineAnchorChecked_ = true;
    } catch (const std::exception& e) {
        log_.fine(std::string("engine anchor reconcile skipped: ") + errorText(e));
        co_return;
    }
    if (!reset) co_return;
    log_.warning(
        "MLS engine state was wiped or reinstalled — group directory reset; re-publishing key "
        "packages");
    // Without clearing the flag, ensureKeyPackagesPublished would return at once and the reset
    // engine would have no new packages published.
    keyPackagesPublished_ = false;
    auto publishing = ensureKeyPackagesPublished(session);
    co_await publishing;
}

}  // namespace velmarin::data
