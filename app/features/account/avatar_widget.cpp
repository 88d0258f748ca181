/*
 * Loads avatar photos through a shared memory cache and paints them as a circle, with coloured
 * initials as the fallback. A widget asks the cache first and starts a load only on a miss, then
 * redraws once an image arrives. Widgets wanting the same URL share one download.
 */
#include "app/features/account/avatar_widget.h"

#include "app/services/identity/velmarin_face.h"
#include "toolkit/log/logger.h"
#include "toolkit/net/http_client.h"

namespace velmarin::features {

AvatarImages::AvatarImages(std::string cdnBase, std::shared_ptr<net::HttpSession> http)
    : cdnBase_(std::move(cdnBase)), http_(std::move(http)) {}

std::shared_ptr<AvatarImages> AvatarImages::shared() {
    static const auto images = std::make_shared<AvatarImages>(identity::avatarCdnBase(),
                                                              std::make_shared<net::HttpSession>());
    return images;
}

Cairo::RefPtr<Cairo::ImageSurface> AvatarImages::cached(const std::string& url) const {
    auto it = cache_.find(url);
    return it == cache_.end() ? Cairo::RefPtr<Cairo::ImageSurface>() : it->second;
}

// Tries the finished images, then a download under way, and only then starts a new one.
async::Future<Cairo::RefPtr<Cairo::ImageSurface>> AvatarImages::load(const std::string& url) {
    if (auto hit = cached(url))
        return async::Future<Cairo::RefPtr<Cairo::ImageSurface>>::ready(hit);
    if (auto it = loading_.find(url); it != loading_.end()) return it->second;
    auto loading = fetch(shared_from_this(), url);
    // fetch may finish before it returns, and its erase has then already run. Storing that future
    // would keep it for good, and a failed URL would never be tried again.
    if (!loading.isReady()) loading_[url] = loading;
    return loading;
}

// Holding `self` keeps the cache alive across the wait. Standard exceptions are logged and end as
// a null image, so callers see a missing photo rather than an error.
async::Future<Cairo::RefPtr<Cairo::ImageSurface>> AvatarImages::fetch(
    std::shared_ptr<AvatarImages> self, std::string url) {
    Cairo::RefPtr<Cairo::ImageSurface> image;
    try {
        auto downloading = identity::downloadAvatar(self->http_, url);
        std::optional<std::string> bytes = co_await downloading;
        if (bytes) image = identity::decodeAvatarWebp(*bytes);
    } catch (const std::exception& e) {
        static const log::Logger logger("velmarin.account");
        logger.fine(std::string("avatar not loaded: ") + e.what());
    }
    self->loading_.erase(url);
    // Only successes are kept, so the next load() of a failed URL downloads again.
    if (image) self->cache_[url] = image;
    co_return image;
}

AvatarWidget::AvatarWidget(std::optional<std::string> avatarId, std::string name, int size,
                           std::shared_ptr<AvatarImages> images)
    : name_(std::move(name)), size_(size) {
    set_name("avatar");
    set_size_request(size, size);
    set_halign(Gtk::ALIGN_CENTER);
    set_valign(Gtk::ALIGN_CENTER);
    // Without a usable id url_ stays empty and the initials remain.
    if (!avatarId || !identity::isAvatarId(*avatarId) || !images) return;
    url_ = identity::avatarUrlFor(images->cdnBase(), *avatarId, identity::pickAvatarSize(size));
    photo_ = images->cached(url_);
    if (photo_) return;
    std::weak_ptr<bool> alive = alive_;
    auto loading = images->load(url_);
    loading.onComplete([this, alive, loading] {
        // The download can finish after the widget is gone, so `alive` is checked before any
        // member.
        if (!alive.lock() || !loading.hasValue()) return;
        const auto* image = loading.peek();
        if (image == nullptr || !*image) return;
        photo_ = *image;
        queue_draw();
    });
}

AvatarWidget::~AvatarWidget() {
    alive_.reset();
}

bool AvatarWidget::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    const double s = size_;
    cr->save();
    cr->arc(s / 2, s / 2, s / 2, 0, 2 * M_PI);
    cr->clip();
    if (photo_) {
        // Stretches the photo to the square: at size 48 a 96 × 96 image is scaled by 0.5.
        cr->scale(s / photo_->get_width(), s / photo_->get_height());
        cr->set_source(photo_, 0, 0);
        cr->paint();
        cr->restore();
        return true;
    }
    const uint32_t argb = identity::avatarPlaceholderColor(name_);
    // Unpacks alpha, red, green and blue from the top byte down: 0xFF3366CC gives red 0.2, green
    // 0.4, blue 0.8 and alpha 1.
    cr->set_source_rgba(((argb >> 16) & 0xFF) / 255.0, ((argb >> 8) & 0xFF) / 255.0,
                        (argb & 0xFF) / 255.0, ((argb >> 24) & 0xFF) / 255.0);
    cr->paint();
    auto layout = create_pango_layout(identity::avatarInitials(name_));
    Pango::FontDescription font = get_style_context()->get_font();
    // Pango counts in 1/1024 units: size 40 gives 18 pixels, passed as 18432.
    font.set_absolute_size(0.45 * s * PANGO_SCALE);
    font.set_weight(static_cast<Pango::Weight>(600));
    layout->set_font_description(font);
    int tw = 0, th = 0;
    layout->get_pixel_size(tw, th);
    cr->set_source_rgb(1, 1, 1);
    cr->move_to((s - tw) / 2, (s - th) / 2);
    layout->show_in_cairo_context(cr);
    cr->restore();
    return true;
}

}  // namespace velmarin::features
