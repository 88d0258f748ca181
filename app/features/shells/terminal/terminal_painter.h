// Paints one cell snapshot a frame from the glyph atlas: filled rectangles
// for backgrounds, lines and the cursor, glyph slots as masks under the
// cell's colour, colour glyphs as they are. Cairo only, no widget.
#pragma once

#include <cairo.h>

#include <cstdint>
#include <vector>

#include "app/features/shells/terminal/glyph_atlas.h"
#include "app/features/shells/terminal/terminal_model.h"

namespace velmarin::shells {

// Sprites of one kind: where each goes (logical pixels), its source in the
// atlas (device pixels: left, top, right, bottom) and its colour (ARGB).
class SpriteBatch {
public:
    // Room for n sprites (never shrinks); empties the batch.
    void reserve(std::size_t n);
    void add(float x, float y, const float* source, uint32_t colour, int slot = 0, int span = 1);
    // A rectangle of the white block, w by h logical pixels.
    void addBlock(float x, float y, float w, float h, float ratio, uint32_t colour);
    std::size_t count() const { return count_; }
    std::size_t capacity() const { return colours_.size(); }
    float x(std::size_t i) const { return positions_[i * 2]; }
    float y(std::size_t i) const { return positions_[i * 2 + 1]; }
    const float* source(std::size_t i) const { return &sources_[i * 4]; }
    uint32_t colour(std::size_t i) const { return colours_[i]; }

    enum class Mode { fill, mask, image };
    // One Cairo call a sprite (two when the colour changes).
    void draw(cairo_t* cr, GlyphAtlas& atlas, Mode mode) const;

private:
    std::vector<float> positions_;
    std::vector<float> sources_;
    std::vector<uint32_t> colours_;
    std::vector<int> slots_;  // slot * 2 + (span - 1)
    std::size_t count_ = 0;
};

// The five batches, reused by every paint of one view, drawn in this order.
struct TerminalFrame {
    SpriteBatch backgrounds;
    SpriteBatch decorations;
    SpriteBatch glyphs;
    SpriteBatch colorGlyphs;
    SpriteBatch cursor;
};

class TerminalPainter {
public:
    TerminalPainter(TerminalModel& model, GlyphAtlas& atlas, TerminalFrame& frame, bool active)
        : model_(model), atlas_(atlas), frame_(frame), active_(active) {}

    // Paints the model into (0, 0, width, height) of `cr` (logical pixels).
    // Model errors pass to the caller.
    void paint(cairo_t* cr, double width, double height);
    bool shouldRepaint(const TerminalPainter& old) const {
        return &old.model_ != &model_ || &old.atlas_ != &atlas_ || old.active_ != active_;
    }

private:
    GlyphKey keyAt(std::span<const uint32_t> cells, int row, int col, int cols);
    void requestAll(std::span<const uint32_t> cells, int cols, int rows);

    TerminalModel& model_;
    GlyphAtlas& atlas_;
    TerminalFrame& frame_;
    bool active_;
};

// UTF-8 of a code point; U+FFFD for one that is not a character.
std::string utf8Of(uint32_t cp);

}  // namespace velmarin::shells
