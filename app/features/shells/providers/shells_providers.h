// The state container entries that wire the shell services to the active
// session, the overview that reloads every 10 s in the foreground, and the
// sessions the user just saw end.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/features/shells/data/host_pins.h"
#include "app/features/shells/data/shell_device_keys.h"
#include "app/features/shells/data/shells_api.h"
#include "app/features/shells/data/snippet_store.h"
#include "app/features/shells/model/shells_overview.h"
#include "app/features/shells/presence/dictation.h"
#include "app/features/shells/presence/presence_signer.h"
#include "app/ffi/shell_proto.h"
#include "app/ffi/term_library.h"
#include "app/models/session.h"
#include "toolkit/async/clock.h"
#include "toolkit/state/providers.h"

namespace velmarin::shells {

// Session ids the user saw end, hidden from the host list until a load that
// started after they were marked.
class EndedShellSessions : public state::Notifier<std::set<std::string>> {
public:
    explicit EndedShellSessions(std::shared_ptr<async::Clock> clock)
        : Notifier(std::set<std::string>{}), clock_(std::move(clock)) {}
    void mark(const std::string& sessionId);
    // Forgets every id marked strictly before `loadStart`.
    void settle(async::WallTime loadStart);

private:
    std::shared_ptr<async::Clock> clock_;
    std::map<std::string, async::WallTime> marked_;
};

inline constexpr auto kShellsPollInterval = std::chrono::seconds(10);

class ShellsOverviewNotifier : public state::AsyncNotifier<ShellsOverview>,
                               public std::enable_shared_from_this<ShellsOverviewNotifier> {
public:
    explicit ShellsOverviewNotifier(state::Ref ref);
    async::Future<ShellsOverview> build() override;
    // Reloads now; the result (data or error) replaces the state without a
    // loading state between.
    async::Future<void> refresh();
    void dispose() override;
    bool paused() const { return paused_; }

private:
    static async::Future<ShellsOverview> load(std::weak_ptr<ShellsOverviewNotifier> weak);
    static async::Future<ShellsOverview> firstLoad(std::weak_ptr<ShellsOverviewNotifier> weak);
    static async::Future<void> poll(std::weak_ptr<ShellsOverviewNotifier> weak);
    static async::Future<void> reload(std::weak_ptr<ShellsOverviewNotifier> weak);
    void schedule();
    void onLifecycle();

    state::Ref ref_;
    std::shared_ptr<async::Clock> clock_;
    async::Timer poll_;
    std::uint64_t lifecycleListener_ = 0;
    bool foreground_ = true;
    bool paused_ = false;
};

using KeyRegistrar = std::function<async::Future<void>(std::shared_ptr<ShellsApi>, std::string)>;
using Fingerprint = std::function<std::string(const Bytes&)>;

extern const state::Provider<std::optional<models::Session>> shellsSessionProvider;
// Null without a session.
extern const state::Provider<std::shared_ptr<ShellsApi>> shellsApiProvider;
// Fail when the library or one of its names is missing.
extern const state::Provider<std::shared_ptr<ffi::ShellProto>> shellProtoProvider;
extern const state::Provider<std::shared_ptr<ffi::TermLibrary>> termLibraryProvider;
extern const state::Provider<std::shared_ptr<HostPins>> hostPinsProvider;
extern const state::Provider<std::shared_ptr<PresenceSigner>> presenceSignerProvider;
extern const state::Provider<std::shared_ptr<ShellDeviceKeys>> shellDeviceKeysProvider;
extern const state::Provider<KeyRegistrar> shellKeyRegistrarProvider;
extern const state::Provider<Fingerprint> shellFingerprintProvider;
extern const state::Provider<std::shared_ptr<SnippetStore>> snippetStoreProvider;
extern const state::Provider<std::shared_ptr<Dictation>> dictationProvider;
extern const state::NotifierProvider<EndedShellSessions> endedShellSessionsProvider;
extern const state::AsyncNotifierProvider<ShellsOverviewNotifier> shellsOverviewProvider;
// The settings entry's build switch: off in this build.
extern const state::Provider<bool> shellsAvailableProvider;

}  // namespace velmarin::shells
