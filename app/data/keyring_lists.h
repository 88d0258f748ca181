// JSON lists kept whole under one keyring key (the device sessions, the owed
// revocations): changes of a key run one after another across every object
// in the process, a damaged entry is skipped instead of costing the list,
// and a damaged text is copied to "<key>.damaged" before a write replaces it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/storage/key_value_store.h"
#include "toolkit/async/chains.h"
#include "toolkit/json/value.h"
#include "toolkit/log/logger.h"

namespace velmarin::data {

// The one chain of `key` in `store`, shared while anyone holds it. A job
// holds it too, so that a chain never goes away with work still queued.
std::shared_ptr<async::SerialChain> keyringChain(const std::shared_ptr<KeyValueStore>& store,
                                                 const std::string& key);

template <class T>
struct StoredList {
    std::vector<T> entries;
    // The stored text when it was not a readable list of readable entries.
    std::optional<std::string> damaged;
};

// Reads `text` as a JSON array of entries that `read` accepts (it throws for
// one it does not). Bad entries are skipped and logged by their place and
// the reader's error only, never their values.
template <class T>
StoredList<T> readStoredList(const std::optional<std::string>& text, const std::string& key,
                             const std::function<T(const jsonkit::Value&)>& read,
                             const log::Logger& logger) {
    StoredList<T> out;
    if (!text) return out;
    auto parsed = jsonkit::parse(*text);
    if (!parsed || !parsed->is_array()) {
        logger.warning("the keyring entry " + key + " is not a JSON list; it is kept as " + key +
                       ".damaged when next written");
        out.damaged = *text;
        return out;
    }
    std::size_t index = 0;
    for (const jsonkit::Value& entry : *parsed) {
        try {
            out.entries.push_back(read(entry));
        } catch (const std::exception& e) {
            logger.warning("entry " + std::to_string(index) + " of the keyring entry " + key +
                           " skipped: " + e.what());
            out.damaged = *text;
        }
        ++index;
    }
    return out;
}

// Replaces the list under `key` with `next` (none: the key is deleted),
// copying a damaged previous text to "<key>.damaged" first. A failure to
// keep the copy fails the change before anything is replaced.
async::Future<void> replaceStoredList(std::shared_ptr<KeyValueStore> store, std::string key,
                                      std::optional<std::string> damaged,
                                      std::optional<std::string> next);

}  // namespace velmarin::data
