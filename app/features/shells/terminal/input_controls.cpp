/*
 * Turns button clicks, key presses, input method commits, composed lines and clipboard text into
 * terminal bytes and passes them to the sink's callbacks. Hardware keys reach
 * DirectKeysField::onKey first; what it leaves alone goes into the entry, where onChanged compares
 * the text with its resting content to work out what was typed or deleted. The extras row and the
 * direct keys work on a StickyMods held by shared pointer: the Ctrl and Alt buttons set its flags
 * and the next key uses them up. Code that sends runs inside guardInput, which keeps a
 * std::exception from reaching GTK's signal emission.
 */
#include "app/features/shells/terminal/input_controls.h"

#include <gdk/gdkkeysyms.h>

#include <optional>

#include "app/services/app_clipboard.h"
#include "toolkit/async/microtask.h"
#include "toolkit/log/logger.h"
#include "toolkit/ui/style.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::shells {

namespace {

const log::Logger kLog("velmarin.shells.input");

const std::string kZwsp = "\u200B";

// Keypad variants map to the same TermKey as the main keys. Shift+Tab usually arrives as
// ISO_Left_Tab, so it has to be listed here; the shift itself is read from the event state in
// onKey. Keys that type a character give nullopt.
std::optional<TermKey> specialKey(guint keyval) {
    switch (keyval) {
        case GDK_KEY_Return:
        case GDK_KEY_KP_Enter:
            return TermKey::enter;
        case GDK_KEY_BackSpace:
            return TermKey::backspace;
        case GDK_KEY_Escape:
            return TermKey::escape;
        case GDK_KEY_Tab:
        case GDK_KEY_ISO_Left_Tab:
        case GDK_KEY_KP_Tab:
            return TermKey::tab;
        case GDK_KEY_Home:
        case GDK_KEY_KP_Home:
            return TermKey::home;
        case GDK_KEY_End:
        case GDK_KEY_KP_End:
            return TermKey::end;
        case GDK_KEY_Page_Up:
        case GDK_KEY_KP_Page_Up:
            return TermKey::pageUp;
        case GDK_KEY_Page_Down:
        case GDK_KEY_KP_Page_Down:
            return TermKey::pageDown;
        case GDK_KEY_Insert:
        case GDK_KEY_KP_Insert:
            return TermKey::insert;
        case GDK_KEY_Delete:
        case GDK_KEY_KP_Delete:
            return TermKey::del;
        case GDK_KEY_Up:
        case GDK_KEY_KP_Up:
            return TermKey::up;
        case GDK_KEY_Down:
        case GDK_KEY_KP_Down:
            return TermKey::down;
        case GDK_KEY_Left:
        case GDK_KEY_KP_Left:
            return TermKey::left;
        case GDK_KEY_Right:
        case GDK_KEY_KP_Right:
            return TermKey::right;
        default:
            break;
    }
    // Relies on TermKey listing f1 to f12 one after another in order, as GDK does: F5 is F1 + 4
    // and becomes f1 + 4.
    if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F12)
        return static_cast<TermKey>(static_cast<int>(TermKey::f1) + (keyval - GDK_KEY_F1));
    return std::nullopt;
}

// Code points of UTF-8 text, each as its own UTF-8 string.
std::vector<std::string> characters(const std::string& text) {
    std::vector<std::string> out;
    const char* p = text.c_str();
    const char* end = p + text.size();
    while (p < end) {
        const char* next = g_utf8_find_next_char(p, end);
        // GLib returns null when the next character would start at `end`, which is the case for
        // the last one; without this the loop would lose it.
        if (next == nullptr) next = end;
        out.emplace_back(p, next);
        p = next;
    }
    return out;
}

// The button is managed, so the container it is packed into owns it. It refuses focus so that a
// click leaves the keyboard with the widget that had it, and typing can go on after an extra key.
Gtk::Button* keyButton(const std::string& label, const std::string& name) {
    auto* button = Gtk::make_managed<Gtk::Button>(label);
    button->set_name(name);
    button->set_can_focus(false);
    button->get_style_context()->add_class("vm-shell-key");
    if (auto* child = dynamic_cast<Gtk::Label*>(button->get_child()))
        ui::applyTextStyle(*child, ui::TextStyle::mono);
    return button;
}

}  // namespace

