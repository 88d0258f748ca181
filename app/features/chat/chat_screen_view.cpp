/*
 * Builds the chat screen in GTK and the route page that chooses which screen to show. The page
 * listens to the conversation list, runs the route choice and either swaps its child or hands the
 * running chat screen the new row. The chat screen builds its widgets once, then listens to
 * providers and redraws only the part that changed: app bar, banners, thread or mentions.
 * Callbacks that may run late hold a weak reference to a shared alive flag and test it before
 * touching the object. Leaving goes through an idle callback, because popping destroys the widget
 * that asked.
 */
#include "app/features/chat/chat_screen_view.h"

#include "app/audio/ptt_providers.h"
#include "app/features/apps/apps_card.h"
#include "app/features/chat/burst_playback.h"
#include "app/features/chat/chat_bar_views.h"
#include "app/features/chat/composer_view.h"
#include "app/features/chat/message_actions_view.h"
#include "app/features/chat/painted.h"
#include "app/features/chat/thread_services.h"
#include "app/features/commands/command_palette.h"
#include "app/features/conversations/conversation_actions_sheet.h"
#include "app/features/conversations/conversation_deletion_sync.h"
#include "app/features/location_sharing/sharing_now_view.h"
#include "app/features/profiles/profile_views.h"
#include "app/features/ptt/composer_talk_control_view.h"
#include "app/features/surfaces/surfaces_card.h"
#include "app/features/surfaces/surfaces_providers.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/chat_repository_providers.h"
#include "app/providers/connection_status.h"
#include "app/providers/conversations.h"
#include "app/providers/identity_providers.h"
#include "app/providers/mention_providers.h"
#include "app/providers/notification_providers.h"
#include "app/providers/version_providers.h"
#include "app/push/conversation_notifier.h"
#include "app/routing/routes.h"
#include "toolkit/async/microtask.h"
#include "toolkit/log/logger.h"
#include "toolkit/ui/focus.h"
#include "toolkit/ui/style.h"
#include "toolkit/ui/themed_icon.h"

namespace velmarin::chat {

namespace {

// Pango counts absolute font units in 1/1024 point, so 13 points become 13312. Setting the list
// replaces all attributes the label had, so other attributes must go into the same list.
void setSize(Gtk::Label& label, double points) {
    Pango::AttrList list;
    auto size = Pango::Attribute::create_attr_size(static_cast<int>(points * PANGO_SCALE));
    list.insert(size);
    label.set_attributes(list);
}

void colour(Gtk::Widget& widget, theme::Color c) {
    widget.override_color(rgba(c), Gtk::STATE_FLAG_NORMAL);
}

// A banner's band spans the column and holds its padding, 16 by 8: a
// container's border width stands outside the painted box and would leave
// the text on the band's edge, with the thread's clipped top row right under it.
void padBand(Gtk::Box& band) {
    band.set_border_width(0);
    // Runs after the children are packed, since it sets margins on those it finds. With icon, text
    // and Retry, each gets 8 above and below, the icon 16 at the start and Retry 16 at the end.
    const auto children = band.get_children();
    for (Gtk::Widget* child : children) {
        child->set_margin_top(8);
        child->set_margin_bottom(8);
    }
    // front() and back() are undefined on an empty vector.
    if (children.empty()) return;
    children.front()->set_margin_start(16);
    children.back()->set_margin_end(16);
}

}  // namespace

// Order matters here: widgets first, then the index hold, then the listeners, and last the first
// full render. The callbacks draw through the thread, the banner column and the composer, so these
// must exist before anything is listened to. Dependencies are read from the member, as the
// parameter has been moved from.
ChatScreen::ChatScreen(ChatScreenDeps deps, models::Conversation conversation)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      deps_(std::move(deps)),
      conversation_(std::move(conversation)),
      clock_(deps_.providers->read(startup::appClockProvider)),
      jump_(clock_) {
    set_name("chat-screen");
    const theme::VelmarinTokens& t = deps_.tokens;

    // App bar: avatar, title and status line, the actions.
    appBar_.set_name("chat-app-bar");
    appBar_.get_style_context()->add_class("vm-page-header");
    // Set explicitly, so that a child that wants to expand vertically cannot pass that wish up and
    // make the bar share height with the body.
    appBar_.set_vexpand(false);
    appBar_.set_border_width(8);
    Paint disc;
    disc.fill = rgba(conversation_.isAgent ? t.accent : t.subtle);
    // Half of the 36 pixel side, which makes the square a full circle.
    disc.radius = 18;
    auto* avatar = Gtk::make_managed<PaintedBox>(Gtk::ORIENTATION_VERTICAL, 0, disc);
    avatar->set_name("chat-avatar");
    avatar->set_size_request(36, 36);
    avatar->set_valign(Gtk::ALIGN_CENTER);
    avatarIcon_.set_pixel_size(22);
    avatarIcon_.set_valign(Gtk::ALIGN_CENTER);
    avatar->pack_start(avatarIcon_, true, true);
    appBar_.pack_start(*avatar, false, false);
    auto* titles = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    titles->set_valign(Gtk::ALIGN_CENTER);
    title_.set_name("chat-title");
    setSize(title_, 17);
    title_.set_ellipsize(Pango::ELLIPSIZE_END);
    title_.set_halign(Gtk::ALIGN_START);
    // A title can hold text chosen by someone else; with markup off, characters such as "<" and
    // "&" appear as typed.
    title_.set_use_markup(false);
    colour(title_, t.text);
    titles->pack_start(title_, false, false);
    ui::setThemedIcon(lock_, "changes-allow-symbolic", 13);
    lock_.set_name("chat-status-lock");
    status_.set_name("chat-status-line");
    setSize(status_, 13);
    status_.set_ellipsize(Pango::ELLIPSIZE_END);
    status_.set_halign(Gtk::ALIGN_START);
    colour(status_, t.textMuted);
    statusRow_.pack_start(lock_, false, false);
    statusRow_.pack_start(status_, false, false);
    titles->pack_start(statusRow_, false, false);
    appBar_.pack_start(*titles, true, true);
    appBar_.pack_end(actions_, false, false);
    pack_start(appBar_, false, false);
    auto* rule = Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL);
    pack_start(*rule, false, false);

