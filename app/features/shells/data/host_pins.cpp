/*
 * Reads, writes and compares pinned host keys, each a JSON record in the keyring store. A check
 * reads the pin through pinned and readPin, then answers with one of the three PinCheck cases. It
 * writes nothing itself, so a first use or an accepted change is recorded only by a separate call
 * to pin. The coroutines are free functions that own their arguments and do not touch the HostPins
 * object while suspended.
 */
#include "app/features/shells/data/host_pins.h"

#include "crypto_core/encoding.h"
#include "crypto_core/secure_bytes.h"
#include "toolkit/json/date_time.h"
#include "toolkit/json/value.h"

namespace velmarin::shells {

namespace {

async::Future<std::optional<Bytes>> pinnedOf(std::shared_ptr<keyring::KeyValueStore> store,
                                             std::string key) {
    async::Future<std::optional<std::string>> reading = store->read(std::move(key));
    std::optional<std::string> value = co_await reading;
    if (!value) co_return std::nullopt;
    co_return HostPins::readPin(*value);
}

// The fingerprint function runs once for a first use, twice for a change (pinned key, then offered
// key) and not at all for a match.
async::Future<PinCheck> checkOf(async::Future<std::optional<Bytes>> reading, Bytes key,
                                std::function<std::string(const Bytes&)> fingerprint) {
    std::optional<Bytes> pinned = co_await reading;
    if (!pinned) co_return PinFirstUse{fingerprint(key)};
    if (crypto::constantTimeEqual(*pinned, key)) co_return PinMatches{};
    co_return PinChanged{fingerprint(*pinned), fingerprint(key)};
}

}  // namespace

HostPins::HostPins(std::shared_ptr<keyring::KeyValueStore> store,
                   std::shared_ptr<async::Clock> clock)
    : store_(std::move(store)), clock_(clock ? std::move(clock) : async::Clock::system()) {}

// A 32-byte key is 44 characters of base64. Text that decodes to 31 bytes gives none, just like
// broken JSON, and check then answers PinFirstUse, not PinChanged.
std::optional<Bytes> HostPins::readPin(std::string_view value) {
    auto parsed = jsonkit::parse(value);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    auto text = jsonkit::tolerantString(*parsed, "key");
    if (!text) return std::nullopt;
    auto key = crypto::base64Decode(*text);
    if (!key || key->size() != 32) return std::nullopt;
    return key;
}

async::Future<std::optional<Bytes>> HostPins::pinned(std::string serverHost, std::string hostName) {
    return pinnedOf(store_, keyFor(serverHost, hostName));
}

async::Future<void> HostPins::pin(std::string serverHost, std::string hostName, Bytes key) {
    jsonkit::Value v = jsonkit::Value::object();
    v["key"] = crypto::base64Encode(key);
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(clock_->now().time_since_epoch());
    // readPin looks at "key" alone, so this time has no part in a check.
    v["pinnedAt"] = jsonkit::DateTime::fromUnixMicros(micros.count()).toIso8601();
    return store_->write(keyFor(serverHost, hostName), jsonkit::write(v));
}

async::Future<PinCheck> HostPins::check(std::string serverHost, std::string hostName, Bytes key,
                                        std::function<std::string(const Bytes&)> fingerprint) {
    return checkOf(pinned(std::move(serverHost), std::move(hostName)), std::move(key),
                   std::move(fingerprint));
}

}  // namespace velmarin::shells
