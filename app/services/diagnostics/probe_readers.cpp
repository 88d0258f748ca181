/*
 * Reads untrusted bytes from the network without throwing away the bounds: HealthAnswer caps what
 * is kept, and the two functions reduce an answer to a status code or a yes or no.
 */
#include "app/services/diagnostics/probe_readers.h"

#include "toolkit/json/value.h"

namespace velmarin::services::diagnostics {

bool HealthAnswer::append(std::string_view chunk) {
    // The size cannot pass the limit, since each append adds at most the room left, so this
    // subtraction does not wrap.
    const std::size_t room = kHealthAnswerLimit - bytes_.size();
    bytes_.append(chunk.substr(0, room));
    return !full();
}

std::optional<int> statusOf(std::string_view answer) {
    std::string_view line = answer.substr(0, answer.find("\r\n"));
    const std::size_t first = line.find(' ');
    if (first == std::string_view::npos) return std::nullopt;
    std::string_view field = line.substr(first + 1);
    field = field.substr(0, field.find(' '));
    // Nine digits at most, so the value always fits.
    if (field.empty() || field.size() > 9) return std::nullopt;
    int status = 0;
    for (char c : field) {
        if (c < '0' || c > '9') return std::nullopt;
        // "HTTP/1.1 503 Service Unavailable" gives the field "503", built up as 5, 50, 503.
        status = status * 10 + (c - '0');
    }
    return status;
}

bool independentAnswerResolves(int status, std::string_view body) {
    if (status != 200) return false;
    std::optional<jsonkit::Value> parsed = jsonkit::parse(body);
    if (!parsed || !parsed->is_object()) return false;
    const jsonkit::Value* answer = jsonkit::find(*parsed, "Answer");
    return answer != nullptr && answer->is_array() && !answer->empty();
}

}  // namespace velmarin::services::diagnostics
