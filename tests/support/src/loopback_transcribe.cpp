/*
 * Installs a fake transcription and chat service on a loopback host and keeps what clients upload
 * to it. A POST is parsed as multipart and logged first, then answered with the scripted JSON
 * result or with an event stream that the test feeds later. The handlers and the test share one
 * TranscribeFake, which lives in the host's area.
 */
#include "test_support/loopback_transcribe.h"

#include <libsoup/soup.h>

#include <cstring>
#include <stdexcept>

namespace velmarin::test {

using jsonkit::Value;

namespace {

// Gives nullopt when libsoup cannot read the request as multipart, which is different from an
// empty list of parts.
std::optional<std::vector<TranscribeFake::Part>> multipartOf(const RecordedRequest& r) {
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_REQUEST);
    for (const auto& [name, value] : r.headers)
        soup_message_headers_append(headers, name.c_str(), value.c_str());
    // libsoup looks for the end of each part's headers with strstr, as over
    // a body it flattened itself: keep a NUL behind the bytes.
    auto* copy = static_cast<char*>(g_malloc(r.body.size() + 1));
    std::memcpy(copy, r.body.data(), r.body.size());
    copy[r.body.size()] = '\0';
    // The bytes take over the copy but leave out the extra NUL: a body of 10 bytes allocates 11
    // and reports 10.
    GBytes* body = g_bytes_new_take(copy, r.body.size());
    SoupMultipart* multipart = soup_multipart_new_from_message(headers, body);
    g_bytes_unref(body);
    soup_message_headers_unref(headers);
    if (multipart == nullptr) return std::nullopt;

    std::vector<TranscribeFake::Part> parts;
    for (int i = 0; i < soup_multipart_get_length(multipart); ++i) {
        // Both stay owned by the multipart, so they are not freed here and their contents are
        // copied before soup_multipart_free.
        SoupMessageHeaders* partHeaders = nullptr;
        GBytes* partBody = nullptr;
        if (!soup_multipart_get_part(multipart, i, &partHeaders, &partBody)) continue;
        TranscribeFake::Part part;
        char* disposition = nullptr;
        GHashTable* params = nullptr;
        if (soup_message_headers_get_content_disposition(partHeaders, &disposition, &params)) {
            if (const auto* name = static_cast<const char*>(g_hash_table_lookup(params, "name")))
                part.name = name;
            if (const auto* file =
                    static_cast<const char*>(g_hash_table_lookup(params, "filename")))
                part.fileName = file;
            g_free(disposition);
            g_hash_table_destroy(params);
        }
        if (const char* type = soup_message_headers_get_content_type(partHeaders, nullptr))
            part.contentType = type;
        gsize size = 0;
        const auto* data = static_cast<const char*>(g_bytes_get_data(partBody, &size));
        // An empty part may come with a null pointer, which must not reach assign.
        part.bytes.assign(data != nullptr ? data : "", size);
        parts.push_back(std::move(part));
    }
    soup_multipart_free(multipart);
    return parts;
}

// Logs the upload before the caller judges it, so requests answered with 400 are in uploads too.
TranscribeFake::Upload record(TranscribeFake& f, const HandlerRequest& r) {
    TranscribeFake::Upload u;
    u.path = r.request.path;
    const std::string* coding = r.request.header("Transfer-Encoding");
    // True only for a body sent with a declared length: Content-Length alone gives true, but
    // together with a chunked Transfer-Encoding it gives false.
    u.withLength = r.request.header("Content-Length") != nullptr &&
                   (coding == nullptr || coding->find("chunked") == std::string::npos);
    if (const std::string* auth = r.request.header("Authorization")) u.authorization = *auth;
    u.parts = multipartOf(r.request);
    f.uploads.push_back(u);
    return u;
}

}  // namespace

// Keeps the order and any duplicates. The result is also empty when the body was not multipart, so
// check parts to tell the two apart.
std::vector<TranscribeFake::Part> TranscribeFake::Upload::named(const std::string& name) const {
    std::vector<Part> out;
    if (parts) {
        for (const auto& p : *parts)
            if (p.name == name) out.push_back(p);
    }
    return out;
}

EventChannel& TranscribeFake::chatStream() const {
    if (chatStreams.empty()) throw std::logic_error("no chat was opened");
    return *chatStreams.back();
}

// The handlers capture the fake by reference and read it at each request, so a changed
// healthStatus or result counts from the next request on.
TranscribeFake& installTranscribe(LoopbackHost& host) {
    TranscribeFake& f = host.area<TranscribeFake>();
    f.result["transcript"] = "hello there";
    host.on("GET", "/health",
            [&f](const HandlerRequest&) { return Reply::status(f.healthStatus); });
    host.on("POST", "/transcribe", [&f](const HandlerRequest& r) {
        if (!record(f, r).parts) return Reply::bytes(400, "not multipart", "text/plain");
        return Reply::json(200, f.result);
    });
    host.on("POST", "/chat", [&f](const HandlerRequest& r) {
        if (!record(f, r).parts) return Reply::bytes(400, "not multipart", "text/plain");
        auto channel = std::make_shared<EventChannel>();
        // The channel is shared with the reply, so the test can reach it through chatStream()
        // after this handler has returned.
        f.chatStreams.push_back(channel);
        return Reply::events(channel);
    });
    return f;
}

}  // namespace velmarin::test
