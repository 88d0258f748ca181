#include "app/features/map/cairo_map_view.h"

#include <algorithm>
#include <cmath>

#include "app/data/map_native/mercator.h"
#include "app/features/map/native_map_controller.h"
#include "app/theme/velmarin_tokens.h"
#include "toolkit/async/microtask.h"

namespace velmarin::map {

using channels::Value;
using channels::ValueMap;
using platform::map_native::kTileSize;
using platform::map_native::numberAt;
using platform::map_native::TileId;
using platform::map_native::WorldPoint;

namespace {

// Decoded tiles kept in memory per view.
constexpr std::size_t kMemoryTiles = 384;
// How many zoom levels up a missing tile is looked for.
constexpr int kFallbackLevels = 6;
constexpr auto kFrame = std::chrono::milliseconds(16);

int viewCounter = 0;

bool flagAt(const Value& args, const char* key) {
    const Value* v = args.find(key);
    const bool* b = v ? v->get<bool>() : nullptr;
    return b && *b;
}

MapCamera clamped(MapCamera c) {
    c.zoom = std::clamp(c.zoom, kMinZoom, kMaxZoom);
    c.lat =
        std::clamp(c.lat, -platform::map_native::kMaxLatitude, platform::map_native::kMaxLatitude);
    c.lon = std::fmod(std::fmod(c.lon + 180.0, 360.0) + 360.0, 360.0) - 180.0;
    return c;
}

void sourceColour(cairo_t* cr, theme::Color c, double alpha) {
    cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, alpha);
}

int wrapX(int x, int z) {
    const int n = 1 << z;
    return ((x % n) + n) % n;
}

}  // namespace

CairoMapView::CairoMapView(channels::Channels& channels,
                           std::shared_ptr<platform::map_native::MapNative> native,
                           std::shared_ptr<async::Clock> clock, MapCamera initial)
    : channels_(channels),
      native_(std::move(native)),
      clock_(clock ? std::move(clock) : async::Clock::system()),
      channel_(mapViewChannel(++viewCounter)),
      camera_(clamped(initial)) {
    set_name("map-view");
    set_hexpand(true);
    set_vexpand(true);
    add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK | Gdk::POINTER_MOTION_MASK |
               Gdk::SCROLL_MASK | Gdk::SMOOTH_SCROLL_MASK);
    std::weak_ptr<bool> alive = alive_;
    channels_.setMethodHandler(
        channel_, [this, alive](const std::string& method, const Value& args) {
            if (alive.expired())
                return async::Future<Value>::failed(
                    std::make_exception_ptr(channels::MissingPluginException(channel_, method)));
            try {
                return async::Future<Value>::ready(handle(method, args));
            } catch (...) {
                return async::Future<Value>::failed(std::current_exception());
            }
        });
}

CairoMapView::~CairoMapView() {
    *alive_ = false;
    animation_.cancel();
    channels_.setMethodHandler(channel_, nullptr);
}

Value CairoMapView::handle(const std::string& method, const Value& args) {
    if (method == "setCamera") {
        const auto lat = numberAt(args, "lat"), lon = numberAt(args, "lon");
        const auto zoom = numberAt(args, "zoom");
        if (!lat || !lon || !zoom)
            throw channels::PlatformException("bad_args", "setCamera needs lat, lon and zoom");
        const Value* animate = args.find("animate");
        moveCamera({*lat, *lon, *zoom}, !animate || flagAt(args, "animate"));
        return Value();
    }
    if (method == "getCamera") return camera_.toChannel();
    if (method == "setShapes") {
        std::vector<MapShape> shapes;
        const Value* items = args.find("items");
        if (const auto* list = items ? items->get<channels::ValueList>() : nullptr) {
            for (const Value& item : *list) {
                const auto lat = numberAt(item, "lat"), lon = numberAt(item, "lon");
                const auto radius = numberAt(item, "radiusM");
                if (!lat || !lon || !radius || *radius < 0) continue;
                shapes.push_back(
                    {*lat, *lon, *radius, flagAt(item, "stale"), flagAt(item, "area")});
            }
        }
        setShapes(std::move(shapes));
        return Value();
    }
    if (method == "setMarker") {
        const auto lat = numberAt(args, "lat"), lon = numberAt(args, "lon");
        if (!lat || !lon) throw channels::PlatformException("bad_args", "setMarker needs lat, lon");
        setMarker(*lat, *lon);
        return Value();
    }
    throw channels::MissingPluginException(channel_, method);
}

