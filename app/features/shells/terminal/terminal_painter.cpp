/*
 * Turns a cell snapshot into five sprite batches and draws them with Cairo. A paint first requests
 * the glyphs the atlas lacks and flushes it, then walks the cells once to fill the batches, and
 * last draws the batches back to front. Positions stay in logical pixels and sources in device
 * pixels, with the atlas pixel ratio converting between them. The batches belong to the caller's
 * frame, so their storage carries over from one paint to the next.
 */
#include "app/features/shells/terminal/terminal_painter.h"

#include <cmath>

namespace velmarin::shells {

namespace {

namespace Attr {
constexpr uint32_t bold = 0x01;
constexpr uint32_t italic = 0x02;
constexpr uint32_t underline = 0x04;
constexpr uint32_t strike = 0x08;
constexpr uint32_t wide = 0x10;
constexpr uint32_t spacer = 0x20;
constexpr uint32_t combining = 0x40;
constexpr uint32_t cursor = 0x80;
}  // namespace Attr

// Alpha is the top byte: 0xFF336699 gives red 0x33, green 0x66, blue 0x99, opaque.
void setColour(cairo_t* cr, uint32_t argb) {
    cairo_set_source_rgba(cr, ((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                          (argb & 0xFF) / 255.0, ((argb >> 24) & 0xFF) / 255.0);
}

}  // namespace

std::string utf8Of(uint32_t cp) {
    // Surrogates and values above U+10FFFF have no valid UTF-8 form, so they are replaced before
    // the length is chosen.
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = 0xFFFD;
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        // U+00E9 takes this branch: 0xE9 >> 6 is 3, giving C3, and the low six bits 0x29 give A9.
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
    return out;
}

void SpriteBatch::reserve(std::size_t n) {
    // The size of colours_ stands for the capacity of all four arrays, so they must be resized
    // together. Old entries stay in place, and count_ alone tells which are valid.
    if (colours_.size() < n) {
        positions_.resize(n * 2);
        sources_.resize(n * 4);
        colours_.resize(n);
        slots_.resize(n);
    }
    count_ = 0;
}

void SpriteBatch::add(float x, float y, const float* source, uint32_t colour, int slot, int span) {
    if (count_ == colours_.size()) {
        // Growth from empty gives 4 entries, then 12, then 28, so a batch works without reserve()
        // too.
        const std::size_t n = count_ * 2 + 4;
        positions_.resize(n * 2);
        sources_.resize(n * 4);
        colours_.resize(n);
        slots_.resize(n);
    }
    // Slot and span share one int: slot 7 with span 2 is stored as 15, and draw() gets them back
    // as 15 / 2 = 7 and 15 % 2 + 1 = 2.
    slots_[count_] = slot * 2 + (span - 1);
    positions_[count_ * 2] = x;
    positions_[count_ * 2 + 1] = y;
    for (int k = 0; k < 4; ++k)
        sources_[count_ * 4 + k] = source[k];
    colours_[count_] = colour;
    ++count_;
}

void SpriteBatch::addBlock(float x, float y, float w, float h, float ratio, uint32_t colour) {
    // Only the extent of this source matters in fill mode, where draw() divides it by the ratio
    // again. At ratio 2 a block 8 wide is stored as 16 and drawn as 8.
    const float source[4] = {0, 0, w * ratio, h * ratio};
    add(x, y, source, colour);
}

void SpriteBatch::draw(cairo_t* cr, GlyphAtlas& atlas, Mode mode) const {
    if (count_ == 0) return;
    const double ratio = atlas.pixelRatio();
    uint32_t current = 0;
    bool open = false;
    if (mode == Mode::fill) {
        for (std::size_t i = 0; i < count_; ++i) {
            const float* s = source(i);
            // Neighbouring rectangles of one colour collect in a single path. A new colour must
            // fill that path before the source changes, or the earlier rectangles would take the
            // new colour.
            if (!open || colours_[i] != current) {
                if (open) cairo_fill(cr);
                current = colours_[i];
                setColour(cr, current);
                open = true;
            }
            cairo_rectangle(cr, x(i), y(i), (s[2] - s[0]) / ratio, (s[3] - s[1]) / ratio);
        }
        // The last colour group is still an open path here; the early return on an empty batch
        // ensures there is one.
        cairo_fill(cr);
        return;
    }
    cairo_matrix_t m;
    for (std::size_t i = 0; i < count_; ++i) {
        cairo_pattern_t* slot = atlas.slotPattern(slots_[i] / 2, slots_[i] % 2 + 1);
        // The slot's pattern starts at the whole pixel at or before its corner.
        const float* s = source(i);
        // A pattern matrix maps user space to pattern space, hence the negated position. With
        // ratio 2 and x 10 the offset is -20, so user x 10 lands on pattern x 0; a source left
        // edge of 33.5 adds the 0.5 that the whole-pixel start left out.
        cairo_matrix_init(&m, ratio, 0, 0, ratio, -x(i) * ratio + (s[0] - std::floor(s[0])),
                          -y(i) * ratio + (s[1] - std::floor(s[1])));
        cairo_pattern_set_matrix(slot, &m);
        if (mode == Mode::image) {
            cairo_set_source(cr, slot);
            cairo_paint(cr);
        } else {
            // cairo_mask leaves the source in place, so a run of glyphs in one colour sets it
            // once.
            if (!open || colours_[i] != current) {
                current = colours_[i];
                setColour(cr, current);
                open = true;
            }
            cairo_mask(cr, slot);
        }
    }
}

GlyphKey TerminalPainter::keyAt(std::span<const uint32_t> cells, int row, int col, int cols) {
    const uint32_t* c = &cells[(static_cast<std::size_t>(row) * cols + col) * 4];
    GlyphKey key;
    // Word 0 holds a single code point, so a cell flagged as combining asks the model for its full
    // text, which then becomes part of the glyph key.
    key.text = (c[3] & Attr::combining) != 0
                   ? model_.cellText(static_cast<uint16_t>(row), static_cast<uint16_t>(col))
                   : utf8Of(c[0]);
    key.bold = (c[3] & Attr::bold) != 0;
    key.italic = (c[3] & Attr::italic) != 0;
    return key;
}

void TerminalPainter::requestAll(std::span<const uint32_t> cells, int cols, int rows) {
    for (int i = 0; i < rows; ++i)
        for (int j = 0; j < cols; ++j) {
            // Blanks and control codes have no glyph to request. paint() uses the same limit of
            // 32, and the two must agree.
            if (cells[(static_cast<std::size_t>(i) * cols + j) * 4] <= 32) continue;
            GlyphKey key = keyAt(cells, i, j, cols);
            if (atlas_.slotOf(key) == 0) atlas_.request(key);
        }
}

void TerminalPainter::paint(cairo_t* cr, double width, double height) {
    const TerminalState state = model_.state();
    std::span<const uint32_t> cells = model_.cells();
    const int cols = state.cols;
    const int rows = state.rows;

    setColour(cr, state.background);
    cairo_rectangle(cr, 0, 0, width, height);
    cairo_fill(cr);

    requestAll(cells, cols, rows);
    // After a restart the whole screen is requested again, since slots found earlier may no longer
    // hold. The slotOf test leaves out what is present, and the second result is not examined, so
    // this cannot loop.
    if (atlas_.flush() == GlyphAtlas::Flush::restarted) {
        requestAll(cells, cols, rows);
        atlas_.flush();
    }

    const std::size_t n = static_cast<std::size_t>(cols) * rows;
    frame_.backgrounds.reserve(n);
    // A cell can have both an underline and a strike line, hence two entries each. The cursor
    // needs four at most, for the edges of a hollow block.
    frame_.decorations.reserve(2 * n);
    frame_.glyphs.reserve(n);
    frame_.colorGlyphs.reserve(n);
    frame_.cursor.reserve(4);

    const float ratio = static_cast<float>(atlas_.pixelRatio());
    const float cw = static_cast<float>(atlas_.cellWidth());
    const float ch = static_cast<float>(atlas_.cellHeight());
    const bool cursorVisible =
        (state.modes & TermModeBits::cursorShown) != 0 && state.cursorRow != -1;
    float src[4];
    for (int i = 0; i < rows; ++i) {
        const float y = i * ch;
        for (int j = 0; j < cols; ++j) {
            const uint32_t* c = &cells[(static_cast<std::size_t>(i) * cols + j) * 4];
            const uint32_t attr = c[3];
            // The wide cell before it already covers this column with a span of 2; drawing here
            // would paint over its right half.
            if ((attr & Attr::spacer) != 0) continue;
            const float x = j * cw;
            const int span = (attr & Attr::wide) != 0 ? 2 : 1;
            const float w = span * cw;
            const bool cursorHere = cursorVisible && (attr & Attr::cursor) != 0;
            // A focused block cursor is made by swapping the cell's colours, so the character
            // stays readable inside it and no cursor sprite is added.
            const bool activeBlock = cursorHere && active_ && state.cursorShape == 0;
            uint32_t fg = c[1];
            uint32_t bg = c[2];
            if (activeBlock) std::swap(fg, bg);
            // The whole area already has the default background, so only cells that differ need a
            // rectangle.
            if (bg != state.background) frame_.backgrounds.addBlock(x, y, w, ch, ratio, bg);
            if ((attr & Attr::underline) != 0)
                frame_.decorations.addBlock(x, y + ch - 2, w, 1, ratio, fg);
            if ((attr & Attr::strike) != 0)
                frame_.decorations.addBlock(x, y + ch / 2, w, 1, ratio, fg);
            if (c[0] > 32) {
                GlyphKey key = keyAt(cells, i, j, cols);
                const int slot = atlas_.slotOf(key);
                // A glyph still without a slot after the flush is requested again and left out of
                // this frame; its background and lines are drawn all the same.
                if (slot == 0) {
                    atlas_.request(key);
                } else {
                    atlas_.source(slot, span, src);
                    (atlas_.isColor(slot) ? frame_.colorGlyphs : frame_.glyphs)
                        .add(x, y, src, fg, slot, span);
                }
            }
            if (cursorHere && state.cursorShape != 4 && !activeBlock) {
                const uint32_t colour = c[1];
                switch (state.cursorShape) {
                    case 2:
                        frame_.cursor.addBlock(x, y, 2, ch, ratio, colour);
                        break;
                    case 1:
                        frame_.cursor.addBlock(x, y + ch - 2, w, 2, ratio, colour);
                        break;
                    // Reached by the hollow shape 3 and also by shape 0 when the view is inactive,
                    // so a block cursor turns into an outline without focus.
                    default:
                        frame_.cursor.addBlock(x, y, w, 1, ratio, colour);
                        frame_.cursor.addBlock(x, y + ch - 1, w, 1, ratio, colour);
                        frame_.cursor.addBlock(x, y, 1, ch, ratio, colour);
                        frame_.cursor.addBlock(x + w - 1, y, 1, ch, ratio, colour);
                        break;
                }
            }
        }
    }

    frame_.backgrounds.draw(cr, atlas_, SpriteBatch::Mode::fill);
    frame_.decorations.draw(cr, atlas_, SpriteBatch::Mode::fill);
    frame_.glyphs.draw(cr, atlas_, SpriteBatch::Mode::mask);
    frame_.colorGlyphs.draw(cr, atlas_, SpriteBatch::Mode::image);
    frame_.cursor.draw(cr, atlas_, SpriteBatch::Mode::fill);
}

}  // namespace velmarin::shells