    // Actions: the profile chip, radio session, threads, home details, the
    // conversation menu.
    features::ProfileSwitcherContext profile;
    profile.providers = deps_.providers.get();
    profile.host = deps_.host;
    profile.texts = deps_.texts;
    profile.push = [this](const std::string& location) { push(location); };
    auto* chip = Gtk::make_managed<features::ProfileChip>(profile, true);
    chip->set_valign(Gtk::ALIGN_CENTER);
    actions_.pack_start(*chip, false, false);
    radio_ = Gtk::make_managed<RadioSessionButton>(deps_.providers, deps_.texts, conversation_);
    actions_.pack_start(*radio_, false, false);
    // Switching threads replaces the current route instead of pushing, so going back does not walk
    // through each thread visited.
    threads_ =
        Gtk::make_managed<ThreadSwitcherButton>(deps_.providers, deps_.host, deps_.texts,
                                                conversation_, [this](const std::string& location) {
                                                    if (deps_.replace) deps_.replace(location);
                                                });
    actions_.pack_start(*threads_, false, false);
    // Settled once, at construction. For other conversations homeDetails_ stays null, which
    // setConversation tests for.
    if (conversation_.isHome()) {
        homeDetails_ = Gtk::make_managed<HomeDetailsButton>(
            deps_.providers, deps_.texts, conversation_,
            [this](const std::string& location) { push(location); });
        actions_.pack_start(*homeDetails_, false, false);
    }

    // A conversation that cannot be deleted gets no menu button, as deleting is the menu's only
    // entry.
    if (conversation_.isDeletable()) {
        auto* menu = Gtk::make_managed<Gtk::MenuButton>();
        menu->set_name("chat-menu");
        menu->set_tooltip_text(deps_.texts.chatMenuMore());
        menu->set_relief(Gtk::RELIEF_NONE);
        auto* popover = Gtk::make_managed<Gtk::Popover>(*menu);
        auto* remove = Gtk::make_managed<Gtk::ModelButton>();
        remove->set_name("chat-menu-delete");
        remove->property_text() = deps_.texts.chatMenuDelete();
        remove->signal_clicked().connect([this] {
            std::weak_ptr<bool> alive = alive_;
            // The context is moved into an operation that outlives this click, so it carries
            // shared providers and an alive test.
            conversations::ActionsContext context;
            context.providers = deps_.providers;
            context.host = deps_.host;
            context.texts = deps_.texts;
            context.clock = deps_.providers->read(startup::appClockProvider);
            // get_toplevel gives the widget itself when it is in no window; the cast then gives
            // null.
            context.window = [this] { return dynamic_cast<Gtk::Window*>(get_toplevel()); };
            context.mounted = [alive] { return async::stillMounted(alive); };
            async::Future<bool> deleted = conversations::confirmAndDeleteConversations(
                std::move(context), chatDisplayName(conversation_), {conversation_});
            // Only a future that completed with true leaves the screen. A failure or a false
            // result keeps it open, as does a screen without a pop callback.
            deleted.onComplete([this, alive, deleted] {
                // Deleted: leave the screen (a root page stays).
                if (async::stillMounted(alive) && deleted.hasValue() && *deleted.peek() &&
                    deps_.pop)
                    deps_.pop();
            });
        });
        popover->add(*remove);
        // The popover's content is not reached by the screen's show_all, so the entry is shown
        // here.
        remove->show();
        menu->set_popover(*popover);
        actions_.pack_end(*menu, false, false);
    }

    // Body: banners, the thread, the composer or footer; the palette over it.
    body_.set_name("chat-body");
    body_.add(column_);
    pack_start(body_, true, true);
    // The banners are made when first shown; the sharing indicator stands
    // between them.
    sharing_ = Gtk::make_managed<sharing::SharingNowIndicator>(
        deps_.providers, deps_.texts, conversation_.id,
        [this] { push(routing::LiveMapRoute{conversation_.id}.location()); });
    // Packed before the thread, so it stands above it. makeErrorBanner later looks for this widget
    // to find its own place.
    column_.pack_start(*sharing_, false, false);

    playback_ = deps_.providers->read(audio::pttPlaybackQueueProvider);
    ThreadContext context;
    context.l10n = deps_.texts;
    context.tokens = t;
    context.clock = clock_;
    context.host = [host = deps_.host] { return host; };
    // The messages' actions: the report sheet reads the providers, info
    // pushes through the screen's own navigation.
    context.providers = deps_.providers;
    context.push = deps_.push;
    // Copies from the thread confirm as the application says.
    context.clipboardContext = deps_.clipboardContext;
    // The thread and tapQuote share this one jump object, so a quote tap can scroll the list. The
    // destructor disposes of it after the thread is gone.
    context.jump = &jump_;
    useThreadServices(context, *deps_.providers);
    // The thread's services keep these callbacks, and names() reads this screen's members; once
    // the screen is gone they answer with an empty name.
    std::weak_ptr<bool> named = alive_;
    context.senderName = [this, named](const models::ChatMessage& m) {
        if (!async::stillMounted(named)) return std::string();
        return senderName(deps_.texts, m, names());
    };
    context.replyAuthorName = [this, named](const models::ChatMessage& m) {
        if (!async::stillMounted(named)) return std::optional<std::string>();
        return replyAuthorName(deps_.texts, m, names());
    };
    // The list asks for each row's inputs through bubbleFor, so rows are built from the state at
    // that moment and not from a copy made here.
    thread_ = std::make_unique<MessageListView>(
        context, jump_, [this](const models::ChatMessage& m) { return bubbleFor(m); });
    thread_->selection().setSenderName(
        [this](const models::ChatMessage& m) { return senderName(deps_.texts, m, names()); });
    column_.pack_start(*thread_, true, true);
    // Escape on a message: what is open closes first (the selection, the
    // reply), then the focus goes back to the composer.
    thread_->signal_key_press_event().connect(
        [this](GdkEventKey* event) {
            // The default modifier mask leaves out lock keys, so Escape still counts with Caps
            // Lock or Num Lock on, but not with Ctrl or Shift held.
            const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
            if (event->keyval != GDK_KEY_Escape || mods != 0 || !composer_) return false;
            // Escape with the focus outside a message is passed on to other handlers.
            if (!MessageActions::maybeOfFocus(*thread_)) return false;
            // One press does one thing: with a selection and a reply both open, the first press
            // ends the selection, the second cancels the reply and the third moves the focus to
            // the composer.
            if (dismissOnEscape()) return true;
            composer_->field().grab_focus();
            return true;
        },
        false);