void CairoMapView::send(const Value& event) {
    channels_.deliverEvent(mapViewEventsChannel(channel_), event);
}

void CairoMapView::cameraIdle() {
    send(map_answers::viewEventToChannel(MapCameraIdle{camera_}));
}

void CairoMapView::moveCamera(MapCamera target, bool animate) {
    target = clamped(target);
    animation_.cancel();
    if (!animate) {
        camera_ = target;
        queue_draw();
        cameraIdle();
        return;
    }
    const MapCamera from = camera_;
    // The short way round the date line.
    double dLon = target.lon - from.lon;
    if (dLon > 180) dLon -= 360;
    if (dLon < -180) dLon += 360;
    const async::WallTime start = clock_->now();
    animation_ = clock_->startPeriodic(kFrame, [this, from, target, dLon, start] {
        const double t =
            std::min(1.0, std::chrono::duration<double>(clock_->now() - start).count() /
                              std::chrono::duration<double>(kCameraAnimation).count());
        const double e = 1 - std::pow(1 - t, 3);
        camera_ = clamped({from.lat + (target.lat - from.lat) * e, from.lon + dLon * e,
                           from.zoom + (target.zoom - from.zoom) * e});
        queue_draw();
        if (t >= 1) {
            camera_ = target;
            animation_.cancel();
            cameraIdle();
        }
    });
}

void CairoMapView::setShapes(std::vector<MapShape> shapes) {
    shapes_ = std::move(shapes);
    queue_draw();
}

void CairoMapView::setMarker(double lat, double lon) {
    marker_ = {lat, lon};
    queue_draw();
}

void CairoMapView::panBy(double dx, double dy) {
    const WorldPoint c = platform::map_native::toWorld(camera_.lat, camera_.lon, camera_.zoom);
    double lat = 0, lon = 0;
    platform::map_native::fromWorld({c.x - dx, c.y - dy}, camera_.zoom, lat, lon);
    animation_.cancel();
    camera_ = clamped({lat, lon, camera_.zoom});
    queue_draw();
}

void CairoMapView::zoomAround(double steps, double x, double y) {
    const double zoom = std::clamp(camera_.zoom + steps, kMinZoom, kMaxZoom);
    if (zoom == camera_.zoom) return;
    // The point under the pointer stays there.
    const double w = get_allocated_width(), h = get_allocated_height();
    const WorldPoint c = platform::map_native::toWorld(camera_.lat, camera_.lon, camera_.zoom);
    const WorldPoint p{c.x + x - w / 2, c.y + y - h / 2};
    const double k = std::exp2(zoom - camera_.zoom);
    const WorldPoint nc{p.x * k - (x - w / 2), p.y * k - (y - h / 2)};
    double lat = 0, lon = 0;
    platform::map_native::fromWorld(nc, zoom, lat, lon);
    moveCamera({lat, lon, zoom}, true);
}

void CairoMapView::beginDrag(double x, double y) {
    dragFrom_ = {x, y};
    dragged_ = false;
}

void CairoMapView::dragTo(double x, double y) {
    if (!dragFrom_) return;
    const double dx = x - dragFrom_->first, dy = y - dragFrom_->second;
    if (dx == 0 && dy == 0) return;
    dragFrom_ = {x, y};
    dragged_ = true;
    panBy(dx, dy);
}

void CairoMapView::endDrag() {
    if (!dragFrom_) return;
    dragFrom_.reset();
    if (dragged_) cameraIdle();
}

bool CairoMapView::on_button_press_event(GdkEventButton* event) {
    if (event->button != 1) return false;
    beginDrag(event->x, event->y);
    return true;
}

