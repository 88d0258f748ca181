// What the transcription service answers: the result of one transcription,
// word timings, and the events of a voice chat with the agent (the user's
// recognised words, the answer token by token, the end of the turn).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "toolkit/json/value.h"

namespace velmarin::models {

struct WordTimestamp {
    std::string word;
    double start = 0;
    double end = 0;

    // All three are required.
    static WordTimestamp fromJson(const jsonkit::Value& map);
    // {"word":…,"start":…,"end":…}
    jsonkit::Value toJson() const;
};

struct TranscribeResult {
    std::string transcript;
    std::optional<std::string> enhancedText;
    double audioDurationSecs = 0;
    int64_t asrDurationMs = 0;
    std::string model;

    // Throws TypeError without a text "transcript", for an
    // "asr_duration_ms" that is not an integer, and for a "timestamps"
    // entry that is not a word timing.
    static TranscribeResult fromJson(const jsonkit::Value& map);
};

struct TranscriptEvent {
    std::string text;
};
struct TokenEvent {
    std::string text;
};
struct DoneEvent {
    std::string sessionId;
};
// Also the event of a type this client does not know: "Unknown: <type>".
struct ErrorEvent {
    std::string message;
};

using TranscribeChatEvent = std::variant<TranscriptEvent, TokenEvent, DoneEvent, ErrorEvent>;

// Chosen by the object's "type" (required text); throws TypeError for a
// missing or ill-typed member its type requires.
TranscribeChatEvent transcribeChatEventFromJson(const jsonkit::Value& map);

}  // namespace velmarin::models