    // An agent's cards, then the notice of a session that is not running.
    if (conversation_.isAgent) {
        column_.pack_start(
            *Gtk::make_managed<apps::AppsCard>(
                deps_.providers, deps_.texts,
                [this](const std::string& unit) { push(routing::AppDetailRoute{unit}.location()); },
                [this] { push(routing::AppsRoute{}.location()); }),
            false, false);
        // Both cards are packed after the expanding thread, so they stand between the messages and
        // the composer.
        column_.pack_start(
            *Gtk::make_managed<surfaces::SurfacesCard>(
                deps_.providers, deps_.texts,
                [this](std::optional<std::string> surface) {
                    push(routing::SendToSurfaceRoute{std::move(surface)}.location());
                },
                [this](const std::string& surfaceId) { openSurfaceThread(surfaceId); }),
            false, false);
    }
    absentNotice_ =
        Gtk::make_managed<AgentSessionAbsentNotice>(deps_.providers, deps_.texts, conversation_);
    column_.pack_start(*absentNotice_, false, false);

    // A copy for the closures and provider keys below; it stays the same when setConversation
    // replaces the row.
    const std::string id = conversation_.id;
    if (conversation_.isHome()) {
        // A home gets a footer and no composer. composer_ stays null, and replying, the Escape
        // handler and mention updates all test for that.
        footer_ = Gtk::make_managed<PublishOnlyFooterView>(deps_.providers, deps_.texts, t,
                                                           conversation_);
        column_.pack_end(*footer_, false, false);
    } else {
        MessageInputBarOptions o;
        o.inputs.conversationId = id;
        std::weak_ptr<bool> alive = alive_;
        // Captures the providers and the id instead of the screen, so sending needs no alive test
        // and can go on after the screen has closed.
        o.inputs.onSend = [providers = deps_.providers, id](std::string text) {
            auto notifier = providers->read(providers::chatStateProvider(id).notifier());
            async::detach(notifier->sendMessage(std::move(text)), "send message");
        };
        o.inputs.replyAuthorName = [this, alive](const models::ChatMessage& m) {
            if (!async::stillMounted(alive)) return std::optional<std::string>();
            return replyAuthorName(deps_.texts, m, names());
        };
        o.inputs.mentionInsertHandle = mentionHandle_;
        // Returns whether there was a selection to dismiss, so the composer can tell if the key
        // has been used up.
        o.inputs.dismissSelection = [this, alive] {
            return async::stillMounted(alive) && thread_ && thread_->selection().dismiss();
        };
        // Each new "@" asks for the names afresh.
        o.inputs.onMentionQueryStarted = [this, alive] {
            if (!async::stillMounted(alive)) return;
            auto& c = *deps_.providers;
            c.invalidate(providers::agentSessionsProvider);
            // The conversation's agent names are asked for again only where a message could be
            // assigned to an agent; the sessions are refreshed in either case.
            if (providers::canAssignToAgent(conversation_,
                                            c.read(providers::chatRepositoryProvider)))
                c.invalidate(providers::conversationAgentNamesProvider(conversation_.id));
        };
        o.leading = composerLeadingFor(
            deps_.providers, deps_.texts, conversation_, deps_.host,
            [this, alive](const std::string& location) {
                if (async::stillMounted(alive)) push(location);
            },
            [this, alive](std::string text) {
                if (async::stillMounted(alive)) showSnack(text);
            });
        o.talkControlBuilder =
            ptt::composerTalkControlBuilder(
                {deps_.providers, deps_.host, conversation_, deps_.texts, t, nullptr, nullptr})
                .build;
        composer_ = std::make_unique<MessageInputBar>(*deps_.providers, body_, deps_.host,
                                                      deps_.texts, t, std::move(o));
        // Packed from the end, so it stays at the bottom while the thread takes the remaining
        // height.
        column_.pack_end(*composer_, false, false);
        ui::markFocusRegion(composer_->field());
    }
    palette_ = std::make_unique<commands::CommandPaletteLayer>(*deps_.providers, body_, deps_.texts,
                                                               t, id);

    // The window is not known during construction. The key handler is attached when the screen is
    // placed in one, and moved if it changes windows.
    signal_hierarchy_changed().connect(sigc::mem_fun(*this, &ChatScreen::onHierarchyChanged));

