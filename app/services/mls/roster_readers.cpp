/*
 * Turns roster and delegation JSON into plain values, with a different answer to bad input in each
 * reader. The leaf reader skips what it cannot use, the subject reader throws when the list itself
 * is unreadable, and the expiry check answers true.
 */
#include "app/services/mls/roster_readers.h"

#include "toolkit/json/date_time.h"
#include "toolkit/json/value.h"

namespace velmarin::crypto {

std::vector<RosterLeaf> readRosterLeaves(const std::string& json) {
    std::vector<RosterLeaf> out;
    auto parsed = jsonkit::parse(json);
    if (!parsed || !parsed->is_array()) return out;
    for (const auto& item : *parsed) {
        if (!item.is_object()) continue;
        const auto index = jsonkit::tolerantInt(item, "index");
        const auto velmarin = jsonkit::tolerantString(item, "velmarin");
        // The range is checked before the narrowing cast, which would otherwise turn 4294967296
        // into leaf 0.
        if (!index || *index < 0 || *index > UINT32_MAX || !velmarin) continue;
        RosterLeaf e;
        e.index = static_cast<uint32_t>(*index);
        e.velmarin = *velmarin;
        // An empty device id counts as not named.
        if (auto device = jsonkit::tolerantString(item, "device_id"); device && !device->empty())
            e.deviceId = *device;
        out.push_back(std::move(e));
    }
    return out;
}

std::vector<LeafSubject> readRosterSubjects(const std::string& json) {
    auto value = jsonkit::parse(json);
    // Throwing keeps an unreadable roster apart from one that has no subjects.
    if (!value || !value->is_array()) throw jsonkit::FormatError("the roster is not a list");
    std::vector<LeafSubject> out;
    for (const auto& e : *value) {
        if (!e.is_object()) continue;
        auto subject = jsonkit::tolerantString(e, "pin_subject");
        if (!subject) continue;
        out.push_back({*subject, jsonkit::optString(e, "device_id")});
    }
    return out;
}

bool delegationExpiresWithin(const std::string& delegationJson, async::WallTime now,
                             std::chrono::seconds within) {
    auto value = jsonkit::parse(delegationJson);
    if (!value || !value->is_object()) return true;
    auto expires = jsonkit::tolerantString(*value, "expires_at");
    if (!expires) return true;
    auto at = jsonkit::DateTime::parse(*expires);
    if (!at) return true;
    const auto left = at->toSystemTime() - now;
    // The limit itself counts as expiring: with `within` at 3600 s, 3600 s left gives true and
    // 3601 s gives false. A time already past gives a negative rest and also true.
    return !(left > within);
}

}  // namespace velmarin::crypto
