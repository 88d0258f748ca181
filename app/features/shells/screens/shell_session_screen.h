// The session screen's non-visual half: builds the shell connection at the
// terminal's first size report, feeds the terminal model and the structured
// conversation, answers the terminal's queries while this device types,
// detaches 30 s after the application went to the background, keeps the
// profile's snippets and cleans up.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/features/shells/data/shells_api.h"
#include "app/features/shells/data/snippet_store.h"
#include "app/features/shells/protocol/shell_connection.h"
#include "app/features/shells/structured/structured_conversation.h"
#include "app/features/shells/terminal/input_controls.h"
#include "app/features/shells/terminal/terminal_model.h"
#include "app/l10n/app_localizations.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/stream.h"
#include "toolkit/state/container.h"

namespace velmarin::shells {

struct ShellSessionArgs {
    std::string host;
    std::string profile;
    std::optional<std::string> session;  // none: open a new session
};

using ShellConnectionFactory = std::function<async::Future<std::shared_ptr<ShellConnection>>(
    std::shared_ptr<state::ProviderContainer>, ShellSessionArgs, ShellConnection::PromptBuilder)>;

// Fails with std::logic_error "the host is not ready to connect" when the
// host is gone from the overview, has no pin on this device or no machine.
async::Future<std::shared_ptr<ShellConnection>> defaultShellConnection(
    std::shared_ptr<state::ProviderContainer> container, ShellSessionArgs args,
    ShellConnection::PromptBuilder prompt);

// The `enabled` of the first host of that name; none when there is none or
// the fetch fails.
async::Future<std::optional<bool>> readHostEnabled(std::shared_ptr<ShellsApi> api,
                                                   std::string hostName);

inline constexpr auto kBackgroundGrace = std::chrono::seconds(30);

// Detaches a session left in the background: 30 s after a pause, never
// while the user is unlocking, a fresh 30 s when unlocking ends.
class BackgroundGrace {
public:
    BackgroundGrace(std::shared_ptr<async::Clock> clock, std::function<void()> expiry,
                    async::Duration delay = kBackgroundGrace)
        : clock_(std::move(clock)), expiry_(std::move(expiry)), delay_(delay) {}

    void paused();
    void resumed();
    void unlocking(bool flag);
    void cancel() { timer_.cancel(); }
    bool running() const { return timer_.isActive(); }

private:
    void arm();

    std::shared_ptr<async::Clock> clock_;
    std::function<void()> expiry_;
    async::Duration delay_;
    async::Timer timer_;
    bool paused_ = false;
    bool unlocking_ = false;
};

// Texts of the session screen, from a catalogue and a value.
std::string sessionEndedWord(const l10n::AppLocalizations& texts,
                             const std::optional<std::string>& detail);
std::string endWord(const l10n::AppLocalizations& texts, ShellEndReason reason,
                    const std::string& host, std::optional<int64_t> exitCode,
                    const std::optional<std::string>& detail);
std::optional<std::string> linkWord(const l10n::AppLocalizations& texts, ShellLinkState state,
                                    bool networkChanged, bool offline);
// None unless live, the roles known and this device not the typist.
std::optional<std::string> rolesText(const l10n::AppLocalizations& texts, ShellLinkState state,
                                     const std::optional<ShellRoles>& roles, bool typist);
PresencePrompt unlockPrompt(const l10n::AppLocalizations& texts, const std::string& action,
                            const ShellSessionArgs& args);

// The state of one session screen. Every waiting step checks that the
// screen is still there (not disposed) before it touches anything.
class ShellSessionController : public std::enable_shared_from_this<ShellSessionController> {
public:
    static std::shared_ptr<ShellSessionController> create(
        std::shared_ptr<state::ProviderContainer> container, ShellSessionArgs args,
        ShellConnectionFactory factory, std::function<l10n::AppLocalizations()> texts,
        async::Stream<std::string> networkNotices = {});
    ~ShellSessionController();
    void dispose();
    bool disposed() const { return disposed_; }

    // Called on every change the view shows.
    std::function<void()> onRedraw;
    // A snippet was sent while another device holds the input.
    std::function<void()> onOfferTakeInput;

    const ShellSessionArgs& args() const { return args_; }
    const std::shared_ptr<FfiTerminalModel>& model() const { return model_; }
    ShellConnection* connection() const { return connection_.get(); }
    bool started() const { return started_; }
    bool hasStartError() const { return static_cast<bool>(startError_); }
    bool networkChanged() const { return networkChanged_; }
    std::optional<int64_t> exitCode() const { return exitCode_; }
    std::optional<int64_t> stoppingSeconds() const { return stopping_; }
    const std::shared_ptr<StructuredConversation>& conversation() const { return conversation_; }
    const std::vector<Snippet>& snippets() const { return snippets_; }
    const std::optional<std::string>& snippetScope() const { return scope_; }
    const std::shared_ptr<StickyMods>& mods() const { return mods_; }
    BackgroundGrace& grace();
    bool directKeys = false;
    bool showTerminal = false;

    ShellLinkState linkState() const;
    bool isTypist() const;
    // The end card's text, or none.
    std::optional<std::string> endText() const;

    void onSize(int cols, int rows);
    void send(const KeyBytes& bytes);
    void sendSnippet(const Snippet& snippet);
    const TerminalInputSink& sink();
    // Opens `editor` with the list; a list it gives back is written and shown.
    using SnippetEditor =
        std::function<async::Future<std::optional<std::vector<Snippet>>>(std::vector<Snippet>)>;
    async::Future<void> editSnippets(SnippetEditor editor);
    // After the user confirmed: ends the session on the host for everyone.
    async::Future<void> closeSession();
    PresencePrompt prompt(const std::string& action) const;
    void networkNotice(const std::string& notice);

    struct Private {};
    ShellSessionController(Private, std::shared_ptr<state::ProviderContainer> container,
                           ShellSessionArgs args, ShellConnectionFactory factory,
                           std::function<l10n::AppLocalizations()> texts);

private:
    void init(async::Stream<std::string> networkNotices);
    static async::Future<void> start(std::weak_ptr<ShellSessionController> weak, int cols,
                                     int rows);
    static async::Future<void> loadSnippets(std::weak_ptr<ShellSessionController> weak);
    void onEvent(const ShellEvent& event);
    void rebuild();
    void redraw();
    void onLifecycle();

    std::shared_ptr<state::ProviderContainer> container_;
    ShellSessionArgs args_;
    ShellConnectionFactory factory_;
    std::function<l10n::AppLocalizations()> texts_;
    std::shared_ptr<FfiTerminalModel> model_;
    std::shared_ptr<ShellConnection> connection_;
    std::exception_ptr startError_;
    async::Subscription events_, notices_;
    std::vector<std::uint64_t> connectionListeners_;
    std::uint64_t lifecycleListener_ = 0;
    bool foreground_ = true;
    state::ProviderSubscription overview_;
    std::unique_ptr<BackgroundGrace> grace_;
    std::shared_ptr<StickyMods> mods_ = std::make_shared<StickyMods>();
    bool networkChanged_ = false;
    std::optional<int64_t> exitCode_;
    std::optional<int64_t> stopping_;
    bool started_ = false;
    std::shared_ptr<StructuredConversation> conversation_ =
        std::make_shared<StructuredConversation>();
    std::vector<Snippet> snippets_;
    std::optional<std::string> scope_;
    std::optional<TerminalInputSink> sink_;
    bool feedFailed_ = false;
    bool disposed_ = false;
};

}  // namespace velmarin::shells
