/*
 * Stores key seeds as base64 text, one entry per enrolment, and turns them back into SecureBytes
 * on reading. Both directions overwrite their intermediate text, and reading also overwrites the
 * decoded bytes.
 */
#include "app/storage/enrollment_identity_store.h"

#include <stdexcept>

#include "crypto_core/encoding.h"

namespace velmarin::crypto {
namespace {

void wipe(std::string& text) {
    secureZero({reinterpret_cast<uint8_t*>(text.data()), text.size()});
}

async::Future<std::optional<SecureBytes>> readSeed(std::shared_ptr<data::KeyValueStore> store,
                                                   std::string key) {
    auto text = co_await store->read(std::move(key));
    if (!text) co_return std::nullopt;
    auto bytes = base64Decode(*text);
    wipe(*text);
    std::optional<SecureBytes> seed;
    // Only exactly 32 bytes become a seed; text that decodes to 31 gives none. The buffer below is
    // zeroed in either case.
    if (bytes && bytes->size() == EnrollmentIdentityStore::kSeedSize)
        seed.emplace(ByteSpan(*bytes));
    if (bytes) secureZero(*bytes);
    co_return seed;
}

async::Future<void> writeSeed(std::shared_ptr<data::KeyValueStore> store, std::string key,
                              std::string text) {
    // The write is started first because it needs the text. Wiping before the wait keeps this
    // coroutine from holding the seed text while the store works.
    auto written = store->write(std::move(key), text);
    wipe(text);
    co_await written;
}

}  // namespace

EnrollmentIdentityStore::EnrollmentIdentityStore(std::shared_ptr<data::KeyValueStore> store)
    : store_(std::move(store)) {}

async::Future<std::optional<SecureBytes>> EnrollmentIdentityStore::read(std::string enrollmentId) {
    return readSeed(store_, keyFor(enrollmentId));
}

async::Future<void> EnrollmentIdentityStore::write(std::string enrollmentId, ByteSpan seed) {
    // The size is checked before encoding, and the error arrives through the future, not as a
    // throw from the call.
    if (seed.size() != kSeedSize) {
        return async::Future<void>::failedWith(
            std::invalid_argument("an Ed25519 seed is 32 bytes"));
    }
    return writeSeed(store_, keyFor(enrollmentId), base64Encode(seed));
}

}  // namespace velmarin::crypto
