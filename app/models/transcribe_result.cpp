/*
 * Turns the transcription service's JSON into typed results and chat events. The readers first
 * require an object, then take required members, which throw when absent, and optional ones, which
 * mostly fall back to a default. Some members are checked for their form but not stored, so a
 * malformed answer fails here and not later.
 */
#include "app/models/transcribe_result.h"

#include "app/models/strict_fields.h"

namespace velmarin::models {

using jsonkit::Value;

namespace {

// Every entry must be a word timing; the list itself is not kept.
void checkTimestamps(const Value& map) {
    // Without a list there is nothing to check; one bad entry makes the whole read throw.
    if (const Value* list = fields::optArray(map, "timestamps")) {
        for (const Value& entry : *list)
            (void)WordTimestamp::fromJson(entry);
    }
}

}  // namespace

WordTimestamp WordTimestamp::fromJson(const Value& map) {
    jsonkit::requireObject(map, "a word timing");
    WordTimestamp w;
    w.word = jsonkit::requireString(map, "word");
    w.start = jsonkit::requireNumber(map, "start");
    w.end = jsonkit::requireNumber(map, "end");
    return w;
}

Value WordTimestamp::toJson() const {
    Value v = Value::object();
    v["word"] = word;
    v["start"] = start;
    v["end"] = end;
    return v;
}

TranscribeResult TranscribeResult::fromJson(const Value& map) {
    jsonkit::requireObject(map, "the transcription result");
    TranscribeResult r;
    r.transcript = jsonkit::requireString(map, "transcript");
    // Stays optional, so callers can tell a missing text from an empty one; the duration and model
    // defaults below lose that difference.
    r.enhancedText = jsonkit::optString(map, "enhanced_text");
    r.audioDurationSecs = jsonkit::optNumber(map, "audio_duration_secs").value_or(0);
    r.asrDurationMs = jsonkit::optInt(map, "asr_duration_ms").value_or(0);
    r.model = jsonkit::optString(map, "model").value_or("");
    checkTimestamps(map);
    fields::checkString(map, "mode");
    return r;
}

TranscribeChatEvent transcribeChatEventFromJson(const Value& map) {
    jsonkit::requireObject(map, "a chat event");
    const std::string type = jsonkit::requireString(map, "type");
    if (type == "transcript") {
        // The text is read before the timings, so when both are bad the error is about the text.
        TranscriptEvent e{jsonkit::requireString(map, "text")};
        checkTimestamps(map);
        return e;
    }
    if (type == "token") return TokenEvent{jsonkit::requireString(map, "text")};
    if (type == "done") return DoneEvent{jsonkit::requireString(map, "session_id")};
    if (type == "error") {
        fields::checkString(map, "code");
        return ErrorEvent{jsonkit::optString(map, "message").value_or("")};
    }
    // A type not handled above does not throw: "ping" becomes an ErrorEvent with "Unknown: ping",
    // and no other member is read.
    return ErrorEvent{"Unknown: " + type};
}

}  // namespace velmarin::models
