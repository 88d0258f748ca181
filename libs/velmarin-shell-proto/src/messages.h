// The inner messages carried in records: the catalogue, its two JSON forms
// and the frames.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bytes.h"
#include "json_core/json.h"

namespace velmarin::shell {

using json::Json;

enum class SignalKind : uint8_t { Interrupt, Suspend, Quit, Eof };
enum class PrologueAction : uint8_t { Open, Attach, Resume };
enum class PresenceAlg : uint8_t { P256, None };

std::string_view nameOf(SignalKind v);
std::string_view nameOf(PrologueAction v);
std::string_view nameOf(PresenceAlg v);

struct Viewer {
    std::string client;
    std::string label;
    bool operator==(const Viewer&) const = default;
};

struct RecordingInfo {
    std::string recording;
    std::string profile;
    std::string startedAt;
    uint32_t segments = 0;
    bool operator==(const RecordingInfo&) const = default;
};

struct RecipientEntry {
    std::string device;
    Bytes enc;
    Bytes wrapped;
    bool operator==(const RecipientEntry&) const = default;
};

namespace msg {
struct Out {
    uint64_t offset = 0;
    Bytes data;
    bool operator==(const Out&) const = default;
};
struct Snapshot {
    uint64_t offset = 0;
    uint16_t cols = 0;
    uint16_t rows = 0;
    Bytes data;
    bool operator==(const Snapshot&) const = default;
};
struct In {
    Bytes data;
    bool operator==(const In&) const = default;
};
struct Signal {
    SignalKind signal = SignalKind::Interrupt;
    bool operator==(const Signal&) const = default;
};
struct Resize {
    uint16_t cols = 0;
    uint16_t rows = 0;
    bool operator==(const Resize&) const = default;
};
struct Ack {
    uint64_t offset = 0;
    bool operator==(const Ack&) const = default;
};
struct Credit {
    uint64_t bytes = 0;
    bool operator==(const Credit&) const = default;
};
struct Presence {
    PrologueAction action = PrologueAction::Open;
    PresenceAlg alg = PresenceAlg::P256;
    std::optional<Bytes> sig;
    bool operator==(const Presence&) const = default;
};
struct TakeInput {
    bool operator==(const TakeInput&) const = default;
};
struct Roles {
    std::optional<std::string> typist;
    std::vector<Viewer> viewers;
    std::string reason;
    bool operator==(const Roles&) const = default;
};
struct Exit {
    std::optional<int32_t> code;
    std::optional<int32_t> signal;
    bool operator==(const Exit&) const = default;
};
struct HostStopping {
    uint32_t in_seconds = 0;
    bool operator==(const HostStopping&) const = default;
};
struct Structured {
    Json body;
    bool operator==(const Structured&) const = default;
};
struct RecordingList {
    bool operator==(const RecordingList&) const = default;
};
struct RecordingListing {
    std::vector<RecordingInfo> recordings;
    bool operator==(const RecordingListing&) const = default;
};
struct RecordingFetch {
    std::string recording;
    uint32_t segment = 0;
    uint64_t from_chunk = 0;
    bool operator==(const RecordingFetch&) const = default;
};
struct RecordingHeader {
    std::string recording;
    uint32_t segment = 0;
    Bytes header;
    bool operator==(const RecordingHeader&) const = default;
};
struct RecordingChunk {
    uint32_t segment = 0;
    uint64_t index = 0;
    Bytes sealed;
    bool operator==(const RecordingChunk&) const = default;
};
struct RecordingRewrap {
    std::string recording;
    uint32_t segment = 0;
    RecipientEntry entry;
    bool operator==(const RecordingRewrap&) const = default;
};
struct Rekey {
    uint64_t switch_at = 0;
    bool request = false;
    bool operator==(const Rekey&) const = default;
};
struct Error {
    std::string code;
    std::string message;
    bool operator==(const Error&) const = default;
};
}  // namespace msg

// Variant index + 1 is the frame type byte.
using Message = std::variant<msg::Out, msg::Snapshot, msg::In, msg::Signal, msg::Resize, msg::Ack,
                             msg::Credit, msg::Presence, msg::TakeInput, msg::Roles, msg::Exit,
                             msg::HostStopping, msg::Structured, msg::RecordingList,
                             msg::RecordingListing, msg::RecordingFetch, msg::RecordingHeader,
                             msg::RecordingChunk, msg::RecordingRewrap, msg::Rekey, msg::Error>;

inline constexpr uint8_t kMessageTypes = 21;
inline constexpr size_t kMaxFrameBody = 262139;
inline constexpr size_t kMaxBatch = 262144;

// The wire name of type `type` (1..21).
std::string_view typeName(uint8_t type);
inline uint8_t typeOf(const Message& m) {
    return static_cast<uint8_t>(m.index() + 1);
}
bool isBinaryType(uint8_t type);

// Application form: "type" first, fields in declaration order.
void writeMessageJson(const Message& m, std::string& out);
// The application form of a whole JSON array text; nullopt when refused.
std::optional<std::vector<Message>> readMessageListJson(std::string_view text);
// One message of the application form (an object or an array of values);
// nullopt when refused.
std::optional<Message> readMessageJson(const Json& value);
// Body form of a JSON-bodied message: keys ascending, compact.
std::string writeMessageBody(const Message& m);
// Reads a frame body object (without "type") as the message of `type`;
// nullopt when refused.
std::optional<Message> readMessageBody(uint8_t type, const Json& body);

// Frames. Failures throw ShellError (kind 11 for encoding, 9 for decoding).
Bytes encodeFrame(const Message& m);
Bytes encodeFrames(const std::vector<Message>& list);
std::vector<Message> decodeFrames(const uint8_t* p, size_t n);

}  // namespace velmarin::shell

namespace velmarin::shell {
// A RecipientEntry from an object or a three-value array; throws Refused.
RecipientEntry readRecipientEntry(const Json& v);
// Compact {"device","enc","wrapped"}.
void writeRecipientEntry(const RecipientEntry& e, std::string& out);
}  // namespace velmarin::shell
