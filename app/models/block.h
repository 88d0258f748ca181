// The typed pieces of content inside a message. Their JSON forms are stored
// in the message database and carried inside encrypted payloads, so the keys
// and rules here are a wire and storage format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "app/models/place_blocks.h"
#include "app/models/session_author.h"
#include "toolkit/json/value.h"

namespace velmarin::models {

using jsonkit::Value;

class Block;

// Tool results hold blocks; results nested deeper than this read as unknown
// blocks, so a hostile payload cannot run the reader out of stack.
inline constexpr std::size_t kMaxBlockNesting = 16;

struct Annotation {
    std::string type;
    int64_t start = 0;
    int64_t end = 0;
    std::optional<std::string> url;

    static Annotation fromJson(const Value& map);
    Value toJson() const;
};

enum class RichBlockKind { paragraph, heading, listItem, quote };
std::string_view wireOf(RichBlockKind kind);

struct InlineSpanData {
    std::string text;
    bool bold = false;
    bool italic = false;
    bool strike = false;
    bool code = false;
    std::optional<std::string> href;

    static InlineSpanData fromJson(const Value& map);
    Value toJson() const;
};

struct TextBlock {
    std::string text;
    std::vector<Annotation> annotations;
    std::optional<Value> bySession;  // opaque map
    std::optional<SessionAuthor> sessionAuthor;
    std::optional<std::vector<Block>> formatted;  // rich-text, code and divider blocks

    // `stored` is true only for maps from this device's own message store;
    // only those may carry an author verdict.
    static TextBlock fromJson(const Value& map, bool stored = false);
    Value toJson() const;
};

struct CodeBlock {
    std::string code;
    std::optional<std::string> language;

    static CodeBlock fromJson(const Value& map);
    Value toJson() const;
};

struct RichTextBlock {
    RichBlockKind kind = RichBlockKind::paragraph;
    int64_t level = 0;
    int64_t depth = 0;
    std::optional<int64_t> ordinal;
    std::optional<bool> checked;
    std::vector<InlineSpanData> spans;
    std::string source;

    static RichTextBlock fromJson(const Value& map);
    Value toJson(bool withSource = true) const;
};

struct ImageBlock {
    std::string url;
    std::optional<std::string> alt;

    static ImageBlock fromJson(const Value& map);
    Value toJson() const;
};

struct DividerBlock {
    Value toJson() const;
};

struct ToolUseBlock {
    std::string id;
    std::string name;
    Value input = Value::object();

    static ToolUseBlock fromJson(const Value& map);
    Value toJson() const;
};

struct ToolResultBlock {
    std::string toolUseId;
    std::vector<Block> content;
    bool isError = false;

    static ToolResultBlock fromJson(const Value& map);
    Value toJson() const;

private:
    friend class Block;
    static ToolResultBlock read(const Value& map, std::size_t nesting);
};

struct SystemBlock {
    std::string text;

    static SystemBlock fromJson(const Value& map);
    Value toJson() const;
};

struct UndecryptableBlock {
    Value toJson() const;
};

// A block of a kind this build does not know (or a place or live share that
// failed validation): the map as read, written back unchanged.
struct UnknownBlock {
    Value raw = Value::object();
    Value toJson() const { return raw; }
};

class Block {
public:
    using Variant =
        std::variant<TextBlock, CodeBlock, RichTextBlock, ImageBlock, DividerBlock, ToolUseBlock,
                     ToolResultBlock, SystemBlock, AudioBurstBlock, UndecryptableBlock, PlaceBlock,
                     PadBlock, LiveShareBlock, UnknownBlock>;

    template <typename T>
    requires(!std::is_same_v<std::decay_t<T>, Block> && std::is_constructible_v<Variant, T>)
        Block(T block)
        : v_(std::move(block)) {}  // NOLINT: every kind is a Block

    // Dispatches on "type". Throws TypeError on a missing or ill-typed
    // required key of a strict kind; unknown kinds and invalid place or
    // live-share blocks become UnknownBlock.
    static Block fromJson(const Value& map, bool stored = false);
    Value toJson() const;

    template <typename T>
    const T* as() const {
        return std::get_if<T>(&v_);
    }
    template <typename T>
    bool is() const {
        return std::holds_alternative<T>(v_);
    }
    const Variant& variant() const { return v_; }

private:
    friend struct ToolResultBlock;
    static Block read(const Value& map, bool stored, std::size_t nesting);

    Variant v_;
};

}  // namespace velmarin::models
