/*
 * Builds the screen of one shell session and redraws it from the controller's state. The
 * constructor creates the controller, packs the widgets from title bar to input rows and connects
 * the controller's callbacks last. From then on a click changes the controller or its connection,
 * and update reads the state back and decides what is visible. Host and profile come from the
 * shared overview and can be absent at any redraw; link, roles and ending come from the
 * controller. Continuations of the snack bar and the end dialog hold the controller weakly, as
 * they can finish after the screen is gone.
 */
#include "app/features/shells/screens/shell_session_view.h"

#include "app/features/shells/providers/shells_providers.h"
#include "toolkit/ui/style.h"

namespace velmarin::shells {

namespace {

// Fills in a banner the caller owns and leaves its visibility to update. The label takes the spare
// width and gets a derived name, so "shell-link-banner" holds "shell-link-banner-text". A null
// button gives a text-only banner.
void buildBanner(Gtk::Box& banner, Gtk::Label& text, const std::string& name, bool error,
                 Gtk::Button* button) {
    banner.set_orientation(Gtk::ORIENTATION_HORIZONTAL);
    banner.set_spacing(8);
    banner.set_name(name);
    banner.set_border_width(8);
    banner.get_style_context()->add_class(error ? "vm-error-container" : "vm-info-container");
    text.set_name(name + "-text");
    text.set_xalign(0);
    text.set_line_wrap(true);
    text.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    ui::applyTextStyle(text, ui::TextStyle::body);
    banner.pack_start(text, true, true);
    if (button != nullptr) {
        button->set_valign(Gtk::ALIGN_CENTER);
        banner.pack_end(*button, false, false);
    }
}

void iconButton(Gtk::Button& button, const std::string& name) {
    button.set_name(name);
    button.set_relief(Gtk::RELIEF_NONE);
}

void setIcon(Gtk::Button& button, const char* icon, const std::string& tooltip) {
    button.set_image_from_icon_name(icon, Gtk::ICON_SIZE_BUTTON);
    button.set_tooltip_text(tooltip);
    // An icon-only button has no text for a screen reader, so the tooltip doubles as its
    // accessible name.
    if (auto accessible = button.get_accessible()) accessible->set_name(tooltip);
}

}  // namespace

ShellSessionScreen::ShellSessionScreen(std::shared_ptr<state::ProviderContainer> container,
                                       ui::ViewHost& host, l10n::AppLocalizations texts,
                                       ShellSessionArgs args, ShellConnectionFactory factory,
                                       std::function<void()> goBack)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      container_(std::move(container)),
      host_(host),
      texts_(texts),
      goBack_(std::move(goBack)),
      bar_(args.profile + " · " + args.host) {
    set_name("shell-session-screen");
    // The title bar has already built its own string from args in the initialiser list, so args
    // can be moved away here.
    controller_ = ShellSessionController::create(container_, std::move(args), std::move(factory),
                                                 [texts] { return texts; });
    // A long profile and host pair is cut in the middle, which keeps the start of the profile and
    // the end of the host readable.
    if (auto* title = dynamic_cast<Gtk::Label*>(ui::findByName(bar_, "app-bar-title"))) {
        title->set_ellipsize(Pango::ELLIPSIZE_MIDDLE);
        title->set_line_wrap(false);
    }

    iconButton(tier_, "shell-toggle-tier");
    tier_.signal_clicked().connect([this] { toggleTier(); });
    iconButton(keys_, "shell-toggle-keys");
    keys_.signal_clicked().connect([this] { toggleKeys(); });
    menu_.set_name("shell-menu");
    menu_.set_relief(Gtk::RELIEF_NONE);
    menu_.set_image_from_icon_name("open-menu-symbolic", Gtk::ICON_SIZE_BUTTON);
    endItem_.set_label(texts_.shellEndSession());
    endItem_.set_name("shell-end-session");
    endItem_.signal_activate().connect([this] { confirmClose(); });
    menuItems_.append(endItem_);
    menuItems_.show_all();
    menu_.set_popup(menuItems_);
    bar_.addAction(tier_);
    bar_.addAction(keys_);
    bar_.addAction(menu_);
    pack_start(bar_, false, false);

    rootText_.set_text(texts_.shellRunsAsRoot());
    buildBanner(rootBanner_, rootText_, "shell-root-banner", true, nullptr);
    buildBanner(stopBanner_, stopText_, "shell-stopping-banner", true, nullptr);
    reattach_.set_label(texts_.shellReattach());
    reattach_.set_name("shell-reattach");
    // The connection is fetched at click time because it can be null; a click without one does
    // nothing.
    reattach_.signal_clicked().connect([this] {
        if (auto* c = controller_->connection()) async::detach(c->reattach(), "shell reattach");
    });
    buildBanner(linkBanner_, linkText_, "shell-link-banner", false, &reattach_);
    takeInput_.set_label(texts_.structuredTakeInput());
    takeInput_.set_name("shell-take-input");
    takeInput_.signal_clicked().connect([this] {
        if (auto* c = controller_->connection()) async::detach(c->takeInput(), "shell take input");
    });
    buildBanner(rolesBanner_, rolesText_, "shell-roles-banner", false, &takeInput_);
    // Packing order is the order on screen. Each banner is shown on its own terms, so several can
    // stand at once.
    for (Gtk::Box* b : {&rootBanner_, &stopBanner_, &linkBanner_, &rolesBanner_})
        banners_.pack_start(*b, false, false);
    pack_start(banners_, false, false);

    TerminalViewOptions o;
    o.fontSize = 13;
    std::weak_ptr<ShellSessionController> weak = controller_;
    o.onSize = [weak](int cols, int rows) {
        if (auto c = weak.lock()) c->onSize(cols, rows);
    };
    // A tap focuses the field that matches the input mode, and does nothing for a client that
    // isn't the typist or after the end. The null checks are there because the terminal is made
    // before direct_ and compose_.
    o.onTap = [this, weak] {
        auto c = weak.lock();
        if (!c || !c->isTypist() || c->linkState() == ShellLinkState::ended) return;
        if (c->directKeys) {
            if (direct_ != nullptr) direct_->grab_focus();
        } else if (compose_ != nullptr) {
            compose_->field().grab_focus();
        }
    };
    terminal_ = Gtk::make_managed<TerminalView>(controller_->model(), o);
    pages_.add(*terminal_, "terminal");
    conversationPage_.set_name("shell-conversation-page");
    pages_.add(conversationPage_, "conversation");
    pages_.set_vexpand(true);
    main_.add(pages_);
    // An overlay and not a third page of the stack, so the end card covers whichever page was
    // showing.
    endCover_.set_name("shell-end-cover");
    endCover_.get_style_context()->add_class("vm-scrim");
    auto* card = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 16);
    card->get_style_context()->add_class("vm-card");
    card->set_halign(Gtk::ALIGN_CENTER);
    card->set_valign(Gtk::ALIGN_CENTER);
    endText_.set_margin_start(24);
    endText_.set_margin_end(24);
    endText_.set_margin_top(24);
    endText_.set_name("shell-ended");
    ui::centerText(endText_);
    endText_.set_line_wrap(true);
    endText_.set_max_width_chars(40);
    ui::applyTextStyle(endText_, ui::TextStyle::body);
    card->pack_start(endText_, false, false);
    auto* back = ui::makeButton(texts_.shellBack(), ui::ButtonStyle::filled, "shell-ended-back");
    back->set_halign(Gtk::ALIGN_CENTER);
    back->set_margin_bottom(24);
    back->signal_clicked().connect([this] {
        if (goBack_) goBack_();
    });
    card->pack_start(*back, false, false);
    endCover_.add(*card);
    main_.add_overlay(endCover_);
    pack_start(main_, true, true);

