/*
 * Builds the surface records from JSON, checking the type of keys it does not keep as well as of
 * those it does. A wrong type therefore fails the whole record instead of passing unnoticed.
 */
#include "app/models/surface_view.h"

#include "app/models/strict_fields.h"

namespace velmarin::models {

using jsonkit::Value;

SurfaceView SurfaceView::fromJson(const Value& map) {
    jsonkit::requireObject(map, "a surface");
    SurfaceView s;
    s.id = jsonkit::optString(map, "id").value_or("");
    s.name = jsonkit::requireString(map, "name");
    // Needs s.name to be set already, as that is the fallback.
    s.displayName = jsonkit::optString(map, "display_name").value_or(s.name);
    s.audioEnabled = jsonkit::optBool(map, "audio_enabled").value_or(false);
    // Checked for its type only; the value is dropped.
    fields::checkString(map, "timezone");
    return s;
}

SurfaceCard SurfaceCard::fromJson(const Value& map) {
    jsonkit::requireObject(map, "a card");
    SurfaceCard c;
    (void)jsonkit::requireString(map, "card_id");
    // Without "media" the card has no url; a "media" that is not an object throws.
    if (const Value* media = fields::optObject(map, "media")) {
        c.url = jsonkit::optString(*media, "url");
    }
    c.sourceLabel = jsonkit::optString(map, "source_label");
    c.sourceId = jsonkit::optString(map, "source_id");
    if (const auto created = jsonkit::optString(map, "created_at")) {
        c.createdAt = jsonkit::DateTime::parse(*created);
    }
    fields::checkNumber(map, "seq");
    fields::checkString(map, "kind");
    return c;
}

SurfaceBlock SurfaceBlock::fromJson(const Value& map) {
    jsonkit::requireObject(map, "a block");
    SurfaceBlock b;
    // A missing kind reads as "owner", the same as the member's default.
    b.kind = jsonkit::optString(map, "kind").value_or("owner");
    b.sourceId = jsonkit::optString(map, "source_id");
    return b;
}

std::string_view nameOf(SurfaceFit fit) {
    // Two members only: a third would be named "contain" here until it gets its own case.
    return fit == SurfaceFit::cover ? "cover" : "contain";
}

}  // namespace velmarin::models
