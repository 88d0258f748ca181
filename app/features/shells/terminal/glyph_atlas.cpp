/*
 * Draws text glyphs once into a single growing cairo image and hands out patterns that cut them
 * back out. Keys collect through request, and flush gives them slot numbers and draws them in one
 * pass; until then slotOf answers 0, the slot of the white block. When the limits on image size
 * would be passed, flush empties the image and numbering begins again, so slot numbers and
 * patterns from before a restart no longer hold. Cell and slot sizes are in unscaled units, and
 * the pixel ratio is applied when the image is sized, drawn or cut.
 */
#include "app/features/shells/terminal/glyph_atlas.h"

#include <pango/pangocairo.h>

#include <algorithm>
#include <cmath>

namespace velmarin::shells {

namespace {

// With the emoji font in its list Pango takes digits from it (wide, and cut
// by the slot), so only colour glyphs ask for it.
constexpr const char* kFamilies = "monospace,Noto Sans Mono,Noto Sans CJK";
constexpr const char* kColorFamilies = "monospace,Noto Sans Mono,Noto Sans CJK,Noto Color Emoji";

// Steps i past one UTF-8 sequence. For the bytes E2 98 80 the lead byte leaves 2, then 0x98, then
// 0x2600. Continuation bytes are not checked.
uint32_t nextCodePoint(const std::string& s, std::size_t& i) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = c < 0x80         ? 1
                      : (c >> 5) == 6  ? 2
                      : (c >> 4) == 14 ? 3
                      : (c >> 3) == 30 ? 4
                                       : 1;
    // A sequence cut off by the end of the string counts as a single byte, which keeps the loop
    // below from reading past the end.
    if (i + len > s.size()) len = 1;
    uint32_t cp = len == 1 ? c : c & (0x7F >> len);
    for (std::size_t k = 1; k < len; ++k)
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    return cp;
}

}  // namespace

// One matching code point is enough. A plain digit stays with the text fonts, but a digit followed
// by the emoji variation selector 0xFE0F counts as colour.
bool GlyphAtlas::isColorText(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        uint32_t cp = nextCodePoint(text, i);
        if (cp >= 0x1F000 || (cp >= 0x2600 && cp <= 0x27BF) || cp == 0xFE0F) return true;
    }
    return false;
}

GlyphAtlas::GlyphAtlas(double pixelRatio, double fontSize)
    : pixelRatio_(pixelRatio > 0 ? pixelRatio : 1.0), fontSize_(fontSize) {
    context_ = pango_font_map_create_context(pango_cairo_font_map_get_default());
    pango_context_set_base_dir(context_, PANGO_DIRECTION_LTR);
    // Unrounded positions and unhinted metrics keep advances fractional, so the cell width
    // measured below is not snapped to whole units.
    pango_context_set_round_glyph_positions(context_, FALSE);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    pango_cairo_context_set_font_options(context_, options);
    cairo_font_options_destroy(options);

    PangoLayout* regular = layoutFor(false, false, false);
    pango_layout_set_text(regular, "M", 1);
    PangoRectangle logical;
    pango_layout_get_extents(regular, nullptr, &logical);
    // Pango measures in 1/1024 units: a logical width of 8704 gives a cell 8.5 wide.
    cellWidth_ = std::max(1.0, static_cast<double>(logical.width) / PANGO_SCALE);
    cellHeight_ = fontSize_ * 1.2;
    // Every slot has room for a double-width glyph, and the 2 extra units keep neighbours apart.
    slotW_ = cellWidth_ * 2 + 2;
    slotH_ = cellHeight_ + 2;
    // With no keys this creates the first row holding just the white block, so image_ exists
    // before the first flush.
    render({});
}

GlyphAtlas::~GlyphAtlas() {
    dispose();
    for (PangoLayout*& l : layouts_)
        if (l != nullptr) g_object_unref(l);
    if (context_ != nullptr) g_object_unref(context_);
}