// Sizes are measured from the view's font at the time of the call, so apply a text style to the
// view first. The widgets are held by reference in the buffer's handler and must live as long as
// the buffer can emit.
void buildTextField(Gtk::Overlay& overlay, Gtk::ScrolledWindow& scroller, Gtk::TextView& view,
                    Gtk::Label& hint, int minLines, int maxLines) {
    view.set_wrap_mode(Gtk::WRAP_WORD_CHAR);
    view.set_left_margin(6);
    view.set_top_margin(4);
    view.set_bottom_margin(4);
    Glib::RefPtr<Pango::Layout> probe = view.create_pango_layout("M");
    int w = 0, h = 0;
    probe->get_pixel_size(w, h);
    scroller.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller.set_propagate_natural_height(true);
    scroller.set_min_content_height(h * minLines + 8);
    scroller.set_max_content_height(h * maxLines + 8);
    scroller.add(view);
    ui::applyTextStyle(hint, ui::TextStyle::bodyMuted);
    hint.set_halign(Gtk::ALIGN_START);
    hint.set_valign(Gtk::ALIGN_START);
    hint.set_margin_start(8);
    hint.set_margin_top(4);
    overlay.add(scroller);
    overlay.add_overlay(hint);
    // Lets clicks on the hint through to the text view beneath, which otherwise could not be
    // focused by clicking on its hint.
    overlay.set_overlay_pass_through(hint, true);
    // Bound to the buffer the view has now; giving the view another buffer later would leave the
    // hint unchanged by edits.
    view.get_buffer()->signal_changed().connect(
        [&hint, &view] { hint.set_visible(view.get_buffer()->size() == 0); });
}

void buildSendButton(Gtk::Button& button, const std::string& name, const std::string& tooltip) {
    button.set_name(name);
    button.set_image_from_icon_name("mail-send-symbolic", Gtk::ICON_SIZE_BUTTON);
    button.set_tooltip_text(tooltip);
    button.get_accessible()->set_name(tooltip);
    button.set_valign(Gtk::ALIGN_END);
}

// `warned` belongs to the caller and is never cleared here, so it decides how far one log line
// reaches. A static in a handler covers every button made by that code, a member covers one
// widget.
void guardInput(bool& warned, const std::function<void()>& fn) {
    try {
        fn();
    } catch (const std::exception& e) {
        if (!warned) {
            warned = true;
            kLog.warning(std::string("terminal input failed: ") + e.what());
        }
    }
}

void StickyMods::toggleCtrl() {
    ctrl_ = !ctrl_;
    notifyListeners();
}

void StickyMods::toggleAlt() {
    alt_ = !alt_;
    notifyListeners();
}

// Sticky flags are merged with the modifiers really held down, then both are cleared together:
// with sticky Ctrl set, take(false, true, false) returns Ctrl and Alt and leaves neither flag on.
// Shift has no sticky form. Listeners hear of it only if a flag was set, so ordinary typing does
// not restyle the buttons.
KeyMods StickyMods::take(bool ctrl, bool alt, bool shift) {
    KeyMods mods{ctrl || ctrl_, alt || alt_, shift};
    if (ctrl_ || alt_) {
        ctrl_ = false;
        alt_ = false;
        notifyListeners();
    }
    return mods;
}

