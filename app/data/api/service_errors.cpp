#include "app/data/api/service_errors.h"

namespace velmarin::data {

namespace errorRules {
const ErrorBodyRule chatApi{"unknown", "parse_error", false, ErrorBodyRule::NotAString::formatError,
                            false,     false};
const ErrorBodyRule envelope{"unknown", "unknown", false, ErrorBodyRule::NotAString::absent,
                             false,     false};
const ErrorBodyRule groups = envelope;
const ErrorBodyRule inference{
    "unknown", "parse_error", false, ErrorBodyRule::NotAString::parseError, false, false};
const ErrorBodyRule inferenceStream{
    "unknown", "error", false, ErrorBodyRule::NotAString::parseError, false, false};
const ErrorBodyRule surfaces{"", "", true, ErrorBodyRule::NotAString::absent, false, false};
const ErrorBodyRule homes{"", "", true, ErrorBodyRule::NotAString::absent, true, false};
const ErrorBodyRule enrollment{
    "unknown", "parse_error", false, ErrorBodyRule::NotAString::formatError, false, true};
}  // namespace errorRules

namespace {

std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

}  // namespace

std::optional<std::string> bareErrorCode(std::string_view text) {
    text = trimmed(text);
    if (text.size() < 3 || text.size() > 64) return std::nullopt;
    if (text.front() < 'a' || text.front() > 'z') return std::nullopt;
    for (char c : text) {
        if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return std::nullopt;
    }
    return std::string(text);
}

ErrorBody decodeErrorBody(int status, std::string_view body, const ErrorBodyRule& rule) {
    const std::string statusCode = "http_" + std::to_string(status);
    const std::string defaultCode = rule.statusCodes ? statusCode : rule.defaultCode;
    ErrorBody out;
    out.message = std::string(body);
    const auto unreadable = [&] {
        out.code = rule.statusCodes ? statusCode : rule.unreadableCode;
        if (auto bare = rule.bareCode ? bareErrorCode(body) : std::nullopt) {
            out.code = std::move(*bare);
            out.message.clear();
        }
        return out;
    };

    const auto parsed = jsonkit::parse(body);
    if (!parsed || !parsed->is_object()) return unreadable();
    const jsonkit::Value* error = jsonkit::find(*parsed, "error");
    if (error == nullptr || error->is_null()) {
        out.code = defaultCode;
        return out;
    }
    if (rule.errorString && error->is_string()) {
        const auto text = error->get<std::string>();
        out.message = jsonkit::tolerantString(*parsed, "message").value_or(text);
        out.code = text.find(' ') == std::string::npos ? text : defaultCode;
        return out;
    }
    if (!error->is_object()) return unreadable();
    out.error = *error;

    out.code = defaultCode;
    for (const char* key : {"code", "message"}) {
        const jsonkit::Value* member = jsonkit::find(*error, key);
        if (member == nullptr || member->is_null()) continue;
        if (member->is_string()) {
            (key[0] == 'c' ? out.code : out.message) = member->get<std::string>();
            continue;
        }
        switch (rule.notAString) {
            case ErrorBodyRule::NotAString::absent:
                break;
            case ErrorBodyRule::NotAString::parseError:
                out.code = rule.unreadableCode;
                out.message = std::string(body);
                return out;
            case ErrorBodyRule::NotAString::formatError:
                throw jsonkit::TypeError(std::string("key \"") + key +
                                         "\" of the error is not a string");
        }
    }
    return out;
}

ServiceException::ServiceException(std::string_view name, std::string_view separator, int status,
                                   std::string code, std::string message)
    : std::runtime_error(std::string(name) + "(" + std::to_string(status) + std::string(separator) +
                         code + "): " + message),
      status_(status),
      code_(std::move(code)),
      message_(std::move(message)) {}

ChatApiException::ChatApiException(int status, std::string code, std::string message)
    : ServiceException("ChatApiException", ", ", status, std::move(code), std::move(message)) {}

ChatApiException ChatApiException::fromAnswer(int status, std::string_view body) {
    ErrorBody e = decodeErrorBody(status, body, errorRules::chatApi);
    return ChatApiException(status, std::move(e.code), std::move(e.message));
}

}  // namespace velmarin::data
