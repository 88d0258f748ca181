/*
 * Carries out the keyring operations on maps and returns futures that are already completed or
 * failed. Each operation counts the call, then looks for a failure set for that operation and key,
 * and only then touches the entries. A refused write or remove therefore leaves the stored data as
 * it was.
 */
#include "toolkit/keyring/key_value_store.h"

namespace velmarin::keyring {

void MemoryKeyValueStore::failOn(Op op, std::string key, std::string message) {
    // Setting a failure again for the same pair replaces its message.
    failures_[{op, std::move(key)}] = std::move(message);
}

int MemoryKeyValueStore::calls(Op op, const std::string& key) const {
    auto it = calls_.find({op, key});
    return it == calls_.end() ? 0 : it->second;
}

// Writes *message only when it returns true.
bool MemoryKeyValueStore::failing(Op op, const std::string& key, std::string* message) const {
    auto it = failures_.find({op, key});
    if (it == failures_.end()) return false;
    *message = it->second;
    return true;
}

async::Future<std::optional<std::string>> MemoryKeyValueStore::read(std::string key) {
    // operator[] starts a new counter at 0. The key is copied, as it is still needed below.
    ++calls_[{Op::read, key}];
    std::string message;
    if (failing(Op::read, key, &message)) {
        return async::Future<std::optional<std::string>>::failedWith(KeyringError(message));
    }
    auto it = entries_.find(key);
    if (it == entries_.end()) return async::Future<std::optional<std::string>>::ready(std::nullopt);
    return async::Future<std::optional<std::string>>::ready(it->second);
}

async::Future<void> MemoryKeyValueStore::write(std::string key, std::string value) {
    ++calls_[{Op::write, key}];
    std::string message;
    if (failing(Op::write, key, &message))
        return async::Future<void>::failedWith(KeyringError(message));
    // The key is moved only here, after its last other use.
    entries_[std::move(key)] = std::move(value);
    return async::Future<void>::ready();
}

async::Future<void> MemoryKeyValueStore::remove(std::string key) {
    ++calls_[{Op::remove, key}];
    std::string message;
    if (failing(Op::remove, key, &message))
        return async::Future<void>::failedWith(KeyringError(message));
    // Erasing an absent key does nothing, so removal succeeds either way.
    entries_.erase(key);
    return async::Future<void>::ready();
}

}  // namespace velmarin::keyring