ExtrasRow::ExtrasRow(TerminalInputSink sink, std::shared_ptr<StickyMods> mods,
                     l10n::AppLocalizations texts, std::function<void()> onModifier)
    : sink_(std::move(sink)), mods_(std::move(mods)), onModifier_(std::move(onModifier)) {
    set_name("shell-extras");
    set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_NEVER);
    add(row_);
    // Builds a button for a key without text. The cursor mode is asked for at click time, since
    // the remote program can switch it while the row is showing.
    auto key = [this](const std::string& label, TermKey k) {
        Gtk::Button* b = keyButton(label, "shell-extra-" + label);
        b->signal_clicked().connect([this, k] {
            // Declared first, so its destructor runs last, after the bytes have been handed over.
            async::DrainOnExit drain;
            static bool warned = false;
            guardInput(warned,
                       [&] { sink_.send(encodeKey(k, mods_->take(), sink_.applicationCursor())); });
        });
        row_.pack_start(*b, false, false);
        return b;
    };
    // Labels of these buttons are also the text they send, with the sticky modifiers applied: Ctrl
    // and then "/" sends the single byte 0x1F.
    auto text = [this](const std::string& label) {
        Gtk::Button* b = keyButton(label, "shell-extra-" + label);
        b->signal_clicked().connect([this, label] {
            async::DrainOnExit drain;
            static bool warned = false;
            guardInput(warned, [&] { sink_.send(encodeText(label, mods_->take())); });
        });
        row_.pack_start(*b, false, false);
    };
    key(texts.shellExtraEsc(), TermKey::escape);
    key(texts.shellExtraTab(), TermKey::tab);
    // Made outside `key` because a click sends nothing, and because refresh() needs the pointer to
    // show the state. `onModifier_` runs after the toggle, when the listeners have already been
    // told.
    ctrl_ = keyButton(texts.shellExtraCtrl(), "shell-extra-" + texts.shellExtraCtrl());
    ctrl_->signal_clicked().connect([this] {
        async::DrainOnExit drain;
        mods_->toggleCtrl();
        if (onModifier_) onModifier_();
    });
    row_.pack_start(*ctrl_, false, false);
    alt_ = keyButton(texts.shellExtraAlt(), "shell-extra-" + texts.shellExtraAlt());
    alt_->signal_clicked().connect([this] {
        async::DrainOnExit drain;
        mods_->toggleAlt();
        if (onModifier_) onModifier_();
    });
    row_.pack_start(*alt_, false, false);
    key("←", TermKey::left);
    key("↑", TermKey::up);
    key("↓", TermKey::down);
    key("→", TermKey::right);
    // Goes through the sink's interrupt callback instead of encoding a byte, and takes no
    // modifiers, so a sticky Ctrl or Alt stays on for the next key.
    Gtk::Button* interrupt = keyButton("^C", "shell-extra-^C");
    interrupt->signal_clicked().connect([this] {
        async::DrainOnExit drain;
        static bool warned = false;
        guardInput(warned, [&] { sink_.interrupt(); });
    });
    row_.pack_start(*interrupt, false, false);
    text("|");
    text("~");
    text("/");
    text("-");
    key(texts.shellExtraPageUp(), TermKey::pageUp);
    key(texts.shellExtraPageDown(), TermKey::pageDown);
    key(texts.shellExtraHome(), TermKey::home);
    key(texts.shellExtraEnd(), TermKey::end);
    auto* paste = Gtk::make_managed<Gtk::Button>();
    paste->set_name("shell-extra-" + texts.shellExtraPaste());
    paste->set_can_focus(false);
    paste->set_image_from_icon_name("edit-paste-symbolic", Gtk::ICON_SIZE_BUTTON);
    paste->set_tooltip_text(texts.shellExtraPaste());
    paste->get_accessible()->set_name(texts.shellExtraPaste());
    paste->signal_clicked().connect([this] { this->paste(); });
    row_.pack_start(*paste, false, false);
    listener_ = mods_->addListener([this] { refresh(); });
    // The shared modifiers may already be on when the row is built, and the listener reports only
    // later changes.
    refresh();
}

// The modifiers can outlive the row, so the listener, which captures `this`, has to be removed.
// Clearing the flag tells a clipboard read still under way that the row is gone.
ExtrasRow::~ExtrasRow() {
    *alive_ = false;
    mods_->removeListener(listener_);
}

// Brings both buttons in line with the flags from scratch, whichever of them changed; adding or
// removing a style class twice has no further effect.
void ExtrasRow::refresh() {
    for (auto [button, on] : {std::pair{ctrl_, mods_->ctrl()}, std::pair{alt_, mods_->alt()}}) {
        if (on) {
            button->get_style_context()->add_class("vm-key-on");
        } else {
            button->get_style_context()->remove_class("vm-key-on");
        }
    }
}

void ExtrasRow::paste() {
    auto reading = services::AppClipboard::instance().pasteText();
    // The read may finish after the row is destroyed, so the callback holds a share of the flag
    // and tests it before touching any member. A failed read, a clipboard without text and an
    // empty text all send nothing.
    reading.onComplete([this, alive = alive_, reading] {
        if (!*alive || !reading.hasValue()) return;
        const std::optional<std::string>& text = *reading.peek();
        if (!text || text->empty()) return;
        static bool warned = false;
        // The last argument adds no Enter after the pasted text.
        guardInput(warned,
                   [&] { sink_.send(encodeComposed(*text, sink_.bracketedPaste(), false)); });
    });
}