    auto& c = *deps_.providers;
    // Before the state is listened to (which starts its load): nothing it
    // loads is indexed before this screen has drawn it.
    indexHold_ = c.read(providers::chatStateProvider(id).notifier())->holdIndexing();
    subscriptions_.push_back(c.listen(
        providers::chatStateProvider(id),
        [this](const providers::ChatScreenState*, const providers::ChatScreenState& s) {
            state_ = s;
            renderBanners();
            renderThread();
            // A failed load releases the hold too; otherwise indexing would wait for as long as
            // the screen is open.
            if (s.load != providers::ThreadLoad::loading) releaseIndexAfterDraw();
        },
        true));
    subscriptions_.push_back(
        c.listen(providers::myPrincipalIdProvider, [this](const auto*, const auto&) {
            // Which side a message stands on depends on the user's id, so when it becomes known or
            // changes, each row is built again.
            if (thread_) thread_->rebuildRows();
        }));
    subscriptions_.push_back(c.listen(providers::connectionStatusProvider,
                                      [this](const auto*, const auto&) { renderAppBar(); }));
    subscriptions_.push_back(c.listen(providers::chatPairingProvider,
                                      [this](const auto*, const auto&) { renderAppBar(); }));
    subscriptions_.push_back(c.listen(providers::rejoinRequestedProvider,
                                      [this](const auto*, const auto&) { renderBanners(); }));
    subscriptions_.push_back(c.listen(providers::reestablishmentNeededProvider,
                                      [this](const auto*, const auto&) { renderBanners(); }));
    subscriptions_.push_back(c.listen(providers::mentionCandidatesProvider(id),
                                      [this](const auto*, const auto&) { renderMentions(); }));
    // Called once by hand so that mentions_ exists before the first render of the thread, whether
    // or not the listener has run.
    renderMentions();
    // Deleted on another device: leave the screen (a root page stays).
    subscriptions_.push_back(c.listen(conversations::conversationDeletionsProvider,
                                      [this](const state::AsyncValue<std::string>*,
                                             const state::AsyncValue<std::string>& deleted) {
                                          // The announcement carries one conversation id. Loading
                                          // or failed states have no value and are ignored, as are
                                          // other conversations.
                                          const std::string* gone = deleted.valueOrNull();
                                          if (!gone || *gone != conversation_.id || !deps_.pop)
                                              return;
                                          std::weak_ptr<bool> alive = alive_;
                                          // Popping destroys this screen: after the listener
                                          // returns.
                                          Glib::signal_idle().connect_once([this, alive] {
                                              if (async::stillMounted(alive)) deps_.pop();
                                          });
                                      }));
    // On screen: message delivery leaves it alone, and what it notified is read.
    active_ = c.read(providers::activeConversationProvider);
    active_->set(id);
    async::detach(c.read(providers::messageDeliveryProvider)->conversationOpened(id),
                  "conversation opened");
    // Read again so that state_ is filled for the render below, without relying on the listener
    // having been called.
    state_ = c.read(providers::chatStateProvider(id));
    // Must come before the no-show-all marks: show_all makes the label inside the status row
    // visible, and later only the row itself is switched on and off.
    show_all();
    // What shows or hides by state is left alone by a later show_all.
    for (Gtk::Widget* w : std::initializer_list<Gtk::Widget*>{&lock_, &statusRow_})
        w->set_no_show_all(true);
    // Last, as it hides what the show_all above has just made visible and the state does not call
    // for.
    render();
}

ChatScreen::~ChatScreen() {
    *alive_ = false;
    // Ends a waiting draw or idle callback. The one-second timer has no connection kept, so it
    // relies on the alive flag.
    indexDrawn_.disconnect();
    indexHold_.reset();
    // Null if construction never reached that point. The id tells the provider which conversation
    // is being left.
    if (active_) active_->detach(conversation_.id);
    // This handler sits on the window, which outlives the screen.
    keys_.disconnect();
    // Before the widgets go, so that no provider change can call a render on a half-destroyed
    // screen.
    subscriptions_.clear();
    palette_.reset();
    if (mentions_) mentions_->hideCard();
    // The composer and the thread are owned by unique pointers and not by the column, so each is
    // taken out of the container before it is deleted.
    if (composer_) column_.remove(*composer_);
    composer_.reset();
    if (thread_) column_.remove(*thread_);
    thread_.reset();
    jump_.dispose();
}

// Lets go of the hold on indexing once the page has been drawn. The first draw swaps its own
// connection for an idle callback, and that one releases. Since indexDrawn_ is connected through
// both stages, repeated state changes in between do not start a second round.
void ChatScreen::releaseIndexAfterDraw() {
    if (!indexHold_ || indexDrawn_.connected()) return;
    // The index follows the frame that shows the page, on the next turn of
    // the loop; a screen that is not drawn lets it go after a second.
    std::weak_ptr<bool> alive = alive_;
    // Can run twice, from the idle callback and from the timer; the second run finds nothing left
    // to disconnect or release.
    auto release = [this, alive] {
        if (!async::stillMounted(alive)) return;
        indexDrawn_.disconnect();
        indexHold_.reset();
    };
    indexDrawn_ = signal_draw().connect(
        [this, release](const Cairo::RefPtr<Cairo::Context>&) {
            indexDrawn_.disconnect();
            indexDrawn_ = Glib::signal_idle().connect([release] {
                release();
                return false;
            });
            // False lets the drawing go on to other handlers.
            return false;
        },
        true);
    // Covers a screen that is never drawn, such as one in a hidden window: after 1000 ms the hold
    // goes regardless.
    Glib::signal_timeout().connect_once(release, 1000);
}

// Closes at most one thing, the selection before the reply, and tells whether it did. False leaves
// the key to the caller.
bool ChatScreen::dismissOnEscape() {
    if (thread_ && thread_->selection().dismiss()) return true;
    if (composer_ && composer_->composer().replying()) {
        composer_->composer().cancelReply();
        return true;
    }
    return false;
}

// Takes a newer row of the same conversation. The id must not change: the listeners, the composer
// and the palette were bound to it in the constructor. The route page keeps to this by comparing
// ids before it calls.
void ChatScreen::setConversation(models::Conversation conversation) {
    // List updates arrive often without touching this row; an equal one costs no redraw.
    if (conversation == conversation_) return;
    conversation_ = std::move(conversation);
    radio_->setConversation(conversation_);
    threads_->setConversation(conversation_);
    if (homeDetails_) homeDetails_->setConversation(conversation_);
    absentNotice_->setConversation(conversation_);
    if (footer_) footer_->setConversation(conversation_);
    render();
}

void ChatScreen::render() {
    renderAppBar();
    renderBanners();
    renderThread();
}

