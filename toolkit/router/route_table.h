#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/router/location.h"

namespace velmarin::router {

// A full route path such as "/c/:conversationId/m/:messageId".
class RoutePattern {
public:
    explicit RoutePattern(std::string pattern);

    const std::string& pattern() const { return pattern_; }
    const std::vector<std::string>& parameterNames() const { return names_; }

    // The decoded path parameters when `path` (encoded, without query) matches
    // the whole pattern. One trailing "/" is ignored.
    std::optional<std::map<std::string, std::string>> match(std::string_view path) const;

    // The encoded path with each parameter replaced by its value; every
    // parameter must be given.
    std::string fill(const std::map<std::string, std::string>& params) const;

private:
    std::string pattern_;
    std::vector<std::string> segments_;  // literal text, or ":name"
    std::vector<std::string> names_;
};

struct RouteMatch {
    size_t index = 0;  // position in the table
    std::string name;
    std::map<std::string, std::string> params;
    Location location;
};

// Routes tried in order; the first whole match wins.
class RouteTable {
public:
    void add(std::string name, std::string pattern);
    std::optional<RouteMatch> match(std::string_view location) const;
    size_t size() const { return routes_.size(); }

private:
    struct Entry {
        std::string name;
        RoutePattern pattern;
    };
    std::vector<Entry> routes_;
};

}  // namespace velmarin::router