// Two marks, so that a deletion can be seen as missing text, and up to two deletions in one change
// can be counted. onChanged has the same 2 written into its comparisons; change them together.
const std::string DirectKeysField::kContent = "\u200B\u200B";

DirectKeysField::DirectKeysField(TerminalInputSink sink, std::shared_ptr<StickyMods> mods)
    : sink_(std::move(sink)), mods_(std::move(mods)) {
    set_name("shell-direct-keys");
    set_size_request(1, 1);
    set_width_chars(0);
    set_max_width_chars(0);
    // Transparent rather than hidden, because a hidden widget cannot hold the keyboard focus.
    set_opacity(0);
    set_has_frame(false);
    gtk_entry_set_input_purpose(gobj(), GTK_INPUT_PURPOSE_TERMINAL);
    set_input_hints(Gtk::INPUT_HINT_NO_SPELLCHECK | Gtk::INPUT_HINT_NO_EMOJI);
    get_style_context()->add_class("vm-direct-keys");
    resetContent();
    // Connected to run before the entry's own handler; otherwise the entry would use up keys such
    // as the arrows and Backspace itself.
    signal_key_press_event().connect(sigc::mem_fun(*this, &DirectKeysField::onKey), false);
    signal_changed().connect(sigc::mem_fun(*this, &DirectKeysField::onChanged));
}

DirectKeysField::~DirectKeysField() = default;

void DirectKeysField::resetContent() {
    // set_text emits `changed` before it returns, and the flag keeps onChanged from treating the
    // reset as input.
    resetting_ = true;
    set_text(kContent);
    // Puts the cursor behind both marks, so new text lands after them and a deletion backwards
    // finds one to remove.
    set_position(-1);
    resetting_ = false;
}

// Returning true stops the event here; false lets the entry and its input method have it, and the
// result then shows up in onChanged. `handled` is set only after a send has returned.
bool DirectKeysField::onKey(GdkEventKey* event) {
    async::DrainOnExit drain;
    bool handled = false;
    guardInput(warned_, [&] {
        const bool ctrl = (event->state & GDK_CONTROL_MASK) != 0;
        const bool alt = (event->state & GDK_MOD1_MASK) != 0;
        const bool shift = (event->state & GDK_SHIFT_MASK) != 0;
        KeyMods mods = mods_->take(ctrl, alt, shift);
        if (auto key = specialKey(event->keyval)) {
            sink_.send(encodeKey(*key, mods, sink_.applicationCursor()));
            handled = true;
            return;
        }
        const gunichar ch = gdk_keyval_to_unicode(event->keyval);
        // Plain characters are left to the entry so that dead keys and input methods can compose
        // them. With Ctrl or Alt, held or sticky, the entry would take the key as a shortcut or
        // lose the modifier, so it is encoded here.
        if ((!mods.ctrl && !mods.alt) || ch == 0) return;
        // g_unichar_to_utf8 writes up to 6 bytes and no terminator, hence the explicit length.
        char buf[8] = {};
        const int n = g_unichar_to_utf8(ch, buf);
        sink_.send(encodeText(std::string(buf, n), mods));
        handled = true;
    });
    return handled;
}

void DirectKeysField::onChanged() {
    if (resetting_) return;
    async::DrainOnExit drain;
    const std::string content = get_text();
    if (content == kContent) return;
    guardInput(warned_, [&] {
        const std::size_t length = g_utf8_strlen(content.c_str(), -1);
        // Less than two marks and nothing else means deletion: one mark left sends one backspace,
        // an empty field two. The `return` leaves only the lambda, so the content is still reset
        // below.
        if (length < 2 && kContent.compare(0, content.size(), content) == 0) {
            for (std::size_t i = length; i < 2; ++i)
                sink_.send(encodeKey(TermKey::backspace, mods_->take(), sink_.applicationCursor()));
            return;
        }
        std::string typed;
        // Usually the marks are intact and the input is what follows them. If the text went
        // between or replaced them, as in mark, "a", mark, every U+200B is dropped and "a"
        // remains.
        if (content.compare(0, kContent.size(), kContent) == 0) {
            typed = content.substr(kContent.size());
        } else {
            for (const std::string& c : characters(content))
                if (c != kZwsp) typed += c;
        }
        // Each character takes the modifiers anew, so a sticky one touches the first only: with
        // Ctrl on, a commit of "ab" sends 0x01 and then "b".
        for (const std::string& c : characters(typed)) {
            if (c == "\n") {
                sink_.send(encodeKey(TermKey::enter, mods_->take(), sink_.applicationCursor()));
            } else {
                sink_.send(encodeText(c, mods_->take()));
            }
        }
    });
    // Also reached after a caught error, so the next change is again measured against two marks.
    resetContent();
}

