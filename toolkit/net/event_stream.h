// An event stream over an opened answer: the body goes through the SSE
// decoder and each dispatched message through the client's own builder.
#pragma once

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "toolkit/async/cancellation.h"
#include "toolkit/async/future.h"
#include "toolkit/async/microtask.h"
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
    // Each "id" value (with `sse.idField`), once every event dispatched
    // before it has reached the listener; never after the listener left.
    std::function<void(const std::string&)> id;
    // Once, when the answer is a 200, before its body is read.
    std::function<void()> accepted;
    // The error of an answer other than 200, from its status and body.
    std::function<std::exception_ptr(int status, const std::string& body)> openFailure;
    // A failing body ends the stream normally, after its last event.
    bool bodyFailureEndsStream = false;
    // Nothing is sent until the stream is listened to.
    bool cold = false;
};

namespace detail {

template <class T>
void deliverSse(const EventStreamSpec<T>& spec, std::vector<SseItem>& items,
                async::StreamController<T>& out,
                const std::shared_ptr<async::CancellationSource>& cancelled) {
    for (auto& item : items) {
        std::optional<T> event;
        try {
            if (const auto* e = std::get_if<SseEvent>(&item)) {
                event = spec.build(*e);
            } else if (std::holds_alternative<SseComment>(item)) {
                if (spec.comment) event = spec.comment();
            } else if (spec.id) {
                // Events reach the listener in microtasks of their own, so
                // this one runs after those added before it.
                async::scheduleMicrotask(
                    [id = spec.id, value = std::get<SseId>(item).value, cancelled] {
                        if (!cancelled->isCancelled()) id(value);
                    });
            }
        } catch (...) {
            event.reset();  // a malformed event is dropped on its own
        }
        if (event) out.add(std::move(*event));
    }
    items.clear();
}

// Decodes an opened body into `out` until it ends, fails or is cancelled.
template <class T>
async::Future<void> pumpSseBody(std::shared_ptr<ResponseBody> body, EventStreamSpec<T> spec,
                                async::StreamController<T> out,
                                std::shared_ptr<async::CancellationSource> cancelled) {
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
            deliverSse(spec, items, out, cancelled);
            out.addError(std::current_exception());
            out.close();
            co_return;
        }
        deliverSse(spec, items, out, cancelled);
        if (ended) {
            out.close();
            co_return;
        }
    }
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
    if (spec.accepted && !cancelled->isCancelled()) spec.accepted();
    async::Future<void> pumping = pumpSseBody<T>(std::move(body), std::move(spec), out, cancelled);
    co_await pumping;
}

}  // namespace detail

// Opens `request` on `http` and yields its events. A failure to open
// (transport, or a status other than 200) is the stream's one error; a body
// that fails is its error too unless `bodyFailureEndsStream`. Cancelling the
// one subscription (or the request's own token) closes the response. Listen
// to it (or cancel): until then events are buffered, or with `spec.cold`
// nothing is sent.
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
    if (spec.cold) {
        // Held by the stream until its listener arrives.
        auto pending = std::make_shared<std::optional<
            std::tuple<std::shared_ptr<HttpSession>, HttpRequest, EventStreamSpec<T>>>>(
            std::in_place, std::move(http), std::move(request), std::move(spec));
        out.setOnListenWith([pending, cancelled, callerCancel](async::StreamController<T> live) {
            if (!*pending) return;
            auto [h, r, s] = std::move(**pending);
            pending->reset();
            async::detach(detail::pumpSse<T>(std::move(h), std::move(r), std::move(s),
                                             std::move(live), cancelled, callerCancel),
                          "event stream");
        });
        return stream;
    }
    async::detach(detail::pumpSse<T>(std::move(http), std::move(request), std::move(spec),
                                     std::move(out), cancelled, std::move(callerCancel)),
                  "event stream");
    return stream;
}

// The events of a body already opened with status 200. Cancelling the one
// subscription cancels the body.
template <class T>
async::Stream<T> eventStreamOf(std::shared_ptr<ResponseBody> body, EventStreamSpec<T> spec) {
    async::StreamController<T> out;
    auto cancelled = std::make_shared<async::CancellationSource>();
    std::weak_ptr<ResponseBody> weakBody = body;
    out.setOnCancel([cancelled, weakBody] {
        cancelled->cancel();
        if (auto b = weakBody.lock()) b->cancel();
    });
    async::Stream<T> stream = out.stream();
    async::detach(detail::pumpSseBody<T>(std::move(body), std::move(spec), std::move(out),
                                         std::move(cancelled)),
                  "event stream");
    return stream;
}

}  // namespace velmarin::net
