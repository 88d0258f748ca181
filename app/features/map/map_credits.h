// The credits every map shows: the geo service's licences file when it can
// be read, else the ones built into the application.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velmarin::map {

struct MapCreditSection {
    std::string title;
    std::vector<std::string> lines;
    friend bool operator==(const MapCreditSection&, const MapCreditSection&) = default;
};

struct MapCredits {
    std::vector<MapCreditSection> sections;
    bool builtIn = false;
    friend bool operator==(const MapCredits&, const MapCredits&) = default;

    // {"sections": [{"title": text, "lines": [text, ...]}, ...]} with at
    // least one section; any other shape gives none.
    static std::optional<MapCredits> parse(std::string_view text);
    static const MapCredits& builtInCredits();
};

}  // namespace velmarin::map
