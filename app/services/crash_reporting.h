#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "toolkit/async/future.h"

namespace velmarin::services {

// Build switch: crash reporting is off in this program.
inline constexpr bool kCrashReportingEnabled = false;

using CrashData = std::map<std::string, nlohmann::json>;

struct Breadcrumb {
    std::optional<std::string> message;
    std::optional<std::string> category;
    std::optional<std::string> level;
    std::optional<std::string> type;
    std::optional<std::string> timestamp;
    std::optional<CrashData> data;
};

struct CrashEvent {
    std::optional<std::string> message;
    std::optional<CrashData> user;
    std::optional<CrashData> request;
    std::optional<CrashData> tags;
    std::optional<CrashData> extra;
    std::optional<std::vector<Breadcrumb>> breadcrumbs;
};

// What the crash reporter would be started with if the switch were on.
struct CrashReporterOptions {
    std::string reportingAddress;  // empty
    std::string environment = "production";
    std::optional<std::string> release;
    int maxBreadcrumbs = 50;
    double sessionReplaySampleRate = 0;
    std::function<std::optional<CrashEvent>(CrashEvent)> eventFilter;
    std::function<std::optional<Breadcrumb>(Breadcrumb)> breadcrumbFilter;
};
CrashReporterOptions crashReporterOptions();

// Awaits `body`; with the switch off nothing else happens.
async::Future<void> runWithCrashReporting(std::function<async::Future<void>()> body);

// Drops the user and the request, scrubs tags, extra data and breadcrumbs.
CrashEvent scrubEvent(CrashEvent event);

// Scrubs the data; an "http" breadcrumb also loses its query and fragment
// and keeps only the host of its URL.
Breadcrumb scrubBreadcrumb(const Breadcrumb& breadcrumb);

// Keeps the entries whose lower-cased key contains none of the sensitive
// words; values are not inspected.
std::optional<CrashData> _scrubMap(const std::optional<CrashData>& data);

// The host of a URL, a bare host (with an optional port) as it is, or
// "<redacted>".
std::string _hostOf(const std::string& text);

}  // namespace velmarin::services
