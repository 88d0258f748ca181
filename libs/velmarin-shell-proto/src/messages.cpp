/*
 * Converts messages between their typed form, JSON text and binary frames. Writing JSON goes
 * through messageTree, and reading it goes through readMessage, which works from a type number and
 * a parsed value. encodeFrame puts a type and length header before a body that is raw bytes for
 * the four binary types and sorted JSON for the others; decodeFrames walks such frames back into
 * messages. The type numbers tie it all together: the name table, the switches and isBinaryType
 * have to agree on them. Field readers throw Refused, which readMessageJson and readMessageBody
 * turn into nullopt, while the frame functions report through fail.
 */
#include "messages.h"

#include <array>
#include <limits>

#include "crypto.h"
#include "error.h"
#include "json_core/strict.h"
#include "json_text.h"

namespace velmarin::shell {
namespace {

// The position gives the type number, starting from 1: "out" is 1, "recording_chunk" is 18 and
// "error" is 21. Moving an entry would change the number that typeByName returns and the name that
// typeName gives, and so break agreement with the switches below.
constexpr std::array<std::string_view, kMessageTypes> kNames = {"out",
                                                                "snapshot",
                                                                "in",
                                                                "signal",
                                                                "resize",
                                                                "ack",
                                                                "credit",
                                                                "presence",
                                                                "take_input",
                                                                "roles",
                                                                "exit",
                                                                "host_stopping",
                                                                "structured",
                                                                "recording_list",
                                                                "recording_listing",
                                                                "recording_fetch",
                                                                "recording_header",
                                                                "recording_chunk",
                                                                "recording_rewrap",
                                                                "rekey",
                                                                "error"};

// Upper bounds handed to readUnsigned, so that a value is known to fit before it is cast to a
// narrower field.
constexpr uint64_t kU16 = 0xFFFF;
constexpr uint64_t kU32 = 0xFFFFFFFF;
constexpr uint64_t kU64 = std::numeric_limits<uint64_t>::max();

OJson b64(const Bytes& b) {
    return OJson(crypto::base64Encode(b));
}

// Writes an explicit null for no value rather than leaving the member out. The readers take both
// forms as no value.
template <typename T>
OJson optional(const std::optional<T>& v) {
    return v ? OJson(*v) : OJson(nullptr);
}

OJson recipientJson(const RecipientEntry& e) {
    OJson o = OJson::object();
    o["device"] = e.device;
    o["enc"] = b64(e.enc);
    o["wrapped"] = b64(e.wrapped);
    return o;
}

// The message as a tree: "type" first, then the fields in declaration order.
OJson messageTree(const Message& m) {
    OJson o = OJson::object();
    o["type"] = std::string(typeName(typeOf(m)));
    std::visit(
        [&o](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            // One branch per message that has fields. TakeInput and RecordingList match none and
            // leave a tree with only "type"; a new message with fields needs its own branch here,
            // since nothing reports a missing one.
            if constexpr (std::is_same_v<T, msg::Out>) {
                o["offset"] = v.offset;
                o["data"] = b64(v.data);
            } else if constexpr (std::is_same_v<T, msg::Snapshot>) {
                o["offset"] = v.offset;
                o["cols"] = v.cols;
                o["rows"] = v.rows;
                o["data"] = b64(v.data);
            } else if constexpr (std::is_same_v<T, msg::In>) {
                o["data"] = b64(v.data);
            } else if constexpr (std::is_same_v<T, msg::Signal>) {
                o["signal"] = std::string(nameOf(v.signal));
            } else if constexpr (std::is_same_v<T, msg::Resize>) {
                o["cols"] = v.cols;
                o["rows"] = v.rows;
            } else if constexpr (std::is_same_v<T, msg::Ack>) {
                o["offset"] = v.offset;
            } else if constexpr (std::is_same_v<T, msg::Credit>) {
                o["bytes"] = v.bytes;
            } else if constexpr (std::is_same_v<T, msg::Presence>) {
                o["action"] = std::string(nameOf(v.action));
                o["alg"] = std::string(nameOf(v.alg));
                // Unlike the fields written through optional, an absent signature leaves no "sig"
                // member at all.
                if (v.sig) {
                    o["sig"] = b64(*v.sig);
                }
            } else if constexpr (std::is_same_v<T, msg::Roles>) {
                o["typist"] = optional(v.typist);
                OJson list = OJson::array();
                for (const auto& w : v.viewers) {
                    OJson e = OJson::object();
                    e["client"] = w.client;
                    e["label"] = w.label;
                    list.push_back(std::move(e));
                }
                o["viewers"] = std::move(list);
                o["reason"] = v.reason;
            } else if constexpr (std::is_same_v<T, msg::Exit>) {
                o["code"] = optional(v.code);
                o["signal"] = optional(v.signal);
            } else if constexpr (std::is_same_v<T, msg::HostStopping>) {
                o["in_seconds"] = v.in_seconds;
            } else if constexpr (std::is_same_v<T, msg::Structured>) {
                // The body is free-form JSON, converted to the ordered tree type so it can sit
                // inside o. toOrdered throws if it meets a value it cannot convert.
                o["body"] = toOrdered(v.body);
            } else if constexpr (std::is_same_v<T, msg::RecordingListing>) {
                OJson list = OJson::array();
                for (const auto& r : v.recordings) {
                    OJson e = OJson::object();
                    e["recording"] = r.recording;
                    e["profile"] = r.profile;
                    e["startedAt"] = r.startedAt;
                    e["segments"] = r.segments;
                    list.push_back(std::move(e));
                }
                o["recordings"] = std::move(list);
            } else if constexpr (std::is_same_v<T, msg::RecordingFetch>) {
                o["recording"] = v.recording;
                o["segment"] = v.segment;
                o["from_chunk"] = v.from_chunk;
            } else if constexpr (std::is_same_v<T, msg::RecordingHeader>) {
                o["recording"] = v.recording;
                o["segment"] = v.segment;
                o["header"] = b64(v.header);
            } else if constexpr (std::is_same_v<T, msg::RecordingChunk>) {
                o["segment"] = v.segment;
                o["index"] = v.index;
                o["sealed"] = b64(v.sealed);
            } else if constexpr (std::is_same_v<T, msg::RecordingRewrap>) {
                o["recording"] = v.recording;
                o["segment"] = v.segment;
                o["entry"] = recipientJson(v.entry);
            } else if constexpr (std::is_same_v<T, msg::Rekey>) {
                o["switch_at"] = v.switch_at;
                o["request"] = v.request;
            } else if constexpr (std::is_same_v<T, msg::Error>) {
                o["code"] = v.code;
                o["message"] = v.message;
            }
        },
        m);
    return o;
}

// Null and absent both give nullopt, but a present value of another type is still refused.
std::optional<std::string> optString(const Json* v) {
    if (!present(v)) {
        return std::nullopt;
    }
    return readString(*v);
}

std::optional<int32_t> optI32(const Json* v) {
    if (!present(v)) {
        return std::nullopt;
    }
    return readI32(*v);
}

// Each entry may be an object or a two-element array, so ["c1","laptop"] reads like
// {"client":"c1","label":"laptop"}. One bad entry refuses the whole list.
std::vector<Viewer> readViewers(const Json& v) {
    if (!v.is_array()) {
        refuse("not a list");
    }
    std::vector<Viewer> out;
    for (const auto& e : v) {
        auto f = gatherFields(e, {"client", "label"}, false, 0, 2);
        out.push_back(Viewer{readString(required(f[0])), readString(required(f[1]))});
    }
    return out;
}

// Entries follow the same two forms as viewers, with the array form needing all four values in the
// order named here. The segment count is bounded by kU32 before the cast.
std::vector<RecordingInfo> readRecordingInfos(const Json& v) {
    if (!v.is_array()) {
        refuse("not a list");
    }
    std::vector<RecordingInfo> out;
    for (const auto& e : v) {
        auto f = gatherFields(e, {"recording", "profile", "startedAt", "segments"}, false, 0, 4);
        out.push_back(RecordingInfo{readString(required(f[0])), readString(required(f[1])),
                                    readString(required(f[2])),
                                    static_cast<uint32_t>(readUnsigned(required(f[3]), kU32))});
    }
    return out;
}

// Reads the message of `type` from an object (its "type" member skipped) or
// from a positional array whose first element is the name.
Message readMessage(uint8_t type, const Json& v) {
    // In the positional form element 0 holds the type name, so the fields start at 1. In an object
    // the "type" member is skipped by gatherFields instead.
    const bool positional = v.is_array();
    const size_t offset = positional ? 1 : 0;
    auto fields = [&](std::initializer_list<std::string_view> names, size_t minCount) {
        return gatherFields(v, names, true, offset, minCount);
    };
    // Refuses a missing field, a non-integer or a value above max, which is what makes the
    // narrowing casts in the cases lossless.
    auto u = [](const Json* f, uint64_t max) { return readUnsigned(required(f), max); };
    switch (type) {
        // The binary types 1, 2, 3 and 18 get here only through readMessageJson, because
        // readMessageBody turns them away. Their data is therefore base64 text here, whereas a
        // frame carries it raw.
        case 1: {
            auto f = fields({"offset", "data"}, 2);
            return msg::Out{u(f[0], kU64), readBytes(required(f[1]))};
        }
        case 2: {
            auto f = fields({"offset", "cols", "rows", "data"}, 4);
            return msg::Snapshot{u(f[0], kU64), static_cast<uint16_t>(u(f[1], kU16)),
                                 static_cast<uint16_t>(u(f[2], kU16)), readBytes(required(f[3]))};
        }
        case 3: {
            auto f = fields({"data"}, 1);
            return msg::In{readBytes(required(f[0]))};
        }
        case 4: {
            auto f = fields({"signal"}, 1);
            // The list has to keep the order of SignalKind and of the table in nameOf, since the
            // index found is cast straight to the enum. The two lists in case 8 are bound to their
            // enums in the same way.
            return msg::Signal{static_cast<SignalKind>(
                readEnum(required(f[0]), {"interrupt", "suspend", "quit", "eof"}))};
        }
        case 5: {
            auto f = fields({"cols", "rows"}, 2);
            return msg::Resize{static_cast<uint16_t>(u(f[0], kU16)),
                               static_cast<uint16_t>(u(f[1], kU16))};
        }
        case 6: {
            auto f = fields({"offset"}, 1);
            return msg::Ack{u(f[0], kU64)};
        }
        case 7: {
            auto f = fields({"bytes"}, 1);
            return msg::Credit{u(f[0], kU64)};
        }
        case 8: {
            // The minimum of 2 makes the signature optional in the positional form:
            // ["presence","open","p256"] is accepted and leaves f[2] null.
            auto f = fields({"action", "alg", "sig"}, 2);
            msg::Presence p;
            p.action =
                static_cast<PrologueAction>(readEnum(required(f[0]), {"open", "attach", "resume"}));
            p.alg = static_cast<PresenceAlg>(readEnum(required(f[1]), {"p256", "none"}));
            if (present(f[2])) {
                p.sig = readBytes(*f[2]);
            }
            return p;
        }
        case 9:
        case 14:
            // gatherFields is not called for these two types, so the array length is checked by
            // hand: ["take_input"] passes, while ["take_input",1] is refused.
            if (positional && v.size() != 1) {
                refuse("values after a field-less name");
            }
            if (type == 9) {
                return msg::TakeInput{};
            }
            return msg::RecordingList{};
        case 10: {
            // An object may omit "typist", but the positional form has to hold its place with
            // null, as in ["roles",null,[],"left"], because all three values are demanded.
            auto f = fields({"typist", "viewers", "reason"}, 3);
            return msg::Roles{optString(f[0]), readViewers(required(f[1])),
                              readString(required(f[2]))};
        }
        case 11: {
            // Both fields are optional, so {"type":"exit"} reads as an exit with neither code nor
            // signal. As an array it needs both places filled: ["exit",0,null].
            auto f = fields({"code", "signal"}, 2);
            return msg::Exit{optI32(f[0]), optI32(f[1])};
        }
        case 12: {
            auto f = fields({"in_seconds"}, 1);
            return msg::HostStopping{static_cast<uint32_t>(u(f[0], kU32))};
        }
        case 13: {
            auto f = fields({"body"}, 1);
            // Any JSON value is taken as the body, null included; only a missing field is refused.
            return msg::Structured{required(f[0])};
        }
        case 15: {
            auto f = fields({"recordings"}, 1);
            return msg::RecordingListing{readRecordingInfos(required(f[0]))};
        }
        case 16: {
            auto f = fields({"recording", "segment", "from_chunk"}, 3);
            return msg::RecordingFetch{readString(required(f[0])),
                                       static_cast<uint32_t>(u(f[1], kU32)), u(f[2], kU64)};
        }
        case 17: {
            auto f = fields({"recording", "segment", "header"}, 3);
            return msg::RecordingHeader{readString(required(f[0])),
                                        static_cast<uint32_t>(u(f[1], kU32)),
                                        readBytes(required(f[2]))};
        }
        case 18: {
            auto f = fields({"segment", "index", "sealed"}, 3);
            return msg::RecordingChunk{static_cast<uint32_t>(u(f[0], kU32)), u(f[1], kU64),
                                       readBytes(required(f[2]))};
        }
        case 19: {
            auto f = fields({"recording", "segment", "entry"}, 3);
            return msg::RecordingRewrap{readString(required(f[0])),
                                        static_cast<uint32_t>(u(f[1], kU32)),
                                        readRecipientEntry(required(f[2]))};
        }
        case 20: {
            auto f = fields({"switch_at", "request"}, 2);
            return msg::Rekey{u(f[0], kU64), readBool(required(f[1]))};
        }
        case 21: {
            auto f = fields({"code", "message"}, 2);
            return msg::Error{readString(required(f[0])), readString(required(f[1]))};
        }
        default:
            refuse("unknown type");
    }
}

// Looks the name up by exact match and returns its index plus 1, so "in" at index 2 gives type 3.
uint8_t typeByName(const Json& v) {
    if (!v.is_string()) {
        refuse("type is not a string");
    }
    const auto& s = v.get_ref<const std::string&>();
    for (size_t i = 0; i < kNames.size(); ++i) {
        if (kNames[i] == s) {
            return static_cast<uint8_t>(i + 1);
        }
    }
    refuse("unknown type name");
}

}  // namespace

// Throws Refused on bad input instead of returning an empty result, so a caller outside
// readMessage needs its own handler. A three-element array in the order device, enc, wrapped is
// accepted as well as an object.
RecipientEntry readRecipientEntry(const Json& v) {
    auto f = gatherFields(v, {"device", "enc", "wrapped"}, false, 0, 3);
    return RecipientEntry{readString(required(f[0])), readBytes(required(f[1])),
                          readBytes(required(f[2]))};
}

void writeRecipientEntry(const RecipientEntry& e, std::string& out) {
    writeJson(out, recipientJson(e), false);
}

// The enum value indexes the table unchecked, so v must be a declared enumerator and the table
// must follow the enum's order. The overloads below rest on the same rule.
std::string_view nameOf(SignalKind v) {
    static constexpr std::string_view n[] = {"interrupt", "suspend", "quit", "eof"};
    return n[static_cast<size_t>(v)];
}
std::string_view nameOf(PrologueAction v) {
    static constexpr std::string_view n[] = {"open", "attach", "resume"};
    return n[static_cast<size_t>(v)];
}
std::string_view nameOf(PresenceAlg v) {
    static constexpr std::string_view n[] = {"p256", "none"};
    return n[static_cast<size_t>(v)];
}

// Zero is tested apart from the upper bound because type - 1 would otherwise index before the
// table. decodeFrames and readMessageBody check numbers from their input themselves, so a bad one
// there does not reach this throw.
std::string_view typeName(uint8_t type) {
    if (type == 0 || type > kMessageTypes) {
        throw InternalFault("type out of range");
    }
    return kNames[type - 1];
}

// Names the types whose frame body is raw bytes. The set must match the branches in encodeFrame
// and the cases in decodeFrames, or a body would be written in one form and read in the other.
bool isBinaryType(uint8_t type) {
    return type == 1 || type == 2 || type == 3 || type == 18;
}

// Keeps the insertion order of the tree, with "type" first, unlike the sorted body that goes into
// a frame.
void writeMessageJson(const Message& m, std::string& out) {
    writeJson(out, messageTree(m), false);
}

// Drops "type" because the frame header already carries it and readMessageBody refuses a body that
// has it. Sorting gives one fixed member order: Roles is built as typist, viewers, reason but
// written as reason, typist, viewers. A message without fields becomes {}.
std::string writeMessageBody(const Message& m) {
    OJson o = messageTree(m);
    o.erase("type");
    std::string out;
    writeJson(out, o, true);
    return out;
}

// All or nothing: one unreadable element makes the whole result nullopt, while an empty array
// gives an empty list.
std::optional<std::vector<Message>> readMessageListJson(std::string_view text) {
    auto v = json::parseStrict(text);
    if (!v || !v->is_array()) {
        return std::nullopt;
    }
    std::vector<Message> out;
    out.reserve(v->size());
    for (const auto& e : *v) {
        auto m = readMessageJson(e);
        if (!m) {
            return std::nullopt;
        }
        out.push_back(std::move(*m));
    }
    return out;
}

// Accepts an object with a "type" member or a non-empty array led by the type name. The name
// lookup sits inside the try block too, so an unknown name gives nullopt just as a bad field does.
std::optional<Message> readMessageJson(const Json& e) {
    try {
        uint8_t type = 0;
        if (e.is_object()) {
            auto it = e.find("type");
            if (it == e.end()) {
                return std::nullopt;
            }
            type = typeByName(*it);
        } else if (e.is_array() && !e.empty()) {
            type = typeByName(e[0]);
        } else {
            return std::nullopt;
        }
        return readMessage(type, e);
    } catch (const Refused&) {
        return std::nullopt;
    }
}

// A "type" member has to be rejected here, because readMessage would skip it without complaint.
// Arrays are rejected as well: readMessage would take element 0 for a type name and drop it.
std::optional<Message> readMessageBody(uint8_t type, const Json& body) {
    if (!body.is_object() || body.contains("type") || type == 0 || type > kMessageTypes ||
        isBinaryType(type)) {
        return std::nullopt;
    }
    try {
        return readMessage(type, body);
    } catch (const Refused&) {
        return std::nullopt;
    }
}

// The frame is one type byte, a four-byte body length, then the body. For Ack with offset 7 the
// body is {"offset":7}, 12 bytes, so the frame takes 17. The four branches before the last one
// write raw bodies, and their field order and widths must mirror the cases in decodeFrames.
Bytes encodeFrame(const Message& m) {
    const uint8_t type = typeOf(m);
    Bytes body;
    if (const auto* o = std::get_if<msg::Out>(&m)) {
        putU64(body, o->offset);
        append(body, o->data.data(), o->data.size());
    } else if (const auto* s = std::get_if<msg::Snapshot>(&m)) {
        putU64(body, s->offset);
        putU16(body, s->cols);
        putU16(body, s->rows);
        append(body, s->data.data(), s->data.size());
    } else if (const auto* i = std::get_if<msg::In>(&m)) {
        body = i->data;
    } else if (const auto* c = std::get_if<msg::RecordingChunk>(&m)) {
        putU32(body, c->segment);
        putU64(body, c->index);
        append(body, c->sealed.data(), c->sealed.size());
    } else {
        std::string text;
        // A standard exception raised while building or writing the tree is reported as
        // InvalidInput, so the caller sees one kind of failure for a message that cannot be
        // written.
        try {
            text = writeMessageBody(m);
        } catch (const std::exception&) {
            fail(Kind::InvalidInput, "message does not serialize");
        }
        append(body, text);
    }
    // The limit covers the body alone, without the five header bytes, and is checked before the
    // length is narrowed to 32 bits.
    if (body.size() > kMaxFrameBody) {
        fail(Kind::InvalidInput, "message too large");
    }
    Bytes frame;
    frame.reserve(5 + body.size());
    frame.push_back(type);
    putU32(frame, static_cast<uint32_t>(body.size()));
    append(frame, body.data(), body.size());
    return frame;
}

// Joins the frames in list order with no separator, since each length tells where the next frame
// begins. An empty list gives empty output.
Bytes encodeFrames(const std::vector<Message>& list) {
    Bytes out;
    for (const auto& m : list) {
        Bytes f = encodeFrame(m);
        // Here the header bytes do count, as f is a whole frame. The test runs before the append,
        // so out never grows past kMaxBatch.
        if (out.size() + f.size() > kMaxBatch) {
            fail(Kind::InvalidInput, "messages exceed one record");
        }
        append(out, f.data(), f.size());
    }
    return out;
}

// Walks the buffer frame by frame and has to end exactly on a frame boundary. Any fault leaves
// through fail, so messages decoded before it are not returned; zero bytes give an empty list.
std::vector<Message> decodeFrames(const uint8_t* p, size_t n) {
    std::vector<Message> out;
    size_t at = 0;
    while (at < n) {
        const size_t left = n - at;
        if (left < 5) {
            fail(Kind::Message, "truncated header");
        }
        const uint8_t type = p[at];
        const uint32_t len = getU32(p + at + 1);
        // Comparing with left - 5 cannot wrap, because at least 5 bytes are known to remain. With
        // 10 bytes left, a length of 5 fits and 6 is truncated.
        if (len > left - 5) {
            fail(Kind::Message, "truncated body");
        }
        if (type == 0 || type > kMessageTypes) {
            fail(Kind::Message, "unknown type");
        }
        const uint8_t* b = p + at + 5;
        switch (type) {
            case 1:
                // The offset takes 8 bytes. A shorter body would put b + 8 past b + len and make
                // the range for the data invalid; a length of exactly 8 gives empty data.
                if (len < 8) {
                    fail(Kind::Message, "body too short");
                }
                out.push_back(msg::Out{getU64(b), Bytes(b + 8, b + len)});
                break;
            case 2:
                // The fixed part is 12 bytes: 8 for the offset and 2 each for cols and rows, with
                // the data starting at b + 12.
                if (len < 12) {
                    fail(Kind::Message, "body too short");
                }
                out.push_back(msg::Snapshot{getU64(b), getU16(b + 8), getU16(b + 10),
                                            Bytes(b + 12, b + len)});
                break;
            case 3:
                // There is no fixed part, so the whole body is data and a length of 0 is accepted.
                out.push_back(msg::In{Bytes(b, b + len)});
                break;
            case 18:
                // Also 12 bytes, split differently: 4 for the segment, then 8 for the index.
                if (len < 12) {
                    fail(Kind::Message, "body too short");
                }
                out.push_back(
                    msg::RecordingChunk{getU32(b), getU64(b + 4), Bytes(b + 12, b + len)});
                break;
            default: {
                json::StrictOptions opts;
                // A repeated name in a frame body is tolerated and its last value counts, so
                // {"offset":1,"offset":2} reads as offset 2.
                opts.duplicates = json::Duplicates::LastWins;
                auto v = json::parseStrict(std::string_view(reinterpret_cast<const char*>(b), len),
                                           opts);
                if (!v) {
                    fail(Kind::Message, "body is not JSON");
                }
                if (!v->is_object()) {
                    fail(Kind::Message, "body is not an object");
                }
                // readMessageBody would refuse this as well, but only as nullopt; testing it here
                // gives the failure its own text.
                if (v->contains("type")) {
                    fail(Kind::Message, "type inside the body");
                }
                auto m = readMessageBody(type, *v);
                if (!m) {
                    fail(Kind::Message, "body fields");
                }
                out.push_back(std::move(*m));
            }
        }
        // Steps over the header and body, so the next pass starts at the following type byte or
        // the loop ends at n.
        at += 5 + len;
    }
    return out;
}

}  // namespace velmarin::shell
