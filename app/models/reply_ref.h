// The reference to a quoted message that travels with a reply, the
// 22-character message reference, and the helpers that build quotes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "toolkit/json/value.h"

namespace velmarin::models {

using jsonkit::Value;

class Block;

enum class ReplyKind { text, code, image, audio, place, live, other };
std::string_view nameOf(ReplyKind kind);

struct ReplyRef {
    std::optional<std::string> ref;
    std::string from;
    std::optional<std::string> bySession;
    ReplyKind kind = ReplyKind::other;
    std::string snippet;
    std::optional<std::string> localId;  // stored form only

    // None unless every rule holds; "local_id" is read only when `stored`.
    static std::optional<ReplyRef> fromJson(const Value& value, bool stored = false);
    Value toWire() const;
    Value toStored() const;

    friend bool operator==(const ReplyRef&, const ReplyRef&) = default;
};

inline constexpr std::size_t kMaxSnippetCharacters = 140;

bool isMessageRef(std::string_view value);
// 16 random bytes as unpadded URL-safe base64 (22 characters). Throws
// std::runtime_error when the system's random source fails.
std::string mintMessageRef();
std::string quoteLine(std::string_view text);
std::pair<ReplyKind, std::string> replySnippetOf(const std::vector<Block>& blocks);

}  // namespace velmarin::models

template <>
struct std::hash<velmarin::models::ReplyRef> {
    std::size_t operator()(const velmarin::models::ReplyRef& r) const noexcept;
};