// Layouts are made on first use and kept until the destructor; callers must not unref them. The
// three flags form the index, so bold italic text without colour is 2 + 1 = 3.
PangoLayout* GlyphAtlas::layoutFor(bool bold, bool italic, bool color) {
    PangoLayout*& layout = layouts_[(color ? 4 : 0) + (bold ? 2 : 0) + (italic ? 1 : 0)];
    if (layout == nullptr) {
        layout = pango_layout_new(context_);
        pango_layout_set_auto_dir(layout, FALSE);
        PangoFontDescription* font =
            pango_font_description_from_string(color ? kColorFamilies : kFamilies);
        pango_font_description_set_absolute_size(font, fontSize_ * PANGO_SCALE);
        pango_font_description_set_weight(font, bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
        pango_font_description_set_style(font, italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
        pango_layout_set_font_description(layout, font);
        pango_font_description_free(font);
    }
    return layout;
}

int GlyphAtlas::slotOf(const GlyphKey& key) const {
    auto it = slots_.find(key);
    return it == slots_.end() ? 0 : it->second;
}

// Draws nothing. A key already drawn or waiting is ignored, so pending_ holds each key once, which
// the slot numbering in render relies on.
void GlyphAtlas::request(const GlyphKey& key) {
    if (slots_.count(key) != 0) return;
    if (pendingSet_.insert(key).second) pending_.push_back(key);
}

int GlyphAtlas::imageWidth() const {
    return static_cast<int>(std::ceil(slotW_ * kSlotsPerRow * pixelRatio_));
}

int GlyphAtlas::imageHeight(int slotRows) const {
    return static_cast<int>(std::ceil(slotRows * slotH_ * pixelRatio_));
}

// The number of glyphs that fit, bounded by both the image height and its size in bytes.
std::size_t GlyphAtlas::capacity() const {
    const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, imageWidth());
    int rows = static_cast<int>(std::floor(kMaxHeight / (slotH_ * pixelRatio_)));
    while (rows > 1 && (imageHeight(rows) > kMaxHeight ||
                        static_cast<std::size_t>(stride) * imageHeight(rows) > kMaxBytes))
        --rows;
    // Slot 0 is the white block.
    return static_cast<std::size_t>(rows) * kSlotsPerRow - 1;
}

GlyphAtlas::Flush GlyphAtlas::flush() {
    if (pending_.empty()) return Flush::nothing;
    std::vector<GlyphKey> keys;
    keys.swap(pending_);
    pendingSet_.clear();
    const std::size_t limit = capacity();
    if (slots_.size() + keys.size() > limit) {
        // A restart draws none of the keys just taken. They are no longer pending either, so they
        // must be requested again, like the glyphs that were erased.
        if (!slots_.empty()) {
            slots_.clear();
            colorSlots_.clear();
            dropPatterns();
            if (image_ != nullptr) cairo_surface_destroy(image_);
            image_ = nullptr;
            rowsAllocated_ = 0;
            ++restarts_;
            render({});
            return Flush::restarted;
        }
        // Only reached with an empty atlas, where another restart would gain nothing. The keys
        // beyond the limit are dropped and can be requested again.
        keys.resize(limit);
    }
    render(keys);
    return Flush::rendered;
}

void GlyphAtlas::render(const std::vector<GlyphKey>& keys) {
    for (const GlyphKey& key : keys) {
        // Slots are numbered in order from 1. This works because slots_ only grows or is cleared
        // as a whole; removing a single key would make two glyphs share a slot.
        const int slot = static_cast<int>(slots_.size()) + 1;
        slots_.emplace(key, slot);
        if (isColorText(key.text)) colorSlots_.insert(slot);
    }
    // Rounds up, counting slot 0. If a row held 16 slots, 15 glyphs would need one row and 16
    // would need two.
    const int rows = static_cast<int>((slots_.size() + 1 + kSlotsPerRow - 1) / kSlotsPerRow);
    cairo_t* cr = nullptr;
    if (image_ != nullptr && rows <= rowsAllocated_) {
        // Room left: the new glyphs go into the image as it is.
        cr = cairo_create(image_);
    } else {
        // Grown by doubling (within the limits), so that a stream of new
        // glyphs does not copy the whole image every frame.
        const int most = static_cast<int>((capacity() + 1) / kSlotsPerRow);
        // With 4 rows allocated, 5 needed and 6 allowed, doubling asks for 8 and the limit makes
        // it 6.
        const int grown = std::min(std::max(rows, rowsAllocated_ * 2), std::max(most, rows));
        cairo_surface_t* next =
            cairo_image_surface_create(CAIRO_FORMAT_ARGB32, imageWidth(), imageHeight(grown));
        cr = cairo_create(next);
        if (image_ == nullptr) {
            cairo_set_source_rgba(cr, 1, 1, 1, 1);
            cairo_rectangle(cr, 0, 0, std::ceil(cellWidth_ * 2 * pixelRatio_),
                            std::ceil(cellHeight_ * pixelRatio_));
            cairo_fill(cr);
        } else {
            // Copied before the scale is set, so old pixels land one to one.
            cairo_set_source_surface(cr, image_, 0, 0);
            cairo_paint(cr);
            // Cached patterns refer to the old image and would keep it alive.
            dropPatterns();
            cairo_surface_destroy(image_);
        }
        image_ = next;
        rowsAllocated_ = grown;
    }
    cairo_scale(cr, pixelRatio_, pixelRatio_);
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    pango_cairo_update_context(cr, context_);
    // Cached layouts must be told that the context changed, or they keep their earlier
    // measurements.
    for (PangoLayout* l : layouts_)
        if (l != nullptr) pango_layout_context_changed(l);
    for (const GlyphKey& key : keys) {
        const int slot = slots_.at(key);
        PangoLayout* layout = layoutFor(key.bold, key.italic, colorSlots_.count(slot) != 0);
        pango_layout_set_text(layout, key.text.data(), static_cast<int>(key.text.size()));
        PangoRectangle logical;
        pango_layout_get_extents(layout, nullptr, &logical);
        const double height = static_cast<double>(logical.height) / PANGO_SCALE;
        const double x = (slot % kSlotsPerRow) * slotW_;
        // Centres the line in the cell; a line of 20 in a cell of 18 starts 1 unit above it.
        const double y = (slot / kSlotsPerRow) * slotH_ + (cellHeight_ - height) / 2;
        cairo_move_to(cr, x, y);
        pango_cairo_show_layout(cr, layout);
    }
    cairo_destroy(cr);
    cairo_surface_flush(image_);
}

void GlyphAtlas::dropPatterns() {
    for (cairo_pattern_t* p : patterns_)
        if (p != nullptr) cairo_pattern_destroy(p);
    patterns_.clear();
}

// The atlas owns the returned pattern, which lasts until the image grows, restarts or is disposed
// of. Each slot has two entries, for one and two cells: slot 3 with span 2 is entry 7.
cairo_pattern_t* GlyphAtlas::slotPattern(int slot, int span) {
    const std::size_t i = static_cast<std::size_t>(slot) * 2 + (span == 2 ? 1 : 0);
    if (patterns_.size() <= i) patterns_.resize(i + 1, nullptr);
    if (patterns_[i] == nullptr) {
        float r[4];
        source(slot, span, r);
        // Edges round outwards to whole pixels: 10.4 to 20.2 becomes 10 to 21.
        cairo_surface_t* sub = cairo_surface_create_for_rectangle(
            image_, std::floor(r[0]), std::floor(r[1]), std::ceil(r[2]) - std::floor(r[0]),
            std::ceil(r[3]) - std::floor(r[1]));
        patterns_[i] = cairo_pattern_create_for_surface(sub);
        cairo_surface_destroy(sub);
        cairo_pattern_set_filter(patterns_[i], CAIRO_FILTER_NEAREST);
        cairo_pattern_set_extend(patterns_[i], CAIRO_EXTEND_NONE);
    }
    return patterns_[i];
}

// Writes left, top, right and bottom in image pixels, without the slot's spare margin.
void GlyphAtlas::source(int slot, int span, float* out) const {
    const double left = (slot % kSlotsPerRow) * slotW_ * pixelRatio_;
    const double top = (slot / kSlotsPerRow) * slotH_ * pixelRatio_;
    out[0] = static_cast<float>(left);
    out[1] = static_cast<float>(top);
    out[2] = static_cast<float>(left + cellWidth_ * span * pixelRatio_);
    out[3] = static_cast<float>(top + cellHeight_ * pixelRatio_);
}

// Clearing image_ lets the destructor call this again without a double release.
void GlyphAtlas::dispose() {
    dropPatterns();
    if (image_ != nullptr) cairo_surface_destroy(image_);
    image_ = nullptr;
    rowsAllocated_ = 0;
}

}  // namespace velmarin::shells
