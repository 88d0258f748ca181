// An event stream over an opened answer: the body goes through the SSE
// decoder and each dispatched message through the client's own builder.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "toolkit/async/cancellation.h"
#include "toolkit/async/future.h"
#include "toolkit/async/stream.h"
#include "toolkit/net/http_client.h"
#include "toolkit/net/sse.h"

namespace velmarin::net {

template <class T>
struct EventStreamSpec {
    SseOptions sse;
    // One event from a dispatched message; none, or a throw, drops it.
    std::function<std::optional<T>(const SseEvent&)> build;
    // The event of a comment line (with `sse.comments`), or none.
    std::function<std::optional<T>()> comment;
    // Each "id" value (with `sse.idField`).
    std::function<void(const std::string&)> id;
    // The error of an answer other than 200, from its status and body.
    std::function<std::exception_ptr(int status, const std::string& body)> openFailure;
    // A failing body ends the stream normally, after its last event.
    bool bodyFailureEndsStream = false;
};

namespace detail {

template <class T>
void deliverSse(const EventStreamSpec<T>& spec, std::vector<SseItem>& items,
                async::StreamController<T>& out) {
    for (auto& item : items) {
        std::optional<T> event;
        try {
            if (const auto* e = std::get_if<SseEvent>(&item)) {
                event = spec.build(*e);
            } else if (std::holds_alternative<SseComment>(item)) {
                if (spec.comment) event = spec.comment();
            } else if (spec.id) {
                spec.id(std::get<SseId>(item).value);
            }
        } catch (...) {
            event.reset();  // a malformed event is dropped on its own
        }
        if (event) out.add(std::move(*event));
    }
    items.clear();
}

template <class T>
async::Future<void> pumpSse(std::shared_ptr<HttpSession> http, HttpRequest request,
                            EventStreamSpec<T> spec, async::StreamController<T> out,
                            std::shared_ptr<async::CancellationSource> cancelled,
                            std::shared_ptr<async::CancelRegistration> callerCancel) {
    (void)callerCancel;  // held while the stream runs
    StreamedResponse opened;
    try {
        async::Future<StreamedResponse> opening = http->open(std::move(request));
        opened = co_await opening;
    } catch (...) {
        if (!cancelled->isCancelled()) out.addError(std::current_exception());
        out.close();
        co_return;
    }
    std::shared_ptr<ResponseBody> body = opened.body;
    if (opened.status != 200) {
        std::string text;
        try {
            async::Future<std::string> reading = body->readAll();
            text = co_await reading;
        } catch (...) {
        }
        if (!cancelled->isCancelled()) out.addError(spec.openFailure(opened.status, text));
        out.close();
        co_return;
    }
    SseDecoder decoder(spec.sse);
    std::vector<SseItem> items;
    while (true) {
        std::optional<std::string> chunk;
        std::exception_ptr failure;
        try {
            async::Future<std::optional<std::string>> reading = body->next();
            chunk = co_await reading;
        } catch (...) {
            failure = std::current_exception();
        }
        if (cancelled->isCancelled()) {
            out.close();
            co_return;
        }
        if (failure && !spec.bodyFailureEndsStream) {
            out.addError(failure);
            out.close();
            co_return;
        }
        const bool ended = failure || !chunk;
        try {
            if (ended) {
                decoder.finish(items);
            } else {
                decoder.feed(*chunk, items);
            }
        } catch (...) {
            deliverSse(spec, items, out);
            out.addError(std::current_exception());
            out.close();
            co_return;
        }
        deliverSse(spec, items, out);
        if (ended) {
            out.close();
            co_return;
        }
    }
}

}  // namespace detail

// Opens `request` on `http` and yields its events. A failure to open
// (transport, or a status other than 200) is the stream's one error; a body
// that fails is its error too unless `bodyFailureEndsStream`. Cancelling the
// one subscription (or the request's own token) closes the response. Listen to it (or cancel):
// until then events are buffered.
template <class T>
async::Stream<T> openEventStream(std::shared_ptr<HttpSession> http, HttpRequest request,
                                 EventStreamSpec<T> spec) {
    async::StreamController<T> out;
    auto cancelled = std::make_shared<async::CancellationSource>();
    out.setOnCancel([cancelled] { cancelled->cancel(); });
    auto callerCancel = std::make_shared<async::CancelRegistration>(
        request.cancel.onCancel([cancelled] { cancelled->cancel(); }));
    request.cancel = cancelled->token();
    async::Stream<T> stream = out.stream();
    async::detach(detail::pumpSse<T>(std::move(http), std::move(request), std::move(spec),
                                     std::move(out), cancelled, std::move(callerCancel)),
                  "event stream");
    return stream;
}

}  // namespace velmarin::net
