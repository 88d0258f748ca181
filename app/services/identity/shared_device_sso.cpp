/*
 * Keeps one JSON record in a slot and hands it out only after checking it. A read passes through
 * readSlot and DeviceSsoItem::decode, then SharedDeviceSso::read compares issuer and subject; a
 * failure at any step looks the same as an empty slot. The coroutines hold their own reference to
 * the slot while they wait.
 */
#include "app/services/identity/shared_device_sso.h"

#include "toolkit/json/value.h"

namespace velmarin::identity {

namespace {

using jsonkit::Value;

const std::string* text(const Value& object, std::string_view key) {
    const Value* v = jsonkit::find(object, key);
    return v != nullptr && v->is_string() ? v->get_ptr<const std::string*>() : nullptr;
}

async::Future<std::optional<DeviceSsoItem>> readSlot(std::shared_ptr<SharedSlot> slot) {
    std::optional<std::string> stored;
    // The try covers both a throw from the call itself and a failure delivered by the future.
    try {
        auto reading = slot->read();
        stored = co_await reading;
    } catch (...) {
        co_return std::nullopt;
    }
    co_return DeviceSsoItem::decode(stored);
}

}  // namespace

std::string DeviceSsoItem::encode() const {
    Value out = Value::object();
    // decode accepts no other number, so a changed version here must be matched there.
    out["v"] = 1;
    out["iss"] = issuer;
    out["sub"] = subject;
    out["device_secret"] = deviceSecret;
    out["id_token"] = idToken;
    out["written_by"] = writtenBy;
    out["written_at"] = writtenAt.toUtc().toIso8601();
    return jsonkit::write(out);
}

std::optional<DeviceSsoItem> DeviceSsoItem::decode(std::optional<std::string_view> stored) {
    if (!stored) return std::nullopt;
    auto parsed = jsonkit::parse(*stored);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const Value& o = *parsed;
    const Value* version = jsonkit::find(o, "v");
    // A version that is not an integer gives none from asInt, which also differs from 1.
    if (version == nullptr || jsonkit::asInt(*version) != 1) return std::nullopt;
    const std::string* iss = text(o, "iss");
    const std::string* sub = text(o, "sub");
    const std::string* secret = text(o, "device_secret");
    const std::string* idToken = text(o, "id_token");
    if (iss == nullptr || sub == nullptr || secret == nullptr || idToken == nullptr) {
        return std::nullopt;
    }
    // An empty issuer is let through here; SharedDeviceSso::read still compares it with the one
    // asked for.
    if (sub->empty() || secret->empty() || idToken->empty()) return std::nullopt;
    DeviceSsoItem item{*iss, *sub, *secret, *idToken, "", jsonkit::DateTime::fromUnixMicros(0)};
    // A null "written_by" counts as absent, but another non-string type voids the record. A bad
    // "written_at" is milder: the item keeps the zero time set above.
    if (const Value* by = jsonkit::find(o, "written_by"); by != nullptr && !by->is_null()) {
        if (!by->is_string()) return std::nullopt;
        item.writtenBy = by->get<std::string>();
    }
    if (const std::string* at = text(o, "written_at")) {
        if (auto when = jsonkit::DateTime::parse(*at)) item.writtenAt = when->toUtc();
    }
    return item;
}

async::Future<std::optional<std::string>> NoSharedSlot::read() {
    return async::Future<std::optional<std::string>>::ready(std::nullopt);
}

async::Future<void> NoSharedSlot::write(std::string) {
    return async::Future<void>::ready();
}

async::Future<void> NoSharedSlot::remove() {
    return async::Future<void>::ready();
}

SharedDeviceSso::SharedDeviceSso(std::shared_ptr<SharedSlot> slot) : slot_(std::move(slot)) {}

std::shared_ptr<SharedDeviceSso> SharedDeviceSso::platform() {
    return std::make_shared<SharedDeviceSso>(std::make_shared<NoSharedSlot>());
}

async::Future<std::optional<DeviceSsoItem>> SharedDeviceSso::read(
    std::string issuer, std::optional<std::string> signedInAs) {
    auto reading = readSlot(slot_);
    std::optional<DeviceSsoItem> item = co_await reading;
    if (!item || item->issuer != issuer) co_return std::nullopt;
    if (signedInAs && item->subject != *signedInAs) co_return std::nullopt;
    co_return item;
}

async::Future<void> SharedDeviceSso::write(DeviceSsoItem item) {
    // The local copy keeps the slot alive should this object go away while the write is suspended.
    auto slot = slot_;
    try {
        auto writing = slot->write(item.encode());
        co_await writing;
    } catch (...) {
    }
}

async::Future<void> SharedDeviceSso::remove() {
    auto slot = slot_;
    try {
        auto removing = slot->remove();
        co_await removing;
    } catch (...) {
    }
}

async::Future<bool> SharedDeviceSso::deleteIfStill(std::string deviceSecret) {
    auto slot = slot_;
    try {
        auto reading = readSlot(slot);
        const std::optional<DeviceSsoItem> item = co_await reading;
        // The device secret identifies the record, so one with a different secret is left in
        // place.
        if (!item || item->deviceSecret != deviceSecret) co_return false;
        auto removing = slot->remove();
        co_await removing;
    } catch (...) {
        // A failed removal also ends here, so false does not prove that the slot held another
        // record.
        co_return false;
    }
    co_return true;
}

}  // namespace velmarin::identity
