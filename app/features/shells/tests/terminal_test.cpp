// The key encoder, and the painter on Cairo image surfaces with the real
// terminal library, judged by sprites and pixels.
#include <gtest/gtest.h>

#include <cairo.h>

#include <cmath>
#include <string>
#include <vector>

#include "app/features/shells/terminal/glyph_atlas.h"
#include "app/features/shells/terminal/key_encoder.h"
#include "app/features/shells/terminal/terminal_painter.h"
#include "terminal_fixture.h"

namespace velmarin::shells {
namespace {

using test::feed;
using test::newModel;

// Bytes as text for readable failures: "\x1b[A" becomes "1b 5b 41". The space goes in front of
// each byte but the first, so empty input gives an empty string.
std::string hex(const KeyBytes& b) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (uint8_t c : b) {
        if (!out.empty()) out += ' ';
        // High half first, then low: 0x1b gives '1' and 'b'. The byte is unsigned, so both indexes
        // stay within 0 to 15.
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

std::string hex(std::string_view s) {
    return hex(KeyBytes(s.begin(), s.end()));
}

TEST(KeyEncoder, KeysTextAndComposedTextGiveTheXtermBytes) {
    const KeyMods none{};
    // The flags stand in the order Ctrl, Alt, Shift.
    const KeyMods ctrl{true, false, false};
    const KeyMods alt{false, true, false};
    const KeyMods shift{false, false, true};
    const KeyMods all{true, true, true};
    const KeyMods altShift{false, true, true};
    const KeyMods altCtrl{true, true, false};
    // Each result is computed while the table is built, so the loop at the end only compares.
    struct Case {
        const char* what;
        KeyBytes got;
        std::string_view want;
    };
    // With modifiers the CSI form carries 1 plus Shift 1, Alt 2 and Ctrl 4: Ctrl gives 5, Alt 3,
    // all three 8. It wins over application mode, so Ctrl+Up is the same in both. Ctrl+Space needs
    // an explicit length, as a plain "\0" literal would count as empty text. In the joined paste
    // case, removing the inner end marker leaves "\x1b[20" next to "1~", which form a new marker,
    // so removal must go on until none is left.
    const std::vector<Case> cases = {
        {"up", encodeKey(TermKey::up, none, false), "\x1b[A"},
        {"up app", encodeKey(TermKey::up, none, true), "\x1bOA"},
        {"ctrl up", encodeKey(TermKey::up, ctrl, false), "\x1b[1;5A"},
        {"ctrl up app", encodeKey(TermKey::up, ctrl, true), "\x1b[1;5A"},
        {"all right", encodeKey(TermKey::right, all, false), "\x1b[1;8C"},
        {"alt left", encodeKey(TermKey::left, alt, false), "\x1b[1;3D"},
        {"home app", encodeKey(TermKey::home, none, true), "\x1bOH"},
        {"end", encodeKey(TermKey::end, none, false), "\x1b[F"},
        {"delete", encodeKey(TermKey::del, none, true), "\x1b[3~"},
        {"shift page up", encodeKey(TermKey::pageUp, shift, false), "\x1b[5;2~"},
        {"f1 app", encodeKey(TermKey::f1, none, true), "\x1bOP"},
        {"f5", encodeKey(TermKey::f5, none, false), "\x1b[15~"},
        {"shift f5", encodeKey(TermKey::f5, shift, false), "\x1b[15;2~"},
        {"f11", encodeKey(TermKey::f11, none, false), "\x1b[23~"},
        {"ctrl f1", encodeKey(TermKey::f1, ctrl, false), "\x1b[1;5P"},
        {"f12", encodeKey(TermKey::f12, none, false), "\x1b[24~"},
        {"backspace", encodeKey(TermKey::backspace, none, false), "\x7f"},
        {"ctrl backspace", encodeKey(TermKey::backspace, ctrl, false), "\x08"},
        {"alt backspace", encodeKey(TermKey::backspace, alt, false), "\x1b\x7f"},
        {"shift tab", encodeKey(TermKey::tab, shift, false), "\x1b[Z"},
        {"alt shift tab", encodeKey(TermKey::tab, altShift, false), "\x1b\x1b[Z"},
        {"ctrl tab", encodeKey(TermKey::tab, ctrl, false), "\x09"},
        {"alt escape", encodeKey(TermKey::escape, alt, false), "\x1b\x1b"},
        {"ctrl escape", encodeKey(TermKey::escape, ctrl, false), "\x1b"},
        {"alt enter", encodeKey(TermKey::enter, alt, false), "\x1b\r"},
        {"shift enter", encodeKey(TermKey::enter, shift, false), "\r"},
        {"ctrl c", encodeText("c", ctrl), "\x03"},
        {"ctrl C", encodeText("C", ctrl), "\x03"},
        {"ctrl [", encodeText("[", ctrl), "\x1b"},
        {"ctrl space", encodeText(" ", ctrl), std::string_view("\0", 1)},
        {"ctrl ?", encodeText("?", ctrl), "\x7f"},
        {"ctrl /", encodeText("/", ctrl), "\x1f"},
        {"ctrl 3", encodeText("3", ctrl), "\x1b"},
        {"ctrl 8", encodeText("8", ctrl), "\x7f"},
        {"alt ctrl a", encodeText("a", altCtrl), "\x1b\x01"},
        {"ctrl é", encodeText("é", ctrl), "é"},
        {"ctrl two characters", encodeText("ab", ctrl), "ab"},
        {"alt ctrl é", encodeText("é", altCtrl), "\x1bé"},
        {"alt x", encodeText("x", alt), "\x1bx"},
        {"shift is ignored", encodeText("X", shift), "X"},
        {"empty", encodeText("", ctrl), ""},
        {"compose ls", encodeComposed("ls", false), "ls\r"},
        {"compose crlf", encodeComposed("a\r\nb", false), "a\rb\r"},
        {"paste bracketed", encodeComposed("a\r\nb", true), "\x1b[200~a\nb\x1b[201~\r"},
        {"paste with end bracket", encodeComposed("x\x1b[201~y", true, false),
         "\x1b[200~xy\x1b[201~"},
        {"paste with partial end bracket", encodeComposed("x\x1b[201y", true, false),
         "\x1b[200~x\x1b[201y\x1b[201~"},
        {"empty with enter", encodeComposed("", true), "\r"},
        {"empty without enter", encodeComposed("", true, false), ""},
        {"strip what a removal joins", stripPasteEnd("\x1b[20\x1b[201~1~x"), "x"},
        {"paste with a joined end bracket", encodeComposed("\x1b[20\x1b[201~1~rm", true, false),
         "\x1b[200~rm\x1b[201~"},
    };
    // Both sides are compared in hex, and a failing row doesn't stop the rows after it.
    for (const Case& c : cases)
        EXPECT_EQ(hex(c.got), hex(c.want)) << c.what;
}

// A surface of the model's size at ratio 1, painted once.
struct Painted {
    // Owned here and null until the first paint; paint() replaces it and the destructor releases
    // it.
    cairo_surface_t* surface = nullptr;
    int width = 0;
    int height = 0;
    ~Painted() {
        if (surface != nullptr) cairo_surface_destroy(surface);
    }
    // x and y count device pixels, not the painter's units, and must lie inside the surface.
    uint32_t at(int x, int y) const {
        // The stride is in bytes and may exceed four times the width, so the row is found by bytes
        // before the cast to whole pixels.
        const auto* row = cairo_image_surface_get_data(surface) +
                          static_cast<std::ptrdiff_t>(y) * cairo_image_surface_get_stride(surface);
        // RGB24 leaves the top byte undefined. Setting it lets pixels be compared directly with
        // opaque colours such as 0xFF1E1E1E.
        return reinterpret_cast<const uint32_t*>(row)[x] | 0xFF000000u;
    }
};

// Paints the model once on a new surface and leaves the sprite batches in frame, so a test can
// check both the sprites and the pixels.
void paint(Painted& out, TerminalModel& model, GlyphAtlas& atlas, TerminalFrame& frame, bool active,
           double ratio = 1) {
    const double w = model.state().cols * atlas.cellWidth();
    const double h = model.state().rows * atlas.cellHeight();
    // Rounded up so a fractional last column or row still has pixels: a width of 75.4 at ratio 1
    // gives 76.
    out.width = static_cast<int>(std::ceil(w * ratio));
    out.height = static_cast<int>(std::ceil(h * ratio));
    // Tests paint several times into one Painted, so the previous surface is released before its
    // pointer is overwritten.
    if (out.surface != nullptr) cairo_surface_destroy(out.surface);
    out.surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, out.width, out.height);
    // With the device scale set, the painter works in unscaled units at any ratio, and w and h
    // below are passed without it.
    cairo_surface_set_device_scale(out.surface, ratio, ratio);
    cairo_t* cr = cairo_create(out.surface);
    TerminalPainter(model, atlas, frame, active).paint(cr, w, h);
    cairo_destroy(cr);
    // Cairo requires a flush before the pixel memory is read directly, as at() does.
    cairo_surface_flush(out.surface);
}

// Written with full alpha, the form in which at() returns a pixel.
constexpr uint32_t kBackground = 0xFF1E1E1E;

// Pixels of a cell's rectangle that differ from the background.
int inked(const Painted& p, const GlyphAtlas& atlas, int row, int col, int span = 1) {
    int n = 0;
    // The left and top edges round up and the right and bottom round down, so a pixel shared with
    // a neighbouring cell isn't counted. With cells 7.8 wide, column 1 covers pixels 8 to 14. The
    // edges are unscaled, so this fits surfaces painted at ratio 1.
    const int x0 = static_cast<int>(std::ceil(col * atlas.cellWidth()));
    const int x1 = static_cast<int>((col + span) * atlas.cellWidth());
    const int y0 = static_cast<int>(std::ceil(row * atlas.cellHeight()));
    const int y1 = static_cast<int>((row + 1) * atlas.cellHeight());
    for (int y = y0; y < y1 && y < p.height; ++y)
        for (int x = x0; x < x1 && x < p.width; ++x)
            if (p.at(x, y) != kBackground) ++n;
    return n;
}

class PainterTest : public ::testing::Test {
protected:
    // Each test gets a new fixture and so an empty atlas, which is what makes exact glyph counts
    // possible.
    GlyphAtlas atlas{1.0, 13};
    TerminalFrame frame;
    Painted painted;
};

TEST_F(PainterTest, ABlankScreenDrawsOnlyTheBackgroundAndTheCursor) {
    auto model = newModel(10, 3);
    paint(painted, *model, atlas, frame, false);
    // Blank cells in the default background add no sprites.
    EXPECT_EQ(frame.backgrounds.count(), 0u);
    EXPECT_EQ(frame.decorations.count(), 0u);
    EXPECT_EQ(frame.glyphs.count() + frame.colorGlyphs.count(), 0u);
    EXPECT_EQ(frame.cursor.count(), 4u);  // the outline of an inactive block
    // A new model has its cursor in the top left cell, so the ink there is the outline.
    EXPECT_GT(inked(painted, atlas, 0, 0), 0);
    int elsewhere = 0;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 10; ++c)
            if (r != 0 || c != 0) elsewhere += inked(painted, atlas, r, c);
    // Summed over the other 29 cells: one stray pixel in any of them fails the test.
    EXPECT_EQ(elsewhere, 0);
}

TEST_F(PainterTest, AWideCharacterSpansTwoCellsAndItsSpacerDrawsNothing) {
    auto model = newModel(10, 3);
    feed(*model, "\x1b[41m\xe4\xb8\xad\x1b[0m");  // U+4E2D on red
    paint(painted, *model, atlas, frame, false);
    ASSERT_EQ(frame.glyphs.count(), 1u);
    const float* src = frame.glyphs.source(0);
    // The source rectangle is given by its edges, so right minus left is the width, here that of
    // two cells.
    EXPECT_NEAR(src[2] - src[0], 2 * atlas.cellWidth(), 0.01);
    // A single background sprite covers the character and its spacer together.
    ASSERT_EQ(frame.backgrounds.count(), 1u);
    EXPECT_NEAR(frame.backgrounds.source(0)[2], 2 * atlas.cellWidth(), 0.01);
    EXPECT_EQ(frame.backgrounds.colour(0), 0xFFCD3131u);
    // 1.9 cell widths lies near the right end of the spacer, so red here shows that the background
    // reaches past the first cell.
    EXPECT_EQ(painted.at(static_cast<int>(atlas.cellWidth() * 1.9), 1), 0xFFCD3131u);
}

TEST_F(PainterTest, CombiningMarksBoldAndItalicEachTakeTheirOwnSlot) {
    auto model = newModel(20, 3);
    // The accent joins the e before it in one cell. SGR 22 ends bold before 3 starts italic, and
    // the last 1 adds bold to that italic, so the four As differ in style alone.
    feed(*model, "e\xcc\x81 e A\x1b[1mA\x1b[22;3mA\x1b[1mA");
    paint(painted, *model, atlas, frame, false);
    // The spaces take no slot.
    EXPECT_EQ(atlas.glyphCount(), 6u);  // é, e, A, bold A, italic A, bold italic A
    ASSERT_EQ(frame.glyphs.count(), 6u);
    // Both origin coordinates are folded into one number, and each of the 15 pairs is compared
    // once.
    for (std::size_t i = 0; i < 6; ++i)
        for (std::size_t j = i + 1; j < 6; ++j)
            EXPECT_NE(frame.glyphs.source(i)[0] + 1000 * frame.glyphs.source(i)[1],
                      frame.glyphs.source(j)[0] + 1000 * frame.glyphs.source(j)[1]);
}

TEST_F(PainterTest, TheThirtySecondGlyphOpensTheSecondSlotRow) {
    auto model = newModel(40, 2);
    std::string text;
    // '!' is 33, so 31 characters run up to '?', which is 63. '@' is 64 and therefore a glyph the
    // atlas hasn't seen.
    for (char c = '!'; c < '!' + 31; ++c)
        text += c;
    feed(*model, text);
    paint(painted, *model, atlas, frame, false);
    // 31 glyphs still fit in one row of slots.
    EXPECT_EQ(cairo_image_surface_get_height(atlas.image()), atlas.imageHeight(1));
    feed(*model, "@");
    paint(painted, *model, atlas, frame, false);
    // The second paint finds the first 31 glyphs in the atlas and adds just the '@'.
    EXPECT_EQ(atlas.glyphCount(), 32u);
    EXPECT_EQ(cairo_image_surface_get_height(atlas.image()), atlas.imageHeight(2));
    // Sprite 31 is the '@': its slot starts again at the left edge, below the first row.
    EXPECT_FLOAT_EQ(frame.glyphs.source(31)[0], 0);
    EXPECT_GT(frame.glyphs.source(31)[1], 0);
}

TEST_F(PainterTest, AnEmojiKeepsItsColoursWhileLettersTakeTheForeground) {
    auto model = newModel(10, 2);
    feed(*model, "\x1b[34mA\xf0\x9f\x98\x80");  // blue A, U+1F600
    paint(painted, *model, atlas, frame, false);
    // The letter and the emoji go to separate batches, since only the letter is tinted with the
    // foreground.
    EXPECT_EQ(frame.glyphs.count(), 1u);
    EXPECT_EQ(frame.colorGlyphs.count(), 1u);
    // Every pixel of the A lies between the background and blue #2472C8.
    int letter = 0;
    bool tinted = true;
    int warm = 0;
    for (int y = 0; y < static_cast<int>(atlas.cellHeight()); ++y) {
        for (int x = 0; x < static_cast<int>(atlas.cellWidth()); ++x) {
            const uint32_t p = painted.at(x, y);
            if (p == kBackground) continue;
            ++letter;
            const int r = (p >> 16) & 0xFF, g = (p >> 8) & 0xFF, b = p & 0xFF;
            // The limits are the blue's channels plus one for rounding: 0x24, 0x72 and 0xC8 become
            // 0x25, 0x73 and 0xC9. The background's 0x1E is below all three.
            tinted = tinted && r <= 0x25 && g <= 0x73 && b <= 0xC9;
        }
        // The emoji fills columns 1 and 2. The scan starts one pixel late to stay clear of the
        // letter's cell.
        for (int x = static_cast<int>(atlas.cellWidth()) + 1;
             x < static_cast<int>(3 * atlas.cellWidth()); ++x) {
            const uint32_t p = painted.at(x, y);
            // High red with high green is yellow; the blue foreground has a red of just 0x24 and
            // can't pass.
            if (((p >> 16) & 0xFF) > 0xC0 && ((p >> 8) & 0xFF) > 0x90) ++warm;
        }
    }
    EXPECT_GT(letter, 0);
    EXPECT_TRUE(tinted);
    EXPECT_GT(warm, 0) << "the emoji's own yellow";
}

TEST_F(PainterTest, ACodePointWithoutAFontShowsTheFallbackBox) {
    auto model = newModel(10, 2);
    feed(*model, "\xee\x80\x80");  // U+E000, in no font
    paint(painted, *model, atlas, frame, false);
    EXPECT_EQ(frame.glyphs.count(), 1u);
    // The cursor has moved on to column 1, so ink in this cell comes from the box.
    EXPECT_GT(inked(painted, atlas, 0, 0), 4);
    // A surrogate and a value above U+10FFFF aren't valid characters; both become U+FFFD, which is
    // ef bf bd in UTF-8.
    EXPECT_EQ(utf8Of(0xD800), "\xef\xbf\xbd");
    EXPECT_EQ(utf8Of(0x110000), "\xef\xbf\xbd");
}

// A model of one row whose state the test sets.
class CellsModel final : public TerminalModel {
public:
    TerminalState st;
    // Four words per cell, starting with the code point, the foreground and the background.
    std::vector<uint32_t> words;
    const TerminalState& state() const override { return st; }
    void feed(crypto::ByteSpan) override {}
    void reset(uint16_t, uint16_t) override {}
    void resize(uint16_t, uint16_t) override {}
    void scroll(int32_t) override {}
    void scrollToBottom() override {}
    ffi::Bytes takeReplies() override { return {}; }
    std::span<const uint32_t> cells() override { return words; }
    std::string cellText(uint16_t, uint16_t) override { return " "; }
};

TEST_F(PainterTest, EachCursorShapeActiveAndInactive) {
    CellsModel model;
    // Four columns and one row, with the cursor shown on the A in the first cell; the words below
    // must then number 16.
    model.st = {4, 1, 0, 0, TermModeBits::cursorShown, 0, kBackground};
    model.words = {'A', 0xFFE5E5E5, kBackground, 0x80, 0, 0xFFE5E5E5, kBackground, 0,
                   0,   0xFFE5E5E5, kBackground, 0,    0, 0xFFE5E5E5, kBackground, 0};
    struct Case {
        uint8_t shape;
        bool active;
        std::size_t bars;
        std::size_t backgrounds;  // the swapped cell of an active block
    };
    // Only shape 0 depends on the active flag: a swapped cell when active, four outline bars when
    // not. Shapes 1 and 2 draw one bar either way, 3 the outline either way, and 4 nothing.
    for (const Case c :
         {Case{0, true, 0, 1}, Case{0, false, 4, 0}, Case{1, true, 1, 0}, Case{1, false, 1, 0},
          Case{2, true, 1, 0}, Case{2, false, 1, 0}, Case{3, true, 4, 0}, Case{3, false, 4, 0},
          Case{4, true, 0, 0}, Case{4, false, 0, 0}}) {
        model.st.cursorShape = c.shape;
        paint(painted, model, atlas, frame, c.active);
        EXPECT_EQ(frame.cursor.count(), c.bars) << int(c.shape) << c.active;
        EXPECT_EQ(frame.backgrounds.count(), c.backgrounds) << int(c.shape) << c.active;
        // Asserted, because the next line reads sprite 0.
        ASSERT_EQ(frame.glyphs.count(), 1u);
        // Under an active block the letter takes the background colour, so it stays readable on
        // the block, which has the foreground's.
        EXPECT_EQ(frame.glyphs.colour(0), c.backgrounds ? kBackground : 0xFFE5E5E5u);
        if (c.bars > 0) {
            EXPECT_EQ(frame.cursor.colour(0), 0xFFE5E5E5u);
        }
        // This shape is a bar two units wide.
        if (c.shape == 2) {
            EXPECT_NEAR(frame.cursor.source(0)[2], 2, 0.01);
        }
    }
    // Inactive shape 0 would draw four bars, so a count of zero must come from the cleared mode.
    model.st.cursorShape = 0;
    model.st.modes = 0;  // hidden
    paint(painted, model, atlas, frame, false);
    EXPECT_EQ(frame.cursor.count(), 0u);
    // The mode is set again so that only the negative row can hide the cursor.
    model.st.modes = TermModeBits::cursorShown;
    model.st.cursorRow = -1;  // scrolled out of view
    paint(painted, model, atlas, frame, false);
    EXPECT_EQ(frame.cursor.count(), 0u);
}

TEST(GlyphAtlasRestart, SeventyThousandGlyphsAtScaleTwoStillShowTheLastRow) {
    // The characters are two cells wide, so a screen holds 200 / 2 * 40 = 4000 of them, and 70000
    // take 17 full screens and one half full.
    constexpr int kCols = 200, kRows = 40, kPerScreen = kCols / 2 * kRows;
    constexpr int kGlyphs = 70000;
    auto model = newModel(kCols, kRows);
    GlyphAtlas atlas(2.0, 13);
    TerminalFrame frame;
    Painted painted;
    // If everything fitted, the atlas would never restart and the test would prove nothing.
    ASSERT_LT(atlas.capacity(), static_cast<std::size_t>(kGlyphs));
    // Each style starts with a reset, so nothing carries over from the character before.
    const char* styles[] = {"\x1b[0m", "\x1b[0;1m", "\x1b[0;3m", "\x1b[0;1;3m"};
    int k = 0;
    while (k < kGlyphs) {
        // Cursor home and clear, so each screen replaces the last one entirely.
        std::string screen = "\x1b[H\x1b[2J";
        for (int i = 0; i < kPerScreen && k < kGlyphs; ++i, ++k) {
            screen += styles[k % 4];
            // Four styles of one character, then the next: k 0 to 3 give U+4E00 and k 4 gives
            // U+4E01. The last, 69999, gives U+925B, still a wide ideograph.
            screen += utf8Of(0x4E00 + k / 4);
        }
        feed(*model, screen);
        paint(painted, *model, atlas, frame, false, 2.0);
        // Cast to float because the sprite's y is compared with it for exact equality.
        const float lastRowY = static_cast<float>((kRows - 1) * atlas.cellHeight());
        // Only full screens reach the last row. The final one ends at 70000, which leaves 2000
        // over, so it is skipped here.
        if (k % kPerScreen == 0) {
            std::size_t lastRow = 0;
            for (std::size_t i = 0; i < frame.glyphs.count(); ++i)
                if (frame.glyphs.y(i) == lastRowY) ++lastRow;
            // 100 wide characters must be there even when the atlas restarted in the middle of the
            // screen.
            ASSERT_EQ(lastRow, static_cast<std::size_t>(kCols / 2)) << "after glyph " << k;
        }
    }
    EXPECT_GE(atlas.restarts(), 1);
    EXPECT_LE(atlas.imageHeight(1) * 0 + cairo_image_surface_get_height(atlas.image()),
              GlyphAtlas::kMaxHeight);
    // The last glyphs drawn are ink, not holes.
    int ink = 0;
    const int y = static_cast<int>(std::ceil(0 * atlas.cellHeight()));
    // In device pixels at ratio 2, one wide glyph takes four cell widths across and two cell
    // heights down.
    for (int x = 0; x < static_cast<int>(2 * atlas.cellWidth() * 2); ++x)
        for (int dy = 0; dy < static_cast<int>(atlas.cellHeight() * 2); ++dy)
            if (painted.at(x, y + dy) != kBackground) ++ink;
    EXPECT_GT(ink, 10);
}

}  // namespace
}  // namespace velmarin::shells
