/*
 * Turns raw status codes, headers and bodies of the shells API into values or exceptions, with no
 * network access. Success bodies go through readShellsBody first and then to the reader for the
 * expected shape. Error bodies go to readShellsError, which falls back to a code made from the
 * status when the body says nothing usable. The current time is a parameter, so the results depend
 * on the arguments alone.
 */
#include "app/features/shells/data/shells_wire.h"

#include <libsoup/soup.h>

#include <cctype>

namespace velmarin::shells {

namespace {

// The cast to unsigned char is needed because std::isspace is undefined for negative char values,
// which bytes above 127 can be.
std::string trimmed(std::string_view text) {
    std::size_t a = 0;
    std::size_t b = text.size();
    while (a < b && std::isspace(static_cast<unsigned char>(text[a])) != 0)
        ++a;
    while (b > a && std::isspace(static_cast<unsigned char>(text[b - 1])) != 0)
        --b;
    return std::string(text.substr(a, b - a));
}

const jsonkit::Value* errorObject(const std::optional<jsonkit::Value>& body) {
    if (!body || !body->is_object()) return nullptr;
    const jsonkit::Value* e = jsonkit::find(*body, "error");
    return e != nullptr && e->is_object() ? e : nullptr;
}

// A JSON null counts as absent; a number, list or object makes the result false.
bool textOrAbsent(const jsonkit::Value& object, std::string_view key) {
    const jsonkit::Value* v = jsonkit::find(object, key);
    return v == nullptr || v->is_null() || v->is_string();
}

}  // namespace

ShellsApiException::ShellsApiException(int status, std::string code,
                                       std::optional<std::string> reason,
                                       std::optional<async::Duration> retryAfter)
    : std::runtime_error("ShellsApiException(" + std::to_string(status) + " " + code + ")"),
      status_(status),
      code_(std::move(code)),
      reason_(std::move(reason)),
      retryAfter_(retryAfter) {}

// Whole numbers are tried first, then an HTTP date. " 120 " gives 120 seconds, "+5" gives 5, "-5"
// gives none, and "1.5" is not a whole number and so is tried as a date.
std::optional<async::Duration> parseRetryAfter(const std::string* header, async::WallTime now) {
    if (header == nullptr) return std::nullopt;
    const std::string text = trimmed(*header);
    if (text.empty()) return std::nullopt;
    std::size_t digits = text[0] == '-' || text[0] == '+' ? 1 : 0;
    // A lone sign has no digits, so it does not count as a number and never reaches stoll.
    bool integer = digits < text.size();
    for (std::size_t i = digits; i < text.size(); ++i)
        integer = integer && std::isdigit(static_cast<unsigned char>(text[i])) != 0;
    if (integer) {
        if (text[0] == '-') return std::nullopt;
        // Longer than any sensible wait: read it as the most we can hold.
        const std::string number = text.substr(digits);
        // The limit of 12 digits also keeps stoll within the range of long long, so it cannot
        // throw.
        if (number.size() > 12) return std::chrono::seconds(999999999999LL);
        return std::chrono::seconds(std::stoll(number));
    }
    GDateTime* date = soup_date_time_new_from_http_string(text.c_str());
    if (date == nullptr) return std::nullopt;
    // Microseconds since the Unix epoch, the same unit as nowMicros. A date 30 seconds ahead gives
    // a difference of 30000000.
    const int64_t at = g_date_time_to_unix(date) * 1000000 + g_date_time_get_microsecond(date);
    g_date_time_unref(date);
    const int64_t nowMicros =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count();
    if (at <= nowMicros) return async::Duration(0);
    return async::Duration(at - nowMicros);
}

// A 503 with an unreadable body gives the code "http_503" and no reason. A body {"error": {"code":
// "shell_host_offline"}} replaces the code, and isOffline then holds.
ShellsApiException readShellsError(int status, std::string_view body, const std::string* retryAfter,
                                   async::WallTime now) {
    std::string code = "http_" + std::to_string(status);
    std::optional<std::string> reason;
    const auto parsed = jsonkit::parse(body);
    if (const jsonkit::Value* e = errorObject(parsed)) {
        // An ill-typed code or message leaves the defaults, as the server
        // answer cannot be trusted then.
        if (textOrAbsent(*e, "code") && textOrAbsent(*e, "message")) {
            if (auto c = jsonkit::tolerantString(*e, "code")) code = *c;
            reason = jsonkit::tolerantString(*e, "reason");
        }
    }
    return ShellsApiException(status, std::move(code), std::move(reason),
                              parseRetryAfter(retryAfter, now));
}

// A body that is not JSON or has no error object leaves the code empty, so a plain 404 page also
// means that the surface is absent. Any other code, such as "shell_host_offline", gives false and
// answerOf throws the usual exception.
bool overviewSurfaceAbsent(std::string_view body) {
    std::string code;
    const auto parsed = jsonkit::parse(body);
    if (const jsonkit::Value* e = errorObject(parsed))
        code = jsonkit::tolerantString(*e, "code").value_or("");
    return code.empty() || code == "not_enabled" || code == "not_found";
}

jsonkit::Value readShellsBody(std::string_view body) {
    if (body.empty()) return jsonkit::Value::object();
    auto v = jsonkit::parse(body);
    if (!v || !v->is_object()) throw jsonkit::TypeError("the shells answer is not a JSON object");
    return std::move(*v);
}

// A missing or null "hosts" is an empty list, so {} is a valid overview. A "hosts" of any other
// type than a list is an error and not an empty answer.
std::vector<ShellHostView> readOverview(const jsonkit::Value& body) {
    std::vector<ShellHostView> hosts;
    const jsonkit::Value* list = jsonkit::find(body, "hosts");
    if (list == nullptr || list->is_null()) return hosts;
    if (!list->is_array()) throw jsonkit::TypeError("key \"hosts\" is not a list");
    for (const auto& e : *list)
        if (e.is_object()) hosts.push_back(ShellHostView::fromJson(e));
    return hosts;
}

OpenedSession readOpenedSession(const jsonkit::Value& body) {
    return {jsonkit::requireString(body, "session"), jsonkit::requireString(body, "leg")};
}

std::string readLeg(const jsonkit::Value& body) {
    return jsonkit::requireString(body, "leg");
}

}  // namespace velmarin::shells