    snippetsSlot_.set_name("shell-snippets-slot");
    pack_start(snippetsSlot_, false, false);

    const TerminalInputSink& sink = controller_->sink();
    inputRows_.set_name("shell-input-rows");
    inputRows_.set_border_width(4);
    // This callback can switch direct keys on but not off: with them already on it is ignored, so
    // a second call doesn't flip the mode back.
    inputRows_.pack_start(*Gtk::make_managed<ExtrasRow>(sink, controller_->mods(), texts_,
                                                        [this] {
                                                            if (!controller_->directKeys)
                                                                toggleKeys();
                                                        }),
                          false, false);
    // Both input fields are built up front. Changing the mode shows or hides compose_ and
    // directNote_, while direct_ stays in the row.
    direct_ = Gtk::make_managed<DirectKeysField>(sink, controller_->mods());
    keysRow_.pack_start(*direct_, false, false);
    compose_ = Gtk::make_managed<ComposeBar>(sink, texts_);
    keysRow_.pack_start(*compose_, true, true);
    directNote_.set_text(texts_.shellDirectKeysNote());
    directNote_.set_name("shell-direct-keys-note");
    directNote_.set_xalign(0);
    ui::applyTextStyle(directNote_, ui::TextStyle::caption);
    keysRow_.pack_start(directNote_, true, true);
    inputRows_.pack_start(keysRow_, false, false);
    pack_start(inputRows_, false, false);

