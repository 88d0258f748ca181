/*
 * Shows the overlay's panel: mode chips, a status line, a content area, and copy and dismiss
 * buttons. The frame is built once in the constructor, while the content area is emptied and
 * filled again on each rebuild. Changes in the model or in the watched providers go through
 * scheduleRebuild, which gathers them into one idle callback; rebuild then reads the current
 * values, so no change has to be passed along. Clicks do not redraw directly: a chip writes the
 * mode provider, whose listener schedules the rebuild. The copy button uses the text stored by the
 * last rebuild.
 */
#include "app/features/voice_overlay/overlay_panel.h"

#include <fmt/format.h>

#include "app/services/app_clipboard.h"
#include "toolkit/async/microtask.h"
#include "toolkit/ui/style.h"
#include "toolkit/ui/widget_style.h"

namespace velmarin::voice_overlay {

namespace {

Gtk::Separator* line() {
    auto* separator = Gtk::make_managed<Gtk::Separator>(Gtk::ORIENTATION_HORIZONTAL);
    separator->get_style_context()->add_class("overlay-line");
    return separator;
}

Gtk::Label* label(const std::string& text, const std::string& name, const char* cssClass) {
    auto* l = Gtk::make_managed<Gtk::Label>(text);
    l->set_name(name);
    l->set_line_wrap(true);
    // Words too long for a line may be broken inside. The scrollers never scroll sideways, so a
    // long URL would otherwise force the panel wider.
    l->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    l->get_style_context()->add_class(cssClass);
    return l;
}

// Grows with its content up to a height, then scrolls.
Gtk::ScrolledWindow* scrolling(const std::string& name = {}) {
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    if (!name.empty()) scroller->set_name(name);
    scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    // Takes the content's own height, up to the limit below; past it the vertical scrollbar
    // appears.
    scroller->set_propagate_natural_height(true);
    scroller->set_max_content_height(260);
    return scroller;
}

// The limit counts bytes, not characters, and the ellipsis comes on top of it.
std::string shownError(const std::string& message) {
    constexpr std::size_t kShownErrorLimit = OverlayPanel::kShownErrorLimit;
    if (message.size() <= kShownErrorLimit) return message;
    // Cut on a character boundary.
    const char* end = g_utf8_find_prev_char(message.data(), message.data() + kShownErrorLimit + 1);
    // The search starts one byte past the limit, so a character that starts exactly at the limit
    // still allows the full length. With a limit of 10 and a three-byte character at bytes 9 to
    // 11, the cut falls at 9 and the character is dropped whole. If no character start is found,
    // only the ellipsis remains.
    return message.substr(0, end != nullptr ? end - message.data() : 0) + "…";
}

std::string oneDecimal(double value) {
    return fmt::format("{:.1f}", value);
}

// An empty enhanced text counts as none, so it gets no block and does not replace the transcript
// in the accessible name.
bool hasEnhanced(const models::TranscribeResult& result) {
    return result.enhancedText && !result.enhancedText->empty();
}

}  // namespace

// Members are initialised in the order they are declared, so providers_ has to be declared before
// model_, which is created from it.
OverlayPanel::OverlayPanel(std::shared_ptr<state::ProviderContainer> providers, ui::ViewHost& host,
                           l10n::AppLocalizations texts, OverlayPanelOptions options)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      providers_(std::move(providers)),
      host_(host),
      texts_(texts),
      model_(OverlayPanelModel::create(providers_, std::move(options))) {
    set_name("overlay-panel");
    get_style_context()->add_class("overlay-panel");

    auto* modes = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    modes->set_margin_start(12);
    modes->set_margin_end(12);
    modes->set_margin_top(10);
    modes->set_margin_bottom(10);
    const std::pair<Gtk::Button*, OverlayMode> chips[] = {
        {&transcribeChip_, OverlayMode::transcribe}, {&agentChip_, OverlayMode::agent}};
    for (auto [chip, mode] : chips) {
        chip->set_name(mode == OverlayMode::agent ? "overlay-mode-agent"
                                                  : "overlay-mode-transcribe");
        chip->set_label(mode == OverlayMode::agent ? texts_.overlayModeAgent()
                                                   : texts_.overlayModeTranscribe());
        chip->get_style_context()->add_class("overlay-chip");
        // The mode is copied into the handler, because the array and the loop variables end with
        // the constructor.
        chip->signal_clicked().connect([this, mode = mode] {
            providers_->read(overlayModeProvider.notifier())->setState(mode);
            async::drainMicrotasks();
        });
        modes->pack_start(*chip, false, false);
    }
    pack_start(*modes, false, false);
    pack_start(*line(), false, false);

    auto* status = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    status->set_margin_start(12);
    status->set_margin_top(6);
    status->set_margin_bottom(6);
    dot_.set_name("overlay-status-dot");
    // The dot is a text character, so the colour class that rebuild sets on the status text
    // colours it in the same way.
    dot_.set_text("●");
    ui::styleOnly(dot_, "label { font-size: 8px; }");
    status_.set_name("overlay-status");
    status->pack_start(dot_, false, false);
    status->pack_start(status_, false, false);
    pack_start(*status, false, false);
    pack_start(*line(), false, false);

    contentBox_.set_name("overlay-content");
    contentBox_.set_margin_start(12);
    contentBox_.set_margin_end(12);
    contentBox_.set_margin_top(8);
    contentBox_.set_margin_bottom(8);
    pack_start(contentBox_, true, true);

    pack_start(*line(), false, false);
    auto* actions = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 4);
    actions->set_margin_start(8);
    actions->set_margin_end(8);
    actions->set_margin_top(4);
    actions->set_margin_bottom(4);
    copy_.set_name("overlay-copy");
    copy_.set_image_from_icon_name("edit-copy-symbolic", Gtk::ICON_SIZE_BUTTON);
    copy_.set_tooltip_text(texts_.overlayCopy());
    copy_.set_relief(Gtk::RELIEF_NONE);
    // Keeps show_all(), called here and by the parents, from revealing the button when there is
    // nothing to copy; rebuild alone decides its visibility.
    copy_.set_no_show_all(true);
    copy_.signal_clicked().connect([this] { copy(); });
    dismiss_.set_name("overlay-dismiss");
    dismiss_.set_image_from_icon_name("window-close-symbolic", Gtk::ICON_SIZE_BUTTON);
    dismiss_.set_tooltip_text(texts_.overlayDismiss());
    dismiss_.set_relief(Gtk::RELIEF_NONE);
    dismiss_.signal_clicked().connect([this] {
        // Only asks the native side to stop the service; the panel does not hide or destroy
        // itself.
        async::detach(model_->channel()->stopService(), "overlay dismiss");
        async::drainMicrotasks();
    });
    actions->pack_end(dismiss_, false, false);
    actions->pack_end(copy_, false, false);
    pack_start(*actions, false, false);

