/*
 * Builds the GTK widgets of the chat bar and the two notices around it, and keeps them in step
 * with the provider container. They share one pattern: the constructor sets up the fixed parts,
 * subscribes to the providers it depends on and calls update(), which reads the current values
 * afresh and repaints. setConversation() swaps the conversation and goes through the same
 * update(). Presses act on the state of the last update: the radio button starts or stops a
 * session, the switcher navigates or creates a thread, and the home button opens the details.
 * Thread creation is asynchronous and may outlast its button, so it checks a liveness flag before
 * using it.
 */
#include "app/features/chat/chat_bar_views.h"

#include "app/audio/ptt_providers.h"
#include "app/features/chat/painted.h"
#include "app/features/conversations/agent_sessions.h"
#include "app/features/homes/homes_provider.h"
#include "app/providers/chat_state.h"
#include "app/providers/conversations.h"
#include "app/providers/mention_providers.h"
#include "app/routing/routes.h"
#include "toolkit/async/lifetime.h"
#include "toolkit/async/microtask.h"
#include "toolkit/ui/style.h"
#include "toolkit/ui/themed_icon.h"
#include "toolkit/ui/widget_style.h"

namespace velmarin::chat {

namespace {

// Gives the bar's buttons their shared look: flat, centred vertically, and leaving the keyboard
// focus where it was when clicked with the mouse.
void barButton(Gtk::Button& button, const char* name) {
    button.set_name(name);
    button.set_relief(Gtk::RELIEF_NONE);
    button.set_valign(Gtk::ALIGN_CENTER);
    button.set_focus_on_click(false);
}

}  // namespace

// ---- Radio session ----

RadioSessionButton::RadioSessionButton(std::shared_ptr<state::ProviderContainer> container,
                                       l10n::AppLocalizations texts,
                                       models::Conversation conversation)
    : container_(std::move(container)), texts_(texts), conversation_(std::move(conversation)) {
    barButton(*this, "chat-radio");
    // A show_all() on a parent would otherwise reveal the button although update() hid it. It also
    // stops show_all() from reaching the children, so the icon has to be shown by itself below.
    set_no_show_all(true);
    icon_.set_pixel_size(20);
    icon_.show();
    add(icon_);
    auto& c = *container_;
    auto again = [this](const auto*, const auto&) { update(); };
    subscriptions_.push_back(c.listen(audio::pttEnabledProvider, again));
    subscriptions_.push_back(c.listen(audio::pttSessionProvider, again));
    // Only the messages matter: a streamed delta leaves them as they are.
    subscriptions_.push_back(c.listen(
        providers::chatStateProvider(conversation_.id),
        [this](const providers::ChatScreenState* before, const providers::ChatScreenState& now) {
            // There may be no previous state to compare with; that counts as a change.
            if (!before || before->messages != now.messages) update();
        }));
    signal_clicked().connect([this] {
        // Copied before the call, because changing the session set notifies this button and
        // update() then overwrites model_, which would swap the notice and the open flag under the
        // press.
        auto sessions = container_->read(audio::pttSessionProvider.notifier());
        // The notice is the one this press shows; the set changes at once.
        const RadioButton pressed = model_;
        async::detach(pressed.open ? sessions->stop(conversation_.id, pressed.notice)
                                   : sessions->start(conversation_.id, pressed.notice),
                      "radio session");
    });
    // Sets the first icon, tooltip and visibility without waiting for a provider to change.
    update();
}

void RadioSessionButton::setConversation(models::Conversation conversation) {
    conversation_ = std::move(conversation);
    update();
}

// Recomputes the whole model from the container instead of using the values passed to the
// listeners, so every trigger leads to the same result.
void RadioSessionButton::update() {
    auto& c = *container_;
    const auto enabled = c.read(audio::pttEnabledProvider);
    // While the setting has no value yet, push-to-talk counts as off and the button stays hidden.
    const bool on = enabled.valueOrNull() != nullptr && *enabled.valueOrNull();
    const auto state = c.read(providers::chatStateProvider(conversation_.id));
    // notice_ is a member so that what it keeps about the thread lasts from one update to the
    // next.
    model_ = radioButtonFor(texts_, conversation_, on, c.read(audio::pttSessionProvider),
                            state.messages, notice_);
    set_visible(model_.visible);
    // A hidden button keeps its former icon and tooltip; they are set again by the update that
    // shows it.
    if (!model_.visible) return;
    ui::setThemedIcon(
        icon_,
        model_.open ? "network-wireless-hotspot-symbolic" : "network-wireless-signal-none-symbolic",
        20);
    set_tooltip_text(model_.tooltip);
    get_accessible()->set_name(model_.tooltip);
}

// ---- Thread switcher ----

ThreadSwitcherButton::ThreadSwitcherButton(std::shared_ptr<state::ProviderContainer> container,
                                           ui::ViewHost* host, l10n::AppLocalizations texts,
                                           models::Conversation conversation, Navigate replace)
    : container_(std::move(container)),
      host_(host),
      texts_(texts),
      conversation_(std::move(conversation)),
      replace_(std::move(replace)) {
    barButton(*this, "chat-threads");
    // Visibility belongs to update(), so a parent's show_all() must not override it. The face is
    // therefore shown explicitly before it is added.
    set_no_show_all(true);
    set_tooltip_text(texts_.chatThreadsTooltip());
    get_accessible()->set_name(texts_.chatThreadsTooltip());
    ui::setThemedIcon(icon_, "chat-message-new-symbolic", 20);
    face_.add(icon_);
    badge_.set_name("chat-threads-badge");
    badge_.set_halign(Gtk::ALIGN_END);
    badge_.set_valign(Gtk::ALIGN_START);
    // Keeps face_.show_all() below from showing an empty badge; update() decides whether there is
    // a count to show.
    badge_.set_no_show_all(true);
    ui::styleOnly(badge_,
                  "* { font-size: 9px; font-weight: 700; padding: 0 3px; border-radius: 6px;"
                  " background-color: @vm_accent; color: #ffffff; }");
    face_.add_overlay(badge_);
    face_.show_all();
    add(face_);
    popover_ = Gtk::make_managed<Gtk::Popover>(*this);
    entries_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    entries_->set_border_width(6);
    // The popover's content has to be visible by itself, as showing the popover does not show its
    // children.
    entries_->show();
    popover_->add(*entries_);
    set_popover(*popover_);
    // The entries are made when the menu opens, not with every screen.
    popover_->signal_show().connect([this] {
        // A second opening without a change in between reuses the existing rows.
        if (stale_) fillEntries();
    });
    visible_ = container_->listen(providers::visibleConversationsProvider,
                                  [this](const auto*, const auto&) { update(); });
    update();
}

// A thread creation still in flight looks at this flag before it touches the button again.
ThreadSwitcherButton::~ThreadSwitcherButton() {
    *alive_ = false;
}

void ThreadSwitcherButton::setConversation(models::Conversation conversation) {
    conversation_ = std::move(conversation);
    update();
}

// Refreshes the button's face cheaply, without labels, and only marks the menu rows as outdated.
// If the menu is open at that moment its show signal has already passed, so the rows are rebuilt
// here at once.
void ThreadSwitcherButton::update() {
    readModel(false);
    set_visible(model_.visible);
    badge_.set_visible(model_.badge.has_value());
    badge_.set_text(model_.badge.value_or(""));
    stale_ = true;
    if (popover_->get_visible()) fillEntries();
}

// Replaces model_ as a whole. After a call without labels the thread entries have empty labels, so
// rows must be built only after a call with them.
void ThreadSwitcherButton::readModel(bool labels) {
    const auto visible = container_->read(providers::visibleConversationsProvider);
    // A lasting empty list lets both branches below yield a reference, so the visible
    // conversations are not copied. Until they are known, the group is worked out from this empty
    // list.
    static const std::vector<models::Conversation> none;
    const auto* list = visible.valueOrNull();
    model_ = threadSwitcherFor(texts_, list ? *list : none, conversation_, labels);
}

// Rebuilds the menu from scratch: reads the model with labels, drops the old rows, then adds one
// row per thread and, where offered, a separator and the new-thread row.
void ThreadSwitcherButton::fillEntries() {
    // Cleared first; a later update() marks the rows outdated again.
    stale_ = false;
    // The entries' labels, which the button's face does not need.
    readModel(true);
    // get_children() returns a vector of its own, so removing rows does not disturb the loop.
    for (Gtk::Widget* child : entries_->get_children())
        entries_->remove(*child);
    if (!model_.visible) return;
    auto entry = [this](const std::string& value, const std::string& label, const char* icon,
                        const std::string& name) {
        auto* button = Gtk::make_managed<Gtk::Button>();
        button->set_name(name);
        button->set_relief(Gtk::RELIEF_NONE);
        auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
        auto* mark = Gtk::make_managed<Gtk::Image>();
        mark->set_pixel_size(16);
        // The mark takes its 16 pixels even without an icon, so the labels of all rows line up.
        mark->set_size_request(16, 16);
        if (icon) mark->set_from_icon_name(icon, Gtk::ICON_SIZE_MENU);
        row->pack_start(*mark, false, false);
        auto* text = Gtk::make_managed<Gtk::Label>(label);
        // The label can be a title typed by the peer, so "<b>" has to appear as those characters
        // and not as formatting.
        text->set_use_markup(false);
        text->set_xalign(0);
        text->set_ellipsize(Pango::ELLIPSIZE_END);
        text->set_max_width_chars(36);
        row->pack_start(*text, true, true);
        button->add(*row);
        // `value` is captured by copy, since the string it refers to may be gone by the time the
        // row is clicked.
        button->signal_clicked().connect([this, value] { choose(value); });
        entries_->pack_start(*button, false, false);
    };
    // The current thread carries the check mark; the id in the widget name keeps the rows apart.
    for (const ThreadEntry& t : model_.threads)
        entry(t.id, t.label, t.current ? "object-select-symbolic" : nullptr, "chat-thread:" + t.id);
    if (model_.offersNew) {
        entries_->pack_start(*Gtk::make_managed<Gtk::Separator>(), false, false, 4);
        entry(kNewThreadValue, texts_.chatNewThread(), "list-add-symbolic", "chat-thread-new");
    }
    entries_->show_all();
}

// Handles three cases: the current thread only closes the menu, another thread id replaces the
// route, and kNewThreadValue creates a thread and goes there once it exists.
void ThreadSwitcherButton::choose(const std::string& value) {
    popover_->popdown();
    if (value == conversation_.id) return;
    if (value != kNewThreadValue) {
        if (replace_) replace_(routing::ChatRoute{value, false}.location());
        return;
    }
    auto notifier = container_->read(providers::conversationsProvider.notifier());
    // The model decides the kind of thread: an agent group gets a new agent conversation, any
    // other a conversation with the group's address.
    async::Future<models::Conversation> creating =
        model_.newIsAgent ? notifier->createNewAgentConversation()
                          : notifier->createNewVelmarinConversation(model_.address);
    // The lambda captures nothing and takes all it needs as parameters, because those are kept in
    // the coroutine's frame. Captures would live in the lambda object, which is gone once choose()
    // returns, while the coroutine may still be waiting.
    auto run = [](ThreadSwitcherButton* self, std::weak_ptr<bool> alive,
                  async::Future<models::Conversation> creating) -> async::Future<void> {
        std::optional<std::string> failure;
        try {
            const models::Conversation made = co_await creating;
            // The button may have been destroyed during the wait, so `self` must not be used
            // before this check.
            if (!async::stillMounted(alive)) co_return;
            if (self->replace_) self->replace_(routing::ChatRoute{made.id, false}.location());
            co_return;
        } catch (const std::exception& e) {
            // The text is copied out because the exception object does not outlive the handler.
            failure = e.what();
        }
        // The failure is reported only while the button lives and has a host; otherwise it is
        // dropped.
        if (!async::stillMounted(alive) || !self->host_) co_return;
        ui::SnackBarSpec spec;
        spec.text = self->texts_.chatThreadCreateFailed(*failure);
        spec.danger = true;
        async::detach(self->host_->showSnackBar(std::move(spec)), "thread create failed");
    };
    async::detach(run(this, alive_, std::move(creating)), "new thread");
}

// ---- Home details ----

HomeDetailsButton::HomeDetailsButton(std::shared_ptr<state::ProviderContainer> container,
                                     l10n::AppLocalizations texts,
                                     models::Conversation conversation, Navigate push)
    : container_(std::move(container)),
      conversation_(std::move(conversation)),
      push_(std::move(push)) {
    barButton(*this, "chat-home-details");
    // As with the other bar buttons, only update() decides whether this one shows, and the icon is
    // shown separately.
    set_no_show_all(true);
    set_tooltip_text(texts.chatHomeDetails());
    get_accessible()->set_name(texts.chatHomeDetails());
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name("dialog-information-symbolic", Gtk::ICON_SIZE_BUTTON);
    icon->set_pixel_size(20);
    icon->show();
    add(*icon);
    signal_clicked().connect([this] {
        // name_ is read at the moment of the press, so the route follows the latest update and not
        // the home known at construction.
        if (name_ && push_) push_(routing::HomeDetailRoute{*name_}.location());
    });
    homes_ =
        container_->listen(homes::homesProvider, [this](const auto*, const auto&) { update(); });
    update();
}

void HomeDetailsButton::setConversation(models::Conversation conversation) {
    conversation_ = std::move(conversation);
    update();
}

// The button is visible exactly when a home name was found, so the name and the visibility always
// change together.
void HomeDetailsButton::update() {
    const auto homes = container_->read(homes::homesProvider);
    name_ = homeDetailsFor(conversation_, homes.valueOrNull());
    set_visible(name_.has_value());
}

// ---- Agent session notice ----

AgentSessionAbsentNotice::AgentSessionAbsentNotice(
    std::shared_ptr<state::ProviderContainer> container, l10n::AppLocalizations texts,
    models::Conversation conversation)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8),
      container_(std::move(container)),
      texts_(texts),
      conversation_(std::move(conversation)) {
    set_name("agent-session-absent-notice");
    // Keeps a parent's show_all() from revealing the banner while there is nothing to report; the
    // icon and the text are shown one by one for the same reason.
    set_no_show_all(true);
    set_border_width(10);
    get_style_context()->add_class("vm-warning-banner");
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name("media-playback-pause-symbolic", Gtk::ICON_SIZE_MENU);
    icon->show();
    pack_start(*icon, false, false);
    text_.set_name("agent-session-absent-text");
    text_.set_use_markup(false);
    text_.set_line_wrap(true);
    text_.set_xalign(0);
    ui::applyTextStyle(text_, ui::TextStyle::bodyMuted);
    text_.show();
    pack_start(text_, true, true);
    sessions_ = container_->listen(providers::agentSessionsProvider,
                                   [this](const auto*, const auto&) { update(); });
    update();
}

