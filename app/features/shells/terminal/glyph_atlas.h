// Every glyph a terminal has shown, white on transparent in one Cairo image
// at device scale, 32 slots a row; slot 0 is a solid white block. Glyphs are
// laid out with Pango the first time a frame needs them.
#pragma once

#include <cairo.h>
#include <pango/pango.h>

#include <cstdint>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace velmarin::shells {

struct GlyphKey {
    std::string text;  // one character, or one with its combining marks
    bool bold = false;
    bool italic = false;
    friend bool operator==(const GlyphKey&, const GlyphKey&) = default;
};

struct GlyphKeyHash {
    std::size_t operator()(const GlyphKey& k) const noexcept {
        return std::hash<std::string>()(k.text) * 4 + (k.bold ? 2 : 0) + (k.italic ? 1 : 0);
    }
};

class GlyphAtlas {
public:
    static constexpr int kSlotsPerRow = 32;
    // Cairo's image surfaces stop at 32767 pixels a side; past either limit
    // the atlas starts over.
    static constexpr int kMaxHeight = 32767;
    static constexpr std::size_t kMaxBytes = 64u << 20;

    GlyphAtlas(double pixelRatio, double fontSize);
    ~GlyphAtlas();
    GlyphAtlas(const GlyphAtlas&) = delete;
    GlyphAtlas& operator=(const GlyphAtlas&) = delete;

    double fontSize() const { return fontSize_; }
    double pixelRatio() const { return pixelRatio_; }
    double cellWidth() const { return cellWidth_; }
    double cellHeight() const { return cellHeight_; }

    // Slot of the key, 0 when it has none yet.
    int slotOf(const GlyphKey& key) const;
    bool isColor(int slot) const { return colorSlots_.count(slot) != 0; }
    // Remembers a key that has no slot, to be rendered by the next flush.
    void request(const GlyphKey& key);

    enum class Flush { nothing, rendered, restarted };
    // Renders the requested keys. When they would take the image past its
    // limits, every slot is forgotten and the image holds the white block
    // only: `restarted`, and the caller asks again for what it needs. A
    // request larger than an empty atlas holds renders what fits.
    Flush flush();

    // Source rectangle of a slot in device pixels: left, top, right, bottom.
    void source(int slot, int span, float* out) const;

    cairo_surface_t* image() const { return image_; }
    // A pattern of one slot's source rectangle alone (nearest filter, no
    // extend), in device pixels; valid until the image is replaced.
    cairo_pattern_t* slotPattern(int slot, int span);
    std::size_t glyphCount() const { return slots_.size(); }
    int restarts() const { return restarts_; }
    void dispose();

    // Slot rows the image has room for (it grows by doubling).
    int slotRows() const { return rowsAllocated_; }
    // Image height for `slotRows` rows, in device pixels.
    int imageHeight(int slotRows) const;
    int imageWidth() const;
    // How many glyphs an atlas of this size can hold.
    std::size_t capacity() const;

    // Whether a glyph keeps its own colours (emoji and pictographs).
    static bool isColorText(const std::string& text);

private:
    void render(const std::vector<GlyphKey>& keys);
    void dropPatterns();
    PangoLayout* layoutFor(bool bold, bool italic, bool color);

    double pixelRatio_;
    double fontSize_;
    double cellWidth_ = 0;
    double cellHeight_ = 0;
    double slotW_ = 0;
    double slotH_ = 0;
    PangoContext* context_ = nullptr;
    PangoLayout* layouts_[8] = {};
    std::unordered_map<GlyphKey, int, GlyphKeyHash> slots_;
    std::unordered_set<int> colorSlots_;
    std::vector<GlyphKey> pending_;
    std::unordered_set<GlyphKey, GlyphKeyHash> pendingSet_;
    cairo_surface_t* image_ = nullptr;
    int rowsAllocated_ = 0;
    std::vector<cairo_pattern_t*> patterns_;  // 2 a slot: span 1 and 2
    int restarts_ = 0;
};

}  // namespace velmarin::shells
