#pragma once

// The Ed25519 seed of each enrolment's key pair.

#include <memory>
#include <optional>
#include <string>

#include "app/storage/key_value_store.h"
#include "crypto_core/secure_bytes.h"
#include "toolkit/async/future.h"

namespace velmarin::crypto {

class EnrollmentIdentityStore {
public:
    static constexpr size_t kSeedSize = 32;

    explicit EnrollmentIdentityStore(
        std::shared_ptr<data::KeyValueStore> store = data::keyringKeyValueStore());

    // The stored seed; none when absent, not base64 or not 32 bytes.
    async::Future<std::optional<SecureBytes>> read(std::string enrollmentId);
    // Fails with std::invalid_argument "an Ed25519 seed is 32 bytes", writing
    // nothing, for a seed of another size.
    async::Future<void> write(std::string enrollmentId, ByteSpan seed);

    static std::string keyFor(const std::string& enrollmentId) {
        return "enrollment_identity." + enrollmentId;
    }

private:
    std::shared_ptr<data::KeyValueStore> store_;
};

}  // namespace velmarin::crypto
