/*
 * Builds the requests for a transcription service and reads its answers, on top of the http() and
 * baseUrl() of ServiceClient. Both audio calls share upload() for the multipart POST. transcribe()
 * then waits for the whole body and parses it, while chat() hands the request to openEventStream
 * with callbacks that turn messages into events and refusals into errors.
 */
#include "app/data/api/transcribe_repository.h"

#include "toolkit/net/event_stream.h"
#include "toolkit/net/multipart.h"

// Every operation builds its request before its first await and touches
// only its own locals after it: the client may be closed and gone by then.

namespace velmarin::data {

using net::Method;
using net::Path;

// For "/tmp/a.wav" the last slash is at 4, which gives "a.wav". The result points into the
// caller's text, which must outlive it.
std::string_view audioFileName(std::string_view path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

TranscribeRepository::TranscribeRepository(net::Url baseUrl, std::optional<std::string> token,
                                           std::shared_ptr<async::Clock> clock)
    : ServiceClient(std::move(baseUrl), std::move(token), std::move(clock)) {}

net::HttpRequest TranscribeRepository::upload(const char* path, const std::string& audioPath,
                                              const std::optional<std::string>& sessionId) const {
    net::MultipartForm form;
    form.file("audio", audioFileName(audioPath), "application/octet-stream", audioPath);
    if (sessionId) form.field("session_id", *sessionId);
    const Path endpoint(path);
    net::HttpRequest r = request(Method::POST, endpoint);
    // Comes after request(), so that the URL made here is the one sent.
    r.url = baseUrl().replacingPath(endpoint);
    r.body = form.body();
    return r;
}

async::Future<bool> TranscribeRepository::isAvailable() {
    // Built by hand and not through request(), which keeps the bearer off the probe.
    net::HttpRequest r;
    r.method = Method::GET;
    r.url = baseUrl().replacingPath(Path("/health"));
    r.limit = kHealthLimit;
    try {
        async::Future<net::HttpResponse> sending = http()->send(std::move(r));
        const net::HttpResponse answer = co_await sending;
        co_return answer.status == 200;
    } catch (const std::exception&) {
        co_return false;
    }
}

async::Future<models::TranscribeResult> TranscribeRepository::transcribe(std::string audioPath) {
    net::HttpRequest r = upload("/transcribe", audioPath, std::nullopt);
    async::Future<net::HttpResponse> sending = http()->send(std::move(r));
    const net::HttpResponse answer = co_await sending;
    // Other success codes, such as 204, count as refusals too.
    if (answer.status != 200)
        throw TranscribeException(answer.status, "transcribe_failed", answer.body);
    co_return readTranscribeResult(answer.body);
}

async::Stream<models::TranscribeChatEvent> TranscribeRepository::chat(
    std::string audioPath, std::optional<std::string> sessionId) {
    net::HttpRequest r;
    // This is not a coroutine, so an exception would hit the caller directly; it becomes a stream
    // that fails once and closes.
    try {
        r = upload("/chat", audioPath, sessionId);
    } catch (...) {
        async::StreamController<models::TranscribeChatEvent> failed;
        failed.addError(std::current_exception());
        failed.close();
        return failed.stream();
    }
    r.header("Accept", "text/event-stream");
    net::EventStreamSpec<models::TranscribeChatEvent> spec;
    spec.sse = transcribeSseOptions();
    spec.build = [](const net::SseEvent& e) { return transcribeEventFromSse(e); };
    spec.openFailure = [](int status, const std::string& body) {
        return std::make_exception_ptr(TranscribeException(status, "chat_failed", body));
    };
    spec.cold = true;
    return net::openEventStream(http(), std::move(r), std::move(spec));
}

}  // namespace velmarin::data
