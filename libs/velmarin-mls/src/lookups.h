#pragma once

// What the application tells the engine about accounts and devices, and the
// clock the delegation checks read.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

namespace velmarin::mls::service {

enum class DeviceStatus { Active, Revoked, Unknown };

class RootKeyLookup {
public:
    virtual ~RootKeyLookup() = default;
    // The published Ed25519 root key of a pin subject, nothing when unknown.
    virtual std::optional<std::array<uint8_t, 32>> root_public_key(std::string_view subject) = 0;
};

class RevocationLookup {
public:
    virtual ~RevocationLookup() = default;
    virtual DeviceStatus device_status(std::string_view subject, std::string_view device_id) = 0;
};

class Clock {
public:
    virtual ~Clock() = default;
    // Nothing when the time is before 1970.
    virtual std::optional<uint64_t> now_unix_seconds_checked() = 0;
    uint64_t now_unix_seconds() { return now_unix_seconds_checked().value_or(0); }
};

class SystemClock final : public Clock {
public:
    std::optional<uint64_t> now_unix_seconds_checked() override;
};

}  // namespace velmarin::mls::service
