// Ready handlers of the transcription service, for a LoopbackHost of its
// own: "/health", "/transcribe" and "/chat". Uploads are read as multipart
// bodies with libsoup's SoupMultipart and recorded part by part; "/chat"
// answers with an event stream a test writes through.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "test_support/loopback_host.h"
#include "toolkit/json/value.h"

namespace velmarin::test {

struct TranscribeFake {
    struct Part {
        std::string name;
        std::optional<std::string> fileName;
        std::optional<std::string> contentType;
        std::string bytes;
    };
    struct Upload {
        std::string path;
        // A "Content-Length" and no chunked transfer coding.
        bool withLength = false;
        std::optional<std::string> authorization;
        // None when the body did not read as multipart.
        std::optional<std::vector<Part>> parts;

        // The parts of that name.
        std::vector<Part> named(const std::string& name) const;
    };
    std::vector<Upload> uploads;

    int healthStatus = 200;
    // What "/transcribe" answers with 200.
    jsonkit::Value result = jsonkit::Value::object();
    std::vector<std::shared_ptr<EventChannel>> chatStreams;

    // The latest chat stream; throws when none was opened.
    EventChannel& chatStream() const;
};

TranscribeFake& installTranscribe(LoopbackHost& host);

}  // namespace velmarin::test