    // Connected after the widgets exist, because update dereferences terminal_ and compose_, which
    // are null until they are made above.
    controller_->onRedraw = [this] { update(); };
    controller_->onOfferTakeInput = [this] { offerTakeInput(); };
    // show_all also reveals the end cover and all four banners, so update has to come after it to
    // hide what the state doesn't call for. In the other order a new session would open under an
    // empty end card.
    show_all();
    update();
}

// The controller is shared, so dropping this reference need not destroy it. It is disposed
// explicitly, and confirmClose tests for that before acting on a late answer.
ShellSessionScreen::~ShellSessionScreen() {
    alive_.reset();
    controller_->dispose();
}

// Looks the host up afresh on each call, by the name in the session's arguments. The result is
// empty while the overview has no value or doesn't list the host.
std::optional<ShellHostView> ShellSessionScreen::hostView() const {
    const auto state = container_->read(shellsOverviewProvider);
    const ShellsOverview* overview = state.valueOrNull();
    const ShellHostView* host = overview ? overview->byName(controller_->args().host) : nullptr;
    return host ? std::optional<ShellHostView>(*host) : std::nullopt;
}

// Builds the conversation view at most once, when the profile is first seen to offer it. A null
// profile just returns, and a later update tries again. The view is kept if the offer goes away;
// update then selects the terminal page.
void ShellSessionScreen::ensureStructured(const ShellProfileView* profile) {
    if (structured_ != nullptr || profile == nullptr || !profile->offersStructured()) return;
    std::weak_ptr<ShellSessionController> weak = controller_;
    StructuredViewOptions o;
    o.conversation = controller_->conversation();
    o.isTypist = controller_->isTypist();
    // Gives false without sending when the controller or its connection is gone; otherwise the
    // connection decides the result.
    o.send = [weak](const jsonkit::Value& body) {
        auto c = weak.lock();
        return c && c->connection() && c->connection()->structured(body);
    };
    o.takeInput = [weak] {
        auto c = weak.lock();
        if (c && c->connection()) async::detach(c->connection()->takeInput(), "shell take input");
    };
    o.dictation = container_->read(dictationProvider);
    o.snippets = controller_->snippets();
    if (controller_->snippetScope()) o.onEditSnippets = [this] { editSnippets(); };
    o.dictationLanguage = texts_.localeName();
    o.texts = texts_;
    structured_ = Gtk::make_managed<StructuredView>(std::move(o));
    conversationPage_.pack_start(*structured_, true, true);
    structured_->show_all();
}

