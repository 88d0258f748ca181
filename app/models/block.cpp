/*
 * Converts message blocks between JSON and the types held in the Block variant. Block::fromJson
 * measures the depth once, then read picks a type by the "type" key; a tool result calls read
 * again for its contents, passing on a nesting count. Missing or wrongly typed required fields
 * throw TypeError, while unrecognised types, places and live shares that do not parse, and tool
 * results nested too deeply are kept whole as UnknownBlock. Writing goes from Block::toJson to the
 * type held, and many fields at their default are left out.
 */
#include "app/models/block.h"

#include <array>

namespace velmarin::models {
namespace {

using jsonkit::find;
// Optional keys of the strict kinds may be missing or null (absent, or the
// stated default); any other type is a TypeError like a required key's.
using jsonkit::optBool;
using jsonkit::optInt;
using jsonkit::optString;
using jsonkit::requireString;

// wireOf indexes this array with the enumerator's value, so the order must match RichBlockKind.
constexpr std::array<std::string_view, 4> kRichKinds = {"paragraph", "heading", "list_item",
                                                        "quote"};
constexpr std::size_t kMaxFormatted = 2000;

Value typed(std::string_view type) {
    Value out = Value::object();
    out["type"] = std::string(type);
    return out;
}

// The formatted list of a text block: non-empty, at most 2000 elements, each
// a rich-text, code or divider map; anything else drops the whole list.
std::optional<std::vector<Block>> readFormatted(const Value& map) {
    const Value* list = find(map, "formatted");
    if (list == nullptr || !list->is_array() || list->empty() || list->size() > kMaxFormatted) {
        return std::nullopt;
    }
    std::vector<Block> out;
    out.reserve(list->size());
    // The strict readers below throw on a bad field. Catching that here costs the block its
    // formatting but not its plain text.
    try {
        for (const Value& item : *list) {
            auto type = jsonkit::tolerantString(item, "type");
            if (type == "rich_text") {
                out.emplace_back(RichTextBlock::fromJson(item));
            } else if (type == "code") {
                out.emplace_back(CodeBlock::fromJson(item));
            } else if (type == "divider") {
                out.emplace_back(DividerBlock{});
            } else {
                // Elements already read are dropped as well, so a list is never shown in part. A
                // missing type ends here too.
                return std::nullopt;
            }
        }
    } catch (const jsonkit::TypeError&) {
        return std::nullopt;
    }
    return out;
}

}  // namespace

std::string_view wireOf(RichBlockKind kind) {
    return kRichKinds[static_cast<std::size_t>(kind)];
}

// ---- Annotation and spans ------------------------------------------------

Annotation Annotation::fromJson(const Value& map) {
    jsonkit::requireObject(map, "annotation");
    return Annotation{requireString(map, "type"), jsonkit::requireInt(map, "start"),
                      jsonkit::requireInt(map, "end"), optString(map, "url")};
}

Value Annotation::toJson() const {
    Value out = Value::object();
    out["type"] = type;
    out["start"] = start;
    out["end"] = end;
    if (url) {
        out["url"] = *url;
    }
    return out;
}

InlineSpanData InlineSpanData::fromJson(const Value& map) {
    jsonkit::requireObject(map, "span");
    InlineSpanData s;
    s.text = optString(map, "text").value_or("");
    s.bold = optBool(map, "bold").value_or(false);
    s.italic = optBool(map, "italic").value_or(false);
    s.strike = optBool(map, "strike").value_or(false);
    s.code = optBool(map, "code").value_or(false);
    s.href = optString(map, "href");
    return s;
}

Value InlineSpanData::toJson() const {
    Value out = Value::object();
    out["text"] = text;
    // Flags are written only when true; the reader takes a missing one as false, so nothing is
    // lost.
    if (bold) {
        out["bold"] = true;
    }
    if (italic) {
        out["italic"] = true;
    }
    if (strike) {
        out["strike"] = true;
    }
    if (code) {
        out["code"] = true;
    }
    if (href) {
        out["href"] = *href;
    }
    return out;
}

// ---- Strict kinds ----------------------------------------------------------

TextBlock TextBlock::fromJson(const Value& map, bool stored) {
    jsonkit::requireObject(map, "text block");
    TextBlock b;
    b.text = requireString(map, "text");
    // Null counts as absent. Any other value that is not a list throws, as does a single bad
    // annotation.
    if (const Value* list = find(map, "annotations"); list != nullptr && !list->is_null()) {
        if (!list->is_array()) {
            throw jsonkit::TypeError("key \"annotations\" is not a list");
        }
        for (const Value& a : *list) {
            b.annotations.push_back(Annotation::fromJson(a));
        }
    }
    // Unlike the annotations, a value of the wrong type is ignored here, and the object is kept as
    // it came.
    if (const Value* bs = find(map, "by_session"); bs != nullptr && bs->is_object()) {
        b.bySession = *bs;
    }
    // The verdict is taken only from a block read as stored. In any other block the key is
    // ignored, even when it is well formed.
    if (stored) {
        if (const Value* author = find(map, "session_author"); author != nullptr) {
            try {
                b.sessionAuthor = SessionAuthor::fromJson(*author);
            } catch (const jsonkit::TypeError&) {
                // An unreadable verdict is no verdict.
            }
        }
    }
    // This comes back empty on a bad list instead of throwing, so the text read above survives.
    b.formatted = readFormatted(map);
    return b;
}

Value TextBlock::toJson() const {
    Value out = typed("text");
    out["text"] = text;
    if (!annotations.empty()) {
        Value list = Value::array();
        for (const auto& a : annotations) {
            list.push_back(a.toJson());
        }
        out["annotations"] = std::move(list);
    }
    if (bySession) {
        out["by_session"] = *bySession;
    }
    if (formatted) {
        Value list = Value::array();
        for (const Block& f : *formatted) {
            // Rich text is written here directly, not through Block::toJson, so that its source
            // can be left out; reading it back gives an empty source.
            if (const auto* rich = f.as<RichTextBlock>()) {
                list.push_back(rich->toJson(/*withSource=*/false));
            } else {
                list.push_back(f.toJson());
            }
        }
        out["formatted"] = std::move(list);
    }
    // Written whenever it is set, but a reader gets it back only by passing stored as true.
    if (sessionAuthor) {
        out["session_author"] = sessionAuthor->toJson();
    }
    return out;
}

CodeBlock CodeBlock::fromJson(const Value& map) {
    jsonkit::requireObject(map, "code block");
    return CodeBlock{requireString(map, "code"), optString(map, "language")};
}

Value CodeBlock::toJson() const {
    Value out = typed("code");
    out["code"] = code;
    if (language) {
        out["language"] = *language;
    }
    return out;
}

RichTextBlock RichTextBlock::fromJson(const Value& map) {
    jsonkit::requireObject(map, "rich-text block");
    RichTextBlock b;
    // A kind not matched below, "paragraph" included, leaves the member at its default. Only a
    // kind that is not text throws.
    auto kind = optString(map, "kind").value_or("");
    if (kind == "heading") {
        b.kind = RichBlockKind::heading;
    } else if (kind == "list_item") {
        b.kind = RichBlockKind::listItem;
    } else if (kind == "quote") {
        b.kind = RichBlockKind::quote;
    }
    b.level = optInt(map, "level").value_or(0);
    b.depth = optInt(map, "depth").value_or(0);
    b.ordinal = optInt(map, "ordinal");
    b.checked = optBool(map, "checked");
    b.source = optString(map, "source").value_or("");
    if (const Value* spans = find(map, "spans"); spans != nullptr && !spans->is_null()) {
        if (!spans->is_array()) {
            throw jsonkit::TypeError("key \"spans\" is not a list");
        }
        for (const Value& s : *spans) {
            b.spans.push_back(InlineSpanData::fromJson(s));
        }
    }
    return b;
}

Value RichTextBlock::toJson(bool withSource) const {
    Value out = typed("rich_text");
    out["kind"] = std::string(wireOf(kind));
    // Zero is what the reader assumes for a missing level or depth, so leaving it out loses
    // nothing.
    if (level != 0) {
        out["level"] = level;
    }
    if (depth != 0) {
        out["depth"] = depth;
    }
    // Here absent and zero differ: an ordinal of 0 is written, and so is a checked of false below.
    if (ordinal) {
        out["ordinal"] = *ordinal;
    }
    if (checked) {
        out["checked"] = *checked;
    }
    if (withSource) {
        out["source"] = source;
    }
    // Written even when there are no spans.
    Value list = Value::array();
    for (const auto& s : spans) {
        list.push_back(s.toJson());
    }
    out["spans"] = std::move(list);
    return out;
}

ImageBlock ImageBlock::fromJson(const Value& map) {
    jsonkit::requireObject(map, "image block");
    return ImageBlock{requireString(map, "url"), optString(map, "alt")};
}

Value ImageBlock::toJson() const {
    Value out = typed("image");
    out["url"] = url;
    if (alt) {
        out["alt"] = *alt;
    }
    return out;
}

Value DividerBlock::toJson() const {
    return typed("divider");
}

ToolUseBlock ToolUseBlock::fromJson(const Value& map) {
    jsonkit::requireObject(map, "tool use block");
    // The input must be an object, though it may be empty; it is kept without looking at its keys.
    return ToolUseBlock{requireString(map, "id"), requireString(map, "name"),
                        jsonkit::requireObjectAt(map, "input")};
}

Value ToolUseBlock::toJson() const {
    Value out = typed("tool_use");
    out["id"] = id;
    out["name"] = name;
    out["input"] = input;
    return out;
}

ToolResultBlock ToolResultBlock::fromJson(const Value& map) {
    // A result read on its own counts as the outermost one, at nesting 0.
    return read(map, 0);
}

// The content is strict: an entry that is not an object, or a block that throws, fails the whole
// result. An entry of an unrecognised type is kept as an UnknownBlock.
ToolResultBlock ToolResultBlock::read(const Value& map, std::size_t nesting) {
    jsonkit::requireObject(map, "tool result block");
    ToolResultBlock b;
    b.toolUseId = requireString(map, "tool_use_id");
    for (const Value& item : jsonkit::requireArrayAt(map, "content")) {
        if (!item.is_object()) {
            throw jsonkit::TypeError("key \"content\" holds a value that is not an object");
        }
        // Contents are read as not stored, so a text block inside a result never gets a session
        // author. The count grows by one per level: a result in the top one has 1, a result inside
        // that has 2.
        b.content.push_back(Block::read(item, false, nesting + 1));
    }
    b.isError = optBool(map, "is_error").value_or(false);
    return b;
}

Value ToolResultBlock::toJson() const {
    Value out = typed("tool_result");
    out["tool_use_id"] = toolUseId;
    Value list = Value::array();
    for (const Block& c : content) {
        list.push_back(c.toJson());
    }
    out["content"] = std::move(list);
    // Left out when false, which is how the reader takes a missing key.
    if (isError) {
        out["is_error"] = true;
    }
    return out;
}

SystemBlock SystemBlock::fromJson(const Value& map) {
    jsonkit::requireObject(map, "system block");
    return SystemBlock{requireString(map, "text")};
}

Value SystemBlock::toJson() const {
    Value out = typed("system");
    out["text"] = text;
    return out;
}

// Only the type is written, as reading keeps nothing else of such a block.
Value UndecryptableBlock::toJson() const {
    return typed("undecryptable");
}

// ---- Dispatch --------------------------------------------------------------

Block Block::fromJson(const Value& map, bool stored) {
    // Values built without the depth-limited parser are measured once here,
    // so that neither reading nor copying them can recurse without bound.
    if (jsonkit::depthOf(map) > jsonkit::kMaxDepth) {
        throw jsonkit::TypeError("block is nested too deeply");
    }
    // The outermost block has nesting 0; from here on only tool results raise it.
    return read(map, stored, 0);
}

Block Block::read(const Value& map, bool stored, std::size_t nesting) {
    jsonkit::requireObject(map, "block");
    const Value* typeValue = find(map, "type");
    // A missing or non-text type is no error: the map is kept, so the block can still be carried
    // along.
    if (typeValue == nullptr || !typeValue->is_string()) {
        return UnknownBlock{map};
    }
    const auto& type = typeValue->get_ref<const std::string&>();
    if (type == "text") {
        // Only text blocks make use of the stored flag.
        return TextBlock::fromJson(map, stored);
    }
    if (type == "code") {
        return CodeBlock::fromJson(map);
    }
    if (type == "rich_text") {
        return RichTextBlock::fromJson(map);
    }
    if (type == "image") {
        return ImageBlock::fromJson(map);
    }
    if (type == "divider") {
        return DividerBlock{};
    }
    if (type == "tool_use") {
        return ToolUseBlock::fromJson(map);
    }
    if (type == "tool_result") {
        // Checked before descending, as read and ToolResultBlock::read call each other. At the
        // limit the map is kept unread and the recursion ends.
        if (nesting >= kMaxBlockNesting) {
            return UnknownBlock{map};
        }
        return ToolResultBlock::read(map, nesting);
    }
    if (type == "system") {
        return SystemBlock::fromJson(map);
    }
    if (type == "audio_burst") {
        return AudioBurstBlock::fromJson(map);
    }
    if (type == "undecryptable") {
        return UndecryptableBlock{};
    }
    if (type == "place") {
        // A place that does not parse becomes an UnknownBlock instead of failing the list it
        // belongs to.
        if (auto place = PlaceBlock::tryParse(map)) {
            return std::move(*place);
        }
        return UnknownBlock{map};
    }
    if (type == "pad") {
        // The map is not consulted, so received pads read alike whatever their length.
        return PadBlock::received();
    }
    if (type == "live_share") {
        if (auto live = LiveShareBlock::tryParse(map)) {
            return std::move(*live);
        }
        return UnknownBlock{map};
    }
    // A type added to the variant needs a branch above, or its JSON ends up here.
    return UnknownBlock{map};
}

Value Block::toJson() const {
    // Every type in the variant needs a const toJson that can be called without arguments, or this
    // does not compile.
    return std::visit([](const auto& b) { return b.toJson(); }, v_);
}

}  // namespace velmarin::models
