#pragma once

// Identities for tests: accounts with fixed root seeds, devices with signed
// delegations, and the unsigned forms the rules only read.

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "credential.h"

namespace velmarin::mls::service::testing {

struct Account {
    std::string velmarin;
    std::array<uint8_t, 32> seed{};
    std::array<uint8_t, 32> root_public_key{};
};

// An account whose root seed is 32 copies of `seed_byte`.
Account account(std::string velmarin, uint8_t seed_byte);

struct Device {
    std::array<uint8_t, 32> seed{};
    std::array<uint8_t, 32> public_key{};
};
Device device_key(uint8_t seed_byte);

// A delegation record for `device`, signed by `account`'s root seed.
Json signed_delegation(const Account& account, const Device& device, Json extra);
// Signs `record` (without its signature member) with `account`'s root seed.
Json sign(const Account& account, Json record);

SigningIdentity identity_of(const Account& account, const Device& device, const Json& delegation,
                            std::optional<int> version = std::nullopt);
SigningIdentity legacy_identity(const std::string& text);

// Unsigned identities of each version, for the proposal rules.
SigningIdentity v1(const std::string& velmarin);
SigningIdentity v2(const std::string& velmarin, const std::string& device_id);
SigningIdentity v3(const std::string& velmarin, const std::string& person,
                   const std::string& device_id);

std::string person3(const std::string& velmarin, const std::string& person);

}  // namespace velmarin::mls::service::testing