void ChatScreen::renderAppBar() {
    auto& c = *deps_.providers;
    title_.set_text(chatDisplayName(conversation_));
    ui::setThemedIcon(avatarIcon_,
                      conversation_.isAgent    ? "applications-science-symbolic"
                      : conversation_.isHome() ? "go-home-symbolic"
                                               : "avatar-default-symbolic",
                      22);
    // valueOrNull gives a pointer, so the value read is kept in a local for as long as the pointer
    // is used. The other renders do the same.
    const auto pairing = c.read(providers::chatPairingProvider);
    // Until the pairing is known it counts as unpaired, so the status line can be worked out at
    // any time.
    providers::ChatPairingState p = providers::PairingUnpaired{};
    if (const auto* v = pairing.valueOrNull()) p = *v;
    std::optional<providers::ConnectionStatus> status;
    const auto connection = c.read(providers::connectionStatusProvider);
    if (const auto* v = connection.valueOrNull()) status = *v;
    StatusLine line = statusLineFor(deps_.texts, conversation_, p, status);
    lock_.set_visible(line.operatorHeld);
    status_.set_text(line.text.value_or(""));
    // The lock sits inside this row, so a missing text hides both and the title moves to the
    // centre of the bar.
    statusRow_.set_visible(line.text.has_value());
}

// Shows or hides both banners from the current state. Each is built on first need and then only
// hidden, so a conversation without trouble has no banner widgets at all.
void ChatScreen::renderBanners() {
    auto& c = *deps_.providers;
    std::optional<std::set<std::string>> rejoin, reestablish;
    const auto rejoinValue = c.read(providers::rejoinRequestedProvider);
    if (const auto* v = rejoinValue.valueOrNull()) rejoin = *v;
    const auto reestablishValue = c.read(providers::reestablishmentNeededProvider);
    if (const auto* v = reestablishValue.valueOrNull()) reestablish = *v;
    EpochBanner banner = epochBannerFor(conversation_.id, rejoin, reestablish);
    // The pointers used here are set by makeEpochBanner, so it has to run before the text and icon
    // are filled in.
    if (banner != EpochBanner::none) {
        makeEpochBanner();
        epochText_->set_text(epochBannerText(deps_.texts, banner));
        ui::setThemedIcon(
            *epochIcon_,
            banner == EpochBanner::rejoin ? "computer-symbolic" : "view-refresh-symbolic", 18);
    }
    // Null while no banner has been needed; the same holds for the error banner below.
    if (epochBanner_) epochBanner_->set_visible(banner != EpochBanner::none);
    if (state_.error) {
        makeErrorBanner();
        ErrorBanner e = errorBannerFor(deps_.texts, *state_.error);
        errorText_->set_text(e.text);
        // Retry appears for a failed load only. After a failed send, the same banner is reused
        // with the button hidden.
        retry_->set_visible(e.retry);
    }
    if (errorBanner_) errorBanner_->set_visible(state_.error.has_value());
}

void ChatScreen::makeEpochBanner() {
    if (epochBanner_) return;
    const theme::VelmarinTokens& t = deps_.tokens;
    epochBanner_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    epochBanner_->set_name("chat-epoch-banner");
    epochBanner_->override_background_color(over(t.ground, t.accent, 0.14), Gtk::STATE_FLAG_NORMAL);
    epochIcon_ = Gtk::make_managed<Gtk::Image>();
    epochIcon_->set_pixel_size(18);
    epochText_ = Gtk::make_managed<Gtk::Label>();
    epochText_->set_name("chat-epoch-text");
    epochText_->set_line_wrap(true);
    epochText_->set_xalign(0);
    setSize(*epochText_, 13);
    epochBanner_->pack_start(*epochIcon_, false, false);
    epochBanner_->pack_start(*epochText_, true, true);
    padBand(*epochBanner_);
    // The banner is made after the constructor's show_all and will be skipped by later ones, so
    // its children are shown one by one.
    epochIcon_->show();
    epochText_->show();
    // What shows or hides by state is left alone by a later show_all.
    epochBanner_->set_no_show_all(true);
    column_.pack_start(*epochBanner_, false, false);
    // pack_start puts it behind the widgets already packed; position 0 lifts it to the top of the
    // column.
    column_.reorder_child(*epochBanner_, 0);
}

void ChatScreen::makeErrorBanner() {
    if (errorBanner_) return;
    const theme::VelmarinTokens& t = deps_.tokens;
    errorBanner_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    errorBanner_->set_name("chat-error-banner");
    errorBanner_->override_background_color(over(t.ground, t.danger, 0.12), Gtk::STATE_FLAG_NORMAL);
    auto* errorIcon = Gtk::make_managed<Gtk::Image>();
    ui::setThemedIcon(*errorIcon, "dialog-error-symbolic", 18);
    errorText_ = Gtk::make_managed<Gtk::Label>();
    errorText_->set_name("chat-error-text");
    errorText_->set_line_wrap(true);
    errorText_->set_xalign(0);
    setSize(*errorText_, 13);
    colour(*errorText_, t.danger);
    retry_ = Gtk::make_managed<Gtk::Button>();
    retry_->set_name("chat-error-retry");
    retry_->set_label(deps_.texts.chatErrorRetry());
    retry_->set_relief(Gtk::RELIEF_NONE);
    // The notifier is looked up at the click and not stored, so the retry goes to the one in use
    // at that time.
    retry_->signal_clicked().connect([this] {
        auto notifier =
            deps_.providers->read(providers::chatStateProvider(conversation_.id).notifier());
        async::detach(notifier->retryLoad(), "retry load");
    });
    errorBanner_->pack_start(*errorIcon, false, false);
    errorBanner_->pack_start(*errorText_, true, true);
    errorBanner_->pack_start(*retry_, false, false);
    padBand(*errorBanner_);
    // Without Retry the text ends the band.
    errorText_->set_margin_end(16);
    // Overrides the 16 that padBand gave the last child. The text keeps its own 16, so it has room
    // at the edge when Retry is hidden.
    retry_->set_margin_end(8);
    errorIcon->show();
    errorText_->show();
    errorBanner_->set_no_show_all(true);
    retry_->set_no_show_all(true);
    column_.pack_start(*errorBanner_, false, false);
    // Under the epoch banner and the sharing indicator, over the thread.
    int at = 0;
    // The place is worked out each time it is needed, as the epoch banner may or may not exist.
    // Without it the indicator is at 0 and this banner goes to 1; with it they are at 1 and 2. An
    // epoch banner made later goes to 0 and pushes both down, so the order holds.
    const auto children = column_.get_children();
    for (std::size_t i = 0; i < children.size(); ++i)
        if (children[i] == sharing_) at = static_cast<int>(i) + 1;
    column_.reorder_child(*errorBanner_, at);
}

