// One row of this device's running shares.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "app/data/local/message_db.h"
#include "app/features/location_sharing/live/sender_share.h"

namespace velmarin::sharing {

struct LiveShareRecord {
    std::string shareId;
    std::string conversationId;
    models::LiveMode mode = models::LiveMode::whileOpen;
    jsonkit::DateTime endsAt = jsonkit::DateTime::fromUnixMicros(0);
    PlacePrecision precision = PlacePrecision::precise;
    int64_t lastSeq = 0;
    ShareState state = ShareState::running;
    bool batteryWarned = false;

    static LiveShareRecord of(const SenderShare& share, std::string conversationId);
    data::ColumnMap toRow() const;
    // None for a missing column, a wrong type or an unknown name.
    static std::optional<LiveShareRecord> fromRow(const data::ColumnMap& row);
};

}  // namespace velmarin::sharing
