// The display screens paired with the operator host, the cards shown on
// them and their blocked senders, as the surfaces client reads them. Every
// key named here must hold its type when present.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "toolkit/json/date_time.h"
#include "toolkit/json/value.h"

namespace velmarin::models {

struct SurfaceView {
    std::string id;
    std::string name;
    std::string displayName;  // the name when absent
    bool audioEnabled = false;

    // Throws TypeError without a text "name".
    static SurfaceView fromJson(const jsonkit::Value& map);
    friend bool operator==(const SurfaceView&, const SurfaceView&) = default;
};

struct SurfaceCard {
    std::optional<std::string> url;  // "url" of "media"
    std::optional<std::string> sourceLabel;
    std::optional<std::string> sourceId;
    std::optional<jsonkit::DateTime> createdAt;  // none when it does not parse

    // Throws TypeError without a text "card_id".
    static SurfaceCard fromJson(const jsonkit::Value& map);
    friend bool operator==(const SurfaceCard&, const SurfaceCard&) = default;
};

struct SurfaceBlock {
    std::string kind = "owner";
    std::optional<std::string> sourceId;

    static SurfaceBlock fromJson(const jsonkit::Value& map);
    friend bool operator==(const SurfaceBlock&, const SurfaceBlock&) = default;
};

// How an image card fills the screen; the wire form is the member's name.
enum class SurfaceFit { contain, cover };
std::string_view nameOf(SurfaceFit fit);

}  // namespace velmarin::models
