/*
 * Shows a structured conversation as a list of rows between a status line and a prompt field, and
 * provides the sheet for editing snippets. The conversation's listener compares sizes with shown_,
 * the number of rows the list has been told of, and reports added or changed rows; buildRow then
 * makes each widget from the current item. User actions leave through options_.send and are not
 * drawn locally, so the list changes only when the conversation does. Delayed callbacks carry a
 * copy of alive_ and test it before touching the view.
 */
#include "app/features/shells/structured/structured_view.h"

#include <algorithm>
#include <chrono>

#include "app/features/shells/terminal/input_controls.h"
#include "toolkit/async/microtask.h"
#include "toolkit/ui/style.h"

namespace velmarin::shells {

namespace {

// Text made only of whitespace gives an empty string. For "  a b \n" the first kept position is 2
// and the last is 4, so three characters, "a b", are returned.
std::string trim(const std::string& s) {
    const char* ws = " \t\r\n\v\f";
    const auto b = s.find_first_not_of(ws);
    if (b == std::string::npos) return {};
    return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

void addClass(Gtk::Widget& w, const char* cls) {
    w.get_style_context()->add_class(cls);
}

// WRAP_WORD_CHAR may also break inside a word, so a long path or token can't force the row wider
// than the list.
Gtk::Label* selectable(const std::string& text, ui::TextStyle style, const std::string& name = {}) {
    Gtk::Label* label = ui::makeLabel(text, style, name);
    label->set_selectable(true);
    label->set_xalign(0);
    label->set_line_wrap(true);
    label->set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    return label;
}

// extraClass comes on top of the common card look; null adds none.
Gtk::Box* card(const std::string& name, const char* extraClass = nullptr) {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
    box->set_name(name);
    addClass(*box, "vm-card");
    addClass(*box, "vm-structured-card");
    if (extraClass != nullptr) addClass(*box, extraClass);
    box->set_margin_start(12);
    box->set_margin_end(12);
    box->set_margin_top(4);
    box->set_margin_bottom(4);
    return box;
}

Gtk::Image* icon(const char* name) {
    return Gtk::make_managed<Gtk::Image>(name, Gtk::ICON_SIZE_BUTTON);
}

// "other" ends at the last line, and so does a call known only by its result, which the
// conversation files under "other".
const char* kindIcon(const std::string& kind) {
    if (kind == "read") return "text-x-generic-symbolic";
    if (kind == "edit") return "document-edit-symbolic";
    if (kind == "execute") return "utilities-terminal-symbolic";
    if (kind == "search") return "system-search-symbolic";
    if (kind == "fetch") return "folder-download-symbolic";
    return "applications-engineering-symbolic";
}

// The switch has no default, so a compiler that warns about enums can point at a new state without
// a word. The return after it only satisfies values outside the enum.
std::string stateWord(StructuredState s, const l10n::AppLocalizations& t) {
    switch (s) {
        case StructuredState::idle:
            return t.structuredStateIdle();
        case StructuredState::working:
            return t.structuredStateWorking();
        case StructuredState::waitingForInput:
            return t.structuredStateWaitingForInput();
        case StructuredState::waitingForApproval:
            return t.structuredStateWaitingForApproval();
        case StructuredState::ended:
            return t.structuredStateEnded();
    }
    return {};
}

}  // namespace

// texts_ is read from options_ because the parameter has already been moved from. The body builds
// the lasting widgets once; the setters called at the end fill them and can be called again later.
StructuredView::StructuredView(StructuredViewOptions options)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0), options_(std::move(options)), texts_(options_.texts) {
    set_name("shell-structured");

    statusRow_.set_name("structured-status-row");
    statusRow_.set_margin_start(12);
    statusRow_.set_margin_end(12);
    statusRow_.set_margin_top(6);
    status_.set_name("structured-status");
    addClass(status_, "vm-chip");
    ui::applyTextStyle(status_, ui::TextStyle::label);
    statusRow_.pack_start(status_, false, false);
    cancel_.set_name("structured-cancel");
    cancel_.set_label(texts_.structuredStop());
    cancel_.set_image_from_icon_name("media-playback-stop-symbolic", Gtk::ICON_SIZE_BUTTON);
    cancel_.set_always_show_image(true);
    addClass(cancel_, "vm-text-button");
    // No typist check is needed here, as refreshStatus shows this button only to the typist while
    // the agent is working.
    cancel_.signal_clicked().connect([this] {
        async::DrainOnExit drain;
        if (options_.send) options_.send(structuredCancel());
    });
    statusRow_.pack_end(cancel_, false, false);
    pack_start(statusRow_, false, false);

    empty_.set_name("structured-empty");
    empty_.set_text(texts_.structuredEmpty());
    ui::applyTextStyle(empty_, ui::TextStyle::bodyMuted);
    empty_.set_line_wrap(true);
    ui::centerText(empty_);
    pack_start(empty_, true, true);
    list_.set_name("structured-list");
    // The list asks for a row by index, and that index is also the item's position in the
    // conversation.
    list_.setBuilder([this](std::size_t i) { return buildRow(i); });
    pack_start(list_, true, true);

    // Packed while still empty to fix its place above the prompt; rebuildSnippets fills it later.
    pack_start(snippetsSlot_, false, false);

    promptRow_.set_name("structured-prompt-row");
    promptRow_.set_margin_start(12);
    promptRow_.set_margin_end(12);
    promptRow_.set_margin_top(6);
    promptRow_.set_margin_bottom(8);
    mic_.set_name("structured-mic");
    mic_.set_image_from_icon_name("audio-input-microphone-symbolic", Gtk::ICON_SIZE_BUTTON);
    mic_.set_tooltip_text(texts_.structuredDictate());
    mic_.set_valign(Gtk::ALIGN_END);
    mic_.signal_clicked().connect([this] { pressMic(); });
    promptRow_.pack_start(mic_, false, false);
    prompt_.set_name("structured-prompt");
    addClass(prompt_, "vm-structured-prompt");
    promptHint_.set_name("structured-prompt-hint");
    buildTextField(promptOverlay_, promptScroller_, prompt_, promptHint_, 1, 5);
    promptRow_.pack_start(promptOverlay_, true, true);
    buildSendButton(send_, "structured-send", texts_.shellSend());
    send_.signal_clicked().connect([this] { sendPrompt(); });
    promptRow_.pack_start(send_, false, false);
    pack_start(promptRow_, false, false);
    // The hint is a separate label over the field. This also runs when code sets the text, so the
    // hint returns after a prompt has been sent.
    prompt_.get_buffer()->signal_changed().connect(
        [this] { promptHint_.set_visible(prompt_.get_buffer()->size() == 0); });

    // show_all makes every child visible, so whatever depends on state must be hidden after this
    // call, not before.
    show_all();
    dictationAvailable_ = options_.dictation && options_.dictation->available();
    mic_.set_visible(dictationAvailable_);
    promptHint_.set_text(texts_.structuredPromptHint());
    rebuildSnippets();
    // Goes through the setter so that the first conversation gets its listener, rows and status
    // the same way as a later one.
    setConversation(options_.conversation);
}

StructuredView::~StructuredView() {
    *alive_ = false;
    // The conversation is shared and may outlive the view, so its listener, which captures this,
    // has to go.
    if (options_.conversation) options_.conversation->removeListener(listener_);
}

// Switches to another conversation, or to none when null, which leaves no rows and a hidden status
// line. The old listener is removed before the pointer is replaced, since afterwards the old
// conversation might no longer be reachable. A listener_ of 0 means none is registered.
void StructuredView::setConversation(std::shared_ptr<StructuredConversation> conversation) {
    if (options_.conversation && listener_ != 0) options_.conversation->removeListener(listener_);
    options_.conversation = std::move(conversation);
    listener_ = 0;
    shown_ = 0;
    // Keys of opened rows belong to the old conversation, where the same ids meant other items.
    expanded_.clear();
    if (options_.conversation)
        listener_ = options_.conversation->addListener([this] { onConversationChanged(); });
    // Items already present were announced before this listener existed, so the whole count is
    // handed to the list at once.
    shown_ = options_.conversation ? options_.conversation->size() : 0;
    list_.setItemCount(shown_);
    refreshStatus();
    refreshItems();
    if (shown_ > 0) scrollToEndSoon();
}

// Only the stop button depends on this at once; sending and answering read the flag when the user
// acts.
void StructuredView::setTypist(bool typist) {
    if (options_.isTypist == typist) return;
    options_.isTypist = typist;
    refreshStatus();
}

void StructuredView::setSnippets(std::vector<Snippet> snippets) {
    options_.snippets = std::move(snippets);
    rebuildSnippets();
}

void StructuredView::rebuildSnippets() {
    // The chips are made with plain new and are not managed, so removing them doesn't free them.
    for (Gtk::Widget* child : snippetsSlot_.get_children()) {
        snippetsSlot_.remove(*child);
        delete child;
    }
    // With an edit callback the row is built even without snippets, so that the user can still get
    // to the editor and add the first one.
    if (options_.snippets.empty() && !options_.onEditSnippets) return;
    // A chip sends through sendText, so it gets the same typist check as the prompt but leaves the
    // prompt's text alone.
    auto* chips = new SnippetChips(
        options_.snippets, [this](const Snippet& s) { sendText(s.text); }, options_.onEditSnippets,
        texts_);
    chips->set_margin_start(12);
    chips->set_margin_end(12);
    snippetsSlot_.pack_start(*chips, false, false);
    chips->show_all();
}

// Runs once for each applied event. With five rows shown, a new message makes the size 6 and one
// row is appended; a longer version of an old message leaves the size at 5 and refreshes just that
// row. The conversation is not null here, because the listener exists only while one is set.
void StructuredView::onConversationChanged() {
    const auto& conversation = *options_.conversation;
    if (conversation.size() > shown_) {
        list_.appendItems(conversation.size() - shown_);
        shown_ = conversation.size();
    }
    // An added item is already covered by appendItems. After a status event there is no changed
    // position, so no row is touched.
    if (auto changed = conversation.lastChanged(); changed && !conversation.lastAdded())
        list_.itemChanged(*changed);
    refreshStatus();
    refreshItems();
    scrollToEndSoon();
}

// Many events can arrive before the main loop is idle; the flag turns them into one scroll. Low
// priority lets GTK lay out the new rows first, so that the end is where it should be.
void StructuredView::scrollToEndSoon() {
    if (scrollQueued_) return;
    scrollQueued_ = true;
    Glib::signal_idle().connect_once(
        [this, alive = alive_] {
            if (!*alive) return;
            scrollQueued_ = false;
            // Uses the count of this moment, not of the request: more rows may have come, or a
            // switch may have left none.
            if (shown_ > 0) list_.scrollToItem(shown_ - 1, 1.0);
        },
        Glib::PRIORITY_LOW);
}

// There is no state before the first status event, and hiding the row then hides the stop button
// with it.
void StructuredView::refreshStatus() {
    const auto state = options_.conversation ? options_.conversation->state() : std::nullopt;
    statusRow_.set_visible(state.has_value());
    if (!state) return;
    status_.set_text(stateWord(*state, texts_));
    if (*state == StructuredState::waitingForInput ||
        *state == StructuredState::waitingForApproval) {
        addClass(status_, "vm-attention");
    } else {
        status_.get_style_context()->remove_class("vm-attention");
    }
    // Depends on the state and on who types, so setTypist has to call this method as well.
    cancel_.set_visible(*state == StructuredState::working && options_.isTypist);
}

// Exactly one of the two is visible, since both are packed to fill the same space.
void StructuredView::refreshItems() {
    const bool none = shown_ == 0;
    empty_.set_visible(none);
    list_.set_visible(!none);
}

// Walks up the widget tree at each call, so the result follows the view if it is moved; null when
// no ancestor is a ViewHost.
ui::ViewHost* StructuredView::host() {
    for (Gtk::Widget* w = get_parent(); w != nullptr; w = w->get_parent())
        if (auto* h = dynamic_cast<ui::ViewHost*>(w)) return h;
    return nullptr;
}

// Offers to take over the input and does not send what was refused. The prompt keeps its text, so
// the user can send it again afterwards.
void StructuredView::offerTakeInput() {
    ui::ViewHost* h = host();
    if (h == nullptr) return;
    ui::SnackBarSpec spec;
    spec.text = texts_.structuredNotTypist();
    spec.actionLabel = texts_.structuredTakeInput();
    spec.name = "structured-not-typist";
    spec.duration = std::chrono::hours(24 * 365);  // until dismissed
    auto closed = h->showSnackBar(spec);
    // The future is captured to read its value inside. Only a press on the action takes the input;
    // a dismissed or failed snack bar does nothing.
    closed.onComplete([closed, alive = alive_, this] {
        if (!*alive || !closed.hasValue()) return;
        if (*closed.peek() == ui::SnackBarClosedReason::action && options_.takeInput)
            options_.takeInput();
    });
}

// Returns true only when send accepted the body. Trimming serves the blank test alone: " ls" goes
// out with its space. Blank text is turned away first, so it never brings up the offer to take the
// input.
bool StructuredView::sendText(const std::string& text) {
    if (trim(text).empty()) return false;
    if (!options_.isTypist) {
        offerTakeInput();
        return false;
    }
    return options_.send && options_.send(structuredPrompt(text));
}

void StructuredView::sendPrompt() {
    async::DrainOnExit drain;
    // The field is cleared only after a successful send, so a refused prompt isn't lost.
    if (sendText(prompt_.get_buffer()->get_text())) prompt_.get_buffer()->set_text("");
}

// The card doesn't change here. Its buttons stay until an approval_resolved event closes the item.
void StructuredView::answer(const std::string& id, const std::string& option) {
    async::DrainOnExit drain;
    if (!options_.isTypist) {
        offerTakeInput();
        return;
    }
    if (options_.send) options_.send(structuredApprovalAnswer(id, option));
}

// Starts dictation, or stops it when it is already listening. Starting takes two waits, first for
// the permission and then for the text, and the view may be gone after either one.
void StructuredView::pressMic() {
    async::DrainOnExit drain;
    if (!options_.dictation) return;
    // Only asks for the stop; the callback given to listen resets the button when the listening
    // really ends.
    if (listening_) {
        async::detach(options_.dictation->stop(), "dictation stop");
        return;
    }
    auto dictation = options_.dictation;
    auto asking = dictation->permission();
    asking.onComplete([this, alive = alive_, asking, dictation] {
        if (!*alive) return;
        // A failed request and a plain no are treated alike: a notice if a host is found, and no
        // listening.
        if (!asking.hasValue() || !*asking.peek()) {
            if (ui::ViewHost* h = host()) {
                ui::SnackBarSpec spec;
                spec.text = texts_.structuredMicPermission();
                spec.name = "structured-mic-permission";
                h->showSnackBar(spec);
            }
            return;
        }
        // Set before listen is called. If its future completed at once, marking the state
        // afterwards would undo the reset made in the callback.
        listening_ = true;
        mic_.set_tooltip_text(texts_.structuredListening());
        addClass(mic_, "vm-listening");
        promptHint_.set_text(texts_.structuredListening());
        auto heard = dictation->listen(options_.dictationLanguage);
        heard.onComplete([this, alive, heard] {
            if (!*alive) return;
            // The reset comes before the test of the result, so a failure or silence also brings
            // the button and hint back.
            listening_ = false;
            mic_.set_tooltip_text(texts_.structuredDictate());
            mic_.get_style_context()->remove_class("vm-listening");
            promptHint_.set_text(texts_.structuredPromptHint());
            // Three ways to have no text: the future failed, it holds no string, or the string is
            // empty.
            if (!heard.hasValue() || !*heard.peek() || (*heard.peek())->empty()) return;
            auto buffer = prompt_.get_buffer();
            std::string text = buffer->get_text();
            // Speech is added to what is already typed: "run" and "tests" become "run tests",
            // while an empty field gets no leading space.
            text += (text.empty() ? "" : " ") + **heard.peek();
            buffer->set_text(text);
            // The text is left for the user to check and send; the cursor goes to the end so that
            // typing can continue.
            buffer->place_cursor(buffer->end());
        });
    });
}

// The caller owns the row. An index past the end gives an empty box instead of the exception that
// at would throw.
std::unique_ptr<Gtk::Widget> StructuredView::buildRow(std::size_t index) {
    auto row = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    if (!options_.conversation || index >= options_.conversation->size()) return row;
    row->pack_start(*itemView(*options_.conversation->at(index), index), false, false);
    row->show_all();
    return row;
}

// Rows can be built again at any time, so the open or closed state lives in expanded_ and not in
// the widget. The key needs a family prefix, otherwise a thought and a tool call with id 3 would
// open together. Capturing the index is sound because items keep their positions.
Gtk::Widget* StructuredView::expandable(const std::string& key, std::size_t index,
                                        Gtk::Widget* header, Gtk::Widget* body) {
    auto* expander = Gtk::make_managed<Gtk::Expander>();
    expander->set_label_widget(*header);
    expander->set_label_fill(true);
    header->set_hexpand(true);
    // Set before the handler is connected, so that building an open row doesn't count as a user's
    // click and ask for another refresh.
    expander->set_expanded(expanded_.count(key) != 0);
    expander->add(*body);
    expander->property_expanded().signal_changed().connect([this, expander, key, index] {
        if (expander->get_expanded()) {
            expanded_.insert(key);
        } else {
            expanded_.erase(key);
        }
        // The row's height changed: measure it again.
        Glib::signal_idle().connect_once([this, alive = alive_, index] {
            // Runs after the expander has finished its signal, since the refresh may replace the
            // row that holds it.
            if (*alive) list_.itemChanged(index);
        });
    });
    return expander;
}

// Tries the item types one after another and builds the matching widget. A new item type needs its
// own branch before the end, where whatever is left is taken for an error.
Gtk::Widget* StructuredView::itemView(const StructuredItem& item, std::size_t index) {
    if (const auto* m = dynamic_cast<const MessageItem*>(&item)) {
        auto* bubble = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
        bubble->set_name("structured-message-" + m->id);
        addClass(*bubble, m->fromUser ? "vm-bubble-out" : "vm-bubble-in");
        addClass(*bubble, "vm-structured-bubble");
        bubble->pack_start(*selectable(m->text, ui::TextStyle::body), false, false);
        bubble->set_halign(m->fromUser ? Gtk::ALIGN_END : Gtk::ALIGN_START);
        const int width = std::max(list_.get_allocated_width(), 1);
        // Leaves 15 percent of the list's width free on the side away from the sender: at 400
        // pixels that is 60 + 12 = 72. Before the list has a size, width is at least 1 and the
        // margin is 12.
        const int room = static_cast<int>(width * 0.15) + 12;
        bubble->set_margin_start(m->fromUser ? room : 12);
        bubble->set_margin_end(m->fromUser ? 12 : room);
        bubble->set_margin_top(4);
        bubble->set_margin_bottom(4);
        return bubble;
    }
    if (const auto* t = dynamic_cast<const ThoughtItem*>(&item)) {
        auto* header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
        header->pack_start(*icon("dialog-information-symbolic"), false, false);
        header->pack_start(*ui::makeLabel(texts_.structuredThinking(), ui::TextStyle::label), false,
                           false);
        // The thought's text starts folded away unless its key is in expanded_.
        Gtk::Widget* view =
            expandable("r:" + t->id, index, header, selectable(t->text, ui::TextStyle::caption));
        view->set_name("structured-thought-" + t->id);
        view->set_margin_start(12);
        view->set_margin_end(12);
        return view;
    }
    if (const auto* c = dynamic_cast<const ToolCallItem*>(&item)) {
        Gtk::Box* box = card("structured-tool-" + c->id);
        auto* header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
        Gtk::Image* kind = icon(kindIcon(c->kind));
        kind->set_name("structured-tool-" + c->id + "-kind");
        header->pack_start(*kind, false, false);
        Gtk::Label* title = ui::makeLabel(c->title, ui::TextStyle::body);
        title->set_lines(2);
        title->set_ellipsize(Pango::ELLIPSIZE_END);
        title->set_xalign(0);
        header->pack_start(*title, true, true);
        Gtk::Widget* mark = nullptr;
        // Validation allows four statuses, so the last icon below stands for "failed".
        if (c->status == "running") {
            auto* spinner = Gtk::make_managed<Gtk::Spinner>();
            spinner->start();
            mark = spinner;
        } else {
            mark = icon(c->status == "pending" ? "alarm-symbolic"
                        : c->status == "done"  ? "emblem-ok-symbolic"
                                               : "dialog-error-symbolic");
        }
        mark->set_name("structured-tool-" + c->id + "-status");
        header->pack_end(*mark, false, false);
        auto* body = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
        if (!c->input.empty())
            body->pack_start(*selectable(c->input, ui::TextStyle::mono), false, false);
        // Tests whether a result has come, not whether it has text: an empty result still gets its
        // separator and label.
        if (c->result) {
            body->pack_start(*Gtk::make_managed<Gtk::Separator>(), false, false);
            auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
            // Output keeps its own line breaks and scrolls sideways, while its full height is
            // shown.
            scroller->set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_NEVER);
            scroller->set_propagate_natural_height(true);
            Gtk::Label* result = ui::makeLabel(*c->result, ui::TextStyle::mono,
                                               "structured-tool-" + c->id + "-result");
            result->set_line_wrap(false);
            result->set_selectable(true);
            result->set_xalign(0);
            scroller->add(*result);
            body->pack_start(*scroller, false, false);
        }
        // The optional is tested, not the number, so exit code 0 is shown as well.
        if (c->exitCode)
            body->pack_start(
                *ui::makeLabel(texts_.structuredExitCode() + std::to_string(*c->exitCode),
                               ui::TextStyle::caption, "structured-tool-" + c->id + "-exit"),
                false, false);
        if (c->resultTruncated)
            body->pack_start(*ui::makeLabel(texts_.structuredShortened(), ui::TextStyle::caption),
                             false, false);
        box->pack_start(*expandable("t:" + c->id, index, header, body), false, false);
        return box;
    }
    if (const auto* d = dynamic_cast<const DiffItem*>(&item)) {
        Gtk::Box* box = card("structured-diff-" + d->path);
        box->pack_start(*ui::makeLabel(d->path, ui::TextStyle::label), false, false);
        auto* lines = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
        std::size_t start = 0;
        int n = 0;
        // One label for each line, so that each can have its own colour. For "a\nb", size 3, start
        // goes 0, 2, 4 and yields two lines. Using <= means a trailing newline gives a last empty
        // line, and an empty diff gives one empty label.
        while (start <= d->unified.size()) {
            std::size_t end = d->unified.find('\n', start);
            if (end == std::string::npos) end = d->unified.size();
            const std::string line = d->unified.substr(start, end - start);
            auto* label = Gtk::make_managed<Gtk::Label>(line);
            label->set_name("structured-diff-line-" + std::to_string(n++));
            label->set_xalign(0);
            label->set_selectable(true);
            ui::applyTextStyle(*label, ui::TextStyle::mono);
            // Lines starting with "+++" or "---" are the file headers of a unified diff and stay
            // uncoloured.
            if (line.rfind("+", 0) == 0 && line.rfind("+++", 0) != 0)
                addClass(*label, "vm-diff-add");
            if (line.rfind("-", 0) == 0 && line.rfind("---", 0) != 0)
                addClass(*label, "vm-diff-remove");
            lines->pack_start(*label, false, false);
            start = end + 1;
        }
        auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
        scroller->set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
        scroller->set_propagate_natural_height(true);
        // A short diff takes just the height it needs; beyond 320 pixels it scrolls inside the
        // card.
        scroller->set_max_content_height(320);
        scroller->add(*lines);
        box->pack_start(*scroller, false, false);
        if (d->truncated)
            box->pack_start(*ui::makeLabel(texts_.structuredShortened(), ui::TextStyle::caption),
                            false, false);
        return box;
    }
    if (const auto* p = dynamic_cast<const PlanItem*>(&item)) {
        Gtk::Box* box = card("structured-plan");
        box->pack_start(*ui::makeLabel(texts_.structuredPlan(), ui::TextStyle::label), false,
                        false);
        // Entries have no id, so their position names the mark. "pending" gets the empty box.
        for (std::size_t i = 0; i < p->entries.size(); ++i) {
            const PlanEntry& e = p->entries[i];
            auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
            Gtk::Image* mark = icon(e.status == "completed"     ? "checkbox-checked-symbolic"
                                    : e.status == "in_progress" ? "checkbox-mixed-symbolic"
                                                                : "checkbox-symbolic");
            mark->set_name("structured-plan-" + std::to_string(i) + "-mark");
            row->pack_start(*mark, false, false);
            row->pack_start(*selectable(e.text, ui::TextStyle::body), true, true);
            box->pack_start(*row, false, false);
        }
        return box;
    }
    if (const auto* a = dynamic_cast<const ApprovalItem*>(&item)) {
        const std::string name = "structured-approval-" + a->id;
        // The attention look goes away when the resolved item replaces this one.
        Gtk::Box* box = card(name, a->open ? "vm-attention" : nullptr);
        box->pack_start(*ui::makeLabel(a->title, ui::TextStyle::headline), false, false);
        if (!a->detail.empty())
            box->pack_start(*selectable(a->detail, ui::TextStyle::mono), false, false);
        if (a->open) {
            auto* flow = Gtk::make_managed<Gtk::FlowBox>();
            flow->set_selection_mode(Gtk::SELECTION_NONE);
            flow->set_column_spacing(8);
            flow->set_row_spacing(4);
            for (const ApprovalOption& o : a->options) {
                // Both allowing kinds are filled and only "deny" is outlined, so the refusal
                // stands apart.
                Gtk::Button* b = ui::makeButton(
                    o.label, o.kind == "deny" ? ui::ButtonStyle::outlined : ui::ButtonStyle::filled,
                    name + "-" + o.id);
                // The ids are copied into the handler, because a and o point into an item that a
                // later event may replace.
                b->signal_clicked().connect(
                    [this, id = a->id, option = o.id] { answer(id, option); });
                flow->add(*b);
            }
            box->pack_start(*flow, false, false);
        } else {
            // The other valid outcome is "withdrawn", meaning that the request ended without an
            // answer.
            box->pack_start(
                *ui::makeLabel(a->outcome == "answered" ? texts_.structuredAnswered()
                                                        : texts_.structuredNoLongerAsked(),
                               ui::TextStyle::caption, name + "-outcome"),
                false, false);
        }
        return box;
    }
    // The cast is to a reference, so an item type without a branch above throws std::bad_cast here
    // instead of giving an empty row.
    const auto& e = dynamic_cast<const ErrorItem&>(item);
    Gtk::Box* box = card("structured-error-" + e.id, "vm-error-card");
    box->pack_start(*selectable(e.text, ui::TextStyle::body), false, false);
    return box;
}

