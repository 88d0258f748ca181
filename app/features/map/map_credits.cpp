/*
 * Supplies the map credits, either parsed from a JSON text or from a fixed built-in list. Parsing
 * is all or nothing: one malformed section or line rejects the whole text, so a caller never gets
 * a partial list and can fall back to builtInCredits. The builtIn flag tells the two sources
 * apart.
 */
#include "app/features/map/map_credits.h"

#include "toolkit/json/value.h"

namespace velmarin::map {

std::optional<MapCredits> MapCredits::parse(std::string_view text) {
    const auto json = jsonkit::parse(text);
    if (!json || !json->is_object()) return std::nullopt;
    const jsonkit::Value* sections = jsonkit::find(*json, "sections");
    // An empty list is refused too, since it would otherwise count as valid credits that show
    // nothing.
    if (!sections || !sections->is_array() || sections->empty()) return std::nullopt;
    MapCredits credits;
    for (const jsonkit::Value& entry : *sections) {
        if (!entry.is_object()) return std::nullopt;
        const jsonkit::Value* title = jsonkit::find(entry, "title");
        const jsonkit::Value* lines = jsonkit::find(entry, "lines");
        // Both keys are required, but "lines" may be an empty list: {"title": "A", "lines": []}
        // gives a section with a title alone.
        if (!title || !title->is_string() || !lines || !lines->is_array()) return std::nullopt;
        MapCreditSection section{title->get<std::string>(), {}};
        for (const jsonkit::Value& line : *lines) {
            if (!line.is_string()) return std::nullopt;
            section.lines.push_back(line.get<std::string>());
        }
        credits.sections.push_back(std::move(section));
    }
    // builtIn keeps its default of false here. As equality compares that flag as well, parsed
    // credits differ from the built-in ones even when the sections match.
    return credits;
}

const MapCredits& MapCredits::builtInCredits() {
    // Built once, on the first call, and kept until the program ends, so callers may hold the
    // returned reference.
    static const MapCredits credits{
        {{"The map",
          {"© OpenStreetMap contributors.",
           "Map data is available under the Open Database License 1.0 (ODbL).",
           "Coastline and water polygons: © OpenStreetMap contributors, from "
           "osmdata.openstreetmap.de, made with OSMCoastline by Jochen Topf and contributors; "
           "available under the ODbL.",
           "Land cover: © ESA WorldCover project 2020 / Contains modified Copernicus Sentinel "
           "data (2020) processed by ESA WorldCover consortium, via Daylight; available under CC "
           "BY 4.0.",
           "Natural Earth (public domain).",
           "Tiles built with the Protomaps basemap, © Protomaps LLC and contributors, "
           "BSD-3-Clause; "
           "its visual design is CC0.",
           "Map icons derived from Tabler Icons, © Paweł Kuna and contributors, MIT License.",
           "Map labels set in Noto Sans, SIL Open Font License 1.1."}}},
        true};
    return credits;
}

}  // namespace velmarin::map
