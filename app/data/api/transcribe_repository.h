// The client of the transcription service beside the operator host: a
// health probe, a one-shot transcription of a recording, and a voice chat
// with the agent that uploads a recording and streams the turn's events.
// Recordings go up as multipart bodies of known length, read from disk
// while they are sent.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/data/api/service_client.h"
#include "app/data/api/transcribe_wire.h"
#include "app/models/transcribe_result.h"
#include "toolkit/async/future.h"
#include "toolkit/async/stream.h"

namespace velmarin::data {

// Requests keep the base URL's query; all but the health probe carry the
// bearer when there is a token.
class TranscribeRepository : public ServiceClient {
public:
    TranscribeRepository(net::Url baseUrl, std::optional<std::string> token,
                         std::shared_ptr<async::Clock> clock = nullptr);

    // True exactly for a 200 within 5 s; false for anything else, never fails.
    async::Future<bool> isAvailable();
    // A refusal throws TranscribeException(status, "transcribe_failed", body);
    // a file that cannot be read fails before anything is sent.
    async::Future<models::TranscribeResult> transcribe(std::string audioPath);
    // Nothing is sent until the stream is listened to. A refusal fails it
    // with TranscribeException(status, "chat_failed", body), a file that
    // cannot be read with the reading error; events that do not read are
    // skipped; cancelling closes the connection.
    async::Stream<models::TranscribeChatEvent> chat(
        std::string audioPath, std::optional<std::string> sessionId = std::nullopt);

    static constexpr std::chrono::seconds kHealthLimit{5};

private:
    net::HttpRequest upload(const char* path, const std::string& audioPath,
                            const std::optional<std::string>& sessionId) const;
};

// The file name an upload carries: the path's last segment (empty when the
// path ends with "/").
std::string_view audioFileName(std::string_view path);

}  // namespace velmarin::data