namespace {

// What the handlers of the snippet sheet share: a working copy of the list and plain pointers to
// widgets that belong to the sheet. It must be held by a shared_ptr, or weak_from_this gives an
// empty pointer and the delete buttons do nothing.
struct EditorState : std::enable_shared_from_this<EditorState> {
    std::vector<Snippet> list;
    // Position of the snippet loaded into the fields; while it is empty, saving adds a new one.
    std::optional<std::size_t> editing;
    Gtk::ListBox* rows = nullptr;
    Gtk::Entry* name = nullptr;
    Gtk::Entry* text = nullptr;
    Gtk::Label* counter = nullptr;
    l10n::AppLocalizations texts{l10n::Language::en};
    void rebuild();
};

// Makes all rows anew from the list, because names and delete handlers carry positions that shift
// when a snippet is removed. rows must have been set before.
void EditorState::rebuild() {
    // Rows come from plain new, so the list box doesn't free them; their managed children go with
    // them.
    for (Gtk::Widget* child : rows->get_children()) {
        rows->remove(*child);
        delete child;
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        auto* row = new Gtk::ListBoxRow();
        row->set_name("shell-snippet-row-" + std::to_string(i));
        auto* line = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
        auto* labels = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
        Gtk::Label* title = ui::makeLabel(list[i].label, ui::TextStyle::body);
        title->set_xalign(0);
        title->set_line_wrap(false);
        title->set_ellipsize(Pango::ELLIPSIZE_END);
        Gtk::Label* subtitle = ui::makeLabel(list[i].text, ui::TextStyle::caption);
        subtitle->set_xalign(0);
        subtitle->set_line_wrap(false);
        subtitle->set_single_line_mode(true);
        subtitle->set_ellipsize(Pango::ELLIPSIZE_END);
        labels->pack_start(*title, false, false);
        labels->pack_start(*subtitle, false, false);
        line->pack_start(*labels, true, true);
        auto* del = Gtk::make_managed<Gtk::Button>();
        del->set_name("shell-snippet-delete-" + std::to_string(i));
        del->set_image_from_icon_name("user-trash-symbolic", Gtk::ICON_SIZE_BUTTON);
        del->set_tooltip_text(texts.snippetDelete());
        del->signal_clicked().connect([weak = weak_from_this(), i] {
            auto self = weak.lock();
            if (!self) return;
            if (i < self->list.size())
                self->list.erase(self->list.begin() + static_cast<std::ptrdiff_t>(i));
            // Erasing shifts the later snippets: with three in the list and number 2 being edited,
            // deleting number 0 moves the edited one to 1. Ending the edit keeps a save from
            // hitting the wrong place.
            self->editing.reset();
            // This button goes with the rows: rebuild once its handler is done.
            Glib::signal_idle().connect_once([weak] {
                if (auto s = weak.lock()) s->rebuild();
            });
        });
        line->pack_end(*del, false, false);
        row->add(*line);
        rows->append(*row);
    }
    rows->show_all();
}

}  // namespace

