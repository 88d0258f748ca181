/*
 * Builds the chat page once in the constructor and then repaints it from two cached values,
 * session_ and fullWidth_. Provider listeners refresh these caches and call render, which sets the
 * badge, banner, menu tick, shield and composer opacity and hands the messages to the list. The
 * composer, the width and clear items and the dismiss button go the other way: they call a
 * notifier and leave the widgets alone, so their effect shows once a listener reports it. A
 * changed width setting replaces the whole list through buildThread, and setMember replaces just
 * the status card.
 */
#include "app/features/inference/inference_chat_screen.h"

#include <algorithm>

#include "app/features/chat/composer_view.h"
#include "app/features/chat/painted.h"
#include "app/features/chat/thread_services.h"
#include "app/features/inference/agent_full_width.h"
#include "app/features/inference/system_prompt_sheet.h"
#include "app/providers/chat_repository_providers.h"
#include "app/providers/version_providers.h"
#include "toolkit/async/microtask.h"
#include "toolkit/ui/style.h"
#include "toolkit/ui/widget_style.h"

namespace velmarin::inference {

namespace {

// In the microseconds of the GTK frame clock, so the fade takes 150 ms. Being a double, it also
// makes the division in fadeComposer a floating-point one.
constexpr double kFadeMicros = 150000;

// The size is cut to whole pixels, so 11.9 would give 11px. Ellipsizing lets a long model or
// member name shrink instead of pushing the buttons out of the app bar.
Gtk::Label* sizedLabel(const std::string& text, double px, const std::string& name) {
    auto* label = ui::makeLabel(text, ui::TextStyle::body, name);
    label->set_xalign(0);
    label->set_ellipsize(Pango::ELLIPSIZE_END);
    ui::styleOnly(*label, "* { font-size: " + std::to_string(static_cast<int>(px)) + "px; }");
    return label;
}

}  // namespace

// The initializers lean on the declaration order in the class: key_ is built from member_ and
// model_ after the arguments were moved into them, and jump_ takes its clock from deps_. The
// providers pointer must not be null, as it is dereferenced from here on.
InferenceChatScreen::InferenceChatScreen(InferenceChatDeps deps, models::InferencePoolMember member,
                                         std::string model)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      deps_(std::move(deps)),
      member_(std::move(member)),
      model_(std::move(model)),
      key_{member_.name, model_},
      jump_(deps_.providers->read(startup::appClockProvider)) {
    set_name("inference-chat-screen");
    const theme::VelmarinTokens& t = deps_.tokens;
    auto& c = *deps_.providers;
    owner_ = c.read(providers::ownerVelmarinProvider);

    // App bar: the model above the member, the prompt button and the menu.
    appBar_.set_border_width(8);
    auto* titles = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    titles->set_valign(Gtk::ALIGN_CENTER);
    titles->pack_start(*sizedLabel(model_, 16, "inference-title-model"), false, false);
    auto* memberLine = sizedLabel(member_.name, 11, "inference-title-member");
    memberLine->override_color(chat::rgba(t.textMuted), Gtk::STATE_FLAG_NORMAL);
    titles->pack_start(*memberLine, false, false);
    appBar_.pack_start(*titles, true, true);

    promptButton_.set_name("inference-prompt-button");
    promptButton_.set_relief(Gtk::RELIEF_NONE);
    promptButton_.set_image_from_icon_name("preferences-system-symbolic", Gtk::ICON_SIZE_BUTTON);
    promptButton_.set_tooltip_text(deps_.texts.inferenceSystemPrompt());
    promptButtonFrame_.add(promptButton_);
    chat::Paint dot;
    dot.fill = chat::rgba(t.accent);
    dot.radius = 4;
    auto* badge = Gtk::make_managed<chat::PaintedBox>(Gtk::ORIENTATION_VERTICAL, 0, dot);
    badge->set_name("inference-prompt-badge");
    badge->set_size_request(8, 8);
    badge->set_halign(Gtk::ALIGN_END);
    badge->set_valign(Gtk::ALIGN_START);
    badge->set_margin_top(6);
    badge->set_margin_end(6);
    promptButtonFrame_.add_overlay(*badge);
    // The badge lies over the corner of the button. Without pass-through, a click on those 8 by 8
    // pixels would not reach the button.
    promptButtonFrame_.set_overlay_pass_through(*badge, true);
    promptBadge_ = badge;
    promptButton_.signal_clicked().connect([this] {
        // The sheet needs a host to open on, so without one the click does nothing.
        if (!deps_.host) return;
        async::detach(showSystemPromptSheet(*deps_.host, deps_.providers, key_, deps_.texts),
                      "system prompt sheet");
    });

    menu_.set_name("inference-menu");
    menu_.set_relief(Gtk::RELIEF_NONE);
    menu_.set_tooltip_text(deps_.texts.chatMenuMore());
    auto* popover = Gtk::make_managed<Gtk::Popover>(menu_);
    auto* items = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    items->set_border_width(6);
    fullWidthItem_.set_name("inference-menu-full-width");
    fullWidthItem_.property_text() = deps_.texts.inferenceFullWidth();
    fullWidthItem_.property_role() = Gtk::BUTTON_ROLE_CHECK;
    fullWidthItem_.signal_clicked().connect([this] {
        // Asks for the opposite of the value now shown. The tick and the bubbles follow when the
        // listener below sees the new state, so a failed write leaves both as they were.
        auto notifier = deps_.providers->read(agentFullWidthProvider(member_.name).notifier());
        async::detach(notifier->set(!fullWidth_), "full-width replies");
    });
    items->pack_start(fullWidthItem_, false, false);
    auto* definition = Gtk::make_managed<Gtk::ModelButton>();
    definition->set_name("inference-menu-definition");
    definition->property_text() = deps_.texts.inferenceViewDefinition();
    definition->signal_clicked().connect([this] {
        if (!deps_.host) return;
        async::detach(showPoolDefinitionSheet(*deps_.host, member_, deps_.texts, deps_.copy),
                      "pool definition sheet");
    });
    items->pack_start(*definition, false, false);
    auto* clear = Gtk::make_managed<Gtk::ModelButton>();
    clear->set_name("inference-menu-clear");
    clear->property_text() = deps_.texts.inferenceClearConversation();
    clear->signal_clicked().connect([this] {
        // The notifier is looked up at click time by key_, so this clears the session of this
        // member and model and no other.
        deps_.providers->read(inferenceSessionProvider(key_).notifier())->clearHistory();
    });
    items->pack_start(*clear, false, false);
    items->show_all();
    popover->add(*items);
    menu_.set_popover(*popover);
    appBar_.pack_end(menu_, false, false);
    appBar_.pack_end(promptButtonFrame_, false, false);
    pack_start(appBar_, false, false);
    pack_start(*Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL), false, false);

