/*
 * Gives each velmarin a lasting random device id, kept in a key-value store. Peeking only reads,
 * while getOrCreate goes through a single flight keyed by velmarin, whose state is shared per
 * store, so overlapping calls for one velmarin agree on one id. Both UUID makers throw when the
 * random source fails, so no id is built from unfilled bytes.
 */
#include "app/crypto/device_id_store.h"

#include <array>
#include <map>
#include <stdexcept>

#include "app/data/storage/per_store.h"
#include "crypto_core/encoding.h"
#include "crypto_core/random.h"
#include "toolkit/async/chains.h"

namespace velmarin::crypto {

struct DeviceIdStore::Shared {
    async::KeyedSingleFlight<std::string, std::string> creations;
};

namespace {

async::Future<std::optional<std::string>> peekId(std::shared_ptr<data::KeyValueStore> store,
                                                 std::string velmarin) {
    auto value = co_await store->read(DeviceIdStore::keyFor(velmarin));
    // An empty value counts as no id, so createId replaces it.
    if (!value || value->empty()) co_return std::nullopt;
    co_return value;
}

async::Future<std::string> createId(std::shared_ptr<data::KeyValueStore> store,
                                    std::string velmarin) {
    // Looks again inside the flight: an earlier flight may have stored an id already, and
    // overwriting it would change the device's identity.
    auto existing = co_await peekId(store, velmarin);
    if (existing) co_return *existing;
    std::string id = randomUuidV4();
    co_await store->write(DeviceIdStore::keyFor(velmarin), id);
    co_return id;
}

}  // namespace

std::string randomUuidV4() {
    std::array<uint8_t, 16> b{};
    if (!randomBytes(b)) throw std::runtime_error("the random source failed");
    // Version 4 goes in the high nibble here and variant bits 10 in byte 8: 0xAB becomes 0x4B,
    // 0xFF becomes 0xBF.
    b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);
    b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);
    const std::string hex = hexEncode(b);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
           hex.substr(16, 4) + "-" + hex.substr(20);
}

std::string randomUuidV7(std::chrono::system_clock::time_point now) {
    std::array<uint8_t, 16> b{};
    if (!randomBytes(b)) throw std::runtime_error("the random source failed");
    const auto ms = static_cast<uint64_t>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count());
    // Writes the low 48 bits of the time big-endian over the first six random bytes, shifting by
    // 40 down to 0, so ids sort by millisecond.
    for (int i = 0; i < 6; ++i)
        b[i] = static_cast<uint8_t>(ms >> (8 * (5 - i)));
    b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x70);
    b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);
    const std::string hex = hexEncode(b);
    return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
           hex.substr(16, 4) + "-" + hex.substr(20);
}

DeviceIdStore::DeviceIdStore(std::shared_ptr<data::KeyValueStore> store)
    : store_(std::move(store)), shared_(data::sharedPerStore<Shared>(store_)) {}

async::Future<std::optional<std::string>> DeviceIdStore::peek(std::string velmarin) {
    return peekId(store_, std::move(velmarin));
}

async::Future<std::string> DeviceIdStore::getOrCreate(std::string velmarin) {
    return shared_->creations.run(
        velmarin, [store = store_, velmarin]() { return createId(store, velmarin); });
}

async::Future<void> DeviceIdStore::destroy(std::string velmarin) {
    return store_->remove(keyFor(velmarin));
}

}  // namespace velmarin::crypto