// Hands the list one complete set of inputs. It runs on every state change, including each piece
// of streamed text, so it only collects values and leaves the comparing to the list.
void ChatScreen::renderThread() {
    if (!thread_) return;
    auto& c = *deps_.providers;
    // Stays empty without an authenticated pairing; threadEmptyState then skips its age rule.
    std::optional<models::Session> session;
    const auto pairingValue = c.read(providers::chatPairingProvider);
    if (const auto* v = pairingValue.valueOrNull()) session = sessionOf(*v);
    MessageListInputs in;
    in.messages = state_.messages;
    in.isStreaming = state_.isStreaming;
    in.streamingText = state_.streamingText;
    // The count comes from the same state as the messages above, so the empty state and the rows
    // cannot disagree.
    in.emptyState = threadEmptyState(conversation_, state_.load, state_.messages->size(), session);
    in.counterpartyKind = conversation_.counterpartyKind;
    in.bottomInset = bottomInsetFor(state_);
    thread_->update(std::move(in));
}

// Reads account, pairing and id anew on each call, so a name that arrives late shows in the next
// row built. Values still loading are left empty, and ownNameOf goes on to its next source.
AuthorNameInputs ChatScreen::names() {
    auto& c = *deps_.providers;
    providers::ChatPairingState p = providers::PairingUnpaired{};
    const auto pairingValue = c.read(providers::chatPairingProvider);
    if (const auto* v = pairingValue.valueOrNull()) p = *v;
    std::optional<models::AccountProfile> account;
    const auto accountValue = c.read(providers::accountProvider);
    if (const auto* v = accountValue.valueOrNull()) account = *v;
    // Until the host has said who this user is, roles decide.
    std::optional<std::string> own;
    const auto principal = c.read(providers::myPrincipalIdProvider);
    if (const auto* v = principal.valueOrNull()) own = *v;
    return AuthorNameInputs{own, ownNameOf(account, p), chatDisplayName(conversation_)};
}

// Gathers what one row needs to draw and to act. The handlers outlive this call, so they hold
// copies of the message or its id and test the alive flag before using the screen.
BubbleInputs ChatScreen::bubbleFor(const models::ChatMessage& m) {
    BubbleInputs in;
    AuthorNameInputs n = names();
    in.mine = messageIsOutgoing(m, n.ownPrincipalId);
    in.ownName = n.ownName;
    in.ownPrincipalId = n.ownPrincipalId;
    const auto pairingValue = deps_.providers->read(providers::chatPairingProvider);
    if (const auto* v = pairingValue.valueOrNull())
        if (auto s = sessionOf(*v)) in.ownAddress = s->velmarin;
    in.conversation = conversation_;
    // A message without an entry keeps the default quote.
    if (auto it = state_.quotes->find(m.id); it != state_.quotes->end()) in.quote = it->second;
    in.clientHeld = sessionKeepsKeys(pairingValue.valueOrNull());
    std::weak_ptr<bool> alive = alive_;
    // Without a composer, as in a home, onReply stays unset and there is nothing to start a reply
    // in.
    if (composer_) {
        // A copy: the message list can be replaced between building the row and the tap.
        models::ChatMessage target = m;
        const std::string address = replyAddressFor(in.mine, in.ownAddress, &conversation_);
        in.onReply = [this, alive, target, address] {
            if (!async::stillMounted(alive)) return;
            deps_.providers->read(providers::chatStateProvider(conversation_.id).notifier())
                ->startReply(target, address);
        };
    }
    models::ChatMessage reply = m;
    in.onQuoteTap = [this, alive, reply] {
        if (async::stillMounted(alive)) tapQuote(reply);
    };
    in.playback = playback_;
    in.onPlayBurst = [this, alive, id = m.id](const models::AudioBurstBlock& block) {
        if (async::stillMounted(alive)) pressBurst(id, block);
    };
    // The block itself is not needed: the route finds the place by conversation and message id.
    in.onOpenPlace = [this, alive, id = m.id](const models::PlaceBlock&) {
        if (async::stillMounted(alive))
            push(routing::PlaceMapRoute{conversation_.id, id}.location());
    };
    in.onOpenLive = [this, alive] {
        if (async::stillMounted(alive)) push(routing::LiveMapRoute{conversation_.id}.location());
    };
    return in;
}

// The screen is used only when playback fails, to say so; a failure after it has closed stays
// silent.
void ChatScreen::pressBurst(const std::string& messageId, const models::AudioBurstBlock& block) {
    std::weak_ptr<bool> alive = alive_;
    async::detach(playBurst(playback_, block, messageId,
                            [this, alive] {
                                if (async::stillMounted(alive))
                                    showSnack(deps_.texts.bubblePlaybackFailed());
                            }),
                  "play burst");
}

// Jumps to the message that a reply quotes. It may be outside the loaded part of the thread, so it
// is loaded first and scrolled to afterwards. A quote that was not found, a failed load and a
// failed jump all end in the same notice.
void ChatScreen::tapQuote(const models::ChatMessage& reply) {
    auto it = state_.quotes->find(reply.id);
    const auto* found =
        it == state_.quotes->end() ? nullptr : std::get_if<providers::QuoteFound>(&it->second);
    if (!found) {
        showSnack(deps_.texts.bubbleOriginalMissing());
        return;
    }
    // Copied before the first wait: `found` points into the state's quotes, which the next state
    // change may replace.
    models::ChatMessage quoted = found->message;
    auto notifier =
        deps_.providers->read(providers::chatStateProvider(conversation_.id).notifier());
    std::weak_ptr<bool> alive = alive_;
    // Everything is passed as a parameter, not captured: parameters are kept in the coroutine's
    // frame, while captures live in the lambda object, which is gone when this function returns at
    // the first wait.
    auto run = [](ChatScreen* self, std::weak_ptr<bool> alive,
                  std::shared_ptr<providers::ChatStateNotifier> notifier,
                  models::ChatMessage quoted) -> async::Future<void> {
        async::Future<bool> loaded = notifier->ensureLoaded(quoted);
        bool ok = co_await loaded;
        if (!async::stillMounted(alive)) co_return;
        // A jump is tried only once the message is loaded. The alive test follows each wait,
        // because the screen may have closed during it.
        if (ok) {
            async::Future<bool> jumped = self->jump_.jumpTo(quoted.id);
            ok = co_await jumped;
            if (!async::stillMounted(alive)) co_return;
        }
        if (!ok) self->showSnack(self->deps_.texts.bubbleOriginalMissing());
    };
    async::detach(run(this, alive, notifier, std::move(quoted)), "jump to quote");
}