// Runs on each controller redraw and after each local toggle, so it works from the current state
// alone. Connection, host and profile may each be missing and are tested before use.
void ShellSessionScreen::update() {
    ShellSessionController& ctl = *controller_;
    const ShellLinkState state = ctl.linkState();
    const bool ended = state == ShellLinkState::ended;
    const bool typist = ctl.isTypist();
    // Typing needs both the role and a live link. For a typist whose link is detached this is
    // false: the key button and input rows go, but the snippets slot can stay, since it depends on
    // ended instead.
    const bool canType = typist && state == ShellLinkState::live;
    const ShellSessionArgs& args = ctl.args();
    const std::optional<ShellHostView> host = hostView();
    // Points into the local host copy, which must therefore live as long as profile is used.
    const ShellProfileView* profile = host ? host->profile(args.profile) : nullptr;
    bar_.setTitle((profile ? profile->label : args.profile) + " · " + args.host);
    const bool offers = profile && profile->offersStructured();
    // An unknown profile makes offers false, so the terminal is the fallback page.
    const bool conversation = offers && !ctl.showTerminal;
    const bool hasTerminal = profile && profile->structuredHasTerminal();
    ShellConnection* connection = ctl.connection();

    tier_.set_visible(offers);
    // With no terminal to go to, the button stays visible and its tooltip says so; toggleTier
    // answers a click with the same text.
    if (conversation) {
        setIcon(tier_, "utilities-terminal-symbolic",
                hasTerminal ? texts_.shellShowTerminal() : texts_.shellNoTerminal());
    } else {
        setIcon(tier_, "user-available-symbolic", texts_.shellShowConversation());
    }
    keys_.set_visible(canType && !conversation);
    if (ctl.directKeys) {
        setIcon(keys_, "document-edit-symbolic", texts_.shellCompose());
    } else {
        setIcon(keys_, "input-keyboard-symbolic", texts_.shellTypeKeysDirectly());
    }
    menu_.set_visible(!ended && connection != nullptr);

    rootBanner_.set_visible(host && host->runsAsRoot);
    const auto stopping = ctl.stoppingSeconds();
    // An ended session hides the countdown even if a value is still set, leaving the end card to
    // speak.
    stopBanner_.set_visible(stopping.has_value() && !ended);
    if (stopping) stopText_.set_text(texts_.shellHostStopping(std::to_string(*stopping)));
    const bool offline = connection && connection->hostOffline().value();
    const auto link = linkWord(texts_, state, ctl.networkChanged(), offline);
    linkBanner_.set_visible(link.has_value());
    if (link) linkText_.set_text(*link);
    reattach_.set_visible(state == ShellLinkState::detached);
    const auto roles =
        connection ? rolesText(texts_, state, connection->roles().value(), typist) : std::nullopt;
    rolesBanner_.set_visible(roles.has_value());
    if (roles) rolesText_.set_text(*roles);

    // The view is filled in before the stack switches, or the first switch would show an empty
    // page. The role is passed on each time because the options held it only as of creation.
    if (offers) ensureStructured(profile);
    if (structured_ != nullptr) structured_->setTypist(typist);
    pages_.set_visible_child(conversation ? "conversation" : "terminal");
    // Fit applies to a started session in which this client isn't the typist. Active needs the
    // role but not a live link, so it stays on while the link is detached.
    terminal_->setFit(ctl.started() && !typist);
    terminal_->setActive(typist && !ended);

    const auto end = ctl.endText();
    endCover_.set_visible(end.has_value());
    if (end) endText_.set_text(*end);

    rebuildSnippets();
    // An empty list still shows the slot if there is a snippet scope, because the chips are then
    // given an edit callback.
    snippetsSlot_.set_visible(!conversation && !ended && connection != nullptr &&
                              (!ctl.snippets().empty() || ctl.snippetScope()));
    inputRows_.set_visible(canType && !conversation);
    compose_->set_visible(!ctl.directKeys);
    directNote_.set_visible(ctl.directKeys);
}

void ShellSessionScreen::rebuildSnippets() {
    const bool editable = controller_->snippetScope().has_value();
    // Chips are replaced only when the list or the right to edit has changed. The built flag
    // forces the first pass: with no snippets and no scope, the members' initial values already
    // match and nothing would be made.
    if (snippetsBuilt_ && shownSnippets_ == controller_->snippets() &&
        snippetsEditable_ == editable)
        return;
    snippetsBuilt_ = true;
    shownSnippets_ = controller_->snippets();
    snippetsEditable_ = editable;
    // get_children returns a separate list, so removing children doesn't disturb the loop.
    for (Gtk::Widget* child : snippetsSlot_.get_children())
        snippetsSlot_.remove(*child);
    std::weak_ptr<ShellSessionController> weak = controller_;
    std::function<void()> onEdit;
    if (editable) onEdit = [this] { editSnippets(); };
    auto* chips = Gtk::make_managed<SnippetChips>(
        shownSnippets_,
        [weak](const Snippet& s) {
            if (auto c = weak.lock()) c->sendSnippet(s);
        },
        onEdit, texts_);
    snippetsSlot_.pack_start(*chips, false, false);
    chips->show_all();
    // The conversation view got its list at creation, so later changes reach it here.
    if (structured_ != nullptr) structured_->setSnippets(shownSnippets_);
}

