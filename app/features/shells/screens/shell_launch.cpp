/*
 * Decides whether a shell can be opened on a host, then opens it or says why not. The checks run
 * in a fixed order: the data the host reported, its key against the stored pin, with a question to
 * the user if they differ or no pin exists, and last the registration of this device's keys. The
 * launch takes its services from the container and turns the outcome into an open call, a message
 * or silence.
 */
#include "app/features/shells/screens/shell_launch.h"

#include "app/features/shells/data/shell_device_keys.h"
#include "app/features/shells/data/shells_wire.h"
#include "app/features/shells/presence/presence_signer.h"
#include "app/features/shells/providers/shells_providers.h"
#include "toolkit/log/logger.h"
#include "toolkit/net/url.h"

namespace velmarin::shells {

namespace {

const log::Logger& launchLog() {
    static const log::Logger logger("velmarin.shells.launch");
    return logger;
}

}  // namespace

// Expected obstacles come back as LaunchRefusal values, while other exceptions pass to the caller.
// A key that matches its pin goes straight to registration without a question.
async::Future<LaunchOutcome> prepareShell(std::string serverHost, KeyChangedQuestion keyChanged,
                                          std::function<std::string(const Bytes&)> fingerprint,
                                          FirstUseQuestion firstUse, ShellHostView host,
                                          std::shared_ptr<HostPins> pins,
                                          RegistrationAction registration) {
    // These two need neither storage nor the user, so they come before the pin is read or a
    // question is shown.
    if (!host.hostKey) co_return LaunchRefusal::hostKeyMissing;
    if (!host.machine || host.machine->empty()) co_return LaunchRefusal::machineUnknown;
    const Bytes key = *host.hostKey;
    async::Future<PinCheck> checking = pins->check(serverHost, host.name, key, fingerprint);
    const PinCheck check = co_await checking;
    if (!std::holds_alternative<PinMatches>(check)) {
        async::Future<bool> asking;
        if (const auto* first = std::get_if<PinFirstUse>(&check)) {
            asking = firstUse(first->offered);
        } else {
            const auto& changed = std::get<PinChanged>(check);
            // std::get throws if check holds yet another alternative, so such a result cannot pass
            // as trusted.
            asking = keyChanged(changed.pinned, changed.offered);
        }
        const bool trusted = co_await asking;
        if (!trusted) co_return LaunchRefusal::keyNotTrusted;
        // Saved before registration starts, so the user's answer is kept even when registration
        // then refuses the launch.
        async::Future<void> pinning = pins->pin(serverHost, host.name, key);
        co_await pinning;
    }
    try {
        async::Future<void> registering = registration();
        co_await registering;
    } catch (const ShellIdentityUnavailable&) {
        co_return LaunchRefusal::identityMissing;
    } catch (const PresenceUnavailable&) {
        co_return LaunchRefusal::noLockScreen;
    } catch (const ShellsApiException&) {
        co_return LaunchRefusal::registrationRefused;
    }
    co_return LaunchReady{};
}

std::optional<std::string> refusalText(const l10n::AppLocalizations& texts, LaunchRefusal refusal,
                                       const std::string& hostName) {
    switch (refusal) {
        case LaunchRefusal::hostKeyMissing:
            return texts.shellRefusedHostKeyMissing(hostName);
        case LaunchRefusal::machineUnknown:
            return texts.shellRefusedMachineUnknown(hostName);
        case LaunchRefusal::keyNotTrusted:
            // The user has just said no, so there is nothing to explain.
            return std::nullopt;
        case LaunchRefusal::identityMissing:
            return texts.shellRefusedIdentityMissing();
        case LaunchRefusal::noLockScreen:
            return texts.shellRefusedNoLockScreen();
        case LaunchRefusal::registrationRefused:
            return texts.shellRefusedRegistration();
    }
    return std::nullopt;
}

std::string serverHostOf(const std::string& operatorBaseUrl) {
    auto url = net::Url::parse(operatorBaseUrl);
    // An unparsable URL gives an empty host. In launchShell the api provider is read first, and
    // its builder throws on such a URL.
    return url ? url->host() : std::string();
}

async::Future<void> launchShell(std::shared_ptr<state::ProviderContainer> container, LaunchUi ui,
                                ShellHostView host, std::string profileId,
                                std::optional<std::string> session) {
    const auto signedIn = container->read(shellsSessionProvider);
    auto api = container->read(shellsApiProvider);
    // Without a session there is nothing to launch with, and the call ends quietly.
    if (!signedIn || !api) co_return;
    const std::string name = host.name;
    auto registrar = container->read(shellKeyRegistrarProvider);
    const std::string enrollmentId = signedIn->enrollmentId;
    std::optional<LaunchOutcome> outcome;
    try {
        // The lambdas bind the host name, the client and the enrollment id, so prepareShell only
        // passes on fingerprints and waits for answers.
        async::Future<LaunchOutcome> preparing = prepareShell(
            serverHostOf(signedIn->operatorBaseUrl),
            [ui, name](std::string trusted, std::string reported) {
                return ui.keyChanged(name, std::move(trusted), std::move(reported));
            },
            container->read(shellFingerprintProvider),
            [ui, name](std::string reported) { return ui.firstUse(name, std::move(reported)); },
            host, container->read(hostPinsProvider),
            [registrar, api, enrollmentId] { return registrar(api, enrollmentId); });
        outcome = co_await preparing;
    } catch (const std::exception& e) {
        launchLog().warning("launch on " + name + " failed", e.what());
        co_return;
    }
    // The questions can stay open for a long time. If the screen has gone meanwhile, neither a
    // shell nor a message appears; an empty stillShown counts as still shown.
    if (ui.stillShown && !ui.stillShown()) co_return;
    // outcome is set here, because the handler above returns.
    if (std::holds_alternative<LaunchReady>(*outcome)) {
        ui.open(name, std::move(profileId), std::move(session));
        co_return;
    }
    // A refusal without a text, such as an untrusted key, ends the launch silently.
    if (auto text = refusalText(ui.texts(), std::get<LaunchRefusal>(*outcome), name))
        ui.showMessage(*text);
}

}  // namespace velmarin::shells
