#include "app/startup/app_main.h"

#include <algorithm>

#include "app/data/install_marker.h"
#include "app/data/local/encrypted_database.h"
#include "app/data/multi_session_storage.h"
#include "app/data/pending_revocations.h"
#include "app/platform/app_channels.h"
#include "app/platform/app_links.h"
#include "app/profiles/profile_registry.h"
#include "app/providers/notification_providers.h"
#include "app/providers/onboarding.h"
#include "app/providers/preferences.h"
#include "app/push/headless_push.h"
#include "app/routing/deep_links.h"
#include "app/services/analytics.h"
#include "app/services/app_logging.h"
#include "app/services/crash_reporting.h"
#include "app/services/identity/token_store.h"
#include "app/storage/key_value_store.h"

namespace velmarin::startup {
namespace {

// The keyring reads of the start-up's next steps and of the phase that picks
// the first page, begun together once the keyring has answered, instead of
// one after another as each step comes to them: each waits for the Secret
// Service, and for the loop while it builds or draws. The install checks
// that may clear some of these keys come after; a removal drops what was
// read ahead of it. The first key alone first: a locked keyring asks to be
// unlocked at the first read, and a dozen reads at once would each ask.
void readStartAhead() {
    const char* const first = data::InstallMarker::kInstallIdKey;
    data::readKeyringAhead({first});
    auto unlocked = data::keyringKeyValueStore()->read(first);
    unlocked.onComplete([unlocked] {
        if (unlocked.hasError()) return;  // each step reads, and fails, on its own
        data::readKeyringAhead({
            profiles::ProfileRegistry::kKey,
            data::CacheReset::kReadyFlagKey,
            data::PendingRevocations::kKey,
            providers::kThemeModeKey,
            providers::kLocaleOverrideKey,
            std::string(identity::kAccountsIndexKey),
            providers::kChatOnlyOptInKey,
            data::MultiSessionStorage::kSessionsKey,
            data::MultiSessionStorage::kLegacyKey,
            std::string(identity::kLegacyAccountSessionKey),
            providers::kOnboardingSeenKey,
        });
    });
}

}  // namespace

async::Future<void> appMain(std::vector<std::string> args, const VelmarinAppHost* host,
                            StartInterface start, AppMainHooks hooks) {
    if (std::find(args.begin(), args.end(), "--unifiedpush-bg") != args.end()) {
        // No conditional expressions inside co_await: GCC 12 miscompiles them.
        async::Future<void> headless;
        if (hooks.headlessMain) {
            headless = hooks.headlessMain();
        } else {
            push::HeadlessOptions options;
            if (host != nullptr) options.application = host->application;
            headless = push::unifiedPushBackgroundMain(std::move(options));
        }
        co_await headless;
        co_return;
    }
    routing::DeepLinkHandler::initialArgs = args;
    services::initAppLogging();

    // Platform bindings: the link buffer listens before the runner bridge is
    // attached, so links of a later launch that the runner queued are kept.
    (void)platform::processAppLinks();
    std::shared_ptr<platform::RunnerHost> runner;
    if (host != nullptr) runner = platform::RunnerHost::attach(host, platform::appChannels());

    data::initSqlite();

    CheckKeyringOptions check{std::nullopt, hooks.probe, kKeyringProbeTimeout, hooks.clock};
    const KeyringStatus status = co_await checkKeyring(check);
    AsyncCallback startup = keyringStartup;
    if (hooks.keyringStartup) startup = hooks.keyringStartup;
    // Only beside the real start-up, which reads the same keyring.
    const bool readAhead = status == KeyringStatus::available && !hooks.keyringStartup;
    if (readAhead) readStartAhead();
    if (status == KeyringStatus::available) co_await startup();

    std::string version = "unknown";
    try {
        async::Future<std::string> resolving;
        if (hooks.resolveVersion) {
            resolving = hooks.resolveVersion();
        } else {
            resolving = providers::resolveAppVersion();
        }
        version = co_await resolving;
    } catch (...) {
        version = "unknown";
    }

    co_await services::setupAnalytics();
    std::vector<state::Override> overrides{
        providers::appVersionProvider.overrideWithValue(version),
        keyringStatusProvider.overrideWith([status, startup, check](state::Ref&) {
            return std::make_shared<KeyringStatusNotifier>(
                KeyringStatusNotifier::Options{status, startup, check});
        }),
    };
    if (host != nullptr && host->application != nullptr) {
        GApplication* application = host->application;
        overrides.push_back(providers::desktopNotificationsProvider.overrideWith(
            [application](state::Ref&) -> std::shared_ptr<platform::DesktopNotifications> {
                return std::make_shared<platform::GioDesktopNotifications>(application);
            }));
    }
    for (auto& o : hooks.overrides)
        overrides.push_back(std::move(o));
    auto container = std::make_shared<state::ProviderContainer>(std::move(overrides));
    std::function<async::Future<void>()> body = [start, container, runner, status, version] {
        start(AppRoot{container, runner, status, version});
        return async::Future<void>::ready();
    };
    async::Future<void> running = services::runWithCrashReporting(std::move(body));
    co_await running;
}

}  // namespace velmarin::startup
