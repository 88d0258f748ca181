/*
 * Answers map requests on a LoopbackHost with made-up data: session grants, licences, PNG tiles
 * drawn by cairo and geocoding results. The handlers hold a reference to the GeoFake in the host's
 * area, so a test can change its fields after installation and the next request sees them. Bearers
 * and geocode bodies are recorded there for the test to read back.
 */
#include "test_support/loopback_geo.h"

#include <cairo.h>

#include <string>

#include "toolkit/json/date_time.h"

namespace velmarin::test {

// Depends on the coordinates alone, so a test can compute the colour it expects. The unsigned
// arithmetic may wrap. The OR sets bit 0x40 in each channel, which keeps the fill apart from the
// black border and label: tile 0/0/0 hashes to 0 and gives 0x404040.
uint32_t drawnTileColour(int z, int x, int y) {
    const uint32_t h = static_cast<uint32_t>(z) * 7919u + static_cast<uint32_t>(x) * 104729u +
                       static_cast<uint32_t>(y) * 1299709u;
    return 0x404040u | ((h * 2654435761u) & 0xbfbfbfu);
}

std::string drawnTile(int z, int x, int y) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 256, 256);
    cairo_t* cr = cairo_create(surface);
    const uint32_t c = drawnTileColour(z, x, y);
    cairo_set_source_rgb(cr, ((c >> 16) & 0xff) / 255.0, ((c >> 8) & 0xff) / 255.0,
                         (c & 0xff) / 255.0);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_line_width(cr, 1);
    // A line of width 1 centred on 0.5 fills exactly pixel 0, and at 255.5 pixel 255; whole
    // coordinates would smear it over two.
    cairo_rectangle(cr, 0.5, 0.5, 255, 255);
    cairo_stroke(cr);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_BOLD);
    cairo_set_font_size(cr, 22);
    const std::string label = std::to_string(z) + "/" + std::to_string(x) + "/" + std::to_string(y);
    cairo_move_to(cr, 12, 40);
    cairo_show_text(cr, label.c_str());
    cairo_destroy(cr);
    std::string png;
    cairo_surface_write_to_png_stream(
        surface,
        [](void* closure, const unsigned char* data, unsigned int length) {
            static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
            return CAIRO_STATUS_SUCCESS;
        },
        &png);
    cairo_surface_destroy(surface);
    return png;
}

GeoFake& installGeo(LoopbackHost& host) {
    GeoFake& f = host.area<GeoFake>();
    host.on("POST", "/map-session", [&f, &host](const HandlerRequest& r) {
        const std::string* bearer = r.request.header("Authorization");
        f.mintBearers.push_back(bearer ? *bearer : "");
        // Queued replies go out first, one per request; the bearer is already noted by then.
        if (!f.mintReplies.empty()) {
            Reply next = f.mintReplies.front();
            f.mintReplies.pop_front();
            return next;
        }
        jsonkit::Value grant = jsonkit::Value::object();
        grant["token"] = f.token;
        grant["host"] = f.host;
        // Counted from the host's clock, so a test clock also governs expiry.
        grant["expires_at"] =
            jsonkit::DateTime::fromSystemTime(host.clock().now() + f.lifetime).toIso8601();
        return Reply::json(200, grant);
    });
    host.on("GET", "/licenses.json",
            [&f](const HandlerRequest&) { return f.licenses ? *f.licenses : Reply::status(404); });
    host.on("GET", "/tiles/:z/:x/:y", [&f](const HandlerRequest& r) {
        const std::string* bearer = r.request.header("Authorization");
        f.tileBearers.push_back(bearer ? *bearer : "");
        // An outage wins over a fixed reply, and that over a drawn tile.
        if (f.tilesDown) return Reply::reset();
        if (f.tileReply) return *f.tileReply;
        std::string y = r.param("y");
        if (y.ends_with(".png")) y.resize(y.size() - 4);
        try {
            return Reply::bytes(
                200, drawnTile(std::stoi(r.param("z")), std::stoi(r.param("x")), std::stoi(y)),
                "image/png");
        } catch (const std::exception&) {
            // std::stoi throws on text without a leading number or out of range.
            return Reply::status(404);
        }
    });
    host.on("POST", "/geocode", [&f](const HandlerRequest& r) {
        f.geocodeBodies.push_back(r.request.body);
        return f.geocode ? *f.geocode : Reply::status(404);
    });
    return f;
}

}  // namespace velmarin::test