    // The model starts before onChanged is set, so a change during start() schedules nothing. The
    // direct rebuild below, once the listeners are in place, picks up whatever state came out of
    // it.
    model_->start();
    model_->onChanged = [this] { scheduleRebuild(); };
    stateWatch_ = providers_->listen(recordingStateProvider,
                                     [this](const auto*, const auto&) { scheduleRebuild(); });
    modeWatch_ = providers_->listen(overlayModeProvider,
                                    [this](const auto*, const auto&) { scheduleRebuild(); });
    sessionWatch_ = providers_->listen(agentSessionProvider, [this](const auto*, const auto&) {
        // In transcribe mode the session is not shown, so its changes can be skipped. Nothing is
        // lost: switching to agent mode schedules a rebuild, which reads the session afresh.
        if (providers_->read(overlayModeProvider) == OverlayMode::agent) scheduleRebuild();
    });
    rebuild();
    show_all();
}

OverlayPanel::~OverlayPanel() {
    // The queued callback would call rebuild on this panel and read the model, so it is cancelled
    // before the model is disposed.
    pending_.disconnect();
    model_->dispose();
}

// If the state, the mode and the model all change before the main loop is idle, the first call
// queues the callback and the other two return at once; the single rebuild sees the final values.
void OverlayPanel::scheduleRebuild() {
    if (pending_.connected()) return;
    pending_ = Glib::signal_idle().connect(sigc::mem_fun(*this, &OverlayPanel::rebuild));
}

