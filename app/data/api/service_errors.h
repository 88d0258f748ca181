// How the service clients read an answer that failed: the common error-body
// rule, the ways the clients differ from it, and the error type of the
// server-held chat repository and the clients API.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "toolkit/json/value.h"

namespace velmarin::data {

struct ErrorBody {
    std::string code;
    std::string message;
    // The answer's `error` object, when it had one.
    std::optional<jsonkit::Value> error;
};

// One client's column of the error table.
struct ErrorBodyRule {
    enum class NotAString {
        absent,       // a code or message that is not a string counts as absent
        parseError,   // the unreadable body's code, the whole body as message
        formatError,  // the call fails with a format error instead
    };
    // The code when `error.code` is absent, and when the body is unreadable
    // (not JSON, not an object, or an `error` that is not an object).
    std::string defaultCode = "unknown";
    std::string unreadableCode = "unknown";
    // Both codes are "http_" followed by the status.
    bool statusCodes = false;
    NotAString notAString = NotAString::absent;
    // An `error` string is the message (unless the body has a top-level
    // `message` string) and the code when it holds no blank.
    bool errorString = false;
    // An unreadable body whose trimmed text matches ^[a-z][a-z0-9_]{2,63}$
    // is the code, with an empty message.
    bool bareCode = false;
};

namespace errorRules {
extern const ErrorBodyRule chatApi;          // ApiChatRepository, ClientsApi
extern const ErrorBodyRule envelope;         // EnvelopeApi
extern const ErrorBodyRule groups;           // GroupsApi
extern const ErrorBodyRule inference;        // InferenceApiClient
extern const ErrorBodyRule inferenceStream;  // InferenceApiClient, a failed stream open
extern const ErrorBodyRule surfaces;         // SurfacesApiClient
extern const ErrorBodyRule homes;            // HomesApiClient
extern const ErrorBodyRule enrollment;       // EnrollmentApi
}  // namespace errorRules

// The trimmed text when it matches ^[a-z][a-z0-9_]{2,63}$: an error code
// sent as the whole body.
std::optional<std::string> bareErrorCode(std::string_view text);

// Code and message of a failed answer. Throws jsonkit::TypeError where the
// rule says a member that is not a string is a format error.
ErrorBody decodeErrorBody(int status, std::string_view body, const ErrorBodyRule& rule);

// A failed answer with its status, code and message; the text form is
// "<name>(<status><separator><code>): <message>".
class ServiceException : public std::runtime_error {
public:
    int status() const { return status_; }
    const std::string& code() const { return code_; }
    const std::string& message() const { return message_; }

protected:
    ServiceException(std::string_view name, std::string_view separator, int status,
                     std::string code, std::string message);

private:
    int status_;
    std::string code_;
    std::string message_;
};

// A failed answer of the server-held chat repository or the clients API.
class ChatApiException : public ServiceException {
public:
    ChatApiException(int status, std::string code, std::string message);
    // By the chat rule; a code or message that is not a string throws
    // jsonkit::TypeError instead.
    static ChatApiException fromAnswer(int status, std::string_view body);
};

}  // namespace velmarin::data
