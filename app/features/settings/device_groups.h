// The devices screen's grouping of enrollments for the person looking at
// them, and the dates of its rows. No list is sorted: enrollments keep the
// host's order, people the order of the sub-user list.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/api/clients_wire.h"
#include "toolkit/json/date_time.h"

namespace velmarin::settings {

struct PersonDevices {
    data::SubUser person;
    std::vector<data::Enrollment> devices;
    friend bool operator==(const PersonDevices&, const PersonDevices&) = default;
};

struct DeviceGroups {
    std::optional<data::Enrollment> thisDevice;
    std::vector<data::Enrollment> yours;
    std::vector<PersonDevices> people;
    std::vector<data::Enrollment> somebodyElses;
    // No enrollment names a principal, so nothing can be grouped by person.
    bool flat = false;

    // Devices held by people (agents and other roles do not count).
    static std::size_t humanCount(const std::vector<data::Enrollment>& enrollments);
};

// `enrollments` without agents.
DeviceGroups groupDevices(const std::string& thisEnrollmentId,
                          const std::vector<data::Enrollment>& enrollments, bool viewerIsOwner,
                          const std::optional<std::string>& ownPrincipalId,
                          const std::vector<data::SubUser>& subUsers);

// Only for records that carried "last_seen_at": last seen (or, when null or
// unreadable, created) more than 14 days before `now`.
bool outsideObjectorWindow(const data::Enrollment& enrollment, const jsonkit::DateTime& now);

// An agent's approval end: `soon` when it is at most 7 days after `now`
// (one already passed included). None without a readable expiry.
struct AgentExpiry {
    jsonkit::DateTime at;
    bool soon = false;
};
std::optional<AgentExpiry> agentExpiry(const data::Enrollment& agent, const jsonkit::DateTime& now);

// "<year>-<MM>-<dd>" in the zone the text was written in; unreadable text as it is.
std::string formatDate(std::string_view text);
// Local time as the locale writes "yMMMd" and then "jm"; unreadable text as it is.
std::string formatDateTime(std::string_view text, std::string_view locale);
std::string formatDateTime(const jsonkit::DateTime& time, std::string_view locale);

}  // namespace velmarin::settings
