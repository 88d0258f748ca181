/*
 * Matches paths against patterns segment by segment, and builds paths from patterns. One splitter
 * cuts both sides, so they follow the same slash rules, and a path segment is decoded only after
 * the cut. The table first strips query and fragment through Location, then asks its patterns in
 * the order they were added.
 */
#include "toolkit/router/route_table.h"

#include <stdexcept>

namespace velmarin::router {

namespace {

// The parts are views into `path`, which must outlive them. "/c/abc/" gives "c", "abc" and an
// empty last part that is dropped; "/" and "" both give no parts. An empty part in the middle is
// kept.
std::vector<std::string_view> splitPath(std::string_view path) {
    std::vector<std::string_view> parts;
    size_t start = path.starts_with('/') ? 1 : 0;
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        std::string_view part = path.substr(start, slash - start);
        parts.push_back(part);
        if (slash == std::string_view::npos) break;
        start = slash + 1;
    }
    if (!parts.empty() && parts.back().empty()) parts.pop_back();  // "/" or a trailing "/"
    return parts;
}

}  // namespace

RoutePattern::RoutePattern(std::string pattern) : pattern_(std::move(pattern)) {
    for (std::string_view part : splitPath(pattern_)) {
        segments_.emplace_back(part);
        if (part.starts_with(':')) names_.emplace_back(part.substr(1));
    }
}

std::optional<std::map<std::string, std::string>> RoutePattern::match(std::string_view path) const {
    std::vector<std::string_view> parts = splitPath(path);
    if (parts.size() != segments_.size()) return std::nullopt;
    std::map<std::string, std::string> params;
    for (size_t i = 0; i < parts.size(); ++i) {
        const std::string& seg = segments_[i];
        if (seg.starts_with(':')) {
            if (parts[i].empty()) return std::nullopt;
            // "a%2Fb" becomes "a/b" here without adding a segment, and '+' stays a plus. A broken
            // escape makes the whole pattern fail.
            auto value = decodeComponent(parts[i]);
            if (!value) return std::nullopt;
            params.emplace(seg.substr(1), std::move(*value));
        } else if (parts[i] != seg) {
            return std::nullopt;
        }
    }
    return params;
}

std::string RoutePattern::fill(const std::map<std::string, std::string>& params) const {
    // The pattern "/" has no segments, so the loop below would return an empty string for it.
    if (segments_.empty()) return "/";
    std::string out;
    for (const std::string& seg : segments_) {
        out += '/';
        if (seg.starts_with(':')) {
            auto it = params.find(seg.substr(1));
            if (it == params.end()) throw std::invalid_argument("missing route parameter " + seg);
            out += encodeComponent(it->second);
        } else {
            out += seg;
        }
    }
    return out;
}

void RouteTable::add(std::string name, std::string pattern) {
    routes_.push_back({std::move(name), RoutePattern(std::move(pattern))});
}

std::optional<RouteMatch> RouteTable::match(std::string_view location) const {
    Location loc = Location::parse(location);
    for (size_t i = 0; i < routes_.size(); ++i) {
        if (auto params = routes_[i].pattern.match(loc.path)) {
            return RouteMatch{i, routes_[i].name, std::move(*params), std::move(loc)};
        }
    }
    return std::nullopt;
}

}  // namespace velmarin::router
