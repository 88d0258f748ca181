// Before a shell session is opened or attached: the host has reported a key
// and a machine id, the user trusts the key (trust on first use, a loud
// question when it changed), and this device's shell keys are registered.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/features/shells/data/host_pins.h"
#include "app/features/shells/model/shells_overview.h"
#include "app/l10n/app_localizations.h"
#include "toolkit/async/future.h"
#include "toolkit/state/container.h"

namespace velmarin::shells {

struct LaunchReady {
    friend bool operator==(const LaunchReady&, const LaunchReady&) = default;
};
enum class LaunchRefusal {
    hostKeyMissing,
    machineUnknown,
    keyNotTrusted,
    identityMissing,
    noLockScreen,
    registrationRefused,
};
using LaunchOutcome = std::variant<LaunchReady, LaunchRefusal>;

// (trusted fingerprint, reported fingerprint) → trust the new key.
using KeyChangedQuestion = std::function<async::Future<bool>(std::string, std::string)>;
// (reported fingerprint) → trust it.
using FirstUseQuestion = std::function<async::Future<bool>(std::string)>;
using RegistrationAction = std::function<async::Future<void>()>;

// The pin is written once the user trusted the key, before the registration
// runs, so a later refusal keeps it. Failures other than the three refusals
// of the registration, and pin store failures, propagate.
async::Future<LaunchOutcome> prepareShell(std::string serverHost, KeyChangedQuestion keyChanged,
                                          std::function<std::string(const Bytes&)> fingerprint,
                                          FirstUseQuestion firstUse, ShellHostView host,
                                          std::shared_ptr<HostPins> pins,
                                          RegistrationAction registration);

// The snack bar text of a refusal; none for keyNotTrusted.
std::optional<std::string> refusalText(const l10n::AppLocalizations& texts, LaunchRefusal refusal,
                                       const std::string& hostName);

// The host part of an operator base URL; empty when it is not a URL.
std::string serverHostOf(const std::string& operatorBaseUrl);

// What the launch flow needs of the screen that runs it.
struct LaunchUi {
    // (host name, reported fingerprint)
    std::function<async::Future<bool>(std::string, std::string)> firstUse;
    // (host name, trusted fingerprint, reported fingerprint)
    std::function<async::Future<bool>(std::string, std::string, std::string)> keyChanged;
    std::function<void(const std::string&)> showMessage;
    std::function<bool()> stillShown;
    // (host name, profile id, session id or none)
    std::function<void(std::string, std::string, std::optional<std::string>)> open;
    std::function<l10n::AppLocalizations()> texts;
};

// The shells screen's launch: a new session of `profileId`, or an attach to
// `session`. Without a signed-in session or a shells API nothing happens.
async::Future<void> launchShell(std::shared_ptr<state::ProviderContainer> container, LaunchUi ui,
                                ShellHostView host, std::string profileId,
                                std::optional<std::string> session = std::nullopt);

}  // namespace velmarin::shells
