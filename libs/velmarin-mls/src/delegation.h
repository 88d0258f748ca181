#pragma once

// Delegation records: an account root key's signed statement that a device
// key may act for the account. The engine signs one kind itself: the record
// of an agent device.

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "credential.h"
#include "outcome.h"

namespace velmarin::mls::service {

// Agent delegations are valid for 30 days from their issue.
inline constexpr uint64_t kAgentDelegationLifetimeSeconds = 2592000;

class MintError {
public:
    enum class Kind { InvalidInput, Serialization };
    static MintError invalid(std::string input) {
        return MintError(Kind::InvalidInput, std::move(input));
    }
    static MintError serialization(std::string text) {
        return MintError(Kind::Serialization, std::move(text));
    }
    Kind kind() const { return kind_; }
    // The input's name, or the writer's error.
    const std::string& text() const { return text_; }
    std::string display() const {
        return kind_ == Kind::InvalidInput ? "invalid " + text_
                                           : "delegation serialization failed: " + text_;
    }

private:
    MintError(Kind k, std::string t) : kind_(k), text_(std::move(t)) {}
    Kind kind_;
    std::string text_;
};

struct AgentDelegationParams {
    std::string_view velmarin;
    std::string_view device_id;
    std::string_view harness;
    std::string_view device_label;
    std::array<uint8_t, 32> device_public_key{};
    uint64_t issued_at = 0;
};

// Signs an agent's delegation with the account's root seed. The caller's seed
// is left alone; the copy used here is wiped before returning.
Result<Json, MintError> mint_agent_delegation(ByteView root_seed,
                                              const AgentDelegationParams& params);

// Reads a delegation record from its JSON text. A member name given twice is
// refused, so that every reader of the record sees the same values.
Result<Json, std::string> parse_delegation_record(std::string_view text);

}  // namespace velmarin::mls::service
