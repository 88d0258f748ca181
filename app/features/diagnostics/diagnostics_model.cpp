/*
 * Runs a connection check against a host and keeps its report, verdict and sentence for display.
 * run() clears the previous result, notifies listeners and starts a detached coroutine, which
 * gathers its inputs from the provider container, awaits the probe and writes back either an
 * outcome or an error text before notifying again. Copying uses the kept outcome, while the status
 * page address comes from the probe settings.
 */
#include "app/features/diagnostics/diagnostics_model.h"

#include "app/data/local/message_db.h"
#include "app/l10n/app_localizations.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/clients_providers.h"
#include "app/providers/database_providers.h"
#include "app/providers/notification_providers.h"
#include "app/providers/preferences.h"
#include "app/push/local_notification_renderer.h"
#include "toolkit/async/error_text.h"

namespace velmarin::features {

namespace diag = services::diagnostics;

namespace {

// The check is English in every language of the interface.
const l10n::AppLocalizations kTexts(l10n::Language::en);

// Text made only of blanks becomes empty, which run() treats as nothing to check. For " a " both
// searches find index 1, so the length is 1 - 1 + 1 = 1.
std::string trimmed(const std::string& text) {
    const char* blanks = " \t\r\n\f\v";
    const auto first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

}  // namespace

// Yields a value only when the pairing has loaded and is authenticated; any other state gives
// nullopt.
std::optional<std::string> pairedVelmarin(state::ProviderContainer& providers) {
    const auto pairing = providers.read(providers::chatPairingProvider);
    if (const auto* state = pairing.valueOrNull()) {
        if (const auto* signedIn = std::get_if<providers::PairingAuthenticated>(state))
            return signedIn->session.velmarin;
    }
    return std::nullopt;
}

DiagnosticsModel::DiagnosticsModel(state::ProviderContainer& providers,
                                   std::optional<std::string> routeHost)
    : providers_(providers) {
    // A host given by the route takes precedence over the paired one.
    if (routeHost) {
        initialHost_ = *routeHost;
    } else if (auto paired = pairedVelmarin(providers)) {
        initialHost_ = *paired;
    }
}

std::string DiagnosticsModel::statusPageUrl() const {
    return providers_.read(diag::probeSettingsProvider).statusPageUrl;
}

// A call during a running check is ignored. The model must be owned by a shared_ptr: otherwise
// weak_from_this() is empty, the result is dropped and running_ stays true.
void DiagnosticsModel::run(const std::string& hostText) {
    std::string host = trimmed(hostText);
    if (host.empty() || running_) return;
    running_ = true;
    error_.reset();
    outcome_.reset();
    notify();
    async::detach(runImpl(weak_from_this(), &providers_, std::move(host)), "connection check");
}

// Works from a weak pointer and touches no member until the lock at the end succeeds, so the model
// may be destroyed while the check waits.
async::Future<void> DiagnosticsModel::runImpl(std::weak_ptr<DiagnosticsModel> weak,
                                              state::ProviderContainer* providers,
                                              std::string host) {
    std::optional<Outcome> outcome;
    std::optional<std::string> error;
    try {
        // Everything is read from the container before the first wait.
        auto store = providers->read(providers::messageDbProvider);
        auto probe = providers->read(diag::connectivityProbeProvider);
        const std::string version = providers->read(providers::appVersionProvider);
        const auto renderer = std::dynamic_pointer_cast<push::LocalNotificationRenderer>(
            providers->read(providers::notificationRendererProvider));
        const std::string notifications =
            renderer
                ? diag::notificationsReportLine(renderer->availability())
                : diag::notificationsReportLine(push::NotificationAvailability::notInitialized);
        if (store) {
            async::Future<bool> opening = store->ensureOpen();
            co_await opening;
        }
        // Built after the opening attempt so that the line describes the store as that attempt
        // left it.
        const std::string storeLine = diag::messageStoreReportLine(store.get());
        async::Future<diag::DiagnosticReport> checking =
            probe->run(host, version, storeLine, notifications);
        const diag::DiagnosticReport report = co_await checking;
        Outcome o;
        o.report = diag::renderReport(report);
        o.verdict = diag::verdictFor(report);
        o.sentence = diag::verdictSentence(o.verdict);
        o.ourFault = diag::isOurFault(o.verdict);
        outcome = std::move(o);
    } catch (...) {
        // The outcome is assigned last in the try block, so a failure leaves only the error set,
        // never half a result.
        error = kTexts.diagnosticsCouldNotRun(async::errorText(std::current_exception()));
    }
    auto self = weak.lock();
    if (!self) co_return;
    // All three members are updated before notify(), so listeners never see a finished result
    // still marked as running.
    self->outcome_ = std::move(outcome);
    self->error_ = std::move(error);
    self->running_ = false;
    self->notify();
}

void DiagnosticsModel::openStatusPage(const UrlLauncher& launcher,
                                      std::function<void(std::string)> message) {
    const std::string url = statusPageUrl();
    // Captures copies, because the completion callback may run after this function has returned.
    auto fallback = [message, url] {
        if (message) message(kTexts.diagnosticsOpenStatusPage(url));
    };
    if (!launcher) {
        fallback();
        return;
    }
    async::Future<bool> opening = async::Future<bool>::ready(false);
    try {
        opening = launcher(url);
    } catch (...) {
        fallback();
        return;
    }
    opening.onComplete([opening, fallback] {
        // The error test comes first so that peek() is dereferenced only for a future that
        // completed with a value.
        if (opening.hasError() || !*opening.peek()) fallback();
    });
}

async::Future<bool> DiagnosticsModel::copyReport(services::ClipboardContext context) const {
    // Also the case while a new check runs, since run() has cleared the earlier outcome.
    if (!outcome_) return async::Future<bool>::ready(false);
    services::CopyOptions options;
    options.context = std::move(context);
    options.confirmation = kTexts.diagnosticsCopied();
    return services::AppClipboard::instance().copy(outcome_->report, std::move(options));
}

}  // namespace velmarin::features
