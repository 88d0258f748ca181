#pragma once

// String values under string keys in the desktop keyring, and an in-memory
// store with the same interface for tests.

#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <utility>

#include "toolkit/async/future.h"

namespace velmarin::keyring {

// A failure of the keyring itself (no Secret Service, a locked or refused
// collection, a D-Bus error).
class KeyringError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Three asynchronous operations on the main loop. The key given is the key
// of the item and the value written is the value stored: no prefix, no
// encoding. Errors reach the caller unchanged.
class KeyValueStore {
public:
    virtual ~KeyValueStore() = default;
    // The stored value, or none when no item has the key.
    virtual async::Future<std::optional<std::string>> read(std::string key) = 0;
    // Creates or replaces the item.
    virtual async::Future<void> write(std::string key, std::string value) = 0;
    // Removes the item; removing an absent key is not an error.
    virtual async::Future<void> remove(std::string key) = 0;
};

// Keeps everything in a map; for tests. Operations complete at once (their
// awaiters still resume through the microtask queue). Failures can be set
// per operation and key to stand in for a keyring that refuses.
class MemoryKeyValueStore : public KeyValueStore {
public:
    enum class Op { read, write, remove };

    async::Future<std::optional<std::string>> read(std::string key) override;
    async::Future<void> write(std::string key, std::string value) override;
    async::Future<void> remove(std::string key) override;

    // Every later `op` on `key` fails with KeyringError(message).
    void failOn(Op op, std::string key, std::string message = "keyring refused");
    void clearFailures() { failures_.clear(); }

    // Direct access without going through the futures.
    const std::map<std::string, std::string>& entries() const { return entries_; }
    void put(std::string key, std::string value) { entries_[std::move(key)] = std::move(value); }
    bool contains(const std::string& key) const { return entries_.count(key) != 0; }
    // How many times `op` was called on `key`, failed calls included.
    int calls(Op op, const std::string& key) const;

private:
    bool failing(Op op, const std::string& key, std::string* message) const;

    std::map<std::string, std::string> entries_;
    std::map<std::pair<Op, std::string>, std::string> failures_;
    std::map<std::pair<Op, std::string>, int> calls_;
};

}  // namespace velmarin::keyring