void AgentSessionAbsentNotice::setConversation(models::Conversation conversation) {
    conversation_ = std::move(conversation);
    update();
}

void AgentSessionAbsentNotice::update() {
    const auto sessions = container_->read(providers::agentSessionsProvider);
    // Stays without a value until the sessions have loaded, which keeps "not known yet" distinct
    // from a known but empty list.
    std::optional<std::vector<data::AgentSessionView>> known;
    if (const auto* v = sessions.valueOrNull()) known = *v;
    const auto notice = conversations::absentSessionNotice(texts_, conversation_, known);
    // The text is cleared when there is no notice, so the hidden banner holds no outdated wording.
    text_.set_text(notice.value_or(""));
    set_visible(notice.has_value());
}

// ---- Publish-only footer ----

PublishOnlyFooterView::PublishOnlyFooterView(std::shared_ptr<state::ProviderContainer> container,
                                             l10n::AppLocalizations texts,
                                             theme::VelmarinTokens tokens,
                                             models::Conversation conversation)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8),
      container_(std::move(container)),
      texts_(texts),
      conversation_(std::move(conversation)) {
    // Unlike the bar buttons this footer never hides itself; update() changes only its icon and
    // text.
    set_name("chat-publish-only-footer");
    set_border_width(12);
    pack_start(icon_, false, false);
    text_.set_name("chat-publish-only-text");
    text_.set_line_wrap(true);
    text_.set_xalign(0);
    text_.override_color(rgba(tokens.textMuted), Gtk::STATE_FLAG_NORMAL);
    pack_start(text_, true, true);
    homes_ =
        container_->listen(homes::homesProvider, [this](const auto*, const auto&) { update(); });
    update();
}

