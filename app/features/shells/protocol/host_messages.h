// The host's inner messages as the session reads them, and output
// reassembly by byte offset. No library here: the readers work on the
// decoded JSON form, so they can be tried on any input alone.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "app/features/shells/protocol/shell_event.h"
#include "toolkit/json/value.h"

namespace velmarin::shells {

struct HostOut {
    uint64_t offset = 0;
    Bytes data;
};
struct HostSnapshot {
    uint64_t offset = 0;
    ShellRedraw redraw;
};
struct HostRekey {
    uint64_t switchAt = 0;
    bool request = false;
};
using HostMessage = std::variant<HostOut, HostSnapshot, ShellRoles, ShellExit, ShellHostStopping,
                                 ShellError, HostRekey, ShellStructured>;

// One decoded message; none for a type the session does not read (or a
// "structured" without an object body). Ill-typed fields throw
// jsonkit::TypeError, undecodable base64 jsonkit::FormatError.
std::optional<HostMessage> readHostMessage(const jsonkit::Value& message);

// The decoded list when it holds only "out" messages in the library's own
// compact form, read without building a JSON tree (the bulk of a session's
// records); none for anything else, which the caller parses as usual.
std::optional<std::vector<HostOut>> readOutList(std::string_view text);

// The program's output in order: chunks ahead of the delivered offset wait
// in a map ordered by offset until the gap before them is filled. A host may
// have no more than its credit of output in flight, so what it sends past the
// delivered offset plus that window is dropped: no host bounds our memory.
class OutputReassembly {
public:
    explicit OutputReassembly(uint64_t window) : window_(window) {}
    // What this chunk hands on (possibly nothing), appended to `out`.
    void place(uint64_t offset, Bytes data, Bytes& out);
    // A snapshot moves the delivered offset; waiting chunks it covers go.
    void snapshot(uint64_t offset);
    // Hands on the waiting chunks the delivered offset has reached.
    void drain(Bytes& out);

    uint64_t delivered() const { return delivered_; }
    std::size_t waiting() const { return early_.size(); }
    uint64_t waitingBytes() const { return waitingBytes_; }

private:
    uint64_t window_;
    uint64_t delivered_ = 0;
    std::map<uint64_t, Bytes> early_;
    uint64_t waitingBytes_ = 0;
};

}  // namespace velmarin::shells
