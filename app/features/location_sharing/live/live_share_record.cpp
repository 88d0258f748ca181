/*
 * Converts a share into a database row and back. LiveShareRecord::of takes a snapshot of a
 * SenderShare, toRow writes its enums as names, its end time as milliseconds and its flag as 0 or
 * 1, and fromRow reverses this. Reading is all or nothing: one bad column rejects the row. The
 * names written and the names read must therefore change together.
 */
#include "app/features/location_sharing/live/live_share_record.h"

namespace velmarin::sharing {

namespace {

// Whatever is not whileOpen is written as "duration", so a further mode would need its own name
// here and in modeFromName.
std::string_view modeName(models::LiveMode mode) {
    return mode == models::LiveMode::whileOpen ? "whileOpen" : "duration";
}

std::optional<models::LiveMode> modeFromName(const std::string& name) {
    if (name == "whileOpen") return models::LiveMode::whileOpen;
    if (name == "duration") return models::LiveMode::duration;
    return std::nullopt;
}

// toRow fills this column through models::wireOf, so the names accepted here have to be the ones
// that function yields.
std::optional<PlacePrecision> precisionFromName(const std::string& name) {
    if (name == "precise") return PlacePrecision::precise;
    if (name == "approximate") return PlacePrecision::approximate;
    return std::nullopt;
}

std::optional<std::string> textOf(const data::ColumnMap& row, const char* column) {
    auto it = row.find(column);
    if (it == row.end() || !it->second.is_string()) return std::nullopt;
    return it->second.get<std::string>();
}

// A missing column, a null, a text and a fractional number all end as nullopt, so the caller needs
// a single check.
std::optional<int64_t> integerOf(const data::ColumnMap& row, const char* column) {
    auto it = row.find(column);
    if (it == row.end() || !it->second.is_number_integer()) return std::nullopt;
    return jsonkit::asInt(it->second);
}

}  // namespace

LiveShareRecord LiveShareRecord::of(const SenderShare& share, std::string conversationId) {
    LiveShareRecord r;
    r.shareId = share.shareId();
    r.conversationId = std::move(conversationId);
    // The share is not asked for its mode: a record made here is whileOpen, while "duration" can
    // come in through fromRow.
    r.mode = models::LiveMode::whileOpen;
    r.endsAt = share.endsAt();
    r.precision = share.precision();
    r.lastSeq = share.seq();
    r.state = share.state();
    r.batteryWarned = share.batteryWarned();
    return r;
}

data::ColumnMap LiveShareRecord::toRow() const {
    const int64_t micros = endsAt.unixMicros();
    // Rounds down on both sides of zero, where plain division would round negative values up. 1500
    // µs becomes 1 ms, and -1500 µs becomes -((1500 + 999) / 1000) = -2 ms. The part below a
    // millisecond is lost in storage.
    const int64_t millis = micros >= 0 ? micros / 1000 : -((-micros + 999) / 1000);
    return {
        {"share_id", jsonkit::Value(shareId)},
        {"conversation_id", jsonkit::Value(conversationId)},
        {"mode", jsonkit::Value(std::string(modeName(mode)))},
        {"ends_at", jsonkit::Value(millis)},
        {"precision", jsonkit::Value(std::string(models::wireOf(precision)))},
        {"last_seq", jsonkit::Value(lastSeq)},
        {"state", jsonkit::Value(std::string(stateName(state)))},
        {"battery_warned", jsonkit::Value(int64_t{batteryWarned ? 1 : 0})},
    };
}

std::optional<LiveShareRecord> LiveShareRecord::fromRow(const data::ColumnMap& row) {
    auto id = textOf(row, "share_id");
    auto conversation = textOf(row, "conversation_id");
    auto mode = textOf(row, "mode");
    auto precision = textOf(row, "precision");
    auto state = textOf(row, "state");
    auto endsAt = integerOf(row, "ends_at");
    auto lastSeq = integerOf(row, "last_seq");
    auto warned = integerOf(row, "battery_warned");
    if (!id || !conversation || !mode || !precision || !state || !endsAt || !lastSeq || !warned)
        return std::nullopt;
    auto m = modeFromName(*mode);
    auto p = precisionFromName(*precision);
    auto s = stateFromName(*state);
    if (!m || !p || !s) return std::nullopt;
    // Checked before the multiplication by 1000 below: at the limit the product is 8.64e18, which
    // still fits in int64_t, while an unchecked stored value could overflow.
    if (*endsAt > 8'640'000'000'000'000 || *endsAt < -8'640'000'000'000'000) return std::nullopt;
    LiveShareRecord r;
    r.shareId = *id;
    r.conversationId = *conversation;
    r.mode = *m;
    r.endsAt = jsonkit::DateTime::fromUnixMicros(*endsAt * 1000);
    r.precision = *p;
    r.lastSeq = *lastSeq;
    r.state = *s;
    // Accepts any non-zero integer as true, although toRow writes just 0 or 1.
    r.batteryWarned = *warned != 0;
    return r;
}

}  // namespace velmarin::sharing
