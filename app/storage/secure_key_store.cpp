/*
 * Keeps 32-byte secrets as base64 text in a key-value store. Plain reads go straight to the store,
 * while creating and adopting run on a serial chain for their key, held in state that instances
 * over the same store share. So each check-then-write sees what the run before it stored, and a
 * valid stored secret is not overwritten by a later one.
 */
#include "app/storage/secure_key_store.h"

#include <map>
#include <vector>

#include "app/storage/per_store.h"
#include "crypto_core/encoding.h"
#include "crypto_core/random.h"
#include "toolkit/async/chains.h"

namespace velmarin::crypto {

// Every instance over one keyring store shares this: first creations and
// adoptions of a key run one after another, and overlapping getOrCreate
// calls share one run.
struct SecureKeyStore::Shared {
    async::KeyedSingleFlight<std::string, SecureBytes> creations;
    // operator[] makes a key's chain on first use; work on different keys does not wait for each
    // other.
    std::map<std::string, async::SerialChain> chains;
};

namespace {

std::optional<SecureBytes> decodeSecret(const std::optional<std::string>& text) {
    if (!text) return std::nullopt;
    auto bytes = base64Decode(*text);
    if (!bytes) return std::nullopt;
    std::optional<SecureBytes> out;
    // Another length, say 16 bytes, leaves out empty, so the caller sees the same result as for an
    // absent value.
    if (bytes->size() == SecureKeyStore::kSecretSize) out.emplace(ByteSpan(*bytes));
    secureZero(*bytes);
    return out;
}

async::Future<std::optional<SecureBytes>> readSecret(std::shared_ptr<data::KeyValueStore> store,
                                                     std::string key) {
    auto text = co_await store->read(std::move(key));
    auto secret = decodeSecret(text);
    // The secret already sits in its own buffer, so the base64 text can be wiped before returning.
    if (text) secureZero({reinterpret_cast<uint8_t*>(text->data()), text->size()});
    co_return secret;
}

async::Future<void> writeSecret(std::shared_ptr<data::KeyValueStore> store, std::string key,
                                ByteSpan bytes) {
    std::string text = base64Encode(bytes);
    auto written = store->write(std::move(key), text);
    secureZero({reinterpret_cast<uint8_t*>(text.data()), text.size()});
    co_await written;
}

// Reads again inside the chain, because an adopt queued earlier may have stored a secret that must
// win over a random one.
async::Future<SecureBytes> create(std::shared_ptr<data::KeyValueStore> store, std::string key) {
    auto existing = co_await readSecret(store, key);
    if (existing) co_return std::move(*existing);
    auto fresh = randomSecret(SecureKeyStore::kSecretSize);
    if (!fresh) throw std::runtime_error("the random source failed");
    // Stored before it is returned: if the write throws, no caller holds a key the store lacks.
    co_await writeSecret(store, key, *fresh);
    co_return std::move(*fresh);
}

async::Future<std::optional<SecureBytes>> adoptValue(std::shared_ptr<data::KeyValueStore> store,
                                                     std::string key, SecureBytes value) {
    auto existing = co_await readSecret(store, key);
    if (existing) co_return existing;
    co_await writeSecret(store, key, value);
    co_return co_await readSecret(store, key);
}

}  // namespace

SecureKeyStore::SecureKeyStore(std::shared_ptr<data::KeyValueStore> store)
    : store_(std::move(store)), shared_(data::sharedPerStore<Shared>(store_)) {}

async::Future<std::optional<SecureBytes>> SecureKeyStore::read(std::string key) {
    return readSecret(store_, std::move(key));
}

async::Future<SecureBytes> SecureKeyStore::getOrCreate(std::string key) {
    // The single flight joins overlapping calls, and the chain inside it orders their one run
    // against adopt. The lambdas hold store and shared by value, so the work does not depend on
    // this object staying alive.
    return shared_->creations.run(key, [store = store_, shared = shared_, key]() {
        return shared->chains[key].run([store, key]() { return create(store, key); });
    });
}

async::Future<std::optional<SecureBytes>> SecureKeyStore::adopt(std::string key,
                                                                SecureBytes value) {
    return shared_->chains[key].run([store = store_, key, value = std::move(value)]() {
        return adoptValue(store, key, value);
    });
}

}  // namespace velmarin::crypto
