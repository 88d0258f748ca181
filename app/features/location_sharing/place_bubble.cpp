/*
 * Decodes a place's thumbnail and draws it in a rounded box whose height follows its width. The
 * constructor settles the picture and the aspect ratio once; the size requests derive the height
 * from that ratio, and on_draw fills whatever box results. Without a picture the box is a muted
 * fill, so layout works the same in each case.
 */
#include "app/features/location_sharing/place_bubble.h"

#include <algorithm>
#include <string>

#include "app/features/chat/image_header.h"
#include "app/features/chat/image_loader.h"
#include "app/features/chat/painted.h"

namespace velmarin::sharing {
namespace {

// Refusing 0 also keeps the division by the header's height sound.
bool sideFits(int64_t side) {
    return side >= 1 && side <= kPlaceThumbMaxSide;
}

}  // namespace

Glib::RefPtr<Gdk::Pixbuf> decodePlaceThumb(const models::PlaceThumb& thumb, int width,
                                           double* aspect) {
    const std::string bytes(thumb.data.begin(), thumb.data.end());
    // The header is read first, so an oversized picture is turned away before its pixels take
    // memory.
    const auto header = chat::readImageHeader(bytes);
    if (!header || !sideFits(header->width) || !sideFits(header->height)) {
        return {};
    }
    auto image =
        chat::decodeImage(bytes, std::max(1, width), kPlaceThumbMaxSide * kPlaceThumbMaxSide);
    // Written only on success, so otherwise the caller's value stays. The header's sides are used
    // because scaling rounds the decoded ones.
    if (image && aspect) {
        *aspect = double(header->width) / double(header->height);
    }
    return image;
}

PlacePicture::PlacePicture(const std::optional<models::PlaceThumb>& thumb,
                           const theme::VelmarinTokens& tokens)
    : tokens_(tokens), hasThumb_(thumb.has_value()) {
    set_name("place-picture");
    if (!thumb) {
        return;
    }
    image_ = decodePlaceThumb(*thumb, kPlaceBubbleMaxWidth * 2, &aspect_);
    // A declared 1000 by 100 gives 10 and is held to 4. With a side of 0 or less the default ratio
    // stays.
    if (!image_ && thumb->w > 0 && thumb->h > 0) {
        // The declared shape keeps a broken thumbnail's box, within reason.
        aspect_ = std::clamp(double(thumb->w) / double(thumb->h), 0.5, 4.0);
    }
}

Gtk::SizeRequestMode PlacePicture::get_request_mode_vfunc() const {
    return Gtk::SIZE_REQUEST_HEIGHT_FOR_WIDTH;
}

void PlacePicture::get_preferred_width_vfunc(int& minimum, int& natural) const {
    minimum = 48;
    natural = kPlaceBubbleMaxWidth;
}

void PlacePicture::get_preferred_height_for_width_vfunc(int width, int& minimum,
                                                        int& natural) const {
    const int w = std::min(width, kPlaceBubbleMaxWidth);
    // At the full 280 px and a ratio of 1.875 this is 149.33, rounded to 149. The floor of 1 keeps
    // the height from reaching zero.
    minimum = natural = std::max(1, static_cast<int>(w / aspect_ + 0.5));
}

void PlacePicture::get_preferred_height_vfunc(int& minimum, int& natural) const {
    get_preferred_height_for_width_vfunc(kPlaceBubbleMaxWidth, minimum, natural);
}

bool PlacePicture::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    const double w = std::min(get_allocated_width(), kPlaceBubbleMaxWidth);
    const double h = get_allocated_height();
    chat::roundedRect(cr, 0, 0, w, h, 8);
    if (image_) {
        cr->clip();
        // The larger factor covers the box, and the clip cuts the rest. A 560 by 280 picture in a
        // 280 by 150 box scales by 0.536 to 300 by 150, losing 20 px at the right.
        const double scale = std::max(w / image_->get_width(), h / image_->get_height());
        cr->scale(scale, scale);
        Gdk::Cairo::set_source_pixbuf(cr, image_, 0, 0);
        cr->paint();
        return true;
    }
    Gdk::Cairo::set_source_rgba(cr, chat::rgba(tokens_.subtle));
    cr->fill();
    if (hasThumb_) {
        return true;
    }
    chat::paintCentredIcon(cr, "mark-location-symbolic", 36, chat::rgba(tokens_.textMuted), w, h);
    return true;
}

}  // namespace velmarin::sharing