void ShellSessionScreen::toggleKeys() {
    controller_->directKeys = !controller_->directKeys;
    // Comes before the focus calls because a hidden widget can't take focus, and compose_ is
    // hidden until update has seen direct keys switched off.
    update();
    if (controller_->directKeys) {
        direct_->grab_focus();
    } else {
        compose_->field().grab_focus();
    }
}

void ShellSessionScreen::toggleTier() {
    const std::optional<ShellHostView> host = hostView();
    const ShellProfileView* profile = host ? host->profile(controller_->args().profile) : nullptr;
    const bool hasTerminal = profile && profile->structuredHasTerminal();
    // Leaving the terminal is always allowed, but entering it needs a profile that has one. With
    // showTerminal false and no terminal, the flag stays put and a snack bar gives the reason.
    if (controller_->showTerminal || hasTerminal) {
        controller_->showTerminal = !controller_->showTerminal;
        update();
        return;
    }
    ui::SnackBarSpec spec;
    spec.text = texts_.shellNoTerminal();
    async::detach(host_.showSnackBar(std::move(spec)), "no terminal");
}

// The callback copies the host pointer and the texts and doesn't capture this, so the view host
// has to outlive the editor. The free function needs its namespace, as the member of the same name
// hides it.
void ShellSessionScreen::editSnippets() {
    ui::ViewHost* frame = &host_;
    const l10n::AppLocalizations texts = texts_;
    async::detach(controller_->editSnippets([frame, texts](std::vector<Snippet> list) {
        return shells::editSnippets(*frame, std::move(list), texts);
    }),
                  "snippet editor");
}

void ShellSessionScreen::offerTakeInput() {
    ui::SnackBarSpec spec;
    spec.text = texts_.structuredNotTypist();
    spec.actionLabel = texts_.structuredTakeInput();
    spec.name = "shell-not-typist";
    // That is 8,760 hours, so in practice the offer doesn't time out.
    spec.duration = std::chrono::hours(24 * 365);
    std::weak_ptr<ShellSessionController> weak = controller_;
    async::Future<ui::SnackBarClosedReason> closed = host_.showSnackBar(std::move(spec));
    // Captures its own future to read the reason once it completes. Input is taken only if the bar
    // closed through its action button, and over the connection current at that moment.
    closed.onComplete([weak, closed] {
        auto c = weak.lock();
        if (!c || !closed.hasValue() || *closed.peek() != ui::SnackBarClosedReason::action) return;
        if (auto* connection = c->connection())
            async::detach(connection->takeInput(), "shell take input");
    });
}

void ShellSessionScreen::confirmClose() {
    auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
    // Without a window the dialog has no parent, and without a connection there is no session to
    // end, so the request is dropped.
    if (window == nullptr || controller_->connection() == nullptr) return;
    auto* text = ui::makeLabel(texts_.shellEndConfirm(), ui::TextStyle::body);
    text->set_line_wrap(true);
    text->set_margin_start(16);
    text->set_margin_end(16);
    async::Future<std::optional<std::string>> asking =
        ui::showDialog(*window, {"shell-close-confirmation",
                                 texts_.shellEndSession(),
                                 text,
                                 {{texts_.shellCancel(), "cancel", "shell-close-cancel"},
                                  {texts_.shellEnd(), "end", "shell-close-confirm"}},
                                 420,
                                 -1});
    std::weak_ptr<ShellSessionController> weak = controller_;
    asking.onComplete([weak, asking] {
        auto c = weak.lock();
        // Locking alone isn't enough: another holder may keep a controller that the screen has
        // already disposed.
        if (!c || c->disposed() || !asking.hasValue()) return;
        // Only the exact answer "end" closes the session; "cancel" and an empty answer leave it
        // running.
        if (*asking.peek() == std::optional<std::string>("end"))
            async::detach(c->closeSession(), "shell close");
    });
}

}  // namespace velmarin::shells