    // Body: the status card, the error banner, the thread and the composer.
    body_.add(column_);
    pack_start(body_, true, true);
    cardSlot_.set_margin_start(8);
    cardSlot_.set_margin_end(8);
    cardSlot_.set_margin_top(8);
    column_.pack_start(cardSlot_, false, false);
    errorBanner_.set_name("inference-error-banner");
    errorBanner_.override_background_color(chat::over(t.ground, t.danger, 0.12),
                                           Gtk::STATE_FLAG_NORMAL);
    errorBanner_.set_border_width(8);
    auto* errorIcon = Gtk::make_managed<Gtk::Image>();
    errorIcon->set_from_icon_name("dialog-error-symbolic", Gtk::ICON_SIZE_MENU);
    errorIcon->set_pixel_size(18);
    errorIcon->override_color(chat::rgba(t.danger), Gtk::STATE_FLAG_NORMAL);
    errorText_.set_name("inference-error-text");
    errorText_.set_line_wrap(true);
    errorText_.set_xalign(0);
    errorText_.set_selectable(true);
    auto* dismiss = ui::makeButton(deps_.texts.inferenceDismiss(), ui::ButtonStyle::text,
                                   "inference-error-dismiss");
    dismiss->signal_clicked().connect(
        [this] { deps_.providers->read(inferenceSessionProvider(key_).notifier())->clearError(); });
    errorBanner_.pack_start(*errorIcon, false, false);
    errorBanner_.pack_start(errorText_, true, true);
    errorBanner_.pack_start(*dismiss, false, false);
    column_.pack_start(errorBanner_, false, false);

    empty_.set_name("inference-empty");
    empty_.set_valign(Gtk::ALIGN_CENTER);
    auto* chip = Gtk::make_managed<Gtk::Image>();
    chip->set_from_icon_name("application-x-firmware-symbolic", Gtk::ICON_SIZE_DIALOG);
    chip->set_pixel_size(48);
    chip->override_color(chat::rgba(t.textMuted), Gtk::STATE_FLAG_NORMAL);
    empty_.pack_start(*chip, false, false);
    auto* emptyModel = ui::makeLabel(model_, ui::TextStyle::body, "inference-empty-model");
    ui::styleOnly(*emptyModel, "* { font-size: 16px; font-weight: 500; }");
    emptyModel->override_color(chat::rgba(t.textMuted), Gtk::STATE_FLAG_NORMAL);
    empty_.pack_start(*emptyModel, false, false);
    threadStack_.add(empty_, "empty");
    column_.pack_start(threadStack_, true, true);

