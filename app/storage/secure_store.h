#pragma once

// One JSON record under one keyring key.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "app/storage/key_value_store.h"
#include "json_core/json.h"
#include "toolkit/async/future.h"

namespace velmarin::data {

template <class T>
class SecureStore {
public:
    // The decoder gets a JSON object and may throw on a missing or ill-typed
    // field; the encoder makes the object that is stored.
    using Decoder = std::function<T(const json::Value& object)>;
    using Encoder = std::function<json::Value(const T& value)>;

    SecureStore(std::shared_ptr<KeyValueStore> store, std::string key, Decoder decoder,
                Encoder encoder)
        : store_(std::move(store)),
          key_(std::move(key)),
          decoder_(std::move(decoder)),
          encoder_(std::move(encoder)) {}

    const std::string& key() const { return key_; }

    // The record, or none when absent. A stored value that does not decode
    // is deleted and reads as none. Keyring errors propagate.
    async::Future<std::optional<T>> read() const { return readImpl(store_, key_, decoder_); }

    // Stores the record as compact JSON.
    async::Future<void> write(const T& value) const {
        return store_->write(key_, json::write(encoder_(value)));
    }

    async::Future<void> clear() const { return store_->remove(key_); }

private:
    static async::Future<std::optional<T>> readImpl(std::shared_ptr<KeyValueStore> store,
                                                    std::string key, Decoder decoder) {
        const std::optional<std::string> text = co_await store->read(key);
        if (!text) co_return std::nullopt;
        std::optional<T> decoded;
        try {
            auto parsed =
                json::parse(*text, {json::kDefaultMaxDepth, json::DuplicateKeys::KeepLast});
            if (parsed.ok() && parsed->is_object()) decoded.emplace(decoder(*parsed));
        } catch (...) {
            decoded.reset();
        }
        if (decoded) co_return decoded;
        co_await store->remove(key);
        co_return std::nullopt;
    }

    std::shared_ptr<KeyValueStore> store_;
    std::string key_;
    Decoder decoder_;
    Encoder encoder_;
};

// One boolean under one keyring key: true exactly when the stored value is
// "true".
class SimpleFlagStore {
public:
    SimpleFlagStore(std::shared_ptr<KeyValueStore> store, std::string key)
        : store_(std::move(store)), key_(std::move(key)) {}

    const std::string& key() const { return key_; }

    async::Future<bool> read() const;
    // Sets the flag; only clear() unsets it.
    async::Future<void> write() const { return store_->write(key_, "true"); }
    async::Future<void> clear() const { return store_->remove(key_); }

private:
    std::shared_ptr<KeyValueStore> store_;
    std::string key_;
};

}  // namespace velmarin::data
