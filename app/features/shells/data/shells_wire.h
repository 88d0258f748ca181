// The readers of the shells API's answers, without HTTP (fuzzed alone).
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "app/features/shells/model/shells_overview.h"
#include "toolkit/async/clock.h"
#include "toolkit/json/value.h"

namespace velmarin::shells {

using Bytes = std::vector<uint8_t>;

// An error answer of the shells API.
class ShellsApiException : public std::runtime_error {
public:
    ShellsApiException(int status, std::string code, std::optional<std::string> reason = {},
                       std::optional<async::Duration> retryAfter = {});
    int status() const { return status_; }
    const std::string& code() const { return code_; }
    const std::optional<std::string>& reason() const { return reason_; }
    const std::optional<async::Duration>& retryAfter() const { return retryAfter_; }
    bool isOffline() const { return code_ == "shell_host_offline"; }

private:
    int status_;
    std::string code_;
    std::optional<std::string> reason_;
    std::optional<async::Duration> retryAfter_;
};

// The server offers no shells to this account.
class ShellsSurfaceAbsent : public std::runtime_error {
public:
    ShellsSurfaceAbsent() : std::runtime_error("ShellsSurfaceAbsent") {}
};

struct OpenedSession {
    std::string session;
    std::string leg;
};

// Seconds (0 or more), or an HTTP date (zero once past); none when empty,
// negative or unreadable.
std::optional<async::Duration> parseRetryAfter(const std::string* header, async::WallTime now);

// The exception of a status outside 200..299.
ShellsApiException readShellsError(int status, std::string_view body, const std::string* retryAfter,
                                   async::WallTime now);
// Of an overview answered 404: true when the body's error code is empty,
// "not_enabled" or "not_found".
bool overviewSurfaceAbsent(std::string_view body);
// A success body: empty reads as {}, anything else must be a JSON object
// (jsonkit::TypeError).
jsonkit::Value readShellsBody(std::string_view body);
// {"hosts": [...]}: objects are host views, other elements are skipped.
std::vector<ShellHostView> readOverview(const jsonkit::Value& body);
OpenedSession readOpenedSession(const jsonkit::Value& body);
std::string readLeg(const jsonkit::Value& body);

}  // namespace velmarin::shells