    chat::MessageInputBarOptions o;
    o.inputs.conversationId = inferenceConversationId(key_);
    // Captures the container and the key by value instead of the screen, so the callback does not
    // depend on the screen's lifetime.
    o.inputs.onSend = [providers = deps_.providers, key = key_](std::string text) {
        auto notifier = providers->read(inferenceSessionProvider(key).notifier());
        async::detach(notifier->sendMessage(std::move(text)), "inference send");
    };
    composer_ =
        std::make_unique<chat::MessageInputBar>(c, body_, deps_.host, deps_.texts, t, std::move(o));
    composer_->set_name("inference-composer");
    // Above the composer while an answer runs: pointer input stops here,
    // a focused field still takes keys.
    shield_.set_visible_window(false);
    shield_.add(*composer_);
    // Returning true ends the event here, and connecting with false runs the handler ahead of the
    // default one. While the shield is above its child, a press therefore never gets to the
    // composer. While it is below, the composer's widgets get the press first.
    shield_.signal_button_press_event().connect([](GdkEventButton*) { return true; }, false);
    shield_.signal_button_release_event().connect([](GdkEventButton*) { return true; }, false);
    column_.pack_end(shield_, false, false);

    setMember(member_);
    // Has to come before buildThread, which ends in renderThread and looks into session_.messages
    // there.
    session_ = c.read(inferenceSessionProvider(key_));
    buildThread();
    subscriptions_.push_back(c.listen(inferenceSessionProvider(key_),
                                      [this](const InferenceSession*, const InferenceSession& s) {
                                          session_ = s;
                                          render();
                                      }));
    subscriptions_.push_back(c.listen(
        agentFullWidthProvider(member_.name),
        [this](const state::AsyncValue<bool>*, const state::AsyncValue<bool>& value) {
            // Loading or failed counts as on.
            const bool on = value.isData() ? *value.valueOrNull() : true;
            // fullWidth_ starts as true, so a loading state or a stored "true" changes nothing and
            // the list is kept. A stored "false" gets past this line and rebuilds the list once.
            if (on == fullWidth_) return;
            fullWidth_ = on;
            // bubbleFor reads fullWidth_, so a fresh list makes its bubbles with the new value.
            // The render that follows brings the menu tick up to date.
            buildThread();
            render();
        },
        true));
    show_all();
    // Set after show_all, not before: show_all skips a widget with this flag along with its
    // children, which would leave the banner's icon, text and button hidden for good. From here
    // on, a show_all by the parent, as InferenceRoutePage::showOnly does, cannot reveal the banner
    // or the badge.
    errorBanner_.set_no_show_all(true);
    promptBadge_->set_no_show_all(true);
    // Hides the banner and badge that show_all has just revealed, unless the session calls for
    // them. It also repeats the choice of stack page from buildThread, because a GTK stack
    // switches only to a child that is visible, and the empty page was not visible then.
    render();
}

// The fade callback and the listeners go first, since both use the widgets released below. The
// composer and the thread are owned by unique pointers, so each is taken out of its container
// before it is freed. jump_ is disposed last because the thread was built on it.
InferenceChatScreen::~InferenceChatScreen() {
    *alive_ = false;
    if (fadeTick_ != 0) remove_tick_callback(fadeTick_);
    subscriptions_.clear();
    if (composer_) shield_.remove();
    composer_.reset();
    if (thread_) threadStack_.remove(*thread_);
    thread_.reset();
    jump_.dispose();
}

// Expects the same member name as before: key_, the title and the width subscription keep the name
// given at construction. The session and the thread are not touched, so a newer status does not
// disturb a running answer.
void InferenceChatScreen::setMember(models::InferencePoolMember member) {
    member_ = std::move(member);
    // get_children returns a separate list, so removing inside the loop does not upset it. The old
    // card is a managed widget and goes away once its container drops it.
    for (Gtk::Widget* old : cardSlot_.get_children())
        cardSlot_.remove(*old);
    auto* card = Gtk::make_managed<PoolStatusCard>(
        member_, deps_.tokens, deps_.texts, deps_.providers->read(startup::appClockProvider));
    cardSlot_.pack_start(*card, false, false);
    // Needed for calls made after construction, when the constructor's show_all is long past.
    card->show_all();
}

