// What the connection check screen shows, without GTK: the host field's
// first text, one run at a time, its report or its error, and the status
// page link.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/providers/connectivity_probe.h"
#include "app/services/app_clipboard.h"
#include "toolkit/state/container.h"

namespace velmarin::features {

// Opens an address in the external browser; completes with whether it did.
using UrlLauncher = std::function<async::Future<bool>(const std::string& url)>;

// The host this device is signed in to, when the pairing state is
// authenticated.
std::optional<std::string> pairedVelmarin(state::ProviderContainer& providers);

class DiagnosticsModel : public std::enable_shared_from_this<DiagnosticsModel> {
public:
    struct Outcome {
        std::string report;
        services::diagnostics::Verdict verdict = services::diagnostics::Verdict::inconclusive;
        std::string sentence;
        bool ourFault = false;
    };

    // The route's host, else the paired one, else empty.
    DiagnosticsModel(state::ProviderContainer& providers, std::optional<std::string> routeHost);

    std::function<void()> onChange;

    const std::string& initialHost() const { return initialHost_; }
    bool running() const { return running_; }
    const std::optional<std::string>& error() const { return error_; }
    const std::optional<Outcome>& outcome() const { return outcome_; }
    std::string statusPageUrl() const;

    // Runs the check for the trimmed text; a blank one does nothing.
    void run(const std::string& hostText);
    // Opens the status page; when that fails, `message` gets "Open <address>".
    void openStatusPage(const UrlLauncher& launcher, std::function<void(std::string)> message);
    async::Future<bool> copyReport(services::ClipboardContext context) const;

    // Call when the screen goes: a running check then changes nothing.
    void detach() { onChange = nullptr; }

private:
    static async::Future<void> runImpl(std::weak_ptr<DiagnosticsModel> weak,
                                       state::ProviderContainer* providers, std::string host);
    void notify() {
        if (onChange) onChange();
    }

    state::ProviderContainer& providers_;
    std::string initialHost_;
    bool running_ = false;
    std::optional<std::string> error_;
    std::optional<Outcome> outcome_;
};

}  // namespace velmarin::features
