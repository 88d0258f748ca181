// What the transcription client reads from the transcription service,
// without HTTP: its error, the result of a transcription and the events of
// a voice chat.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/data/api/service_errors.h"
#include "app/models/transcribe_result.h"
#include "toolkit/net/sse.h"

namespace velmarin::data {

// A refused transcription ("transcribe_failed") or chat ("chat_failed"); the
// message is the whole answer body.
class TranscribeException : public ServiceException {
public:
    TranscribeException(int status, std::string code, std::string message);
};

// A JSON object of the result form, else TypeError or FormatError.
models::TranscribeResult readTranscribeResult(std::string_view body);

// The chat stream's framing: only "data" lines matter.
inline net::SseOptions transcribeSseOptions() {
    net::SseOptions options;
    options.eventField = false;
    return options;
}
// The event of a dispatched message; none when its data is not a JSON object.
// Throws for an object without a text "type" or a member its type requires.
std::optional<models::TranscribeChatEvent> transcribeEventFromSse(const net::SseEvent& event);

}  // namespace velmarin::data