bool CairoMapView::on_motion_notify_event(GdkEventMotion* event) {
    if (!dragFrom_) return false;
    dragTo(event->x, event->y);
    return true;
}

bool CairoMapView::on_button_release_event(GdkEventButton* event) {
    if (event->button != 1 || !dragFrom_) return false;
    async::DrainOnExit drain;
    endDrag();
    return true;
}

bool CairoMapView::on_scroll_event(GdkEventScroll* event) {
    double steps = 0;
    if (event->direction == GDK_SCROLL_UP) steps = 1;
    if (event->direction == GDK_SCROLL_DOWN) steps = -1;
    if (event->direction == GDK_SCROLL_SMOOTH && event->delta_y != 0)
        steps = event->delta_y < 0 ? 1 : -1;
    if (steps == 0) return false;
    async::DrainOnExit drain;
    zoomAround(steps, event->x, event->y);
    return true;
}

const CairoMapView::Tile* CairoMapView::find(const TileId& id) {
    auto it = tiles_.find(id);
    if (it == tiles_.end()) return nullptr;
    it->second.used = ++useClock_;
    return &it->second;
}

void CairoMapView::fetch(const TileId& id) {
    if (!native_ || pending_.count(id)) return;
    pending_.insert(id);
    std::weak_ptr<bool> alive = alive_;
    auto fetching = [](CairoMapView* self, std::weak_ptr<bool> alive,
                       std::shared_ptr<platform::map_native::MapNative> native,
                       TileId id) -> async::Future<void> {
        auto loading = native->tile(id);
        const platform::map_native::TileResult result = co_await loading;
        if (alive.expired()) co_return;
        self->pending_.erase(id);
        if (auto surface =
                result.bytes.empty() ? nullptr : platform::map_native::decodeTile(result.bytes)) {
            if (self->tiles_.size() >= kMemoryTiles) {
                auto oldest = std::min_element(
                    self->tiles_.begin(), self->tiles_.end(),
                    [](const auto& a, const auto& b) { return a.second.used < b.second.used; });
                self->tiles_.erase(oldest);
            }
            self->tiles_[id] = Tile{std::move(surface), ++self->useClock_};
        }
        if (result.failed && !self->offlineSent_) {
            self->offlineSent_ = true;
            self->loadedSent_ = false;
            self->send(map_answers::viewEventToChannel(MapOffline{}));
        }
        self->queue_draw();
    };
    async::detach(fetching(this, alive, native_, id), "map tile");
}

void CairoMapView::paintTiles(cairo_t* cr, int width, int height) {
    const int z = std::clamp(static_cast<int>(std::floor(camera_.zoom + 1e-9)), 0,
                             static_cast<int>(kMaxZoom));
    const double scale = std::exp2(camera_.zoom - z);
    const WorldPoint c = platform::map_native::toWorld(camera_.lat, camera_.lon, z);
    const double left = c.x - width / 2.0 / scale, top = c.y - height / 2.0 / scale;
    const double side = kTileSize * scale;
    const int rows = 1 << z;
    int missing = 0;
    for (int ty = static_cast<int>(std::floor(top / kTileSize));
         ty * kTileSize < top + height / scale; ++ty) {
        if (ty < 0 || ty >= rows) continue;
        for (int tx = static_cast<int>(std::floor(left / kTileSize));
             tx * kTileSize < left + width / scale; ++tx) {
            const double sx = (tx * kTileSize - left) * scale, sy = (ty * kTileSize - top) * scale;
            const TileId id{z, wrapX(tx, z), ty};
            const Tile* tile = find(id);
            int up = 0;
            if (!tile) {
                ++missing;
                fetch(id);
                for (up = 1; up <= kFallbackLevels && up <= z && !tile; ++up)
                    tile = find({z - up, wrapX(tx >> up, z - up), ty >> up});
                --up;
            }
            if (!tile) continue;
            cairo_save(cr);
            cairo_rectangle(cr, sx, sy, side, side);
            cairo_clip(cr);
            // A tile from `up` levels higher covers 2^up tiles of this level.
            const double k =
                side * std::exp2(up) / cairo_image_surface_get_width(tile->surface.get());
            const int mask = (1 << up) - 1;
            const double ox = sx - (tx & mask) * side, oy = sy - (ty & mask) * side;
            cairo_translate(cr, ox, oy);
            cairo_scale(cr, k, k);
            cairo_set_source_surface(cr, tile->surface.get(), 0, 0);
            cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
            cairo_paint(cr);
            cairo_restore(cr);
        }
    }
    missing_ = missing;
    if (missing == 0 && pending_.empty() && !loadedSent_) {
        loadedSent_ = true;
        offlineSent_ = false;
        send(map_answers::viewEventToChannel(MapLoaded{}));
    }
}

