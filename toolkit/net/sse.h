// The framing of server-sent event bodies: one incremental decoder for every
// event stream, with options for where the streams differ. It knows nothing
// of JSON or of any event vocabulary; the clients build their events from
// what it dispatches. Plain C++, no GLib, so it is fuzzed on its own.
#pragma once

#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace velmarin::net {

// The body is not valid UTF-8.
class SseFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct SseOptions {
    // "event" sets the pending event name (false: the field is skipped).
    bool eventField = true;
    // "id" lines are passed on as SseId (false: skipped).
    bool idField = false;
    // With idField: the id is passed on when its event is dispatched, as
    // the event stream standard applies it: right after the event, or alone
    // when the dispatch has no event. The last id line before a dispatch wins.
    bool idAtDispatch = false;
    // A comment line is passed on as SseComment (false: skipped).
    bool comments = false;
    // The pending event name at the start and after each dispatch.
    std::optional<std::string> defaultEventName;
    // An event whose data, or any of whose lines, grows beyond these is
    // dropped without being kept; the stream goes on.
    std::size_t maxDataBytes = 8u << 20;
    std::size_t maxLineBytes = 8u << 20;
};

struct SseEvent {
    std::optional<std::string> name;
    std::string data;
    friend bool operator==(const SseEvent&, const SseEvent&) = default;
};
struct SseComment {
    friend bool operator==(const SseComment&, const SseComment&) = default;
};
struct SseId {
    std::string value;
    friend bool operator==(const SseId&, const SseId&) = default;
};
using SseItem = std::variant<SseEvent, SseComment, SseId>;

class SseDecoder {
public:
    explicit SseDecoder(SseOptions options = {});

    // Decodes a chunk of the body; characters and lines may be split across
    // chunks. Appends what it dispatches, in order. Throws SseFormatError on
    // malformed UTF-8 (the decoder is unusable afterwards).
    void feed(std::string_view bytes, std::vector<SseItem>& out);
    // The end of the body: a last line without its end still counts, and the
    // pending event is dispatched. Throws SseFormatError when the body ends
    // inside a character.
    void finish(std::vector<SseItem>& out);

private:
    void validateUtf8(std::string_view bytes);
    void lineBytes(std::string_view bytes);
    void endLine(std::vector<SseItem>& out);
    void processLine(std::string_view line, std::vector<SseItem>& out);
    void dispatch(std::vector<SseItem>& out);

    SseOptions options_;
    std::string line_;
    bool lineTooLong_ = false;
    bool afterCr_ = false;  // a "\r" ended the last line; a "\n" right after it is part of it
    std::string data_;
    std::optional<std::string> name_;
    std::optional<std::string> id_;  // with idAtDispatch: the id of the pending event
    bool dropEvent_ = false;
    // UTF-8 validation across chunks: continuation bytes still expected and
    // the bounds of the next one.
    int utf8Need_ = 0;
    unsigned char utf8Lo_ = 0x80;
    unsigned char utf8Hi_ = 0xBF;
    bool failed_ = false;
};

}  // namespace velmarin::net
