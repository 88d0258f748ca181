// What a shell session yields from the host's inner messages.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "toolkit/json/value.h"

namespace velmarin::shells {

using Bytes = std::vector<uint8_t>;

// Program output, in order, without gaps.
struct ShellOutput {
    Bytes data;
    friend bool operator==(const ShellOutput&, const ShellOutput&) = default;
};
// The host's screen: the terminal is reset to cols x rows and fed `data`.
struct ShellRedraw {
    int cols = 0;
    int rows = 0;
    Bytes data;
    friend bool operator==(const ShellRedraw&, const ShellRedraw&) = default;
};
struct ShellViewer {
    std::string client;
    std::string label;
    friend bool operator==(const ShellViewer&, const ShellViewer&) = default;
};
struct ShellRoles {
    std::optional<std::string> typist;  // a device id, "desk", or nobody
    std::vector<ShellViewer> viewers;
    friend bool operator==(const ShellRoles&, const ShellRoles&) = default;
};
struct ShellExit {
    std::optional<int64_t> code;
    friend bool operator==(const ShellExit&, const ShellExit&) = default;
};
struct ShellHostStopping {
    int64_t inSeconds = 0;
    friend bool operator==(const ShellHostStopping&, const ShellHostStopping&) = default;
};
struct ShellError {
    std::string code;
    friend bool operator==(const ShellError&, const ShellError&) = default;
};
// A structured agent event, not yet validated.
struct ShellStructured {
    jsonkit::Value body;
    friend bool operator==(const ShellStructured&, const ShellStructured&) = default;
};

using ShellEvent = std::variant<ShellOutput, ShellRedraw, ShellRoles, ShellExit, ShellHostStopping,
                                ShellError, ShellStructured>;

}  // namespace velmarin::shells