// The mention interaction the thread's blocks get: the one place a wrapper
// of it goes (the thread selection's guard, so that a tap that only ends a
// selection inserts nothing).
std::shared_ptr<MentionInteraction> ChatScreen::threadMentions() const {
    return mentions_;
}

// Rebuilds the mention object and gives it to both the thread and the composer, so the two agree
// on the names.
void ChatScreen::renderMentions() {
    std::vector<MentionCandidate> candidates =
        deps_.providers->read(providers::mentionCandidatesProvider(conversation_.id));
    // On the first call mentions_ is null, so even an empty candidate list gets through and the
    // object is made. After that, an unchanged list ends here and an open card stays open.
    if (mentions_ && candidates == candidates_) return;
    candidates_ = std::move(candidates);
    std::vector<std::string> names;
    std::map<std::string, std::string> secondLines;
    for (const MentionCandidate& c : candidates_) {
        names.push_back(c.name);
        std::string line = mentionSecondLine(deps_.texts, c);
        // Keyed by the lowered name, and emplace keeps the first entry: if "Ada" and "ada" both
        // have a line, the line of "Ada" is shown for both.
        if (!line.empty()) secondLines.emplace(lowerName(c.name), std::move(line));
    }
    // A home only publishes: its mentions stay coloured text.
    std::function<void(const std::string&)> insert;
    if (!conversation_.isHome())
        insert = [handle = mentionHandle_](const std::string& name) { handle->insert(name); };
    // The card belongs to the object about to be replaced, so it is closed first.
    if (mentions_) mentions_->hideCard();
    mentions_ = std::make_shared<MentionInteractions>(deps_.texts, std::move(names),
                                                      std::move(secondLines), insert, clock_);
    mentions_->setOverlay(&body_);
    mentions_->setTokens(deps_.tokens);
    thread_->setMentions(mentions_->names(), threadMentions());
    if (composer_) {
        // Takes the current inputs and changes one field, so the callbacks set in the constructor
        // survive the update.
        ComposerInputs inputs = composer_->composer().inputs();
        inputs.mentionCandidates = candidates_;
        composer_->update(std::move(inputs));
    }
}

void ChatScreen::push(const std::string& location) {
    if (deps_.push) deps_.push(location);
}

// Waits for the thread's id, then pushes its route. The coroutine takes the screen and its alive
// flag as parameters and touches the screen only after the wait, if it still exists.
void ChatScreen::openSurfaceThread(const std::string& surfaceId) {
    auto run = [](ChatScreen* self, std::weak_ptr<bool> alive,
                  async::Future<std::string> opening) -> async::Future<void> {
        // Stays empty when opening throws; the test below then pushes nothing.
        std::optional<std::string> id;
        try {
            id = co_await opening;
        } catch (const std::exception& e) {
            // No route: the screen stays as it is.
            log::Logger("velmarin.chat")
                .info(std::string("surface thread not opened: ") + e.what());
        }
        if (id && async::stillMounted(alive)) self->push(routing::ChatRoute{*id, false}.location());
    };
    async::detach(run(this, alive_, surfaces::openSurfaceThread(deps_.providers, surfaceId)),
                  "surface thread");
}

// Without a host there is nowhere to show it, so the text is dropped.
void ChatScreen::showSnack(const std::string& text) {
    if (!deps_.host) return;
    ui::SnackBarSpec spec;
    spec.text = text;
    async::detach(deps_.host->showSnackBar(spec), "chat snack");
}

// GTK calls this when the screen enters or leaves a window.
void ChatScreen::onHierarchyChanged(Gtk::Widget*) {
    // First of all, so a move between windows leaves one handler. With two on the same window, a
    // single press would toggle the palette twice and seem to do nothing.
    keys_.disconnect();
    auto* window = dynamic_cast<Gtk::Window*>(get_toplevel());
    // Also the case on removal, when the top widget is no window; the old handler is already gone
    // by then.
    if (!window) return;
    // Ctrl+K or Meta+K toggles the palette wherever the focus is.
    keys_ = window->signal_key_press_event().connect(
        [this](GdkEventKey* event) {
            return event && commands::toggleCommandPaletteKey(*deps_.providers, *event);
        },
        false);
}

// Listens first and renders at the end, so a change to the list cannot slip between the two. The
// id and the write flag are fixed for the life of the page.
ChatRoutePage::ChatRoutePage(ChatScreenDeps deps, std::string conversationId, bool write,
                             ChatRouteScreens screens)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      deps_(std::move(deps)),
      id_(std::move(conversationId)),
      write_(write),
      screens_(std::move(screens)) {
    set_name("chat-route-page");
    // The screens inside leave through the page, once.
    childDeps_ = deps_;
    childDeps_.pop = [this] { leave(); };
    subscriptions_.push_back(deps_.providers->listen(
        providers::visibleConversationsProvider, [this](const auto*, const auto&) { render(); }));
    // Deleted here or elsewhere: the row may go before the announcement, and
    // the screen with it, so the page itself leaves.
    subscriptions_.push_back(
        deps_.providers->listen(conversations::conversationDeletionsProvider,
                                [this](const state::AsyncValue<std::string>*,
                                       const state::AsyncValue<std::string>& deleted) {
                                    const std::string* gone = deleted.valueOrNull();
                                    if (gone && *gone == id_) leave();
                                }));
    render();
}

