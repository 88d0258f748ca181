// The picture of a place block: its map thumbnail, or a muted box with a
// place icon when it has none.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <optional>

#include "app/models/place_blocks.h"
#include "app/theme/velmarin_tokens.h"

namespace velmarin::sharing {

inline constexpr int kPlaceBubbleMaxWidth = 280;
inline constexpr double kPlaceBoxAspect = 1.875;
// A thumbnail declaring a larger side is never decoded: a small file may
// declare 16,000 px a side and take a gigabyte once decoded.
inline constexpr int64_t kPlaceThumbMaxSide = 2048;

// The thumbnail decoded at most `width` pixels wide, with the aspect ratio
// its header declares; none when its bytes declare a side outside 1 … 2048
// or do not decode.
Glib::RefPtr<Gdk::Pixbuf> decodePlaceThumb(const models::PlaceThumb& thumb, int width,
                                           double* aspect = nullptr);

// Rounded corners, at most kPlaceBubbleMaxWidth wide, height by the
// picture's own aspect ratio.
class PlacePicture : public Gtk::DrawingArea {
public:
    PlacePicture(const std::optional<models::PlaceThumb>& thumb,
                 const theme::VelmarinTokens& tokens);
    // The thumbnail did not decode: a plain box.
    bool plainBox() const { return hasThumb_ && !image_; }
    bool iconBox() const { return !hasThumb_; }
    double aspect() const { return aspect_; }

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void get_preferred_width_vfunc(int& minimum, int& natural) const override;
    void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
    void get_preferred_height_vfunc(int& minimum, int& natural) const override;
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

private:
    theme::VelmarinTokens tokens_;
    Glib::RefPtr<Gdk::Pixbuf> image_;
    bool hasThumb_ = false;
    double aspect_ = kPlaceBoxAspect;
};

}  // namespace velmarin::sharing