void CairoMapView::paintShapes(cairo_t* cr, int width, int height) {
    const theme::VelmarinTokens& t = theme::VelmarinTokens::light();
    const WorldPoint c = platform::map_native::toWorld(camera_.lat, camera_.lon, camera_.zoom);
    auto screen = [&](double lat, double lon) {
        const WorldPoint p = platform::map_native::toWorld(lat, lon, camera_.zoom);
        return WorldPoint{p.x - c.x + width / 2.0, p.y - c.y + height / 2.0};
    };
    for (const MapShape& s : shapes_) {
        const WorldPoint p = screen(s.lat, s.lon);
        const double r = s.radiusM / platform::map_native::metresPerPixel(s.lat, camera_.zoom);
        const double fade = s.stale ? 0.45 : 1.0;
        if (s.area) {
            cairo_arc(cr, p.x, p.y, std::max(r, 4.0), 0, 2 * M_PI);
            sourceColour(cr, t.accent, 0.22 * fade);
            cairo_fill_preserve(cr);
            sourceColour(cr, t.accent, 0.8 * fade);
            cairo_set_line_width(cr, 2);
            cairo_stroke(cr);
        } else {
            if (r > 8) {
                cairo_arc(cr, p.x, p.y, r, 0, 2 * M_PI);
                sourceColour(cr, t.accent, 0.6 * fade);
                cairo_set_line_width(cr, 1.5);
                cairo_stroke(cr);
            }
            cairo_arc(cr, p.x, p.y, 7, 0, 2 * M_PI);
            cairo_set_source_rgba(cr, 1, 1, 1, fade);
            cairo_fill_preserve(cr);
            sourceColour(cr, t.accent, fade);
            cairo_set_line_width(cr, 3);
            cairo_stroke(cr);
        }
    }
    if (marker_) {
        const WorldPoint p = screen(marker_->first, marker_->second);
        // A pin whose point is on the place.
        cairo_move_to(cr, p.x, p.y);
        cairo_curve_to(cr, p.x - 4, p.y - 10, p.x - 12, p.y - 16, p.x - 12, p.y - 24);
        cairo_arc(cr, p.x, p.y - 24, 12, M_PI, 2 * M_PI);
        cairo_curve_to(cr, p.x + 12, p.y - 16, p.x + 4, p.y - 10, p.x, p.y);
        cairo_close_path(cr);
        sourceColour(cr, t.danger, 1);
        cairo_fill_preserve(cr);
        cairo_set_source_rgba(cr, 1, 1, 1, 1);
        cairo_set_line_width(cr, 1.5);
        cairo_stroke(cr);
        cairo_arc(cr, p.x, p.y - 24, 4.5, 0, 2 * M_PI);
        cairo_fill(cr);
    }
}

bool CairoMapView::on_draw(const Cairo::RefPtr<Cairo::Context>& context) {
    async::DrainOnExit drain;
    cairo_t* cr = context->cobj();
    const int width = get_allocated_width(), height = get_allocated_height();
    const theme::VelmarinTokens& t = theme::VelmarinTokens::light();
    sourceColour(cr, t.subtle, 1);
    cairo_paint(cr);
    paintTiles(cr, width, height);
    paintShapes(cr, width, height);
    return true;
}

}  // namespace velmarin::map