// Serves both the first build and the later swaps. The old list leaves the stack before it is
// freed, which also frees the page name "thread" for the new one.
void InferenceChatScreen::buildThread() {
    if (thread_) {
        threadStack_.remove(*thread_);
        thread_.reset();
    }
    chat::ThreadContext context;
    context.l10n = deps_.texts;
    context.tokens = deps_.tokens;
    context.clock = deps_.providers->read(startup::appClockProvider);
    context.host = [host = deps_.host] { return host; };
    chat::useThreadServices(context, *deps_.providers);
    // jump_ belongs to the screen and is handed to each new list in turn. The callback captures
    // this, which holds because the destructor frees the list while the screen still exists.
    thread_ = std::make_unique<chat::MessageListView>(
        context, jump_, [this](const models::ChatMessage& m) { return bubbleFor(m); });
    threadStack_.add(*thread_, "thread");
    // The list must be visible before renderThread picks a page, or the stack would not switch to
    // it.
    thread_->show_all();
    renderThread();
}

// A message whose role is not user counts as incoming and carries the model's name as its author.
// Full width on means no bubble around such a message, hence the negation.
chat::BubbleInputs InferenceChatScreen::bubbleFor(const models::ChatMessage& m) const {
    chat::BubbleInputs in;
    in.mine = m.role == models::ChatRole::user;
    in.bubbleIncoming = !fullWidth_;
    in.authorLabel = model_;
    in.ownName = owner_;
    in.ownAddress = owner_;
    return in;
}

// Works from the cached values alone and may be called at any time after the thread is built.
// Repeating it with unchanged values gives the same widget state.
void InferenceChatScreen::render() {
    const bool prompt = session_.systemPrompt.has_value();
    promptBadge_->set_visible(prompt);
    errorBanner_.set_visible(session_.errorMessage.has_value());
    // With no error the old text stays in the label, unseen because the banner is hidden by then.
    if (session_.errorMessage)
        errorText_.set_text(deps_.texts.inferenceRequestFailed(*session_.errorMessage));
    fullWidthItem_.property_active() = fullWidth_;
    // This is also what composerTakesPointer reports. The dimming on the next line is just the
    // visible sign, as opacity does not block input.
    shield_.set_above_child(session_.isStreaming);
    fadeComposer(session_.isStreaming ? 0.5 : 1.0);
    renderThread();
}

void InferenceChatScreen::renderThread() {
    if (!thread_) return;
    chat::MessageListInputs in;
    in.messages = session_.messages;
    thread_->update(std::move(in));
    // The cast gives both branches of the conditional one type, since a box and a message list
    // have no implicit conversion to each other. The list is updated even when the empty page is
    // shown, so clearing the history empties it as well.
    threadStack_.set_visible_child(session_.messages->empty() ? static_cast<Gtk::Widget&>(empty_)
                                                              : *thread_);
}

void InferenceChatScreen::fadeComposer(double to) {
    // Two callbacks running at once would both write the opacity and pull it toward different
    // targets.
    if (fadeTick_ != 0) {
        remove_tick_callback(fadeTick_);
        fadeTick_ = 0;
    }
    // An unmapped widget gets no frames to animate with, so the target is applied at once. That
    // covers the render call in the constructor.
    if (!get_mapped() || opacity_ == to) {
        opacity_ = to;
        shield_.set_opacity(to);
        return;
    }
    const double from = opacity_;
    gint64 start = 0;
    fadeTick_ = add_tick_callback(
        [this, from, to, start](const Glib::RefPtr<Gdk::FrameClock>& clock) mutable {
            const gint64 now = clock->get_frame_time();
            // The clock starts with the first frame delivered, not with the call, so a late first
            // frame does not skip part of the fade. The mutable lambda keeps start between frames.
            if (start == 0) start = now;
            const double t = std::min(1.0, (now - start) / kFadeMicros);
            opacity_ = from + (to - from) * t;
            shield_.set_opacity(opacity_);
            if (t < 1.0) return true;
            // Returning false makes GTK drop the callback, so the id is cleared here. Otherwise
            // the next fade or the destructor would try to remove an id that is gone.
            fadeTick_ = 0;
            return false;
        });
}

}  // namespace velmarin::inference
