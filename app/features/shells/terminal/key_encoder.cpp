/*
 * Translates keys, typed text and pasted text into the byte sequences an xterm-like terminal sends
 * to its program. encodeKey picks a letter or tilde sequence, or a single control byte, for keys
 * without text; encodeText applies Ctrl and Alt to characters; encodeComposed prepares whole
 * blocks and uses stripPasteEnd when they are bracketed. The functions keep no state, so the
 * caller passes in the terminal's current modes with each call.
 */
#include "app/features/shells/terminal/key_encoder.h"

#include <string>

namespace velmarin::shells {

namespace {

constexpr uint8_t kEsc = 0x1B;

void put(KeyBytes& out, std::string_view s) {
    out.insert(out.end(), s.begin(), s.end());
}

// A bit sum offset by one, as xterm numbers modifiers: Ctrl is 5, Ctrl+Shift 6. Up with Ctrl thus
// becomes ESC [ 1 ; 5 A.
int modifierParam(KeyMods m) {
    return 1 + (m.shift ? 1 : 0) + (m.alt ? 2 : 0) + (m.ctrl ? 4 : 0);
}

// ESC [ 1 ; m <final>, or the plain form.
KeyBytes letterKey(char final, KeyMods mods, bool ss3) {
    KeyBytes out{kEsc};
    // Modifiers override `ss3`: a parameter needs the ESC [ form, so application cursor mode
    // matters only for the plain key, where Up is ESC O A instead of ESC [ A.
    if (mods.any()) {
        put(out, "[1;" + std::to_string(modifierParam(mods)));
    } else {
        out.push_back(ss3 ? 'O' : '[');
    }
    out.push_back(static_cast<uint8_t>(final));
    return out;
}

// ESC [ n ~ or ESC [ n ; m ~.
KeyBytes tildeKey(int n, KeyMods mods) {
    // Delete gives ESC [ 3 ~, and Page Up with Shift ESC [ 5 ; 2 ~.
    std::string s = "[" + std::to_string(n);
    if (mods.any()) s += ";" + std::to_string(modifierParam(mods));
    s += "~";
    KeyBytes out{kEsc};
    put(out, s);
    return out;
}

// The code point of `text` when it holds exactly one well-formed character.
bool singleCodePoint(std::string_view text, uint32_t& cp) {
    // Read as unsigned, since a plain char may be negative from 0x80 up and the shifts below would
    // then not match.
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    if (n == 0) return false;
    std::size_t len = s[0] < 0x80         ? 1
                      : (s[0] >> 5) == 6  ? 2
                      : (s[0] >> 4) == 14 ? 3
                      : (s[0] >> 3) == 30 ? 4
                                          : 0;
    // Rejects a stray continuation byte as well as text with more or fewer bytes than its first
    // byte announces.
    if (len == 0 || len != n) return false;
    // The mask keeps the payload bits of the first byte, 0x1F for two bytes. For C3 A9 that gives
    // 3, and the loop makes it (3 << 6) | 0x29 = 0xE9. `cp` is meaningful only when the result is
    // true.
    cp = len == 1 ? s[0] : s[0] & (0x7F >> len);
    for (std::size_t i = 1; i < len; ++i) {
        if ((s[i] & 0xC0) != 0x80) return false;
        cp = (cp << 6) | (s[i] & 0x3F);
    }
    return true;
}

// Both cases of a letter give the same byte: 'c' and 'C' become 3. The digits and signs below
// follow the usual terminal convention. -1 means there is no control form, because 0 is a real
// result.
int controlByte(uint32_t cp) {
    if (cp >= 'a' && cp <= 'z') return static_cast<int>(cp - 0x60);
    if (cp >= 0x40 && cp <= 0x5F) return static_cast<int>(cp - 0x40);
    switch (cp) {
        case ' ':
        case '2':
            return 0x00;
        case '3':
            return 0x1B;
        case '4':
            return 0x1C;
        case '5':
            return 0x1D;
        case '6':
            return 0x1E;
        case '/':
        case '7':
            return 0x1F;
        case '8':
        case '?':
            return 0x7F;
        default:
            return -1;
    }
}

}  // namespace

// The cursor mode affects only the arrows, Home and End; F1 to F4 pass true and use ESC O whenever
// no modifier is set.
KeyBytes encodeKey(TermKey key, KeyMods mods, bool applicationCursor) {
    switch (key) {
        case TermKey::up:
            return letterKey('A', mods, applicationCursor);
        case TermKey::down:
            return letterKey('B', mods, applicationCursor);
        case TermKey::right:
            return letterKey('C', mods, applicationCursor);
        case TermKey::left:
            return letterKey('D', mods, applicationCursor);
        case TermKey::home:
            return letterKey('H', mods, applicationCursor);
        case TermKey::end:
            return letterKey('F', mods, applicationCursor);
        case TermKey::insert:
            return tildeKey(2, mods);
        case TermKey::del:
            return tildeKey(3, mods);
        case TermKey::pageUp:
            return tildeKey(5, mods);
        case TermKey::pageDown:
            return tildeKey(6, mods);
        case TermKey::f1:
            return letterKey('P', mods, true);
        case TermKey::f2:
            return letterKey('Q', mods, true);
        case TermKey::f3:
            return letterKey('R', mods, true);
        case TermKey::f4:
            return letterKey('S', mods, true);
        // The numbers skip 16 and 22, so they cannot be computed from the key's position.
        case TermKey::f5:
            return tildeKey(15, mods);
        case TermKey::f6:
            return tildeKey(17, mods);
        case TermKey::f7:
            return tildeKey(18, mods);
        case TermKey::f8:
            return tildeKey(19, mods);
        case TermKey::f9:
            return tildeKey(20, mods);
        case TermKey::f10:
            return tildeKey(21, mods);
        case TermKey::f11:
            return tildeKey(23, mods);
        case TermKey::f12:
            return tildeKey(24, mods);
        case TermKey::escape:
            return mods.alt ? KeyBytes{kEsc, kEsc} : KeyBytes{kEsc};
        // Alt is a leading ESC here rather than a parameter, so Alt+Shift+Tab is ESC ESC [ Z. Ctrl
        // changes nothing.
        case TermKey::tab: {
            KeyBytes out;
            if (mods.alt) out.push_back(kEsc);
            if (mods.shift) {
                put(out, "\x1b[Z");
            } else {
                out.push_back(0x09);
            }
            return out;
        }
        case TermKey::enter:
            return mods.alt ? KeyBytes{kEsc, 0x0D} : KeyBytes{0x0D};
        case TermKey::backspace: {
            KeyBytes out;
            if (mods.alt) out.push_back(kEsc);
            // Backspace is DEL, and Ctrl turns it into BS.
            out.push_back(mods.ctrl ? 0x08 : 0x7F);
            return out;
        }
    }
    return {};
}

// Ctrl applies only to a single character that has a control form; other text goes out unchanged.
// Ctrl+Alt+c is ESC 0x03. Shift is ignored, as the character already reflects it.
KeyBytes encodeText(std::string_view text, KeyMods mods) {
    if (text.empty()) return {};
    std::string out = mods.alt ? "\x1b" : "";
    uint32_t cp = 0;
    const int control = mods.ctrl && singleCodePoint(text, cp) ? controlByte(cp) : -1;
    if (control >= 0) {
        out += static_cast<char>(control);
    } else {
        out += text;
    }
    return KeyBytes(out.begin(), out.end());
}

// Keeps pasted text from closing its own bracket early, after which the rest would count as typed
// input.
KeyBytes stripPasteEnd(std::string_view bytes) {
    static constexpr std::string_view kEnd = "\x1b[201~";
    // Removing one end bracket can join its neighbours into another
    // ("ESC [20" + end + "1~"), so strip until none is left.
    std::string text(bytes);
    // Ends with a pass that removes nothing; each pass before it shortens the text by at least 6
    // bytes.
    for (;;) {
        std::string out;
        out.reserve(text.size());
        bool removed = false;
        for (std::size_t i = 0; i < text.size();) {
            if (text.compare(i, kEnd.size(), kEnd) == 0) {
                i += kEnd.size();
                removed = true;
                continue;
            }
            out += text[i++];
        }
        text.swap(out);
        if (!removed) break;
    }
    return KeyBytes(text.begin(), text.end());
}

// Inside brackets line breaks stay LF, while unbracketed each LF is sent as CR, like Enter:
// "ls\r\n" becomes "ls" and 0x0D. Empty text gets no brackets.
KeyBytes encodeComposed(std::string_view text, bool bracketedPaste, bool enter) {
    std::string unix;
    unix.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Drops the CR of a CRLF pair only, so one line break does not count as two; a lone CR is
        // kept.
        if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
        unix += text[i];
    }
    KeyBytes out;
    if (bracketedPaste && !unix.empty()) {
        put(out, "\x1b[200~");
        KeyBytes body = stripPasteEnd(unix);
        out.insert(out.end(), body.begin(), body.end());
        put(out, "\x1b[201~");
    } else {
        for (char c : unix)
            out.push_back(c == '\n' ? 0x0D : static_cast<uint8_t>(c));
    }
    // Placed after the closing bracket, so the program sees a key press and not part of the paste.
    if (enter) out.push_back(0x0D);
    return out;
}

}  // namespace velmarin::shells