ComposeBar::ComposeBar(TerminalInputSink sink, l10n::AppLocalizations texts)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 6), sink_(std::move(sink)) {
    set_name("shell-compose-bar");
    view_.set_name("shell-compose");
    view_.set_wrap_mode(Gtk::WRAP_WORD_CHAR);
    view_.set_accepts_tab(false);
    view_.set_input_hints(Gtk::INPUT_HINT_NO_SPELLCHECK);
    ui::applyTextStyle(view_, ui::TextStyle::mono);
    hint_.set_text(texts.shellComposeHint());
    hint_.set_name("shell-compose-hint");
    // Comes after the mono style, since the line height is measured inside.
    buildTextField(overlay_, scroller_, view_, hint_, 1, 4);
    pack_start(overlay_, true, true);
    buildSendButton(sendButton_, "shell-compose-send", texts.shellSend());
    sendButton_.signal_clicked().connect([this] { send(); });
    pack_start(sendButton_, false, false);
    // Runs before the text view's own handler, so Enter sends without also inserting a line break.
    // Shift+Enter returns false and the view breaks the line as usual.
    view_.signal_key_press_event().connect(
        [this](GdkEventKey* event) {
            const bool enter = event->keyval == GDK_KEY_Return || event->keyval == GDK_KEY_KP_Enter;
            if (!enter || (event->state & GDK_SHIFT_MASK) != 0) return false;
            send();
            return true;
        },
        false);
}

// The text is copied out before the field is cleared. An empty field still sends a lone carriage
// return, so the button can serve as Enter. Focus goes back to the view because clicking the
// button may have taken it.
void ComposeBar::send() {
    async::DrainOnExit drain;
    const std::string text = view_.get_buffer()->get_text();
    view_.get_buffer()->set_text("");
    static bool warned = false;
    guardInput(warned, [&] { sink_.send(encodeComposed(text, sink_.bracketedPaste(), true)); });
    view_.grab_focus();
}

SnippetChips::SnippetChips(std::vector<Snippet> snippets,
                           std::function<void(const Snippet&)> onSend, std::function<void()> onEdit,
                           l10n::AppLocalizations texts) {
    set_name("shell-snippets");
    set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_NEVER);
    add(row_);
    for (std::size_t i = 0; i < snippets.size(); ++i) {
        auto* chip = Gtk::make_managed<Gtk::Button>();
        chip->set_name("shell-snippet-" + std::to_string(i));
        chip->get_style_context()->add_class("vm-chip");
        auto* label = Gtk::make_managed<Gtk::Label>(snippets[i].label);
        label->set_single_line_mode(true);
        label->set_ellipsize(Pango::ELLIPSIZE_END);
        label->set_max_width_chars(24);
        chip->add(*label);
        // Each chip keeps its own copy of the snippet and the callback, so neither the vector nor
        // this object is needed when it is clicked.
        chip->signal_clicked().connect([onSend, snippet = snippets[i]] {
            async::DrainOnExit drain;
            static bool warned = false;
            guardInput(warned, [&] { onSend(snippet); });
        });
        row_.pack_start(*chip, false, false);
    }
    if (onEdit) {
        auto* edit = Gtk::make_managed<Gtk::Button>(texts.shellAddSnippet());
        edit->set_name("shell-snippets-edit");
        edit->get_style_context()->add_class("vm-chip");
        edit->set_image_from_icon_name("list-add-symbolic", Gtk::ICON_SIZE_BUTTON);
        // GTK may otherwise hide the icon of a button that also has a label, depending on the
        // desktop's settings.
        edit->set_always_show_image(true);
        edit->signal_clicked().connect([onEdit] {
            async::DrainOnExit drain;
            onEdit();
        });
        row_.pack_start(*edit, false, false);
    }
}

}  // namespace velmarin::shells
