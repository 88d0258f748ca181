/*
 * Finds out whether the system keyring answers in time and runs the work that hangs on the answer.
 * A check races the platform probe against a timer and turns a failure of either kind into a plain
 * status. The start-up routine waits for the install checks and only then sends off the revocation
 * replay, which nobody waits for. The notifier repeats the check on request and changes its state
 * last, so watchers see the keyring as available only after the follow-up work has finished.
 */
#include "app/providers/keyring_status.h"

#include <utility>

#include "app/data/install_marker.h"
#include "app/data/pending_revocations.h"
#include "app/platform/app_channels.h"
#include "app/platform/app_directories.h"
#include "app/storage/key_value_store.h"
#include "toolkit/log/logger.h"

namespace velmarin::startup {
namespace {

const log::Logger kLog("velmarin.startup");

// Completes with the probe's outcome, or fails with a timeout when the
// probe has not answered in time.
class ProbeTimeout : public std::runtime_error {
public:
    ProbeTimeout() : std::runtime_error("TimeoutException: the keyring probe did not answer") {}
};

// Probe and timer race to complete `done`; the later one finds it completed and does nothing. A
// timeout does not stop the probe, it only drops its late outcome.
async::Future<void> withTimeout(async::Future<void> probe, async::Clock& clock,
                                async::Duration timeout) {
    async::Completer<void> done;
    auto timer = std::make_shared<async::Timer>(clock.startTimer(timeout, [done]() mutable {
        if (!done.isCompleted()) done.completeErrorWith(ProbeTimeout());
    }));
    // The callback shares ownership of the timer, which this function would otherwise give up on
    // returning.
    probe.onComplete([done, probe, timer]() mutable {
        timer->cancel();
        if (done.isCompleted()) return;
        if (probe.hasError()) {
            done.completeError(probe.error());
        } else {
            done.complete();
        }
    });
    return done.future();
}

}  // namespace

std::string toString(KeyringStatus status) {
    return status == KeyringStatus::available ? "KeyringStatus.available"
                                              : "KeyringStatus.unavailable";
}

async::Future<void> runnerProbe() {
    (void)co_await platform::appChannels().invokeMethod(platform::kKeyringChannel, "probe");
}

async::Future<KeyringStatus> checkKeyring(CheckKeyringOptions options) {
    // An unset platform still probes; only a named one other than "linux" skips it.
    if (options.platform && *options.platform != "linux") co_return KeyringStatus::available;
    auto clock = options.clock ? options.clock : async::Clock::system();
    try {
        // Called inside the try, so a probe that throws before it returns a future also counts as
        // unavailable.
        async::Future<void> probe = options.probe ? options.probe() : runnerProbe();
        async::Future<void> limited = withTimeout(std::move(probe), *clock, options.timeout);
        co_await limited;
        co_return KeyringStatus::available;
    } catch (...) {
        // The probe runs in process, so a missing handler means the keyring
        // could not be checked: that is unavailable too.
        kLog.info("keyring check: unavailable (" +
                  log::describeException(std::current_exception()) + ")");
    }
    co_return KeyringStatus::unavailable;
}

async::Future<void> keyringStartup() {
    static bool ran = false;
    if (ran) co_return;
    // Set before the first wait: a second call made while the checks still run completes at once
    // and does not wait for them.
    ran = true;
    auto store = data::keyringKeyValueStore();
    async::Future<void> checking = data::runInstallChecks(
        std::make_shared<data::InstallMarker>(store, platform::applicationSupportDirectory),
        std::make_shared<data::CacheReset>(store, platform::applicationDocumentsDirectory));
    co_await checking;
    // Enrollments given up while their host could not be told.
    async::detach(data::PendingRevocations(store).replay(), "owed revocations");
}

KeyringStatusNotifier::KeyringStatusNotifier(Options options)
    : Notifier(options.initial), options_(std::move(options)) {}

async::Future<void> KeyringStatusNotifier::retry() {
    // A call that finds a retry under way gets a completed future, not the outcome of that retry.
    if (busy_ || state() == KeyringStatus::available) return async::Future<void>::ready();
    return retryImpl(shared_from_this());
}

// Static, with `self` held by value, so the notifier stays alive while the check and the callback
// are awaited.
async::Future<void> KeyringStatusNotifier::retryImpl(std::shared_ptr<KeyringStatusNotifier> self) {
    self->busy_ = true;
    std::exception_ptr failure;
    try {
        const KeyringStatus status = co_await checkKeyring(self->options_.check);
        if (status == KeyringStatus::available) {
            // If this throws, the state stays unavailable and a later retry can run it again.
            if (self->options_.onAvailable) co_await self->options_.onAvailable();
            self->setState(KeyringStatus::available);
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Cleared before the failure is passed on; otherwise one failed retry would block the later
    // ones.
    self->busy_ = false;
    if (failure) std::rethrow_exception(failure);
}

const state::NotifierProvider<KeyringStatusNotifier> keyringStatusProvider(
    [](state::Ref&) {
        return std::make_shared<KeyringStatusNotifier>(KeyringStatusNotifier::Options{});
    },
    {"keyringStatus"});

}  // namespace velmarin::startup
