/*
 * Turns answers of the transcription service into models. A result body goes through the shared
 * readAnswerJson, while the data of a stream message is parsed here.
 */
#include "app/data/api/transcribe_wire.h"

#include "app/data/api/chat_wire.h"

namespace velmarin::data {

TranscribeException::TranscribeException(int status, std::string code, std::string message)
    : ServiceException("TranscribeException", ", ", status, std::move(code), std::move(message)) {}

models::TranscribeResult readTranscribeResult(std::string_view body) {
    return models::TranscribeResult::fromJson(readAnswerJson(body, "the transcription result"));
}

std::optional<models::TranscribeChatEvent> transcribeEventFromSse(const net::SseEvent& event) {
    const auto parsed = jsonkit::parse(event.data);
    // The text [1] parses but is no object, so it gives none, as broken JSON does.
    if (!parsed || !parsed->is_object()) return std::nullopt;
    return models::transcribeChatEventFromJson(*parsed);
}

}  // namespace velmarin::data
