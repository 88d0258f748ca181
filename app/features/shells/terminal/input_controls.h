// The controls below the terminal through which the user types into the
// remote program: extra keys with one-shot Ctrl and Alt, an invisible field
// for the keyboard and input methods, a compose bar and snippet chips. They
// turn input into bytes and hand them to the session's sink.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/features/shells/data/snippet_store.h"
#include "app/features/shells/terminal/key_encoder.h"
#include "app/l10n/app_localizations.h"
#include "toolkit/state/change_notifier.h"

namespace velmarin::shells {

struct TerminalInputSink {
    std::function<void(const KeyBytes&)> send;
    std::function<bool()> applicationCursor;
    std::function<bool()> bracketedPaste;
    // Asks the session for the interrupt signal; false when it could not.
    std::function<bool()> interrupt;
};

// One-shot Ctrl and Alt, shared by the extras row and the direct keys.
class StickyMods : public state::ChangeNotifier {
public:
    bool ctrl() const { return ctrl_; }
    bool alt() const { return alt_; }
    void toggleCtrl();
    void toggleAlt();
    // The modifiers for the next key; a sticky flag is used up by any take.
    KeyMods take(bool ctrl = false, bool alt = false, bool shift = false);

private:
    bool ctrl_ = false;
    bool alt_ = false;
};

// 18 buttons in a horizontally scrolling row ("shell-extras").
class ExtrasRow : public Gtk::ScrolledWindow {
public:
    ExtrasRow(TerminalInputSink sink, std::shared_ptr<StickyMods> mods,
              l10n::AppLocalizations texts, std::function<void()> onModifier = {});
    ~ExtrasRow() override;
    // Pastes the clipboard's text (bracketed when the terminal asks for it).
    void paste();

private:
    void refresh();

    TerminalInputSink sink_;
    std::shared_ptr<StickyMods> mods_;
    std::function<void()> onModifier_;
    std::uint64_t listener_ = 0;
    Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 4};
    Gtk::Button* ctrl_ = nullptr;
    Gtk::Button* alt_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// A one-pixel transparent field that always holds two U+200B: hardware keys
// are encoded in its key handler, what input methods commit is read from its
// changes.
class DirectKeysField : public Gtk::Entry {
public:
    DirectKeysField(TerminalInputSink sink, std::shared_ptr<StickyMods> mods);
    ~DirectKeysField() override;

    static const std::string kContent;

private:
    bool onKey(GdkEventKey* event);
    void onChanged();
    void resetContent();

    TerminalInputSink sink_;
    std::shared_ptr<StickyMods> mods_;
    bool resetting_ = false;
    bool warned_ = false;
};

// A 1 to 4 line text view with a send button; Enter sends, Shift+Enter
// breaks the line.
class ComposeBar : public Gtk::Box {
public:
    ComposeBar(TerminalInputSink sink, l10n::AppLocalizations texts);
    void send();
    Gtk::TextView& field() { return view_; }

private:
    TerminalInputSink sink_;
    Gtk::Overlay overlay_;
    Gtk::ScrolledWindow scroller_;
    Gtk::TextView view_;
    Gtk::Label hint_;
    Gtk::Button sendButton_;
};

// One chip per snippet ("shell-snippet-<i>"), and "Add snippet" when editing
// is offered.
class SnippetChips : public Gtk::ScrolledWindow {
public:
    SnippetChips(std::vector<Snippet> snippets, std::function<void(const Snippet&)> onSend,
                 std::function<void()> onEdit, l10n::AppLocalizations texts);

private:
    Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 6};
};

// A text view of `minLines` to `maxLines` lines in `scroller`, with `hint`
// shown over it in `overlay` while it is empty.
void buildTextField(Gtk::Overlay& overlay, Gtk::ScrolledWindow& scroller, Gtk::TextView& view,
                    Gtk::Label& hint, int minLines, int maxLines);
// An icon button that sends, named `name`, its tooltip also its accessible name.
void buildSendButton(Gtk::Button& button, const std::string& name, const std::string& tooltip);

// Runs a handler of a GTK signal; an error is logged once (per flag) and
// swallowed, so that it cannot end the process.
void guardInput(bool& warned, const std::function<void()>& fn);

}  // namespace velmarin::shells