void PublishOnlyFooterView::setConversation(models::Conversation conversation) {
    conversation_ = std::move(conversation);
    update();
}

// Picks between two wordings by whether the home is missing, and sets icon, text and bold range
// together so that they always match.
void PublishOnlyFooterView::update() {
    const auto homes = container_->read(homes::homesProvider);
    const PublishOnlyFooter f = publishOnlyFooterFor(conversation_, homes.valueOrNull());
    icon_.set_from_icon_name(f.missing ? "network-offline-symbolic" : "network-wireless-symbolic",
                             Gtk::ICON_SIZE_MENU);
    // The name is peer text: the bold word is an attribute, never markup.
    const std::string head = f.missing ? texts_.chatFooterDisconnected() : "";
    // The bold range below relies on `head` standing at the very start. With "Disconnected" the
    // bold covers bytes 0 to 12 and ends before the ". " that follows.
    const std::string text = f.missing ? head + ". " + texts_.chatFooterUnlinked(f.name)
                                       : texts_.chatFooterPublishOnly(f.name);
    text_.set_text(text);
    Pango::AttrList attrs;
    if (f.missing) {
        auto bold = Pango::Attribute::create_attr_weight(Pango::WEIGHT_BOLD);
        bold.set_start_index(0);
        // Pango counts in bytes and leaves the end index out, so the size of the std::string fits
        // even where a translation has multi-byte characters.
        bold.set_end_index(static_cast<unsigned>(head.size()));
        attrs.insert(bold);
    }
    // Set in both cases: the empty list removes the bold left from an earlier "missing" state.
    text_.set_attributes(attrs);
}

}  // namespace velmarin::chat
