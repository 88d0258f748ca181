// One home-automation hub linked to the operator host, as the homes list
// answers it. Its nested objects are lenient (another type counts as
// empty), its names, levels, truth values and lists are not.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/json/date_time.h"
#include "toolkit/json/value.h"

namespace velmarin::models {

struct HomeCondition {
    std::string type;
    std::string status = "Unknown";
    std::string message;

    static HomeCondition fromJson(const jsonkit::Value& map);
    friend bool operator==(const HomeCondition&, const HomeCondition&) = default;
};

struct HomeView {
    std::string name;
    // The status hub's "kind", else the first key of "hub" in the record's
    // "spec" object, in the order of the received text, else "homeAssistant".
    std::string kind;
    std::optional<std::string> machine;  // trimmed, never empty
    std::optional<std::string> version;
    std::optional<std::string> integrationVersion;
    std::optional<jsonkit::DateTime> connectedSince;
    std::optional<jsonkit::DateTime> lastSeenAt;
    std::vector<HomeCondition> conditions;
    int64_t operateCount = 0;
    int64_t observeCount = 0;  // "observe" and "operate"
    int64_t sensitiveCount = 0;
    bool notifyEnabled = true;
    std::optional<std::string> conversation;

    static HomeView fromJson(const jsonkit::Value& item);
    friend bool operator==(const HomeView&, const HomeView&) = default;
};

}  // namespace velmarin::models
