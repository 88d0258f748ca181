/*
 * Sorts device enrollments into groups for display and supplies the time checks and date texts
 * that go with them. groupDevices takes this device out first, then spreads the rest by principal,
 * or returns one flat list when no enrollment has a principal. The time checks get the current
 * time as an argument, so their results depend on their input alone.
 */
#include "app/features/settings/device_groups.h"

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <set>

#include "app/features/conversations/conversation_timestamp.h"

namespace velmarin::settings {
namespace {

constexpr int64_t kMicrosPerSecond = 1'000'000;
// 14 days, as 14 * 86,400 = 1,209,600 seconds; the constant below is 7 days.
constexpr int64_t kObjectorWindowMicros = int64_t(1'209'600) * kMicrosPerSecond;
constexpr int64_t kAgentSoonMicros = int64_t(604'800) * kMicrosPerSecond;

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
void civilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
    // Moves day 0 to 0000-03-01, so that a leap day falls at the end of a counted year. For
    // 1970-01-01, z becomes 719468, era 4, yoe 369, doy 306 and mp 10, which gives day 1, month 1
    // and year 1969, raised to 1970 by the last line.
    z += 719468;
    const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    y = static_cast<int64_t>(yoe) + era * 400;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    if (m <= 2) ++y;
}

// Rounds down where plain division rounds towards zero: one second before 1970 is day -1, not day
// 0.
int64_t floorDiv(int64_t a, int64_t b) {
    return a / b - ((a % b != 0) && ((a < 0) != (b < 0)) ? 1 : 0);
}

}  // namespace

std::size_t DeviceGroups::humanCount(const std::vector<data::Enrollment>& enrollments) {
    return static_cast<std::size_t>(std::count_if(enrollments.begin(), enrollments.end(),
                                                  [](const auto& e) { return e.isHuman(); }));
}

DeviceGroups groupDevices(const std::string& thisEnrollmentId,
                          const std::vector<data::Enrollment>& enrollments, bool viewerIsOwner,
                          const std::optional<std::string>& ownPrincipalId,
                          const std::vector<data::SubUser>& subUsers) {
    DeviceGroups groups;
    std::vector<data::Enrollment> others;
    for (const auto& e : enrollments) {
        // The first match becomes this device; a further entry with the same id lands in no group.
        if (e.id == thisEnrollmentId && !groups.thisDevice)
            groups.thisDevice = e;
        else if (e.id != thisEnrollmentId)
            others.push_back(e);
    }
    const bool anyPrincipal = std::any_of(enrollments.begin(), enrollments.end(),
                                          [](const auto& e) { return e.principalId.has_value(); });
    if (!anyPrincipal) {
        groups.yours = std::move(others);
        groups.flat = true;
        return groups;
    }
    std::optional<std::string> own = ownPrincipalId;
    // Without a given principal, the one of this device stands for the viewer.
    if (!own && groups.thisDevice) own = groups.thisDevice->principalId;
    std::set<std::string> known;
    if (own) known.insert(*own);
    if (viewerIsOwner) {
        for (const auto& person : subUsers) {
            // A person without devices still gets an entry; revoked people do not, so their
            // devices end up in somebodyElses.
            if (person.revokedAt || person.id == own) continue;
            known.insert(person.id);
            PersonDevices entry{person, {}};
            for (const auto& e : others)
                if (e.principalId == person.id) entry.devices.push_back(e);
            groups.people.push_back(std::move(entry));
        }
    }
    // Runs after the loop above, which copies from others, because this one moves the entries out.
    // With own "a", "b" listed and "c" revoked, devices of "a" or of no principal go to yours,
    // those of "c" to somebodyElses, and those of "b" are already under people.
    for (auto& e : others) {
        if (!e.principalId || e.principalId == own)
            groups.yours.push_back(std::move(e));
        else if (!known.contains(*e.principalId))
            groups.somebodyElses.push_back(std::move(e));
    }
    return groups;
}

bool outsideObjectorWindow(const data::Enrollment& enrollment, const jsonkit::DateTime& now) {
    if (!enrollment.lastSeenKeyPresent) return false;
    std::optional<jsonkit::DateTime> seen;
    if (enrollment.lastSeenAt) seen = jsonkit::DateTime::parse(*enrollment.lastSeenAt);
    // A missing or unreadable last-seen time falls back to the creation time; if that does not
    // parse either, the answer is false. Exactly 14 days still counts as inside.
    if (!seen) seen = jsonkit::DateTime::parse(enrollment.createdAt);
    return seen && now.unixMicros() - seen->unixMicros() > kObjectorWindowMicros;
}

std::optional<AgentExpiry> agentExpiry(const data::Enrollment& agent,
                                       const jsonkit::DateTime& now) {
    if (!agent.expiresAt) return std::nullopt;
    const auto at = jsonkit::DateTime::parse(*agent.expiresAt);
    if (!at) return std::nullopt;
    // An expiry already past gives a negative difference and so counts as soon too.
    return AgentExpiry{*at, at->unixMicros() - now.unixMicros() <= kAgentSoonMicros};
}

std::string formatDate(std::string_view text) {
    const auto time = jsonkit::DateTime::parse(text);
    if (!time) return std::string(text);
    // The wall clock of the zone it was written in.
    const int64_t wall =
        time->unixMicros() + int64_t(time->offsetMinutes()) * 60 * kMicrosPerSecond;
    int64_t year = 0;
    unsigned month = 0, day = 0;
    civilFromDays(floorDiv(wall, int64_t(86'400) * kMicrosPerSecond), year, month, day);
    char out[40];
    std::snprintf(out, sizeof out, "%" PRId64 "-%02u-%02u", year, month, day);
    return out;
}

std::string formatDateTime(const jsonkit::DateTime& time, std::string_view locale) {
    return conversations::formatLocalSkeleton(time, "yMMMd", locale) + " " +
           conversations::formatLocalSkeleton(time, "jm", locale);
}

std::string formatDateTime(std::string_view text, std::string_view locale) {
    const auto time = jsonkit::DateTime::parse(text);
    // Text that does not parse is returned unchanged, so the caller still has something to show.
    if (!time) return std::string(text);
    return formatDateTime(*time, locale);
}

}  // namespace velmarin::settings