bool OverlayPanel::rebuild() {
    // Clears the mark that scheduleRebuild tests, so a change that arrives while the rebuild runs
    // queues a new one instead of being dropped.
    pending_.disconnect();
    const RecordingState state = providers_->read(recordingStateProvider);
    const OverlayMode mode = providers_->read(overlayModeProvider);
    const AgentSession session = providers_->read(agentSessionProvider);

    for (auto [chip, chipMode] : {std::pair{&transcribeChip_, OverlayMode::transcribe},
                                  std::pair{&agentChip_, OverlayMode::agent}}) {
        auto style = chip->get_style_context();
        if (chipMode == mode) {
            style->add_class("selected");
        } else {
            style->remove_class("selected");
        }
    }

    // Must hold each class that `colour` can take, or an old colour would stay on the labels next
    // to the new one. Recording, processing and done share the primary colour.
    static const char* const kStateClasses[] = {"overlay-muted", "overlay-primary",
                                                "overlay-error"};
    const char* colour = state == RecordingState::idle    ? "overlay-muted"
                         : state == RecordingState::error ? "overlay-error"
                                                          : "overlay-primary";
    std::string text;
    switch (state) {
        case RecordingState::idle:
            text = texts_.overlayStatusReady();
            break;
        case RecordingState::recording:
            text = texts_.overlayStatusRecording();
            break;
        case RecordingState::processing:
            text = texts_.overlayStatusProcessing();
            break;
        case RecordingState::done:
            text = texts_.overlayStatusDone();
            break;
        case RecordingState::error:
            text = texts_.overlayStatusError();
            break;
    }
    status_.set_text(text);
    for (Gtk::Label* l : {&dot_, &status_}) {
        for (const char* c : kStateClasses)
            l->get_style_context()->remove_class(c);
        l->get_style_context()->add_class(colour);
    }

    // The old content is managed and goes away once removed, so no pointer to a widget inside it
    // may be kept from one rebuild to the next. get_children() returns a separate list, which
    // makes removing during the loop valid.
    for (Gtk::Widget* child : contentBox_.get_children())
        contentBox_.remove(*child);
    // A null result leaves the area empty.
    if (Gtk::Widget* shown = content(state, mode, session)) {
        contentBox_.pack_start(*shown, true, true);
        shown->show_all();
    }

    // Stored so that a click copies the text this rebuild showed the button for, even if the model
    // has moved on since.
    copyText_ = model_->copyableText();
    const bool copyable = copyText_ && !copyText_->empty();
    copy_.set_visible(copyable);
    // As show_all() skips this button, its icon has to be shown explicitly.
    if (copyable) copy_.show_all_children();
    // False removes the idle source after one run; the constructor's direct call ignores it.
    return false;
}

// The order of the tests is the priority: an error message hides everything else, then an agent
// conversation, then the view for the state. So while a second agent question is being recorded,
// the earlier turns stay visible instead of the microphone, and only the status line tells of the
// recording.
Gtk::Widget* OverlayPanel::content(RecordingState state, OverlayMode mode,
                                   const AgentSession& session) {
    if (const auto& message = model_->errorMessage()) {
        // A relay's error page can be long: wrapped, scrolled, and cut
        // where no one reads on.
        auto* scroller = scrolling();
        // The first 200 is bytes of message, the second is pixels of height. A short message takes
        // just the height it needs; a longer one gets at least 200 pixels and scrolls beyond the
        // scroller's maximum of 260. The minimum must not exceed that maximum.
        if (message->size() > 200) scroller->set_min_content_height(200);
        auto* shown = label(shownError(*message), "overlay-error", "overlay-error");
        ui::centerText(*shown);
        shown->set_selectable(true);
        scroller->add(*shown);
        return scroller;
    }
    // Streaming alone is enough to get here, in which case agentArea shows its hint for an empty
    // conversation.
    if (mode == OverlayMode::agent && (!session.turns.empty() || session.isStreaming))
        return agentArea(session);
    switch (state) {
        case RecordingState::idle: {
            auto* hint = label(mode == OverlayMode::agent ? texts_.overlayHintAgent()
                                                          : texts_.overlayHintTranscribe(),
                               "overlay-hint", "overlay-muted");
            ui::centerText(*hint);
            return hint;
        }
        case RecordingState::recording: {
            auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
            box->set_valign(Gtk::ALIGN_CENTER);
            auto* mic = Gtk::make_managed<Gtk::Image>();
            mic->set_from_icon_name("audio-input-microphone-symbolic", Gtk::ICON_SIZE_DND);
            mic->set_name("overlay-mic");
            mic->get_style_context()->add_class("overlay-primary");
            box->pack_start(*mic, false, false);
            box->pack_start(*label(texts_.overlayRecording(), "overlay-recording", "overlay-text"),
                            false, false);
            return box;
        }
        case RecordingState::processing: {
            auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
            box->set_valign(Gtk::ALIGN_CENTER);
            auto* ring = Gtk::make_managed<Gtk::Spinner>();
            ring->set_name("overlay-progress");
            ring->start();
            box->pack_start(*ring, false, false);
            box->pack_start(*label(mode == OverlayMode::agent ? texts_.overlayThinking()
                                                              : texts_.overlayTranscribing(),
                                   "overlay-processing", "overlay-text"),
                            false, false);
            return box;
        }
        case RecordingState::done:
            // The model may have no result even in the done state; the area then stays empty.
            if (const auto& result = model_->lastResult()) return transcriptionArea(*result);
            return nullptr;
        case RecordingState::error:
            // An error with a message was handled at the top. Without one, the status line alone
            // reports it.
            return nullptr;
    }
    return nullptr;
}

