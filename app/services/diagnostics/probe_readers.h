// The readers of what the connection check receives from outside: the
// health answer's status line and the DNS-over-HTTPS JSON answer. Plain C++,
// fuzzed alone.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace velmarin::services::diagnostics {

// How much of the health answer is read before the connection is closed:
// only its status line is used, and a host that streams bytes must not fill
// memory.
inline constexpr std::size_t kHealthAnswerLimit = 64 * 1024;

// The health answer as read so far, never more than the limit.
class HealthAnswer {
public:
    // Keeps what fits; answers whether there is room for more.
    bool append(std::string_view chunk);
    bool full() const { return bytes_.size() >= kHealthAnswerLimit; }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

// The status code of an HTTP/1.1 answer: the second blank-separated field
// of its first line (up to the first CRLF), in decimal digits; none when
// the line has fewer than two fields or that field is not a number.
std::optional<int> statusOf(std::string_view answer);

// Whether a DNS-over-HTTPS answer in the JSON form names the host: status
// 200 and a JSON object whose "Answer" is a non-empty list.
bool independentAnswerResolves(int status, std::string_view body);

}  // namespace velmarin::services::diagnostics
