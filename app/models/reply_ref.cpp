/*
 * Reads and writes the quote reference carried by a reply, mints and checks message references,
 * and builds the quoted line. replySnippetOf picks a kind and joins the text of a message's
 * blocks, then quoteLine folds and shortens it to the limit that ReplyRef::fromJson enforces on
 * receipt. One bad field makes fromJson refuse the whole reference. The hash at the end covers the
 * six fields that the defaulted equality compares.
 */
#include "app/models/reply_ref.h"

#include <array>
#include <stdexcept>

#include "app/models/block.h"
#include "app/models/text.h"
#include "crypto_core/random.h"
#include "toolkit/json/base64.h"

namespace velmarin::models {
namespace {

// Indexed by ReplyKind in both directions, so the order must match the enum.
constexpr std::array<std::string_view, 7> kReplyKinds = {"text",  "code", "image", "audio",
                                                         "place", "live", "other"};

// Covers direction marks, embeddings and overrides (202A to 202E) and isolates (2066 to 2069). An
// override whose closing mark was cut off could reorder the text shown after the quote.
bool isBidiControl(char32_t c) {
    return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069);
}

// Decodes one UTF-8 sequence; an invalid byte is passed through as itself.
std::size_t sequenceLength(std::string_view s, std::size_t i, char32_t& cp) {
    auto b = static_cast<unsigned char>(s[i]);
    // The lead byte's high bits give the length; a stray continuation byte counts as a sequence of
    // one.
    std::size_t n = b < 0x80             ? 1
                    : (b & 0xE0) == 0xC0 ? 2
                    : (b & 0xF0) == 0xE0 ? 3
                    : (b & 0xF8) == 0xF0 ? 4
                                         : 1;
    // A sequence cut off by the end of the text is taken as a single byte, so no read passes the
    // end.
    if (i + n > s.size()) {
        n = 1;
    }
    // The mask keeps the payload bits of the lead byte, 0x0F for three bytes: E2 80 AE gives 2,
    // then 0x80, then 0x202E.
    cp = n == 1 ? b : static_cast<char32_t>(b & (0x7F >> n));
    for (std::size_t k = 1; k < n; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        // Without a proper continuation byte only the lead is consumed, and the next byte is
        // decoded afresh.
        if ((c & 0xC0) != 0x80) {
            cp = b;
            return 1;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    return n;
}

// The result depends on order, so equal strings in two fields do not cancel out as under plain
// XOR.
void hashCombine(std::size_t& seed, std::size_t h) {
    seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

}  // namespace

std::string_view nameOf(ReplyKind kind) {
    return kReplyKinds[static_cast<std::size_t>(kind)];
}

std::optional<ReplyRef> ReplyRef::fromJson(const Value& value, bool stored) {
    if (!value.is_object()) {
        return std::nullopt;
    }
    ReplyRef r;
    auto from = jsonkit::tolerantString(value, "from");
    if (!from || from->empty()) {
        return std::nullopt;
    }
    r.from = std::move(*from);
    auto kind = jsonkit::tolerantString(value, "kind");
    bool known = false;
    // An unknown kind rejects the reference; it is not mapped to other.
    for (std::size_t i = 0; kind && i < kReplyKinds.size(); ++i) {
        if (kReplyKinds[i] == *kind) {
            r.kind = static_cast<ReplyKind>(i);
            known = true;
        }
    }
    if (!known) {
        return std::nullopt;
    }
    auto snippet = jsonkit::tolerantString(value, "snippet");
    // Too long a snippet is refused, not cut: 140 graphemes pass, 141 fail. An empty snippet is
    // allowed, as for a quoted image.
    if (!snippet || graphemeCount(*snippet) > kMaxSnippetCharacters) {
        return std::nullopt;
    }
    r.snippet = std::move(*snippet);
    // Returns false just for a value of the wrong type; a missing or null one succeeds and leaves
    // the field empty.
    auto optionalText = [&](std::string_view key, std::optional<std::string>& out) {
        const Value* v = jsonkit::find(value, key);
        if (v == nullptr || v->is_null()) {
            return true;
        }
        if (!v->is_string()) {
            return false;
        }
        out = v->get<std::string>();
        return true;
    };
    if (!optionalText("ref", r.ref) || (r.ref && !isMessageRef(*r.ref))) {
        return std::nullopt;
    }
    if (!optionalText("by_session", r.bySession)) {
        return std::nullopt;
    }
    // On the wire form "local_id" is ignored, even when mistyped, so a sender cannot set it.
    if (stored && !optionalText("local_id", r.localId)) {
        return std::nullopt;
    }
    return r;
}

Value ReplyRef::toWire() const {
    Value out = Value::object();
    if (ref) {
        out["ref"] = *ref;
    }
    out["from"] = from;
    if (bySession) {
        out["by_session"] = *bySession;
    }
    out["kind"] = std::string(nameOf(kind));
    out["snippet"] = snippet;
    return out;
}

// Builds on toWire, so a field added there reaches the stored form as well.
Value ReplyRef::toStored() const {
    Value out = toWire();
    if (localId) {
        out["local_id"] = *localId;
    }
    return out;
}

// 16 bytes are 128 bits, which at 6 bits a character need 22 characters without padding.
bool isMessageRef(std::string_view value) {
    if (value.size() != 22) {
        return false;
    }
    for (char c : value) {
        bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                  c == '-' || c == '_';
        if (!ok) {
            return false;
        }
    }
    return true;
}

std::string mintMessageRef() {
    jsonkit::Bytes bytes(16);
    // Failure throws, so that a buffer not filled with random bytes never becomes a reference.
    if (!crypto::randomBytes(bytes.data(), bytes.size())) {
        throw std::runtime_error("random source failed");
    }
    return jsonkit::base64UrlEncode(bytes);
}

// Folds each run of white space, line breaks included, into one space and drops bidi controls. A
// control inside a run does not end it, so the spaces around it still become one.
std::string quoteLine(std::string_view text) {
    std::string collapsed;
    collapsed.reserve(text.size());
    bool inSpace = false;
    for (std::size_t i = 0; i < text.size();) {
        char32_t cp = 0;
        std::size_t n = sequenceLength(text, i, cp);
        if (!isBidiControl(cp)) {
            // A single byte of 0x80 or above is invalid UTF-8 and its cp is just the byte value;
            // without this test a stray 0xA0 would pass for a no-break space.
            if ((n > 1 || cp < 0x80) && isWhiteSpace(cp)) {
                inSpace = true;
            } else {
                if (inSpace) {
                    collapsed += ' ';
                    inSpace = false;
                }
                collapsed.append(text.substr(i, n));
            }
        }
        i += n;
    }
    if (inSpace) {
        collapsed += ' ';
    }
    std::string_view trimmed = trimWhiteSpace(collapsed);
    if (graphemeCount(trimmed) <= kMaxSnippetCharacters) {
        return std::string(trimmed);
    }
    // Leaves room for the ellipsis: 200 graphemes become 139 plus one, 140 in all. Trailing space
    // is trimmed first so that the ellipsis follows a word directly.
    std::string out(trimTrailingWhiteSpace(graphemePrefix(trimmed, kMaxSnippetCharacters - 1)));
    out += "\u2026";
    return out;
}

std::pair<ReplyKind, std::string> replySnippetOf(const std::vector<Block>& blocks) {
    std::string joined;
    bool anyText = false, anyCode = false, anyImage = false, anyAudio = false, anyPlace = false,
         anyLive = false;
    bool first = true;
    auto collect = [&](const std::string& piece) {
        if (!first) {
            joined += ' ';
        }
        joined += piece;
        first = false;
    };
    for (const Block& b : blocks) {
        if (const auto* t = b.as<TextBlock>()) {
            anyText = true;
            collect(t->text);
        } else if (const auto* r = b.as<RichTextBlock>()) {
            anyText = true;
            // Spans are joined with nothing between them, because they are parts of one text;
            // separate blocks get a space.
            std::string spans;
            for (const auto& s : r->spans) {
                spans += s.text;
            }
            collect(spans);
        } else if (const auto* c = b.as<CodeBlock>()) {
            anyCode = true;
            collect(c->code);
        } else if (b.is<ImageBlock>()) {
            anyImage = true;
        } else if (b.is<AudioBurstBlock>()) {
            anyAudio = true;
        } else if (b.is<PlaceBlock>()) {
            anyPlace = true;
        } else if (b.is<LiveShareBlock>()) {
            anyLive = true;
        }
    }
    // Text wins over code, code over image, and so on, whatever the block order: a photo with a
    // caption is quoted as text. No recognised block, or an empty list, gives other.
    ReplyKind kind = anyText    ? ReplyKind::text
                     : anyCode  ? ReplyKind::code
                     : anyImage ? ReplyKind::image
                     : anyAudio ? ReplyKind::audio
                     : anyPlace ? ReplyKind::place
                     : anyLive  ? ReplyKind::live
                                : ReplyKind::other;
    return {kind, quoteLine(joined)};
}

}  // namespace velmarin::models

std::size_t std::hash<velmarin::models::ReplyRef>::operator()(
    const velmarin::models::ReplyRef& r) const noexcept {
    using velmarin::models::hashCombine;
    std::hash<std::string> hs;
    std::size_t seed = 0;
    auto opt = [&](const std::optional<std::string>& s) {
        // A missing field still mixes in a fixed value, so the fields after it keep their place in
        // the sequence.
        hashCombine(seed, s ? hs(*s) : 0x5bd1e995);
    };
    opt(r.ref);
    hashCombine(seed, hs(r.from));
    opt(r.bySession);
    hashCombine(seed, static_cast<std::size_t>(r.kind));
    hashCombine(seed, hs(r.snippet));
    opt(r.localId);
    return seed;
}
