// Labelled texts the user sends into a shell session with one tap, one
// keyring record per server host, shell host and profile.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/async/future.h"
#include "toolkit/json/value.h"
#include "toolkit/keyring/key_value_store.h"

namespace velmarin::shells {

struct Snippet {
    std::string label;
    std::string text;

    jsonkit::Value toJson() const;
    // An object with text "label" and a non-empty text "text"; an empty
    // label becomes the text.
    static std::optional<Snippet> fromJson(const jsonkit::Value& value);
    friend bool operator==(const Snippet&, const Snippet&) = default;
};

inline constexpr std::size_t kMaxSnippets = 32;
inline constexpr std::size_t kMaxSnippetUnits = 4096;  // UTF-16 code units

class SnippetStore {
public:
    explicit SnippetStore(std::shared_ptr<keyring::KeyValueStore> store)
        : store_(std::move(store)) {}

    // Fails only when the keyring does; an unreadable record is empty and
    // left as it is.
    async::Future<std::vector<Snippet>> read(std::string serverHost, std::string hostName,
                                             std::string profileId);
    // The first 32, without empty texts, each text cut to 4096 UTF-16 units;
    // nothing left deletes the record.
    async::Future<void> write(std::string serverHost, std::string hostName, std::string profileId,
                              std::vector<Snippet> snippets);

    static std::string keyFor(const std::string& serverHost, const std::string& hostName,
                              const std::string& profileId);
    static std::vector<Snippet> readRecord(std::string_view value);
    // The first `units` UTF-16 code units of UTF-8 text, on a character
    // boundary.
    static std::string cutToUtf16Units(const std::string& text, std::size_t units);

private:
    std::shared_ptr<keyring::KeyValueStore> store_;
};

}  // namespace velmarin::shells
