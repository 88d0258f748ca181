/*
 * Builds the connection of one shell session and runs the controller behind its screen. The
 * terminal's first usable size report starts a coroutine that awaits the connection factory, hooks
 * up the event stream and three listeners, and then opens or attaches. From then on events flow
 * into the terminal model or the conversation, while keys and snippets flow back through send().
 * Lifecycle changes and the unlocking state share one background countdown, which detaches the
 * connection when it expires. Callbacks and waiting coroutines hold the controller weakly, so
 * after a wait they must lock it again and look at disposed_ before using it; dispose() undoes the
 * subscriptions in one place.
 */
#include "app/features/shells/screens/shell_session_screen.h"

#include "app/features/shells/data/shell_device_keys.h"
#include "app/features/shells/providers/shells_providers.h"
#include "app/features/shells/screens/shell_launch.h"
#include "app/features/shells/terminal/key_encoder.h"
#include "app/providers/app_lifecycle.h"
#include "app/providers/version_providers.h"
#include "toolkit/log/logger.h"

namespace velmarin::shells {

namespace {

const log::Logger& screenLog() {
    static const log::Logger logger("velmarin.shells.session");
    return logger;
}

const char* const kNotReady = "the host is not ready to connect";

}  // namespace

// ---- connection ----------------------------------------------------------

async::Future<std::optional<bool>> readHostEnabled(std::shared_ptr<ShellsApi> api,
                                                   std::string hostName) {
    // Stays empty when the fetch throws, so a failed fetch and an unknown host name give the
    // caller the same answer: none, which is different from false.
    std::optional<std::vector<ShellHostView>> hosts;
    try {
        async::Future<std::vector<ShellHostView>> fetching = api->overview();
        hosts = co_await fetching;
    } catch (const std::exception&) {
    }
    if (hosts) {
        for (const ShellHostView& host : *hosts)
            if (host.name == hostName) co_return host.enabled;
    }
    co_return std::nullopt;
}

// The order matters: sign-in is checked first, then the overview and the pin are awaited, and the
// device secret is read last. Errors thrown here reach the caller through the future, and start()
// turns them into the start failure text.
async::Future<std::shared_ptr<ShellConnection>> defaultShellConnection(
    std::shared_ptr<state::ProviderContainer> container, ShellSessionArgs args,
    ShellConnection::PromptBuilder prompt) {
    const auto session = container->read(shellsSessionProvider);
    auto api = container->read(shellsApiProvider);
    if (!session || !api) throw std::logic_error("nobody is signed in");
    std::shared_ptr<const ffi::ShellProto> proto = container->read(shellProtoProvider);
    const std::string serverHost = serverHostOf(session->operatorBaseUrl);
    async::Future<ShellsOverview> loading = container->read(shellsOverviewProvider.future());
    const ShellsOverview overview = co_await loading;
    std::optional<ShellHostView> host;
    // A host missing from the overview leaves `host` empty; the check after the pin lookup reports
    // that together with the other not-ready cases.
    if (const ShellHostView* found = overview.byName(args.host)) host = *found;
    async::Future<std::optional<Bytes>> reading =
        container->read(hostPinsProvider)->pinned(serverHost, args.host);
    const std::optional<Bytes> pinned = co_await reading;
    // `host` is tested before `host->machine` is touched, and an empty machine id counts as none.
    // Past this check the three dereferences that build the target are valid.
    if (!host || !pinned || !host->machine || host->machine->empty())
        throw std::logic_error(kNotReady);
    // The key comes from this device's pin and the machine id from the overview. A key the host
    // reported later therefore does not enter the target until it has been pinned.
    ShellTarget target{serverHost, *host->machine, *pinned, args.profile, session->enrollmentId};
    auto keys = container->read(shellDeviceKeysProvider);
    async::Future<crypto::SecureBytes> secreting = keys->dhSecret(session->enrollmentId);
    crypto::SecureBytes secret = co_await secreting;
    // The id is settled before any connection exists: an attach reuses the given one, a new
    // session gets a fresh one. rebuild() later marks the connection's session id as ended.
    const std::string sessionId = args.session.value_or(newShellSessionId());

    ShellConnection::Options o;
    o.api = api;
    // Runs whenever the connection needs a leg, possibly long after this coroutine has finished,
    // so it owns a reference to the API. Base URL and authorization are read at each call instead
    // of being captured once.
    o.legs = [api](const std::string& legId) {
        return WebSocketLeg::connect(api->httpSession(), api->baseUrl(), api->authorization(),
                                     legId, api->clock());
    };
    o.hostName = args.host;
    o.hostEnabled = [api, name = args.host] { return readHostEnabled(api, name); };
    o.signer = container->read(presenceSignerProvider);
    o.presenceScope = ShellDeviceKeys::presenceScope(session->enrollmentId);
    o.prompt = std::move(prompt);
    o.session = std::make_unique<ShellSession>(std::move(secret), proto, sessionId, target);
    o.clock = container->read(startup::appClockProvider);
    co_return ShellConnection::create(std::move(o));
}

// ---- BackgroundGrace -----------------------------------------------------

void BackgroundGrace::paused() {
    paused_ = true;
    arm();
}

// paused_ must be cleared as well as the timer: otherwise the end of a later unlock would arm the
// countdown while the application is in front.
void BackgroundGrace::resumed() {
    paused_ = false;
    cancel();
}

void BackgroundGrace::unlocking(bool flag) {
    // rebuild() passes the flag on every connection change, mostly with the same value. Without
    // this return, a repeated false after the timer had expired would start another countdown
    // while still paused.
    if (flag == unlocking_) return;
    unlocking_ = flag;
    if (flag) {
        cancel();
    } else {
        arm();
    }
}

// The timer runs only while paused and not unlocking, and a running timer is left alone. With a 30
// s delay, pauses at 0 s and 10 s still expire at 30 s; a pause at 0 s with unlocking from 10 s to
// 25 s expires at 55 s, because the cancelled time is not carried over.
void BackgroundGrace::arm() {
    if (!paused_ || unlocking_ || timer_.isActive()) return;
    timer_ = clock_->startTimer(delay_, [this] {
        // The handle is let go before expiry_ runs, since expiry may lead back into this object:
        // detaching can change the link state, and rebuild() then calls unlocking(). The callback
        // holds a bare `this`, so the timer must be cancelled before the object goes away.
        timer_.release();
        if (expiry_) expiry_();
    });
}

// ---- texts ---------------------------------------------------------------

std::string sessionEndedWord(const l10n::AppLocalizations& texts,
                             const std::optional<std::string>& detail) {
    // A missing detail becomes the empty string, matches none of the words below and ends at the
    // general text, just like a word this version does not know.
    const std::string d = detail.value_or("");
    if (d == "host_stopped") return texts.shellEndedHostStopped();
    if (d == "closed") return texts.shellEndedClosed();
    if (d == "idle") return texts.shellEndedIdle();
    if (d == "lifetime") return texts.shellEndedLifetime();
    if (d == "exit") return texts.shellEndedExit();
    if (d == "program_missing") return texts.shellEndedProgramMissing();
    return texts.shellEnded();
}

std::string endWord(const l10n::AppLocalizations& texts, ShellEndReason reason,
                    const std::string& host, std::optional<int64_t> exitCode,
                    const std::optional<std::string>& detail) {
    switch (reason) {
        case ShellEndReason::deviceRevoked:
            return texts.shellEndDeviceRevoked();
        case ShellEndReason::hostStopped:
            return texts.shellEndHostStopped(host);
        case ShellEndReason::hostRevoked:
            return texts.shellEndHostRevoked(host);
        case ShellEndReason::hostDisabled:
            return texts.shellEndHostDisabled(host);
        case ShellEndReason::exited:
            // Tests whether a code is present, not its value: exit code 0 still gives the text
            // with "0" in it, and only an unknown code gives the plain one.
            return exitCode ? texts.shellEndExitedCode(std::to_string(*exitCode))
                            : texts.shellEndExited();
        case ShellEndReason::sessionEnded:
            return sessionEndedWord(texts, detail);
        case ShellEndReason::unlockDeclined:
            return texts.shellEndUnlockDeclined();
        case ShellEndReason::refused:
            return texts.shellEndRefused(host, detail.value_or(""));
        case ShellEndReason::unreachable:
            return texts.shellEndUnreachable(host);
    }
    // Reached only by a value outside the listed reasons. As the switch has no default label, a
    // compiler can warn when a new reason is left out.
    return texts.shellEnded();
}

std::optional<std::string> linkWord(const l10n::AppLocalizations& texts, ShellLinkState state,
                                    bool networkChanged, bool offline) {
    switch (state) {
        case ShellLinkState::connecting:
            return texts.shellLinkConnecting();
        case ShellLinkState::unlocking:
            return texts.shellLinkUnlocking();
        case ShellLinkState::reconnecting:
            // Offline outranks a network change: with both flags set the user reads the offline
            // text. Neither flag has an effect in the other states.
            if (offline) return texts.shellLinkOffline();
            if (networkChanged) return texts.shellLinkNetworkChanged();
            return texts.shellLinkReconnecting();
        case ShellLinkState::detached:
            return texts.shellLinkDetached();
        case ShellLinkState::live:
        case ShellLinkState::ended:
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> rolesText(const l10n::AppLocalizations& texts, ShellLinkState state,
                                     const std::optional<ShellRoles>& roles, bool typist) {
    if (!roles || typist || state != ShellLinkState::live) return std::nullopt;
    if (!roles->typist) return texts.shellRolesNobody();
    // "desk" is a fixed word for the typist, not a viewer's client id, so it is handled before the
    // search through the viewers.
    if (*roles->typist == "desk") return texts.shellRolesDesk();
    for (const ShellViewer& viewer : roles->viewers)
        if (viewer.client == *roles->typist) return texts.shellRolesDevice(viewer.label);
    // The typist's id is not in the viewer list, so there is no label to show and a general device
    // name takes its place.
    return texts.shellRolesDevice(texts.shellAnotherDevice());
}

PresencePrompt unlockPrompt(const l10n::AppLocalizations& texts, const std::string& action,
                            const ShellSessionArgs& args) {
    // Only the exact word "open" selects the opening text; every other action reads as a reattach.
    return {action == "open" ? texts.shellUnlockToOpen() : texts.shellUnlockToReattach(),
            texts.shellUnlockSubtitle(args.profile, args.host)};
}

// ---- ShellSessionController ----------------------------------------------

ShellSessionController::ShellSessionController(Private,
                                               std::shared_ptr<state::ProviderContainer> container,
                                               ShellSessionArgs args,
                                               ShellConnectionFactory factory,
                                               std::function<l10n::AppLocalizations()> texts)
    : container_(std::move(container)),
      args_(std::move(args)),
      factory_(std::move(factory)),
      texts_(std::move(texts)) {}

std::shared_ptr<ShellSessionController> ShellSessionController::create(
    std::shared_ptr<state::ProviderContainer> container, ShellSessionArgs args,
    ShellConnectionFactory factory, std::function<l10n::AppLocalizations()> texts,
    async::Stream<std::string> networkNotices) {
    auto self = std::make_shared<ShellSessionController>(
        Private{}, std::move(container), std::move(args), std::move(factory), std::move(texts));
    // weak_from_this() yields nothing inside a constructor, so the listeners are registered in
    // this second step, once a shared_ptr owns the object.
    self->init(std::move(networkNotices));
    return self;
}

void ShellSessionController::init(async::Stream<std::string> networkNotices) {
    model_ = std::make_shared<FfiTerminalModel>(container_->read(termLibraryProvider));
    // Keeps the overview loaded (and polling) while the screen is shown.
    overview_ = container_->listen(shellsOverviewProvider,
                                   [weak = weak_from_this()](const auto*, const auto&) {
                                       if (auto self = weak.lock()) self->redraw();
                                   });
    auto lifecycle = container_->read(startup::appLifecycleControllerProvider);
    foreground_ = lifecycle->visibility() == startup::AppVisibility::foreground;
    lifecycleListener_ = lifecycle->addListener([weak = weak_from_this()] {
        if (auto self = weak.lock()) self->onLifecycle();
    });
    // onLifecycle() reacts only to a change against foreground_. A controller created in the
    // background would get no such change, so its countdown has to begin here.
    if (!foreground_) grace().paused();
    async::detach(loadSnippets(weak_from_this()), "shell snippets");
    // The default argument of create() is a stream without a source, and listening is skipped for
    // it.
    if (networkNotices.valid()) {
        notices_ = networkNotices.listen([weak = weak_from_this()](const std::string& notice) {
            if (auto self = weak.lock()) self->networkNotice(notice);
        });
    }
}

ShellSessionController::~ShellSessionController() {
    dispose();
}

void ShellSessionController::dispose() {
    if (disposed_) return;
    // Set before the teardown so that a callback fired by one of the steps below finds the
    // controller already disposed. It also makes the destructor's call do nothing after an
    // explicit dispose().
    disposed_ = true;
    if (grace_) grace_->cancel();
    if (lifecycleListener_ != 0) {
        // A container that can no longer serve the read must not stop the rest of the cleanup, so
        // the error is swallowed. A listener id of 0 means none was registered.
        try {
            container_->read(startup::appLifecycleControllerProvider)
                ->removeListener(lifecycleListener_);
        } catch (const std::exception&) {
        }
        lifecycleListener_ = 0;
    }
    notices_.cancel();
    events_.cancel();
    if (connection_) {
        // The indexes follow the order in which start() registered them: state, roles, host
        // offline. They are removed before the connection is disposed, so its last state changes
        // do not reach rebuild().
        connection_->state().removeListener(connectionListeners_.at(0));
        connection_->roles().removeListener(connectionListeners_.at(1));
        connection_->hostOffline().removeListener(connectionListeners_.at(2));
        connection_->dispose();
    }
    if (model_) model_->dispose();
    conversation_->dispose();
    mods_->dispose();
    overview_ = {};
    onRedraw = nullptr;
    onOfferTakeInput = nullptr;
}

void ShellSessionController::onLifecycle() {
    if (disposed_) return;
    const bool foreground =
        container_->read(startup::appLifecycleControllerProvider)->visibility() ==
        startup::AppVisibility::foreground;
    // All visibilities other than foreground count as one, so moving between two of them neither
    // restarts nor stops the countdown.
    if (foreground == foreground_) return;
    foreground_ = foreground;
    if (foreground) {
        grace().resumed();
    } else {
        grace().paused();
    }
}

// Created on first use and kept, so paused and unlocking states survive between calls. Expiry
// detaches instead of closing: the session itself is not asked to end, and before a connection
// exists nothing happens.
BackgroundGrace& ShellSessionController::grace() {
    if (!grace_) {
        grace_ = std::make_unique<BackgroundGrace>(container_->read(startup::appClockProvider),
                                                   [weak = weak_from_this()] {
                                                       auto self = weak.lock();
                                                       if (self && self->connection_)
                                                           self->connection_->detach();
                                                   });
    }
    return *grace_;
}

ShellLinkState ShellSessionController::linkState() const {
    return connection_ ? connection_->state().value() : ShellLinkState::connecting;
}

bool ShellSessionController::isTypist() const {
    return connection_ && connection_->isTypist();
}

std::optional<std::string> ShellSessionController::endText() const {
    const l10n::AppLocalizations texts = texts_();
    // An end reported by the connection outranks startError_. The start failure text also appears
    // when the terminal fails later, because onEvent() stores its error in the same field.
    if (linkState() == ShellLinkState::ended && connection_->endReason())
        return endWord(texts, *connection_->endReason(), args_.host, exitCode_,
                       connection_->endDetail());
    if (startError_) return texts.shellStartFailed();
    return std::nullopt;
}

void ShellSessionController::redraw() {
    if (!disposed_ && onRedraw) onRedraw();
}

void ShellSessionController::onSize(int cols, int rows) {
    // A view without a layout can report zero or less, which must not start a session or reach the
    // casts to uint16_t, where -1 would become 65535.
    if (disposed_ || cols <= 0 || rows <= 0) return;
    if (!started_) {
        model_->resize(static_cast<uint16_t>(cols), static_cast<uint16_t>(rows));
        async::detach(start(weak_from_this(), cols, rows), "shell session start");
        return;
    }
    // Only the typist's view decides the size. If this device starts at 80x24 and another one is
    // typing, a local change to 100x30 alters neither the model nor the host; the grid then
    // follows the sizes sent with redraw events.
    if (connection_ && connection_->isTypist()) {
        model_->resize(static_cast<uint16_t>(cols), static_cast<uint16_t>(rows));
        connection_->resize(cols, rows);
    }
}

// Static and given a weak pointer so that a slow connection does not keep a closed screen's
// controller alive. The strong reference is dropped before both waits, which is why factory,
// container and arguments are copied into locals first.
async::Future<void> ShellSessionController::start(std::weak_ptr<ShellSessionController> weak,
                                                  int cols, int rows) {
    auto self = weak.lock();
    // Checked again here so that a second start does nothing, and set before the first wait so
    // that size reports arriving meanwhile do not build another connection.
    if (!self || self->started_) co_return;
    self->started_ = true;
    std::exception_ptr failure;
    try {
        auto factory = self->factory_;
        auto container = self->container_;
        auto args = self->args_;
        ShellConnection::PromptBuilder prompt = [weak](const std::string& action) {
            auto s = weak.lock();
            if (!s) return PresencePrompt{};
            return s->prompt(action);
        };
        self.reset();
        async::Future<std::shared_ptr<ShellConnection>> building =
            factory(container, args, std::move(prompt));
        std::shared_ptr<ShellConnection> connection = co_await building;
        self = weak.lock();
        // The screen went away while the connection was being built. No controller owns the
        // connection yet, so it has to be disposed here.
        if (!self || self->disposed_) {
            connection->dispose();
            co_return;
        }
        self->connection_ = connection;
        self->events_ = connection->events().listen([weak](const ShellEvent& event) {
            if (auto s = weak.lock()) s->onEvent(event);
        });
        auto rebuild = [weak] {
            if (auto s = weak.lock()) s->rebuild();
        };
        // dispose() removes these by position; keep both places in the same order when adding or
        // moving one.
        self->connectionListeners_ = {connection->state().addListener(rebuild),
                                      connection->roles().addListener(rebuild),
                                      connection->hostOffline().addListener(rebuild)};
        self->redraw();
        const bool attach = self->args_.session.has_value();
        self.reset();
        async::Future<void> opening =
            attach ? connection->attach(cols, rows) : connection->open(cols, rows);
        co_await opening;
    } catch (...) {
        // Kept and handled after the block, so a failing factory and a failing open or attach take
        // the same path. An exception not derived from std::exception is stored without a log
        // line.
        failure = std::current_exception();
    }
    if (!failure) co_return;
    self = weak.lock();
    if (!self || self->disposed_) co_return;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        screenLog().warning("the session did not start", e.what());
    } catch (...) {
    }
    self->startError_ = failure;
    self->redraw();
}

void ShellSessionController::onEvent(const ShellEvent& event) {
    if (disposed_) return;
    try {
        if (const auto* out = std::get_if<ShellOutput>(&event)) {
            model_->feed(out->data);
        } else if (const auto* screen = std::get_if<ShellRedraw>(&event)) {
            // Reset comes first, as it sets the grid to the sender's size and the data is meant
            // for that grid; feeding before it would lose the new picture.
            model_->reset(static_cast<uint16_t>(screen->cols), static_cast<uint16_t>(screen->rows));
            model_->feed(screen->data);
        } else if (const auto* exit = std::get_if<ShellExit>(&event)) {
            exitCode_ = exit->code;
            redraw();
        } else if (const auto* stopping = std::get_if<ShellHostStopping>(&event)) {
            stopping_ = stopping->inSeconds;
            redraw();
        } else if (const auto* body = std::get_if<ShellStructured>(&event)) {
            conversation_->apply(body->body);
        }
        // Taken after every event, before asking who types, so that answers to queries seen while
        // only watching are dropped and not sent later when this device takes over. With several
        // viewers, only the typist answers the program.
        Bytes replies = model_->takeReplies();
        if (!replies.empty() && connection_ && connection_->isTypist()) connection_->input(replies);
    } catch (const std::exception& e) {
        // A broken terminal cannot show the session; the program keeps
        // running on the host.
        if (feedFailed_) return;
        // Later events are still tried, but only the first failure is logged, shown and followed
        // by a detach. The catch also covers the conversation and the sending of replies.
        feedFailed_ = true;
        screenLog().warning("the terminal failed", e.what());
        startError_ = std::current_exception();
        if (connection_) connection_->detach();
        redraw();
    }
}

void ShellSessionController::rebuild() {
    if (!connection_) return;
    const ShellLinkState state = connection_->state().value();
    grace().unlocking(state == ShellLinkState::unlocking);
    if (disposed_) return;
    if (state == ShellLinkState::ended) {
        const auto reason = connection_->endReason();
        // With these reasons the session itself is over. The others, such as unreachable or
        // unlockDeclined, end only this connection, so the id is not marked and the session may
        // still exist.
        if (reason == ShellEndReason::sessionEnded || reason == ShellEndReason::exited ||
            reason == ShellEndReason::hostStopped) {
            const std::string& id = connection_->session().sessionId();
            // The roles and offline listeners run this method too and can fire after the end; the
            // lookup keeps the id from being marked again.
            if (container_->read(endedShellSessionsProvider).count(id) == 0)
                container_->read(endedShellSessionsProvider.notifier())->mark(id);
        }
    }
    // Cleared once live, so that a later reconnect with another cause does not show the network
    // change text.
    if (state == ShellLinkState::live) networkChanged_ = false;
    redraw();
}

void ShellSessionController::send(const KeyBytes& bytes) {
    if (disposed_) return;
    // Typing returns the view to the newest output even without a connection; in that case the
    // bytes are dropped, not queued.
    model_->scrollToBottom();
    if (connection_) connection_->input(bytes);
}

const TerminalInputSink& ShellSessionController::sink() {
    // Built once, so the returned reference stays valid as long as the controller. The lambdas
    // hold it weakly because the sink is its own member, and a strong pointer would form a cycle.
    // Terminal modes are looked up at each call, so a key follows the mode the program has set by
    // then.
    if (!sink_) {
        std::weak_ptr<ShellSessionController> weak = weak_from_this();
        TerminalInputSink sink;
        sink.send = [weak](const KeyBytes& bytes) {
            if (auto s = weak.lock()) s->send(bytes);
        };
        sink.applicationCursor = [weak] {
            auto s = weak.lock();
            return s && !s->disposed_ && (s->model_->state().modes & TermModeBits::appCursor) != 0;
        };
        sink.bracketedPaste = [weak] {
            auto s = weak.lock();
            return s && !s->disposed_ &&
                   (s->model_->state().modes & TermModeBits::bracketedPaste) != 0;
        };
        sink.interrupt = [weak] {
            auto s = weak.lock();
            return s && s->connection_ && s->connection_->signal();
        };
        sink_ = std::move(sink);
    }
    return *sink_;
}

void ShellSessionController::sendSnippet(const Snippet& snippet) {
    if (disposed_) return;
    if (connection_ && connection_->isTypist()) {
        // The mode is read at sending time, as the running program can switch it between two
        // snippets.
        const bool bracketed = (model_->state().modes & TermModeBits::bracketedPaste) != 0;
        send(encodeComposed(snippet.text, bracketed));
    } else if (onOfferTakeInput) {
        onOfferTakeInput();
    }
}

async::Future<void> ShellSessionController::loadSnippets(
    std::weak_ptr<ShellSessionController> weak) {
    auto self = weak.lock();
    if (!self) co_return;
    const auto session = self->container_->read(shellsSessionProvider);
    if (!session) co_return;
    const std::string scope = serverHostOf(session->operatorBaseUrl);
    // Also the gate for editSnippets(), which does nothing while the scope is empty, for example
    // when nobody is signed in.
    self->scope_ = scope;
    auto store = self->container_->read(snippetStoreProvider);
    const ShellSessionArgs args = self->args_;
    self.reset();
    std::vector<Snippet> list;
    try {
        async::Future<std::vector<Snippet>> reading = store->read(scope, args.host, args.profile);
        list = co_await reading;
    } catch (const std::exception& e) {
        screenLog().warning("snippets could not be read", e.what());
        co_return;
    }
    self = weak.lock();
    if (!self || self->disposed_) co_return;
    self->snippets_ = std::move(list);
    self->redraw();
}

async::Future<void> ShellSessionController::editSnippets(SnippetEditor editor) {
    if (disposed_ || !scope_) co_return;
    // After a wait `this` may be gone, so everything needed later is copied now and members are
    // reached only through the weak pointer.
    std::weak_ptr<ShellSessionController> weak = weak_from_this();
    const std::string scope = *scope_;
    const ShellSessionArgs args = args_;
    auto store = container_->read(snippetStoreProvider);
    async::Future<std::optional<std::vector<Snippet>>> editing = editor(snippets_);
    std::optional<std::vector<Snippet>> list = co_await editing;
    // No list means the edit was given up and nothing is written. An empty list is a result: it is
    // written and clears the snippets.
    if (!list) co_return;
    {
        // The strong reference lives only in this block, so it is not held during the write. If
        // the screen was closed while the editor was open, the edit is not stored.
        auto self = weak.lock();
        if (!self || self->disposed_) co_return;
    }
    try {
        async::Future<void> writing = store->write(scope, args.host, args.profile, *list);
        co_await writing;
    } catch (const std::exception& e) {
        screenLog().warning("snippets could not be written", e.what());
        co_return;
    }
    auto self = weak.lock();
    // The list is already stored at this point; only the copy for display is skipped when the
    // screen has gone.
    if (!self || self->disposed_) co_return;
    self->snippets_ = std::move(*list);
    self->redraw();
}

async::Future<void> ShellSessionController::closeSession() {
    if (disposed_ || !connection_) return async::Future<void>::ready();
    return connection_->closeSession();
}

PresencePrompt ShellSessionController::prompt(const std::string& action) const {
    return unlockPrompt(texts_(), action, args_);
}

void ShellSessionController::networkNotice(const std::string& notice) {
    // Only these two words count as a network change; other notices leave the flag and the
    // connection alone.
    if (disposed_ || (notice != "changed" && notice != "available")) return;
    // Set even before a connection exists. The text becomes visible only while reconnecting, so a
    // change that leaves the link live shows nothing.
    networkChanged_ = true;
    redraw();
    if (connection_) connection_->networkChanged();
}

}  // namespace velmarin::shells