Gtk::Widget* OverlayPanel::transcriptionArea(const models::TranscribeResult& result) {
    auto* scroller = scrolling("overlay-transcription");
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
    auto* transcript = label(result.transcript, "overlay-transcript", "overlay-text");
    transcript->set_xalign(0);
    transcript->set_selectable(true);
    column->pack_start(*transcript, false, false);
    if (hasEnhanced(result)) {
        auto* block = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL);
        block->get_style_context()->add_class("overlay-enhanced-block");
        auto* enhanced = label(*result.enhancedText, "overlay-enhanced", "overlay-text");
        enhanced->set_xalign(0);
        enhanced->set_selectable(true);
        enhanced->set_margin_start(8);
        block->pack_start(*enhanced, true, true);
        column->pack_start(*block, false, false);
    }
    // The audio length is in seconds with one decimal, so 12.34 is shown as "12.3"; the
    // recognition time is passed as whole milliseconds.
    auto* meta = label(texts_.overlayMeta(oneDecimal(result.audioDurationSecs),
                                          std::to_string(result.asrDurationMs), result.model),
                       "overlay-meta", "overlay-muted");
    meta->set_xalign(0);
    ui::styleOnly(*meta, "label { font-size: 11px; }");
    column->pack_start(*meta, false, false);
    scroller->add(*column);
    // Assistive tools get one text as the name: the enhanced one if there is one, otherwise the
    // transcript.
    scroller->get_accessible()->set_name(
        texts_.overlayResultLabel(hasEnhanced(result) ? *result.enhancedText : result.transcript));
    return scroller;
}

Gtk::Widget* OverlayPanel::agentArea(const AgentSession& session) {
    if (session.turns.empty())
        return label(texts_.overlayAgentEmpty(), "overlay-agent-hint", "overlay-muted");
    auto* scroller = scrolling("overlay-agent");
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
    column->set_valign(Gtk::ALIGN_END);
    // Three quarters of the panel's width, but at least 120 pixels, since the first rebuild runs
    // before the panel has been given a size. The labels are then limited at 8 pixels per
    // character: a panel of 400 gives 300 and so 37 characters, while an unsized one gives 120 and
    // 15. The limit is worked out anew only on a rebuild.
    const int width = std::max(120, get_allocated_width() * 3 / 4);
    for (std::size_t i = 0; i < session.turns.size(); ++i) {
        const auto& turn = session.turns[i];
        const bool newest = i + 1 == session.turns.size();
        const std::string prefix = "overlay-turn-" + std::to_string(i);
        auto* user = label(turn.transcript, prefix + "-user", "overlay-bubble-user");
        user->set_halign(Gtk::ALIGN_START);
        user->set_xalign(0);
        user->set_max_width_chars(std::max(8, width / 8));
        column->pack_start(*user, false, false);
        // While streaming, the newest turn shows the partial text instead of its stored reply, and
        // gets a bubble even before the first text arrives. With three turns, 0 and 1 show their
        // replies and 2 the stream. When nothing is streaming, a turn with an empty reply shows
        // only the user's bubble.
        if (!turn.reply.empty() || (newest && session.isStreaming)) {
            const std::string text =
                newest && session.isStreaming ? session.streamingText : turn.reply;
            auto* reply = label(text, prefix + "-reply", "overlay-bubble-reply");
            reply->set_halign(Gtk::ALIGN_END);
            reply->set_xalign(0);
            reply->set_max_width_chars(std::max(8, width / 8));
            column->pack_start(*reply, false, false);
        }
    }
    scroller->add(*column);
    // The newest turn is lowest and in view.
    auto adjustment = scroller->get_vadjustment();
    adjustment->signal_changed().connect(
        [adjustment] { adjustment->set_value(adjustment->get_upper()); });
    return scroller;
}

void OverlayPanel::copy() {
    // Guards the dereference below for the time before there is a text to copy.
    if (!copyText_ || copyText_->empty()) return;
    services::CopyOptions options;
    services::ClipboardContext context;
    context.l10n = texts_;
    // The confirmation may come after the panel is gone.
    context.confirm = [alive = std::weak_ptr<bool>(alive_),
                       host = &host_](const std::string& text) {
        // The callback holds the host and a weak token rather than `this`, so it can be called
        // after the panel has ended; an expired token means that the host must not be used either.
        if (alive.expired()) return;
        ui::SnackBarSpec spec;
        spec.text = text;
        async::detach(host->showSnackBar(std::move(spec)), "overlay copy confirmation");
        // Looked up only after showSnackBar was called, and may still be null, in which case
        // nothing is announced.
        if (Gtk::Widget* bar = host->snackBar()) ui::announce(*bar, text);
    };
    options.context = std::move(context);
    async::detach(services::AppClipboard::instance().copy(*copyText_, std::move(options)),
                  "overlay copy");
    async::drainMicrotasks();
}

}  // namespace velmarin::voice_overlay