// Several callers can ask for the same departure: a deletion reaches the page's listener, the chat
// screen's listener and the delete action. The first sets leaving_, the others return, so one page
// is popped. Without a pop callback, as for a root page, nothing happens.
void ChatRoutePage::leave() {
    if (leaving_ || !deps_.pop) return;
    leaving_ = true;
    std::weak_ptr<bool> alive = alive_;
    // Popping destroys this page: after the handler that asked.
    Glib::signal_idle().connect_once([this, alive] {
        if (async::stillMounted(alive)) deps_.pop();
    });
}

ChatRoutePage::~ChatRoutePage() {
    *alive_ = false;
    // Listeners go before the child, so that no list change renders into a page being destroyed.
    subscriptions_.clear();
    // The unique pointer owns the child, so the container has to give it up before it is deleted.
    if (child_) remove(*child_);
}

// Swaps the child. The new one was built by the caller, so it already exists when the old one is
// destroyed at the assignment.
void ChatRoutePage::show(std::unique_ptr<Gtk::Widget> child) {
    if (child_) remove(*child_);
    child_ = std::move(child);
    // Null for the other views. render uses it to tell whether the child can take a changed
    // conversation.
    chat_ = dynamic_cast<ChatScreen*>(child_.get());
    if (child_) {
        pack_start(*child_, true, true);
        // Each view shows its own parts; show_all would bring back hidden banners.
        child_->show();
    }
}

namespace {

std::unique_ptr<Gtk::Widget> pendingView() {
    auto box = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    box->set_name("chat-pending");
    auto* spinner = Gtk::make_managed<Gtk::Spinner>();
    spinner->start();
    spinner->set_valign(Gtk::ALIGN_CENTER);
    spinner->set_vexpand(true);
    box->pack_start(*spinner, true, true);
    box->show_all();
    return box;
}

std::unique_ptr<Gtk::Widget> notAvailableView(const l10n::AppLocalizations& texts) {
    auto box = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    box->set_name("chat-not-available");
    auto* label = Gtk::make_managed<Gtk::Label>(texts.chatNotAvailable());
    label->set_name("chat-not-available-text");
    label->set_line_wrap(true);
    ui::centerText(*label);
    label->set_margin_start(24);
    label->set_margin_end(24);
    label->set_vexpand(true);
    ui::applyTextStyle(*label, ui::TextStyle::headline);
    box->pack_start(*label, true, true);
    box->show_all();
    return box;
}

}  // namespace

// Works out the page from the current lists and changes the child only if the view or the
// conversation differs. It can be called at any time: on a list change, after a refresh or from
// the constructor.
void ChatRoutePage::render() {
    auto& c = *deps_.providers;
    const auto visible = c.read(providers::visibleConversationsProvider);
    ChatRouteInputs in;
    in.conversationId = id_;
    in.write = write_;
    in.refreshRequested = refreshRequested_;
    in.visible = visible.valueOrNull();
    // A reload that still has its old value does not count as loading, so a page already found is
    // not replaced by the spinner.
    in.visibleLoading = visible.isLoading() && !visible.hasValue();
    // Declared outside the block because in.all points into it and is used after the block ends.
    std::optional<state::AsyncValue<providers::ConversationRows>> all;
    if (write_) {
        all.emplace(c.read(providers::conversationsProvider));
        in.all = all->valueOrNull();
    }
    ChatRouteChoice choice = chooseChatRoutePage(in);
    // A declined request leaves the list before its screen has said so and
    // left by itself: only a conversation found replaces the request screen.
    if (shown_ == ChatRouteView::requestScreen && child_ && !choice.conversation) return;
    if (choice.requestRefresh) {
        // Set at once and not in the idle callback, so a second render before that runs does not
        // ask for another refresh. It is not cleared here, so one page refreshes at most once.
        refreshRequested_ = true;
        std::weak_ptr<bool> alive = alive_;
        // After this frame, so the page never refreshes from inside a build.
        Glib::signal_idle().connect_once([this, alive] {
            if (!async::stillMounted(alive)) return;
            auto notifier = deps_.providers->read(providers::conversationsProvider.notifier());
            // An unchanged list tells no listener: look again once it has loaded.
            auto refresh = [](ChatRoutePage* self, std::weak_ptr<bool> alive,
                              std::shared_ptr<providers::ConversationsNotifier> notifier)
                -> async::Future<void> {
                // A failed refresh is treated like a finished one: the render after it finds the
                // conversation or shows that it is not available.
                async::Future<void> done = notifier->refresh();
                try {
                    co_await done;
                } catch (...) {
                }
                if (async::stillMounted(alive)) self->render();
            };
            async::detach(refresh(this, alive, notifier), "conversation refresh");
        });
    }
    const std::optional<std::string> id =
        choice.conversation ? std::optional<std::string>(choice.conversation->id) : std::nullopt;
    // Keeps the running screen, and with it the typed text and scroll position, when only the row
    // has changed. Example: a new unread count for the same id goes to setConversation. The test
    // for child_ lets the very first render through.
    if (choice.view == shown_ && id == shownId_ && child_) {
        if (chat_ && choice.conversation) chat_->setConversation(*choice.conversation);
        return;
    }
    shown_ = choice.view;
    shownId_ = id;
    // The three screens use the conversation without a test, as the route choice fills it in for
    // each of them.
    switch (choice.view) {
        case ChatRouteView::requestScreen:
            show(screens_.requestScreen ? screens_.requestScreen(*choice.conversation)
                                        : std::make_unique<Gtk::Box>());
            break;
        case ChatRouteView::groupScreen:
            show(screens_.groupScreen ? screens_.groupScreen(choice.conversation->id)
                                      : std::make_unique<Gtk::Box>());
            break;
        case ChatRouteView::chatScreen:
            // Gets childDeps_, whose pop is the page's leave(), so the screen cannot pop the page
            // a second time.
            show(std::make_unique<ChatScreen>(childDeps_, *choice.conversation));
            break;
        case ChatRouteView::pending:
            show(pendingView());
            break;
        case ChatRouteView::notAvailable:
            show(notAvailableView(deps_.texts));
            break;
    }
}

}  // namespace velmarin::chat
