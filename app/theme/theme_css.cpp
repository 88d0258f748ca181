/*
 * Builds the application's GTK stylesheet as one string by filling named placeholders in CSS
 * templates. The token set is first turned into a table from placeholder name to CSS text, with
 * colours as hex and radii as plain numbers. The base template is filled from that table, and for
 * desktop a second template is filled from the same table and appended. The order matters, since
 * of two CSS rules with equal specificity the later one wins. A placeholder and its table key must
 * match exactly, because an unmatched name stays in the output as written. Nothing is kept between
 * calls.
 */
#include "app/theme/theme_css.h"

#include <cstdio>
#include <map>

#include <fmt/format.h>

namespace velmarin::theme {

namespace {

// Gives # and two upper-case hex digits a channel. The zero padding keeps small channels in place:
// the dark accent 0x00D4AA becomes #00D4AA, where unpadded digits would run together as #0D4AA.
std::string rgb(Color c) {
    // Exactly seven characters and the terminating NUL, which is enough while each channel lies in
    // 0-255; snprintf cuts longer output short instead of writing past the end.
    char out[8];
    std::snprintf(out, sizeof out, "#%02X%02X%02X", c.r, c.g, c.b);
    return out;
}

// CSS wants a point whatever the locale.
std::string number(double v) {
    // fmt consults the locale only when the format has the L option. {:g} drops trailing zeros, so
    // a radius of 10.0 becomes 10 and the px written after the placeholder makes it 10px. It keeps
    // six significant digits and turns to exponent form from a million up.
    return fmt::format("{:g}", v);
}

// Replaces each @name@ of the template by its value.
std::string fill(const std::string& pattern, const std::map<std::string, std::string>& values) {
    std::string out;
    // A size hint only: a value can be shorter or longer than its placeholder, and the string
    // still grows if the spare 512 bytes run out.
    out.reserve(pattern.size() + 512);
    // i is the first pattern character not yet copied. Each pass moves it forward in the pattern
    // alone, so an inserted value is not scanned again, even if it held an @.
    for (std::size_t i = 0; i < pattern.size();) {
        std::size_t at = pattern.find('@', i);
        // The npos test comes first because npos + 1 wraps to 0: the second search would then
        // start over and could find a sign that was already handled.
        std::size_t close = at == std::string::npos ? at : pattern.find('@', at + 1);
        // No complete pair is left, so the rest is copied as it stands, including a single
        // unpaired @.
        if (close == std::string::npos) {
            out.append(pattern, i, std::string::npos);
            break;
        }
        auto it = values.find(pattern.substr(at + 1, close - at - 1));
        // An unknown name means the first @ was plain CSS. Text is copied up to the second @,
        // which is then tried as an opening sign. In "@define-color vm_primary @primary@" the
        // first pair encloses "define-color vm_primary ", which is no key; the scan resumes at the
        // @ before primary and fills that one.
        if (it == values.end()) {
            out.append(pattern, i, close - i);
            i = close;
            continue;
        }
        out.append(pattern, i, at - i);
        out += it->second;
        // Steps past the closing @; left in place, it would pair with the opening sign of the next
        // placeholder.
        i = close + 1;
    }
    return out;
}

}  // namespace

// Both templates share one table, so the base and desktop rules cannot disagree on a colour. Each
// call builds the whole text again, and a changed token set takes effect only in the string of a
// new call.
std::string velmarinTheme(const VelmarinTokens& t, bool desktop) {
    // Used for the mode word in the stylesheet's heading comment and nothing else; no rule depends
    // on it. The light ground has a luminance of about 0.85 and the dark one is below 0.01, so 0.4
    // separates them clearly.
    const bool light = relativeLuminance(t.ground) > 0.4;
    const Color primary = kPrimary;
    // Keys are the placeholder names, case included. A token added to the templates needs an entry
    // here, or its placeholder reaches GTK unfilled. The hover entry is used by the desktop
    // template alone.
    const std::map<std::string, std::string> values = {
        {"mode", light ? "light" : "dark"},
        {"ground", rgb(t.ground)},
        {"panel", rgb(t.panel)},
        {"divider", rgb(t.divider)},
        {"card", rgb(t.card)},
        {"bubbleIn", rgb(t.bubbleIn)},
        {"bubbleOut", rgb(t.bubbleOut)},
        {"subtle", rgb(t.subtle)},
        {"text", rgb(t.text)},
        {"textMuted", rgb(t.textMuted)},
        {"accent", rgb(t.accent)},
        {"onAccent", rgb(t.onAccent)},
        {"onDanger", rgb(t.onDanger)},
        {"warning", rgb(t.warning)},
        {"success", rgb(t.success)},
        {"link", rgb(t.link)},
        {"danger", rgb(t.danger)},
        {"hover", rgb(t.hover)},
        {"focusRing", rgb(t.focusRing)},
        {"radius", number(t.radius)},
        {"bubbleRadius", number(t.bubbleRadius)},
        {"primary", rgb(primary)},
    };
    // The alpha() and mix() calls are left for GTK to evaluate; only their colour arguments are
    // filled in here, as in alpha(#D4813A, 0.22) for the light warning colour. The @define-color
    // lines give GTK named colours, and their leading @ relies on how fill treats unknown names.
    std::string css = fill(R"css(/* Velmarin theme (@mode@) */
window, .vm-page { background-color: @ground@; color: @text@; }
.vm-page { background-image: none; }
.vm-app-bar { background-color: @panel@; color: @text@; padding: 12px 16px;
  border-bottom: 1px solid @divider@; box-shadow: none; }
.vm-app-bar image, button.vm-back image { color: @text@; }
.vm-title { color: @text@; font-size: 20px; font-weight: 500; }
.vm-display { color: @text@; font-size: 28px; font-weight: 600; }
.vm-headline { color: @text@; font-size: 18px; font-weight: 600; }
.vm-body { color: @text@; font-size: 14px; }
.vm-body-muted { color: @textMuted@; font-size: 14px; }
.vm-label { color: @text@; font-size: 13px; font-weight: 500; }
.vm-caption { color: @textMuted@; font-size: 12px; }
.vm-mono { font-family: monospace; color: @text@; }
.vm-danger { color: @danger@; }
.vm-icon-danger { color: @danger@; }
.vm-icon-gap { color: @ground@; }
.vm-card { background-color: @card@; border-radius: @radius@px; border: 1px solid @divider@; }
.vm-panel { background-color: @panel@; }
separator { background-color: @divider@; }
button.vm-filled { background-image: none; background-color: @accent@; color: @onAccent@;
  border-radius: @radius@px; border: none; box-shadow: none; padding: 8px 20px; }
button.vm-outlined { background-image: none; background-color: transparent; color: @accent@;
  border-radius: @radius@px; border: 1px solid @divider@; box-shadow: none; padding: 8px 20px; }
button.vm-text-button { background-image: none; background-color: transparent; color: @accent@;
  border: none; box-shadow: none; padding: 8px 12px; }
button.vm-fab { background-image: none; background-color: @accent@; color: @onAccent@;
  border-radius: @radius@px; border: none; }
.vm-tab-bar { border-bottom: 1px solid @divider@; }
.vm-tab-bar button { color: @textMuted@; border-bottom: 2px solid transparent; border-radius: 0; }
.vm-tab-bar button.vm-selected { color: @text@; border-bottom: 2px solid @accent@; }
.vm-sheet-handle { background-color: @divider@; border-radius: 2px; min-height: 4px; min-width: 36px; }
.vm-sheet { background-color: @panel@; border-top: 1px solid @divider@;
  border-radius: @radius@px @radius@px 0 0; padding: 16px; }
.vm-snack { background-color: @text@; color: @ground@; border-radius: @radius@px; padding: 8px 16px; }
.vm-snack label { color: @ground@; }
.vm-snack-danger { background-color: @danger@; border-radius: @radius@px; padding: 8px 16px; }
.vm-snack-danger label { color: @onDanger@; }
.vm-dialog { background-color: @panel@; color: @text@; }
.vm-bubble-in { background-color: @bubbleIn@; border-radius: @bubbleRadius@px; }
.vm-bubble-out { background-color: @bubbleOut@; border-radius: @bubbleRadius@px; }
.vm-subtle { background-color: @subtle@; }
.vm-link { color: @link@; }
.vm-warning { color: @warning@; }
.vm-success { color: @success@; }
.vm-muted { color: @textMuted@; }
.vm-accent { color: @accent@; }
.vm-semibold { font-weight: 600; }
.vm-section-title { color: @textMuted@; font-size: 11px; font-weight: 600; letter-spacing: 1.5px; }
button.vm-danger, button.vm-outlined.vm-danger, button.vm-text-button.vm-danger { color: @danger@; }
button.vm-outlined.vm-danger { border-color: @danger@; }
button.vm-filled:disabled, button.vm-outlined:disabled { opacity: 0.45; }
.vm-chip { border-radius: 16px; padding: 2px 10px; background-color: @subtle@; }
button.vm-shell-key.vm-key-on { background-image: none; background-color: @accent@; color: @onAccent@; }
.vm-attention { background-color: alpha(@warning@, 0.22); }
.vm-structured-bubble { border-radius: 12px; padding: 8px 12px; }
.vm-structured-card { padding: 8px 12px; }
.vm-group-bubble { background-color: @card@; border-radius: @bubbleRadius@px; padding: 8px 12px; }
.vm-group-bubble-own { background-color: alpha(@warning@, 0.15); border-radius: @bubbleRadius@px; padding: 8px 12px; }
.vm-error-card { background-color: alpha(@danger@, 0.16); }
.vm-error-container { background-color: mix(@ground@, @danger@, 0.16); }
.vm-info-container { background-color: mix(@ground@, @accent@, 0.16); }
.vm-chip-on { background-color: alpha(@accent@, 0.3); }
.vm-chip-danger { background-color: alpha(@danger@, 0.2); color: @danger@; }
.vm-scrim { background-color: rgba(0, 0, 0, 0.54); }
.vm-busy-scrim { background-color: rgba(0, 0, 0, 0.4); }
.vm-diff-add { color: #388E3C; }
.vm-diff-remove { color: @danger@; }
button.vm-listening { color: @accent@; }
.vm-direct-keys { background: transparent; border: none; min-height: 1px; min-width: 1px; padding: 0; }
.vm-warning-banner { background-color: @card@; border-left: 4px solid @warning@; padding: 8px 12px; }
.vm-banner { background-color: @card@; border-left: 4px solid @accent@; padding: 8px 12px; }
.vm-option-highlighted { border: 2px solid @accent@; border-radius: @radius@px; padding: 12px; }
.vm-verdict-ok { border-left: 4px solid @success@; }
.vm-verdict-failed { border-left: 4px solid @danger@; }
.vm-frame { border: 1px solid @divider@; border-radius: @radius@px; padding: 12px; }
.keyboard-focus-ring { border: 2px solid transparent; }
.keyboard-focus-ring.vm-focused { border-color: @focusRing@; }
@define-color vm_primary @primary@;
@define-color vm_accent @accent@;
.vm-tile { min-height: 56px; background-color: @ground@; border-bottom: 1px solid @divider@; }
.vm-tile.vm-selected { background-color: alpha(@accent@, 0.14); }
.vm-tile-bar { background-color: @accent@; min-width: 3px; }
.vm-unread { background-color: @accent@; color: @onAccent@; border-radius: 10px; padding: 0 6px; }
.vm-pill { background-color: @subtle@; color: @textMuted@; border-radius: 10px; padding: 0 8px; }
.vm-avatar-robot { background-color: alpha(@accent@, 0.15); color: @accent@; border-radius: 18px; }
.vm-dot-success { color: @success@; }
.vm-dot-warning { color: @warning@; }
.vm-dot-error { color: @danger@; }
.vm-dot-muted { color: @textMuted@; }
.vm-segment { border-radius: 0; padding: 4px 6px; }
.vm-segment:checked { background-color: alpha(@accent@, 0.2); color: @text@; }
.vm-banner { background-color: @card@; border-bottom: 1px solid @divider@; padding: 8px 12px; }
@define-color vm_card @card@;
)css",
                           values);
    // Must follow the base rules: .vm-app-bar has the same specificity in both, so its 8px 12px
    // padding replaces 12px 16px only by coming later. The :not() parts leave filled and floating
    // buttons their accent background, because onAccent text is meant for it; in the light set
    // that text is white and would vanish on the pale hover fill.
    if (desktop) {
        css += fill(R"css(/* desktop branch */
* { transition: none; animation: none; }
button { min-height: 28px; }
button:not(.vm-filled):not(.vm-fab):hover, .vm-hoverable:hover, row:hover { background-color: @hover@; }
button:not(.vm-filled):not(.vm-fab):focus, row:focus { background-color: @hover@; }
button:focus { outline-color: @focusRing@; outline-style: solid; outline-width: 2px; outline-offset: 2px; }
row:selected, .vm-highlight { background-color: @divider@; }
.vm-app-bar { padding: 8px 12px; }
)css",
                    values);
    }
    return css;
}

}  // namespace velmarin::theme