// Runs as a coroutine for as long as the sheet is open. The snippets and texts are taken by value
// and so live in its frame, but host is a reference and must outlast the sheet. Edits touch only
// the copy, which reaches the caller when the sheet closes through the back button.
async::Future<std::optional<std::vector<Snippet>>> editSnippets(ui::ViewHost& host,
                                                                std::vector<Snippet> snippets,
                                                                l10n::AppLocalizations texts) {
    auto state = std::make_shared<EditorState>();
    state->list = std::move(snippets);
    state->texts = texts;
    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
    content->set_margin_start(16);
    content->set_margin_end(16);
    content->set_margin_top(16);
    content->set_margin_bottom(16);  // no on-screen keyboard on the desktop
    content->pack_start(*ui::makeLabel(texts.snippetEditorTitle(), ui::TextStyle::title), false,
                        false);
    content->pack_start(*ui::makeLabel(texts.snippetEditorNote(), ui::TextStyle::bodyMuted), false,
                        false);
    state->rows = Gtk::make_managed<Gtk::ListBox>();
    state->rows->set_name("shell-snippet-list");
    // A strong reference is fine here: the state holds the widgets by plain pointers, so no
    // ownership loop arises.
    state->rows->signal_row_activated().connect([state](Gtk::ListBoxRow* row) {
        // GTK gives -1 for a row outside a list box; as size_t that is huge, and the next test
        // turns it away.
        const auto i = static_cast<std::size_t>(row->get_index());
        if (i >= state->list.size()) return;
        state->editing = i;
        state->name->set_text(state->list[i].label);
        state->text->set_text(state->list[i].text);
    });
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller->set_propagate_natural_height(true);
    scroller->set_max_content_height(320);
    scroller->add(*state->rows);
    content->pack_start(*scroller, true, true);
    state->name = Gtk::make_managed<Gtk::Entry>();
    state->name->set_name("shell-snippet-label");
    state->name->set_placeholder_text(texts.snippetName());
    content->pack_start(*state->name, false, false);
    state->text = Gtk::make_managed<Gtk::Entry>();
    state->text->set_name("shell-snippet-text");
    state->text->set_placeholder_text(texts.snippetText());
    // The limit is enforced while typing, so the save handler needs no length check.
    state->text->set_max_length(static_cast<int>(kMaxSnippetUnits));
    content->pack_start(*state->text, false, false);
    state->counter = ui::makeLabel("0/4096", ui::TextStyle::caption, "shell-snippet-counter");
    state->counter->set_halign(Gtk::ALIGN_END);
    content->pack_start(*state->counter, false, false);
    // Also fires when the field is loaded or cleared by code, which keeps the counter right after
    // a save.
    state->text->signal_changed().connect([state] {
        state->counter->set_text(std::to_string(state->text->get_text_length()) + "/" +
                                 std::to_string(kMaxSnippetUnits));
    });
    auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    buttons->set_halign(Gtk::ALIGN_END);
    Gtk::Button* save =
        ui::makeButton(texts.snippetSave(), ui::ButtonStyle::text, "shell-snippet-save");
    save->signal_clicked().connect([state] {
        const std::string text = state->text->get_text();
        // A snippet needs text; an empty one is ignored and the fields stay as they are.
        if (text.empty()) return;
        const std::string name = state->name->get_text();
        // Without a name the text serves as the label, so no row or chip is blank.
        Snippet snippet{name.empty() ? text : name, text};
        // Replacing doesn't make the list longer, so only adding is held to kMaxSnippets.
        if (state->editing && *state->editing < state->list.size()) {
            state->list[*state->editing] = snippet;
        } else if (state->list.size() < kMaxSnippets) {
            state->list.push_back(snippet);
        }
        // Ends the edit, so the next save adds a snippet instead of overwriting this one.
        state->editing.reset();
        state->name->set_text("");
        state->text->set_text("");
        // Can rebuild at once, unlike the delete handler, because this button is not inside a row.
        state->rebuild();
    });
    buttons->pack_start(*save, false, false);
    Gtk::Button* back =
        ui::makeButton(texts.snippetBack(), ui::ButtonStyle::filled, "shell-snippets-done");
    back->signal_clicked().connect([&host] {
        async::DrainOnExit drain;
        // The word is the sheet's result and must match the comparison after the await.
        host.closeSheet(std::string("back"));
    });
    buttons->pack_start(*back, false, false);
    content->pack_start(*buttons, false, false);
    // Shows the initial snippets; possible only now that rows has been set.
    state->rebuild();
    auto result = co_await host.showBottomSheet(*content, "shell-snippet-editor");
    // Closing in another way gives nullopt, which lets the caller tell "no change" from a list the
    // user has emptied.
    if (result == std::optional<std::string>("back")) co_return state->list;
    co_return std::nullopt;
}

}  // namespace velmarin::shells
