// The platform presence key: a P-256 key per scope that signs only after the
// user proved presence, reached through the method channel
// "co.velmarin.chat/shell_presence".
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "toolkit/async/future.h"
#include "toolkit/channels/channels.h"

namespace velmarin::shells {

using Bytes = std::vector<uint8_t>;

inline constexpr const char* kShellPresenceChannel = "co.velmarin.chat/shell_presence";

struct PresenceKeyInfo {
    Bytes publicKey;  // as the platform reported it (SEC1)
};

// What the platform prompt shows.
struct PresencePrompt {
    std::string title;
    std::string subtitle;
};

// The user cancelled the prompt or failed to prove presence.
class PresenceCancelled : public std::runtime_error {
public:
    explicit PresenceCancelled(std::string code)
        : std::runtime_error("PresenceCancelled(" + code + ")"), code_(std::move(code)) {}
    const std::string& code() const { return code_; }

private:
    std::string code_;
};

// The platform key cannot be used.
class PresenceUnavailable : public std::runtime_error {
public:
    explicit PresenceUnavailable(std::string code)
        : std::runtime_error("PresenceUnavailable(" + code + ")"), code_(std::move(code)) {}
    const std::string& code() const { return code_; }

private:
    std::string code_;
};

class PresenceSigner {
public:
    virtual ~PresenceSigner() = default;
    virtual async::Future<PresenceKeyInfo> ensureKey(std::string scope) = 0;
    // A DER ECDSA P-256 signature over SHA-256 of `message`.
    virtual async::Future<Bytes> sign(std::string scope, Bytes message, PresencePrompt prompt) = 0;
};

class PlatformPresenceSigner final : public PresenceSigner {
public:
    explicit PlatformPresenceSigner(channels::Channels& channels);

    // A null reply: PresenceUnavailable "no answer"; a platform error:
    // PresenceUnavailable with its code; anything else propagates.
    async::Future<PresenceKeyInfo> ensureKey(std::string scope) override;
    // A null reply or the codes "cancelled" and "failed": PresenceCancelled;
    // any other code: PresenceUnavailable.
    async::Future<Bytes> sign(std::string scope, Bytes message, PresencePrompt prompt) override;

private:
    channels::Channels& channels_;
};

}  // namespace velmarin::shells
