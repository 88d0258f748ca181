// The shared device sign-on slot: one record that the maker's applications
// on one device leave for each other (issuer, subject, device secret, id
// token), so a second application signs in without asking. The desktop has
// no storage shared between applications: its slot never holds a record,
// while the record format and the checks stay for a platform that has one.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "toolkit/async/future.h"
#include "toolkit/json/date_time.h"

namespace velmarin::identity {

struct DeviceSsoItem {
    std::string issuer;  // without a trailing "/"
    std::string subject;
    std::string deviceSecret;  // secret
    std::string idToken;       // secret
    std::string writtenBy;     // "chat" for this application, "" when unnamed
    jsonkit::DateTime writtenAt = jsonkit::DateTime::fromUnixMicros(0);

    // Compact JSON: "v" (1), "iss", "sub", "device_secret", "id_token",
    // "written_by", "written_at" (UTC, ISO-8601), in this order.
    std::string encode() const;
    // None for no text and for anything that is not such a record with
    // "v" 1 and non-empty "sub", "device_secret" and "id_token". An absent
    // or unreadable "written_at" is 1970-01-01T00:00:00Z.
    static std::optional<DeviceSsoItem> decode(std::optional<std::string_view> text);
};

// One stored string shared between applications.
class SharedSlot {
public:
    virtual ~SharedSlot() = default;
    virtual async::Future<std::optional<std::string>> read() = 0;
    virtual async::Future<void> write(std::string text) = 0;
    virtual async::Future<void> remove() = 0;
};

// A platform without shared storage: reads nothing, keeps nothing.
class NoSharedSlot final : public SharedSlot {
public:
    async::Future<std::optional<std::string>> read() override;
    async::Future<void> write(std::string text) override;
    async::Future<void> remove() override;
};

// Never fails: a read that fails is none, writes and removals are silent.
class SharedDeviceSso {
public:
    explicit SharedDeviceSso(std::shared_ptr<SharedSlot> slot);
    // This platform's: on the desktop, over NoSharedSlot.
    static std::shared_ptr<SharedDeviceSso> platform();

    // The record of exactly this issuer text and, when given, this subject.
    async::Future<std::optional<DeviceSsoItem>> read(std::string issuer,
                                                     std::optional<std::string> signedInAs);
    async::Future<void> write(DeviceSsoItem item);
    async::Future<void> remove();
    // Removes the record only while it still holds this device secret; true
    // when it did. A record another application has put there meanwhile stays.
    async::Future<bool> deleteIfStill(std::string deviceSecret);

private:
    std::shared_ptr<SharedSlot> slot_;
};

}  // namespace velmarin::identity
