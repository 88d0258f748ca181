// What the user types, as the bytes a program behind an xterm-compatible
// terminal expects: special keys with modifiers, characters with Ctrl and
// Alt, and composed or pasted text. Pure functions.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace velmarin::shells {

enum class TermKey {
    escape,
    tab,
    enter,
    backspace,
    up,
    down,
    left,
    right,
    home,
    end,
    pageUp,
    pageDown,
    insert,
    del,
    f1,
    f2,
    f3,
    f4,
    f5,
    f6,
    f7,
    f8,
    f9,
    f10,
    f11,
    f12,
};

struct KeyMods {
    bool ctrl = false;
    bool alt = false;
    bool shift = false;
    bool any() const { return ctrl || alt || shift; }
    friend bool operator==(const KeyMods&, const KeyMods&) = default;
};

using KeyBytes = std::vector<uint8_t>;

KeyBytes encodeKey(TermKey key, KeyMods mods, bool applicationCursor);
// A typed character or short text (UTF-8); Shift is ignored, the text is
// already shifted.
KeyBytes encodeText(std::string_view text, KeyMods mods);
// Compose bar, snippets and pastes: CR LF becomes LF; with bracketed paste
// the text goes between the brackets without any end bracket of its own,
// else every LF becomes CR; `enter` appends one CR.
KeyBytes encodeComposed(std::string_view text, bool bracketedPaste, bool enter = true);
// Removes every ESC [201~, also one that a removal joins together.
KeyBytes stripPasteEnd(std::string_view bytes);

}  // namespace velmarin::shells
