/*
 * Bridges libsecret's callback style to futures. An operation allocates a Call holding a
 * completer, hands it to libsecret as user data, and returns the future; the matching callback
 * takes the Call back, completes it and frees it. Reads can be answered from lookups begun earlier
 * by readAhead, kept per key with their start time. Writes and removals drop such an answer before
 * they start their own request.
 */
#include "toolkit/keyring/secret_service_store.h"

#include <libsecret/secret.h>

#include <cstring>
#include <stdexcept>

#include "toolkit/async/microtask.h"

namespace velmarin::keyring {

// schema.name points into options.schemaName, so a Config must stay where it was built, with that
// string unchanged. Sharing it through a shared_ptr keeps the address fixed for the store and for
// calls still under way.
struct SecretServiceStore::Config {
    SecretServiceOptions options;
    SecretSchema schema{};
};

namespace {

constexpr const char* kKeyAttribute = "key";

// Takes ownership of `error`: the message is copied into the exception before the GError is freed.
// A null error or message gives a general text.
KeyringError fromGError(GError* error) {
    KeyringError out(error && error->message ? error->message : "keyring error");
    if (error) g_error_free(error);
    return out;
}

// Each call owns one of these until its callback runs; the configuration
// (and so the schema libsecret points at) lives as long.
template <class T>
struct Call {
    std::shared_ptr<const SecretServiceStore::Config> config;
    async::Completer<T> done;
};

void onLookup(GObject*, GAsyncResult* result, gpointer data) {
    // Declared first so that it is destroyed last, after the future has been completed and the
    // Call freed.
    async::DrainOnExit drain;
    std::unique_ptr<Call<std::optional<std::string>>> call(
        static_cast<Call<std::optional<std::string>>*>(data));
    GError* error = nullptr;
    gchar* value = secret_password_lookup_finish(result, &error);
    // A null value is ambiguous on its own, so the error is tested first; null without an error
    // means that no item has the key.
    if (error) {
        call->done.completeErrorWith(fromGError(error));
        return;
    }
    if (!value) {
        call->done.complete(std::nullopt);
        return;
    }
    // Copied before libsecret's buffer is freed. An item holding empty text gives an empty string,
    // not nullopt.
    std::optional<std::string> out(std::in_place, value);
    secret_password_free(value);
    call->done.complete(std::move(out));
}

async::Future<std::optional<std::string>> lookup(
    const std::shared_ptr<const SecretServiceStore::Config>& config, const std::string& key) {
    auto* call = new Call<std::optional<std::string>>{config, {}};
    // Taken before the request starts, since from then on the Call belongs to the callback.
    auto future = call->done.future();
    secret_password_lookup(&config->schema, nullptr, onLookup, call, kKeyAttribute, key.c_str(),
                           nullptr);
    return future;
}

// The answer read ahead, or a read of its own when that one failed.
async::Future<std::optional<std::string>> fromAhead(
    async::Future<std::optional<std::string>> ahead,
    std::shared_ptr<const SecretServiceStore::Config> config, std::string key) {
    // The coroutine's parameters are taken by value: it can be suspended after read has returned,
    // when references to the caller's variables would dangle.
    std::optional<std::string> value;
    try {
        value = co_await ahead;
        co_return value;
    } catch (...) {
        // Read again below: no co_await inside a handler.
    }
    // Goes to lookup, not to the kept answers, which would only give the same failure again. If
    // this attempt fails as well, its error reaches the caller.
    auto again = lookup(config, key);
    value = co_await again;
    co_return value;
}

void onStore(GObject*, GAsyncResult* result, gpointer data) {
    async::DrainOnExit drain;
    std::unique_ptr<Call<void>> call(static_cast<Call<void>*>(data));
    GError* error = nullptr;
    if (!secret_password_store_finish(result, &error)) {
        call->done.completeErrorWith(fromGError(error));
        return;
    }
    call->done.complete();
}

void onClear(GObject*, GAsyncResult* result, gpointer data) {
    async::DrainOnExit drain;
    std::unique_ptr<Call<void>> call(static_cast<Call<void>*>(data));
    GError* error = nullptr;
    secret_password_clear_finish(result, &error);  // false without error: nothing to remove
    // The error decides, not the return value, so removing an absent key completes normally.
    if (error) {
        call->done.completeErrorWith(fromGError(error));
        return;
    }
    call->done.complete();
}

}  // namespace

SecretServiceStore::SecretServiceStore(SecretServiceOptions options) {
    auto config = std::make_shared<Config>();
    config->options = std::move(options);
    // Set only after the options are in their final place: moving a short string afterwards could
    // leave this pointer dangling.
    config->schema.name = config->options.schemaName.c_str();
    config->schema.flags = SECRET_SCHEMA_NONE;
    config->schema.attributes[0] = {kKeyAttribute, SECRET_SCHEMA_ATTRIBUTE_STRING};
    // A null name ends the attribute list.
    config->schema.attributes[1] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
    config_ = std::move(config);
}

SecretServiceStore::~SecretServiceStore() = default;

async::Future<std::optional<std::string>> SecretServiceStore::read(std::string key) {
    if (auto it = ahead_.find(key); it != ahead_.end()) {
        // An answer begun at 5,000,000 µs still serves a read at 6,000,000, but at 6,000,001 it is
        // dropped and the keyring is asked again. The age counts from when the lookup began, not
        // from when it was answered. A used entry stays, so several reads can share it.
        if (g_get_monotonic_time() - it->second.begun <= kReadAheadLifetime)
            return fromAhead(it->second.answer, config_, std::move(key));
        ahead_.erase(it);
    }
    return lookup(config_, key);
}

void SecretServiceStore::readAhead(const std::vector<std::string>& keys) {
    const std::int64_t now = g_get_monotonic_time();
    for (const std::string& key : keys) {
        auto it = ahead_.find(key);
        // A fresh entry is kept with its old start time, so asking again does not extend its life;
        // an expired one is replaced below.
        if (it != ahead_.end() && now - it->second.begun <= kReadAheadLifetime) continue;
        ahead_.insert_or_assign(key, Ahead{lookup(config_, key), now});
    }
}

async::Future<void> SecretServiceStore::write(std::string key, std::string value) {
    // The NUL test must come first: with length -1 the validation stops at the first NUL, and so
    // would the C string passed on below. "a\0b" would pass as valid and be stored as "a". A
    // refused value returns before the kept answer is dropped.
    if (value.find('\0') != std::string::npos || !g_utf8_validate(value.data(), -1, nullptr)) {
        return async::Future<void>::failedWith(
            std::invalid_argument("keyring values must be UTF-8 text without NUL characters"));
    }
    // Dropped before the request starts, not when it completes, so a read made in between does its
    // own lookup. It is not put back if the store fails.
    ahead_.erase(key);
    auto* call = new Call<void>{config_, {}};
    auto future = call->done.future();
    const std::string label = config_->options.labelPrefix + ": " + key;
    secret_password_store(&config_->schema, config_->options.collection.c_str(), label.c_str(),
                          value.c_str(), nullptr, onStore, call, kKeyAttribute, key.c_str(),
                          nullptr);
    return future;
}

async::Future<void> SecretServiceStore::remove(std::string key) {
    // As in write, a read that follows must not get the answer from before the removal.
    ahead_.erase(key);
    auto* call = new Call<void>{config_, {}};
    auto future = call->done.future();
    secret_password_clear(&config_->schema, nullptr, onClear, call, kKeyAttribute, key.c_str(),
                          nullptr);
    return future;
}

}  // namespace velmarin::keyring
