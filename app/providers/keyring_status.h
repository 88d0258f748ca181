// Whether the system keyring can be used, measured at start-up and moved to
// available by a successful retry of the blocked screen.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "toolkit/async/clock.h"
#include "toolkit/async/future.h"
#include "toolkit/state/providers.h"

namespace velmarin::startup {

enum class KeyringStatus { available, unavailable };

// "KeyringStatus.available" / "KeyringStatus.unavailable".
std::string toString(KeyringStatus status);

using KeyringProbe = std::function<async::Future<void>()>;
using AsyncCallback = std::function<async::Future<void>()>;

inline constexpr std::chrono::milliseconds kKeyringProbeTimeout{3500};

struct CheckKeyringOptions {
    // A platform other than "linux" answers available without probing.
    std::optional<std::string> platform;
    // None: the runner's probe over "co.velmarin.chat/keyring".
    KeyringProbe probe;
    async::Duration timeout = kKeyringProbeTimeout;
    std::shared_ptr<async::Clock> clock;  // none: the system clock
};

// Runs the probe for at most the timeout. Never fails: a probe that fails,
// times out or cannot run at all (no handler for the channel) answers
// unavailable.
async::Future<KeyringStatus> checkKeyring(CheckKeyringOptions options = {});

// The runner probe: "probe" on "co.velmarin.chat/keyring", result ignored.
async::Future<void> runnerProbe();

// The install checks and the legacy cleanup, once per process, then the
// replay of owed revocations (detached); never fails.
async::Future<void> keyringStartup();

class KeyringStatusNotifier : public state::Notifier<KeyringStatus>,
                              public std::enable_shared_from_this<KeyringStatusNotifier> {
public:
    struct Options {
        KeyringStatus initial = KeyringStatus::available;
        AsyncCallback onAvailable;
        CheckKeyringOptions check;
    };
    explicit KeyringStatusNotifier(Options options);

    // Re-checks while unavailable; single-flight. On success runs
    // onAvailable, then sets available. A failure is passed on.
    async::Future<void> retry();
    bool busy() const { return busy_; }

private:
    static async::Future<void> retryImpl(std::shared_ptr<KeyringStatusNotifier> self);
    Options options_;
    bool busy_ = false;
};

// Without an override: available. appMain overrides it with the measured
// status.
extern const state::NotifierProvider<KeyringStatusNotifier> keyringStatusProvider;

}  // namespace velmarin::startup
