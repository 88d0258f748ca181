/*
 * Works out which agent session wrote a text block and how that reply is shown. verifySessionReply
 * follows a chain of Ed25519 signatures: the sender's root key vouches for a device key, the
 * device key for a session key, and the session key for the reply itself. It ends in a
 * VerifiedSession or in a refusal with its reason, sometimes with a device label. The display
 * functions at the end check no signatures; they rely on the sessionAuthor already stored in each
 * block.
 */
#include "app/services/chat_repository/session_reply.h"

#include <algorithm>
#include <stdexcept>

#include "app/models/device_join_offer.h"
#include "crypto_core/ed25519.h"
#include "crypto_core/encoding.h"
#include "crypto_core/hash.h"
#include "json_core/json.h"

namespace velmarin::data {

namespace {

using jsonkit::Value;
using models::SessionAuthor;
using models::SessionReplyRefusal;
using models::UnverifiedAgent;
using models::VerifiedSession;
using Bytes = std::vector<uint8_t>;

// A session delegation may run at most this far ahead (24 h 5 min).
constexpr int64_t kMaxAheadMicros = 86700LL * 1000000;

// UTF-16 code units of valid UTF-8 text (the parser guarantees it).
std::u16string utf16Of(const std::string& s) {
    // Keys are compared as UTF-16 because that order differs from UTF-8 byte order above U+FFFF:
    // U+1F600 starts with unit D83D and sorts before U+FF01, though its first UTF-8 byte, F0, is
    // greater than EF.
    std::u16string out;
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        char32_t cp = c;
        std::size_t len = 1;
        if (c >= 0xF0 && i + 3 < s.size()) {
            cp = (c & 0x07U) << 18 | (static_cast<unsigned char>(s[i + 1]) & 0x3FU) << 12 |
                 (static_cast<unsigned char>(s[i + 2]) & 0x3FU) << 6 |
                 (static_cast<unsigned char>(s[i + 3]) & 0x3FU);
            len = 4;
        } else if (c >= 0xE0 && i + 2 < s.size()) {
            cp = (c & 0x0FU) << 12 | (static_cast<unsigned char>(s[i + 1]) & 0x3FU) << 6 |
                 (static_cast<unsigned char>(s[i + 2]) & 0x3FU);
            len = 3;
        } else if (c >= 0xC0 && i + 1 < s.size()) {
            cp = (c & 0x1FU) << 6 | (static_cast<unsigned char>(s[i + 1]) & 0x3FU);
            len = 2;
        }
        if (cp > 0xFFFF) {
            // Splits the code point into a surrogate pair: U+1F600 less 0x10000 is 0xF600, whose
            // top bits 0x3D give D83D and whose low ten bits 0x200 give DE00.
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    return out;
}

// Lists the member names of an object in UTF-16 order, leaving out the one called `without` if
// given. Both signed forms depend on this order, so changing it breaks existing signatures.
std::vector<std::string> sortedKeys(const Value& object, const char* without = nullptr) {
    std::vector<std::pair<std::u16string, std::string>> keys;
    for (auto it = object.begin(); it != object.end(); ++it) {
        if (without != nullptr && it.key() == without) continue;
        keys.emplace_back(utf16Of(it.key()), it.key());
    }
    std::sort(keys.begin(), keys.end());
    std::vector<std::string> out;
    out.reserve(keys.size());
    for (auto& k : keys)
        out.push_back(std::move(k.second));
    return out;
}

// Appends the value with no whitespace, sorting the keys of objects at every depth by recursion.
void writeCanonical(const Value& v, std::string& out) {
    switch (v.type()) {
        case Value::value_t::null:
            out += "null";
            return;
        case Value::value_t::boolean:
            out += v.get<bool>() ? "true" : "false";
            return;
        // Signed and unsigned integers have separate cases so that values above the int64_t range
        // keep their digits.
        case Value::value_t::number_integer:
            out += std::to_string(v.get<int64_t>());
            return;
        case Value::value_t::number_unsigned:
            out += std::to_string(v.get<uint64_t>());
            return;
        case Value::value_t::string:
            json::writeString(v.get_ref<const std::string&>(), out);
            return;
        case Value::value_t::array: {
            out += '[';
            bool first = true;
            for (const Value& item : v) {
                if (!first) out += ',';
                first = false;
                writeCanonical(item, out);
            }
            out += ']';
            return;
        }
        case Value::value_t::object: {
            out += '{';
            bool first = true;
            for (const std::string& key : sortedKeys(v)) {
                if (!first) out += ',';
                first = false;
                json::writeString(key, out);
                out += ':';
                writeCanonical(v.at(key), out);
            }
            out += '}';
            return;
        }
        // Floating-point numbers land here. The exception passes through canonicalJson and
        // sessionReplySigningInput, and verifySessionReply turns it into a malformed refusal.
        default:
            throw std::invalid_argument("not canonical JSON (value)");
    }
}

// The signed form of a delegation: its members but "signature", the top
// level sorted, nested objects as they came.
Bytes withoutSignature(const Value& object) {
    Value sorted = Value::object();
    for (const std::string& key : sortedKeys(object, "signature"))
        sorted[key] = object.at(key);
    const std::string text = jsonkit::write(sorted);
    return Bytes(text.begin(), text.end());
}

// A key of the wrong size and an exception from the crypto library both count as a failed check,
// so callers have just one failure to handle.
bool verifyBytes(const Bytes& message, const Bytes& signature, const Bytes& publicKey) {
    if (publicKey.size() != 32) return false;
    try {
        return crypto::ed25519Verify(publicKey, message, signature);
    } catch (...) {
        return false;
    }
}

// Unpadded URL-safe base64 of exactly `length` bytes.
std::optional<Bytes> b64(const Value* value, std::size_t length) {
    // A missing member, a non-string, padding and a wrong decoded size all give the same empty
    // result. A 32-byte key takes 43 characters, a 64-byte signature 86.
    if (value == nullptr || !value->is_string()) return std::nullopt;
    const auto& text = value->get_ref<const std::string&>();
    if (text.find('=') != std::string::npos) return std::nullopt;
    auto bytes = crypto::base64UrlDecode(text);
    if (!bytes || bytes->size() != length) return std::nullopt;
    return Bytes(bytes->begin(), bytes->end());
}

std::optional<jsonkit::DateTime> timeOf(const Value* value) {
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return jsonkit::DateTime::parse(value->get_ref<const std::string&>());
}

// The returned pointer reaches into the parsed value, so it holds only while that object lives
// unchanged.
const std::string* textOf(const Value& object, const char* key) {
    const Value* v = jsonkit::find(object, key);
    return v != nullptr && v->is_string() ? &v->get_ref<const std::string&>() : nullptr;
}

bool isNameChar(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
}

// The name of a "<name>: " prefix at the start of the text.
std::optional<std::string> namePrefix(const std::string& text) {
    std::size_t i = 0;
    // The scan may take 33 characters, one over the limit, so that an overlong name is turned down
    // by isSessionName and not cut to fit.
    while (i < text.size() && i <= 32 && isNameChar(text[i]))
        ++i;
    // Needs both the colon and the space: "ci-2: done" gives "ci-2", while "ci-2:done" and "Note:
    // done" give nothing. The length test comes first so that text[i + 1] stays in bounds.
    if (i + 1 >= text.size() || text[i] != ':' || text[i + 1] != ' ') return std::nullopt;
    std::string name = text.substr(0, i);
    if (!isSessionName(name)) return std::nullopt;
    return name;
}

SessionAuthor refused(SessionReplyRefusal reason, std::optional<std::string> label = std::nullopt) {
    return UnverifiedAgent{reason, std::move(label)};
}

}  // namespace

// Accepts 1 to 32 lowercase letters, digits and hyphens with no hyphen at either end: "ci-2"
// passes, "-ci" does not. The empty test must precede front() and back().
bool isSessionName(std::string_view name) {
    if (name.empty() || name.size() > 32) return false;
    const auto alnum = [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9'); };
    if (!alnum(name.front()) || !alnum(name.back())) return false;
    return std::all_of(name.begin(), name.end(), isNameChar);
}

// Throws std::invalid_argument if the value holds a fraction at any depth.
std::string canonicalJson(const Value& value) {
    std::string out;
    writeCanonical(value, out);
    return out;
}

// Builds the exact bytes a session key signs: domain, group id, session name and text digest, then
// the reply_to digest if there is one, with 0x1F between the parts. A 16-byte group id and the
// name "ci-2" give 25+1+16+1+4+1+32 = 80 bytes, or 113 with a reply_to.
std::vector<uint8_t> sessionReplySigningInput(const std::vector<uint8_t>& groupId,
                                              const std::optional<Value>& replyTo,
                                              const std::string& sessionName,
                                              const std::string& text) {
    // The domain changes with reply_to, so adding one to a signed reply, or dropping it, makes the
    // signature fail.
    const std::string domain = replyTo ? "velmarin.session-reply.v2" : "velmarin.session-reply.v1";
    Bytes out(domain.begin(), domain.end());
    out.push_back(0x1F);
    out.insert(out.end(), groupId.begin(), groupId.end());
    out.push_back(0x1F);
    out.insert(out.end(), sessionName.begin(), sessionName.end());
    out.push_back(0x1F);
    const auto textDigest = crypto::sha256(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
    out.insert(out.end(), textDigest.begin(), textDigest.end());
    if (replyTo) {
        const std::string canonical = canonicalJson(*replyTo);
        const auto replyDigest = crypto::sha256(std::span<const uint8_t>(
            reinterpret_cast<const uint8_t*>(canonical.data()), canonical.size()));
        out.push_back(0x1F);
        out.insert(out.end(), replyDigest.begin(), replyDigest.end());
    }
    return out;
}

// Reads the address without checking any signature, so the result is only a claim by the block.
// Any missing or non-object level gives an empty result.
std::optional<std::string> delegationAddressOf(const Value& block) {
    const Value* bySession = block.is_object() ? jsonkit::find(block, "by_session") : nullptr;
    const Value* dd = bySession != nullptr && bySession->is_object()
                          ? jsonkit::find(*bySession, "device_delegation")
                          : nullptr;
    return dd != nullptr && dd->is_object() ? jsonkit::tolerantString(*dd, "velmarin")
                                            : std::nullopt;
}

// The order of the checks matters: each key is used only after the signature over the delegation
// that carries it has held, and the first failed check sets the reason reported.
SessionAuthor verifySessionReply(const Value& block, const SessionReplyContext& context,
                                 const std::optional<Value>& replyTo) {
    using R = SessionReplyRefusal;
    const Value* bySession = block.is_object() ? jsonkit::find(block, "by_session") : nullptr;
    // No by_session at all means the reply is unsigned; one that is present but incomplete is
    // malformed.
    if (bySession == nullptr) return refused(R::unsigned_);
    const std::string* text = textOf(block, "text");
    if (!bySession->is_object() || text == nullptr) return refused(R::malformed);
    const Value* dd = jsonkit::find(*bySession, "device_delegation");
    const Value* sd = jsonkit::find(*bySession, "delegation");
    const auto sig = b64(jsonkit::find(*bySession, "sig"), 64);
    if (dd == nullptr || !dd->is_object() || sd == nullptr || !sd->is_object() || !sig)
        return refused(R::malformed);

    const std::string* ddVelmarin = textOf(*dd, "velmarin");
    const std::string* ddDevice = textOf(*dd, "device_id");
    const auto deviceKey = b64(jsonkit::find(*dd, "device_session_public_key"), 32);
    const auto ddSignature = b64(jsonkit::find(*dd, "signature"), 64);
    const auto expiresAt = timeOf(jsonkit::find(*dd, "expires_at"));
    if (ddVelmarin == nullptr || ddDevice == nullptr || !deviceKey || !ddSignature || !expiresAt)
        return refused(R::malformed);
    // Comparing addresses first means a root key is looked up only for the actual sender. An unset
    // rootKey callback counts as an unknown root.
    if (*ddVelmarin != context.senderAddress) return refused(R::wrongSender);
    const auto root = context.rootKey ? context.rootKey(*ddVelmarin) : std::nullopt;
    if (!root) return refused(R::rootUnknown);
    if (!verifyBytes(withoutSignature(*dd), *ddSignature, *root))
        return refused(R::deviceSignature);

    // The label is read only once the root signature covers it, so the earlier refusals carry
    // none. The display functions below show or act on a label even when the reply is refused.
    std::optional<std::string> label;
    if (const std::string* l = textOf(*dd, "device_label"); l != nullptr && !l->empty()) label = *l;
    const std::string* kind = textOf(*dd, "device_kind");
    if (kind == nullptr || *kind != "agent") return refused(R::notAnAgent, label);
    // A genuine delegation copied into a message from another device stops here, and without a
    // label, since the label would name a device that did not send it.
    if (!context.senderIdentity || context.senderIdentity->first != *ddVelmarin ||
        context.senderIdentity->second != *ddDevice)
        return refused(R::notTheSender);
    // One clock reading serves both expiry checks, and a delegation is already expired at its
    // exact end time.
    const int64_t now = context.now.unixMicros();
    if (now >= expiresAt->unixMicros()) return refused(R::expired, label);

    const Value* v = jsonkit::find(*sd, "v");
    const std::string* sessionName = textOf(*sd, "session_name");
    const auto sessionKey = b64(jsonkit::find(*sd, "session_key"), 32);
    const auto sdSignature = b64(jsonkit::find(*sd, "signature"), 64);
    const auto notAfter = timeOf(jsonkit::find(*sd, "not_after"));
    if (v == nullptr || !v->is_number_integer() || jsonkit::asInt(*v) != 1 ||
        sessionName == nullptr || !isSessionName(*sessionName) || !sessionKey || !sdSignature ||
        !notAfter)
        return refused(R::malformed, label);
    // The session delegation must name the same address and device as the device delegation, which
    // ties the two together.
    const std::string* sdVelmarin = textOf(*sd, "velmarin");
    const std::string* sdDevice = textOf(*sd, "device_id");
    if (sdVelmarin == nullptr || *sdVelmarin != *ddVelmarin || sdDevice == nullptr ||
        *sdDevice != *ddDevice)
        return refused(R::wrongSender, label);
    // deviceKey comes from the device delegation, so this check means something only after the
    // root signature above has held.
    if (!verifyBytes(withoutSignature(*sd), *sdSignature, *deviceKey))
        return refused(R::delegationSignature, label);
    // A not_after exactly 86,700 seconds ahead passes; one 24 h 6 min ahead (86,760 seconds) is
    // refused as expired, even though it has not run out.
    if (now >= notAfter->unixMicros() || notAfter->unixMicros() - now > kMaxAheadMicros)
        return refused(R::expired, label);
    // A name prefix is optional, but one that is there must be the signed name. Any text of that
    // shape counts, so a reply from "ci-2" that opens with "note: " is refused too.
    if (auto prefix = namePrefix(*text); prefix && *prefix != *sessionName)
        return refused(R::prefixMismatch, label);
    if (replyTo && !replyTo->is_object()) return refused(R::malformed, label);
    Bytes input;
    try {
        input = sessionReplySigningInput(context.groupId, replyTo, *sessionName, *text);
    } catch (const std::invalid_argument&) {
        // A peer's reply_to with a fraction has no signed form.
        return refused(R::malformed, label);
    }
    if (!verifyBytes(input, *sig, *sessionKey)) return refused(R::replySignature, label);
    return VerifiedSession{*sessionName, *ddVelmarin,
                           models::isOwnVelmarin(*ddVelmarin, context.ownVelmarin), label};
}

// Drops the prefix once, and only for a verified author: "ci-2: done" becomes "done". Unverified
// text keeps its prefix as written.
std::string sessionReplyDisplayText(const std::string& text, const SessionAuthor& author) {
    const VerifiedSession* verified = author.verified();
    if (verified == nullptr) return text;
    const std::string prefix = verified->name + ": ";
    if (text.rfind(prefix, 0) == 0) return text.substr(prefix.size());
    return text;
}

namespace {

// Dereferences sessionAuthor unchecked, so the caller must have made sure it is set. With
// formatted blocks, rich text takes the shortened text as its source and the other blocks pass
// through unchanged.
std::vector<models::Block> verifiedDisplay(const models::TextBlock& block) {
    const std::string shown = sessionReplyDisplayText(block.text, *block.sessionAuthor);
    if (!block.formatted) {
        // Starts from an empty block, so a field not copied here is lost from the display; a new
        // TextBlock field that should be shown must be added.
        models::TextBlock copy;
        copy.text = shown;
        copy.bySession = block.bySession;
        copy.sessionAuthor = block.sessionAuthor;
        return {models::Block(std::move(copy))};
    }
    std::vector<models::Block> out;
    for (const models::Block& f : *block.formatted) {
        if (const auto* rich = f.as<models::RichTextBlock>()) {
            models::RichTextBlock copy = *rich;
            copy.source = shown;
            out.emplace_back(std::move(copy));
        } else {
            out.push_back(f);
        }
    }
    return out;
}

}  // namespace

// Returns new blocks and leaves the message as it was. A formatted block can expand into several,
// so positions in the result need not match message.blocks. Annotated blocks keep their full text.
std::vector<models::Block> sessionDisplayBlocks(const models::ChatMessage& message) {
    std::vector<models::Block> out;
    for (const models::Block& b : message.blocks) {
        const auto* text = b.as<models::TextBlock>();
        if (text != nullptr && text->annotations.empty() && text->sessionAuthor &&
            text->sessionAuthor->verified()) {
            auto shown = verifiedDisplay(*text);
            out.insert(out.end(), shown.begin(), shown.end());
        } else {
            out.push_back(b);
        }
    }
    return out;
}

// The first text block with an author decides; later ones are not consulted, even if it yields no
// line. The address is added only for sessions that are not the user's own.
std::optional<SessionAuthorLine> sessionAuthorLineFor(const models::ChatMessage& message) {
    for (const models::Block& b : message.blocks) {
        const auto* text = b.as<models::TextBlock>();
        if (text == nullptr || !text->sessionAuthor) continue;
        if (const auto* v = text->sessionAuthor->verified()) {
            return SessionNameLine{v->name,
                                   v->own ? std::nullopt : std::optional<std::string>(v->velmarin)};
        }
        // Used without a null check, on the rule that an author who is not verified is always an
        // unverified one.
        const auto* u = text->sessionAuthor->unverified();
        if (u->deviceLabel) return DeviceNameLine{*u->deviceLabel};
        return std::nullopt;
    }
    return std::nullopt;
}

// Unlike sessionAuthorLineFor, this goes on past an unverified author without a label, so a later
// block can still make the result true.
bool isAgentDeviceReply(const std::vector<models::Block>& blocks) {
    for (const models::Block& b : blocks) {
        const auto* text = b.as<models::TextBlock>();
        if (text == nullptr || !text->sessionAuthor) continue;
        if (text->sessionAuthor->verified()) return true;
        if (text->sessionAuthor->unverified()->deviceLabel) return true;
    }
    return false;
}

}  // namespace velmarin::data
