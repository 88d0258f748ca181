/*
 * Wires the shell services into the state container and keeps two pieces of changing state: the
 * host overview and the ids of sessions just seen to end. The api client is built from the watched
 * session, so a new session brings a new client. The overview loads once, then each finished load
 * sets the timer for the next poll, unless the app is in the background. A load that brings a host
 * list also clears the ended ids that were marked before it started.
 */
#include "app/features/shells/providers/shells_providers.h"

#include <variant>

#include "app/platform/app_channels.h"
#include "app/providers/app_lifecycle.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/clients_providers.h"
#include "app/providers/preferences.h"
#include "app/providers/version_providers.h"
#include "app/storage/enrollment_identity_store.h"

namespace velmarin::shells {

// ---- EndedShellSessions ---------------------------------------------------

void EndedShellSessions::mark(const std::string& sessionId) {
    // Marking an id again moves its time forward, so it also survives loads that started between
    // the two marks. The visible set is unchanged then, and no state is sent.
    marked_[sessionId] = clock_->now();
    if (state().count(sessionId) != 0) return;
    auto next = state();
    next.insert(sessionId);
    setState(std::move(next));
}

void EndedShellSessions::settle(async::WallTime loadStart) {
    std::set<std::string> remaining;
    for (auto it = marked_.begin(); it != marked_.end();) {
        // With a load started at second 5, an id marked at second 3 is dropped, because the server
        // was asked after that end. An id marked at 5 or later stays, as the answer may still list
        // its session.
        if (it->second < loadStart) {
            it = marked_.erase(it);
        } else {
            remaining.insert(it->first);
            ++it;
        }
    }
    // marked_ and the state hold the same ids until this point, so remaining is a subset of the
    // state and equal sizes mean equal sets.
    if (remaining.size() != state().size()) setState(std::move(remaining));
}

// ---- ShellsOverviewNotifier -----------------------------------------------

ShellsOverviewNotifier::ShellsOverviewNotifier(state::Ref ref)
    : ref_(std::move(ref)), clock_(ref_.read(startup::appClockProvider)) {}

async::Future<ShellsOverview> ShellsOverviewNotifier::build() {
    // Keeps the listener to one however often build runs. An id of 0 stands for no listener, here
    // and in dispose.
    if (lifecycleListener_ == 0) {
        auto lifecycle = ref_.read(startup::appLifecycleControllerProvider);
        foreground_ = lifecycle->visibility() == startup::AppVisibility::foreground;
        std::weak_ptr<ShellsOverviewNotifier> weak = weak_from_this();
        lifecycleListener_ = lifecycle->addListener([weak] {
            if (auto self = weak.lock()) self->onLifecycle();
        });
    }
    return firstLoad(weak_from_this());
}

void ShellsOverviewNotifier::onLifecycle() {
    if (!mounted()) return;
    const bool foreground = ref_.read(startup::appLifecycleControllerProvider)->visibility() ==
                            startup::AppVisibility::foreground;
    // Notifications that leave the visibility as it was are dropped, or each one in the foreground
    // would start another reload.
    if (foreground == foreground_) return;
    foreground_ = foreground;
    if (!foreground) {
        // Cancelling the timer is not enough: a load still in flight ends in schedule, which sets
        // a new timer unless paused_ is set.
        paused_ = true;
        poll_.cancel();
    } else {
        paused_ = false;
        async::detach(refresh(), "shells overview refresh");
    }
}

void ShellsOverviewNotifier::dispose() {
    poll_.cancel();
    if (lifecycleListener_ != 0) {
        // A failure to reach the controller is swallowed, so disposal still finishes and the id is
        // reset.
        try {
            ref_.read(startup::appLifecycleControllerProvider)->removeListener(lifecycleListener_);
        } catch (const std::exception&) {
        }
        lifecycleListener_ = 0;
    }
}

// The one path to the server for the first load, polls and refreshes. Like them it is a static
// coroutine with a weak pointer, so a request in flight does not keep the notifier alive. A
// notifier that is gone or unmounted gives CancelledError, which the callers discard after their
// own check.
async::Future<ShellsOverview> ShellsOverviewNotifier::load(
    std::weak_ptr<ShellsOverviewNotifier> weak) {
    auto self = weak.lock();
    if (!self || !self->mounted()) throw async::CancelledError();
    auto api = self->ref_.read(shellsApiProvider);
    if (!api) co_return ShellsOverview::none();
    // Taken before the request goes out. A time taken after the answer would let settle drop ids
    // marked while the request was running, and those sessions could reappear in the list.
    const async::WallTime start = self->clock_->now();
    auto ended = self->ref_.read(endedShellSessionsProvider.notifier());
    // From here on the coroutine uses only its own locals, so the notifier may be destroyed during
    // the wait.
    self.reset();
    std::vector<ShellHostView> hosts;
    try {
        async::Future<std::vector<ShellHostView>> fetching = api->overview();
        hosts = co_await fetching;
    } catch (const ShellsSurfaceAbsent&) {
        co_return ShellsOverview::absent();
    }
    ended->settle(start);
    co_return ShellsOverview{std::move(hosts), false};
}

async::Future<ShellsOverview> ShellsOverviewNotifier::firstLoad(
    std::weak_ptr<ShellsOverviewNotifier> weak) {
    async::Future<ShellsOverview> loading = load(weak);
    ShellsOverview overview = co_await loading;
    if (auto self = weak.lock(); self && self->mounted()) self->schedule();
    co_return overview;
}

void ShellsOverviewNotifier::schedule() {
    // A poll and a refresh can overlap, and both end here. Cancelling first leaves one timer,
    // whichever finishes last.
    poll_.cancel();
    if (paused_ || !mounted()) return;
    std::weak_ptr<ShellsOverviewNotifier> weak = weak_from_this();
    // The interval runs from the end of a load: one that takes 3 s puts about 13 s between two
    // starts.
    poll_ = clock_->startTimer(kShellsPollInterval,
                               [weak] { async::detach(poll(weak), "shells overview poll"); });
}

async::Future<void> ShellsOverviewNotifier::poll(std::weak_ptr<ShellsOverviewNotifier> weak) {
    std::optional<ShellsOverview> loaded;
    try {
        async::Future<ShellsOverview> loading = load(weak);
        loaded = co_await loading;
    } catch (const std::exception&) {
        // A failed periodic reload keeps the last list and says nothing.
    }
    auto self = weak.lock();
    if (!self || !self->mounted()) co_return;
    // After a failure loaded is empty and the state stays as it was, but the next poll is still
    // scheduled.
    if (loaded) self->setState(state::AsyncValue<ShellsOverview>::data(std::move(*loaded)));
    self->schedule();
}

async::Future<void> ShellsOverviewNotifier::refresh() {
    return reload(weak_from_this());
}

// Differs from poll in how it treats failure: the error goes into the state, where listeners can
// see it, because this reload was asked for or follows a return to the foreground.
async::Future<void> ShellsOverviewNotifier::reload(std::weak_ptr<ShellsOverviewNotifier> weak) {
    std::optional<ShellsOverview> loaded;
    std::exception_ptr failure;
    try {
        async::Future<ShellsOverview> loading = load(weak);
        loaded = co_await loading;
    } catch (...) {
        failure = std::current_exception();
    }
    auto self = weak.lock();
    if (!self || !self->mounted()) co_return;
    if (loaded) {
        self->setState(state::AsyncValue<ShellsOverview>::data(std::move(*loaded)));
    } else {
        // Points into the state that is about to be replaced, so the list is copied into the new
        // error value, which carries it along.
        const auto* previous = self->state().valueOrNull();
        self->setState(state::AsyncValue<ShellsOverview>::error(
            failure, previous ? std::optional<ShellsOverview>(*previous) : std::nullopt));
    }
    self->schedule();
}

// ---- entries --------------------------------------------------------------

const state::Provider<std::optional<models::Session>> shellsSessionProvider(
    [](state::Ref& ref) -> std::optional<models::Session> {
        const auto pairing = ref.watch(providers::chatPairingProvider);
        const auto* value = pairing.valueOrNull();
        // Pairing that is still loading or failed without a value counts as no session, as does a
        // state other than authenticated.
        if (value == nullptr) return std::nullopt;
        if (const auto* a = std::get_if<providers::PairingAuthenticated>(value)) return a->session;
        return std::nullopt;
    },
    {"shellsSession"});

const state::Provider<std::shared_ptr<ShellsApi>> shellsApiProvider(
    [](state::Ref& ref) -> std::shared_ptr<ShellsApi> {
        // Watched, unlike the clock, so that a change of session disposes this client and builds
        // another.
        const auto session = ref.watch(shellsSessionProvider);
        if (!session) return nullptr;
        auto base = net::Url::parse(session->operatorBaseUrl);
        if (!base) {
            // Null already means that there is no session, so a malformed URL is reported by
            // throwing instead.
            throw std::invalid_argument("the session's operator base URL is not an http(s) URL: " +
                                        session->operatorBaseUrl);
        }
        auto api =
            std::make_shared<ShellsApi>(*base, session->token, ref.read(startup::appClockProvider));
        // The callback shares ownership, so the client still exists when it is closed, even if
        // nobody else holds it.
        ref.onDispose([api] { api->close(); });
        return api;
    },
    {"shellsApi"});

const state::Provider<std::shared_ptr<ffi::ShellProto>> shellProtoProvider(
    [](state::Ref&) { return ffi::ShellProto::open(); }, {"shellProto"});

const state::Provider<std::shared_ptr<ffi::TermLibrary>> termLibraryProvider(
    [](state::Ref&) { return ffi::TermLibrary::open(); }, {"termLibrary"});

const state::Provider<std::shared_ptr<HostPins>> hostPinsProvider(
    [](state::Ref& ref) {
        return std::make_shared<HostPins>(ref.read(providers::secureStorageProvider),
                                          ref.read(startup::appClockProvider));
    },
    {"hostPins"});

const state::Provider<std::shared_ptr<PresenceSigner>> presenceSignerProvider(
    [](state::Ref&) -> std::shared_ptr<PresenceSigner> {
        return std::make_shared<PlatformPresenceSigner>(platform::appChannels());
    },
    {"presenceSigner"});

const state::Provider<std::shared_ptr<ShellDeviceKeys>> shellDeviceKeysProvider(
    [](state::Ref& ref) {
        auto store = ref.read(providers::secureStorageProvider);
        // Both objects work on the same secure store, while a change of the watched library or
        // signer rebuilds the keys.
        return std::make_shared<ShellDeviceKeys>(
            ref.watch(shellProtoProvider), ref.watch(presenceSignerProvider), store,
            std::make_shared<crypto::EnrollmentIdentityStore>(store));
    },
    {"shellDeviceKeys"});

namespace {
// Discards the key info, since a KeyRegistrar's future carries no value. The arguments are taken
// by value so that the coroutine owns them across the wait.
async::Future<void> registerKeys(std::shared_ptr<ShellDeviceKeys> keys,
                                 std::shared_ptr<ShellsApi> api, std::string enrollmentId) {
    async::Future<PresenceKeyInfo> registering =
        keys->ensureRegistered(std::move(api), std::move(enrollmentId));
    (void)co_await registering;
}
}  // namespace

const state::Provider<KeyRegistrar> shellKeyRegistrarProvider(
    [](state::Ref& ref) -> KeyRegistrar {
        auto keys = ref.watch(shellDeviceKeysProvider);
        return [keys](std::shared_ptr<ShellsApi> api, std::string enrollmentId) {
            return registerKeys(keys, std::move(api), std::move(enrollmentId));
        };
    },
    {"shellKeyRegistrar"});

const state::Provider<Fingerprint> shellFingerprintProvider(
    [](state::Ref& ref) -> Fingerprint {
        auto proto = ref.watch(shellProtoProvider);
        // Holds the library object, so the function stays usable after the provider that made it
        // is gone.
        return [proto](const Bytes& key) { return proto->fingerprint(key); };
    },
    {"shellFingerprint"});

const state::Provider<std::shared_ptr<SnippetStore>> snippetStoreProvider(
    [](state::Ref& ref) {
        return std::make_shared<SnippetStore>(ref.read(providers::secureStorageProvider));
    },
    {"snippetStore"});

const state::Provider<std::shared_ptr<Dictation>> dictationProvider(
    [](state::Ref&) -> std::shared_ptr<Dictation> {
        return std::make_shared<PlatformDictation>(platform::appChannels());
    },
    {"dictation"});

const state::NotifierProvider<EndedShellSessions> endedShellSessionsProvider(
    [](state::Ref& ref) {
        return std::make_shared<EndedShellSessions>(ref.read(startup::appClockProvider));
    },
    {"endedShellSessions"});

const state::AsyncNotifierProvider<ShellsOverviewNotifier> shellsOverviewProvider(
    [](state::Ref& ref) { return std::make_shared<ShellsOverviewNotifier>(ref); },
    {"shellsOverview", true});

const state::Provider<bool> shellsAvailableProvider([](state::Ref&) { return false; },
                                                    {"shellsAvailable"});

}  // namespace velmarin::shells
