// One app unit of the operator host as the apps list answers it: its
// session's phase and conditions, its endpoints and the ceremonies (checks
// the user still has to pass) that keep it from starting. Phases and
// condition kinds stay strings; the apps screens interpret them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/json/value.h"

namespace velmarin::models {

// "90s", "5m", "2h" (a signed decimal integer and one unit letter). None for
// anything else, and for a duration that does not fit int64 microseconds.
std::optional<std::chrono::microseconds> parseWireDuration(std::optional<std::string_view> text);

struct Condition {
    std::string kind;  // "kind", else "type", else empty
    std::optional<bool> status;
    std::optional<std::string> reason;
    std::optional<std::string> message;

    static Condition fromJson(const jsonkit::Value& map);
    friend bool operator==(const Condition&, const Condition&) = default;
};

struct AppEndpoint {
    std::string name;
    int64_t port = 0;
    std::string protocol = "tcp";

    static AppEndpoint fromJson(const jsonkit::Value& map);
    friend bool operator==(const AppEndpoint&, const AppEndpoint&) = default;
};

enum class CheckState { pass, fail, unknown };
std::string_view nameOf(CheckState state);

struct CeremonyCheck {
    std::string name;
    CheckState state = CheckState::unknown;

    static CeremonyCheck fromJson(const jsonkit::Value& map);
    friend bool operator==(const CeremonyCheck&, const CeremonyCheck&) = default;
};

struct Ceremony {
    std::string id;
    std::optional<std::string> recipe;
    std::optional<std::string> recipeUrl;
    std::string title;
    std::string summary;
    std::vector<CeremonyCheck> checks;

    static Ceremony fromJson(const jsonkit::Value& map);
    friend bool operator==(const Ceremony&, const Ceremony&) = default;
};

struct AppView {
    std::string name;
    std::optional<std::string> phase;  // of the session; none without one
    std::optional<std::string> unitPhase;
    std::optional<std::string> message;  // of the session
    std::vector<AppEndpoint> endpoints;
    std::vector<Condition> conditions;  // of the session
    std::vector<Ceremony> ceremonies;
    std::optional<std::chrono::microseconds> startDeadline;
    std::optional<int64_t> connectedClients;
    std::vector<std::string> missingVolumes;
    std::optional<jsonkit::Value> spec;

    // The first condition of that kind.
    const Condition* condition(std::string_view kind) const;

    // Every key it names must hold its type when present (a TypeError
    // otherwise); list entries of another kind are skipped.
    static AppView fromJson(const jsonkit::Value& map);
    friend bool operator==(const AppView&, const AppView&) = default;
};

}  // namespace velmarin::models
