/*
 * Checks which errors isTransientNetworkFailure accepts and how retryTransient spaces its runs.
 * The first test walks a table of exceptions; the second sends requests through an HttpSession to
 * a LoopbackHost. Host, session and retry share one FakeClock, so a wait ends only when the test
 * advances it. Socket traffic still takes real time, hence spinUntil for arrivals, and
 * runUntilIdle with advance for the waits.
 */
#include "app/data/transient.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include "app/data/api/envelope_wire.h"
#include "app/data/api/service_errors.h"
#include "test_support/loopback_host.h"
#include "toolkit/async/gio.h"
#include "toolkit/async/microtask.h"
#include "toolkit/net/http_client.h"

using namespace velmarin;
using namespace velmarin::data;
using namespace std::chrono_literals;
using test::Reply;

TEST(TransientFailure, KnowsTheTransientKinds) {
    // Domain 0 with code 0 stands for no GIO error, so in the rows built that way the message text
    // alone decides.
    const auto http = [](GQuark d, int c, const char* m = "x") {
        return std::make_exception_ptr(net::HttpError(m, d, c));
    };
    struct Case {
        const char* what;
        std::exception_ptr error;
        bool transient;
    };
    // The 503 row carries the text "Connection reset" and must still be false: the text match may
    // not reach service errors.
    const Case cases[] = {
        {"refused", http(G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED), true},
        {"host unreachable", http(G_IO_ERROR, G_IO_ERROR_HOST_UNREACHABLE), true},
        {"network unreachable", http(G_IO_ERROR, G_IO_ERROR_NETWORK_UNREACHABLE), true},
        {"closed or reset", http(G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED), true},
        {"broken pipe", http(G_IO_ERROR, G_IO_ERROR_BROKEN_PIPE), true},
        {"partial input", http(G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT), true},
        {"timed out", http(G_IO_ERROR, G_IO_ERROR_TIMED_OUT), true},
        {"resolver", http(G_RESOLVER_ERROR, G_RESOLVER_ERROR_NOT_FOUND), true},
        {"tls", http(G_TLS_ERROR, G_TLS_ERROR_HANDSHAKE), true},
        {"gio socket",
         std::make_exception_ptr(async::GioError(G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED, "r")),
         true},
        {"the toolkit's time-out", std::make_exception_ptr(net::TimeoutError()), true},
        {"a time-out of the combinators", std::make_exception_ptr(async::TimeoutError()), true},
        {"text SocketException", http(0, 0, "SocketException: boom"), true},
        {"text Connection closed", http(0, 0, "Connection closed before full header"), true},
        {"text Connection reset", http(0, 0, "Connection reset by peer"), true},
        {"texts are case-sensitive", http(0, 0, "connection reset by peer"), false},
        {"other GIO", http(G_IO_ERROR, G_IO_ERROR_PERMISSION_DENIED), false},
        {"body too large", std::make_exception_ptr(net::BodyTooLargeError(1)), false},
        {"cancelled", std::make_exception_ptr(async::CancelledError()), false},
        {"service error",
         std::make_exception_ptr(ChatApiException(503, "unknown", "Connection reset")), false},
        {"envelope error", std::make_exception_ptr(EnvelopeApiException(502, "unknown", "x")),
         false},
        {"format error", std::make_exception_ptr(jsonkit::FormatError("bad")), false},
        {"nothing", nullptr, false},
    };
    // The null row means the classifier must test the pointer before rethrowing it.
    for (const auto& c : cases)
        EXPECT_EQ(isTransientNetworkFailure(c.error), c.transient) << c.what;
}

// The waits add up to 150 + 450 + 1200 = 1800 ms of fake time between the first failure and the
// fourth run.
TEST(RetryTransient, FourResetsFailAfterTheFourthRunAndAServiceErrorAtOnce) {
    auto clock = std::make_shared<async::FakeClock>();
    test::LoopbackHost host(test::LoopbackHost::Options{false, clock});
    host.on("GET", "/reset", Reply::reset());
    host.on("GET", "/busy", Reply::json(503, *jsonkit::parse(R"({"error":{"code":"busy"}})")));
    net::HttpSession session(clock);
    int failures = 0;
    // The inner coroutine takes the future and the counter as parameters, which live in its frame.
    // Captures would live in the temporary lambda object, which is gone once the return statement
    // ends.
    const auto reset = [&]() -> async::Future<net::HttpResponse> {
        net::HttpRequest r;
        r.url = host.url("/reset");
        auto sending = session.send(r);
        return [](async::Future<net::HttpResponse> s,
                  int* failed) -> async::Future<net::HttpResponse> {
            try {
                co_return co_await s;
            } catch (...) {
                // Counts the failure and rethrows it, so retryTransient still gets the original
                // error.
                ++*failed;
                throw;
            }
        }(sending, &failures);
    };
    // Runs are counted at the host, failures at the client; a request can be recorded before its
    // reset has come back, so the loop watches both.
    const auto runs = [&] { return host.requests().size(); };

    auto f = retryTransient(clock, reset);
    for (auto [wait, nth] : {std::pair{150ms, 2}, std::pair{450ms, 3}, std::pair{1200ms, 4}}) {
        // Each wait is timed from the failure before it.
        ASSERT_TRUE(test::spinUntil([&] { return failures == nth - 1; }));
        // Lets retryTransient take the failure and start its wait. Advancing before that would
        // move the clock ahead of the wait's start and shift the 1 ms checks.
        async::runUntilIdle();
        clock->advance(wait - 1ms);
        async::runUntilIdle();
        // In the first round the clock stands at 149 ms and one run is counted; the last
        // millisecond releases the second.
        EXPECT_EQ(runs(), static_cast<std::size_t>(nth - 1));
        clock->advance(1ms);
        ASSERT_TRUE(test::spinUntil([&] { return runs() == static_cast<std::size_t>(nth); }));
    }
    // No advance follows the fourth run, so f must become ready without another wait.
    ASSERT_TRUE(test::spinUntil([&] { return f.isReady(); }));
    EXPECT_EQ(runs(), 4u);
    try {
        async::waitFor(f);
        FAIL() << "no failure";
    } catch (const net::HttpError& e) {
        // The caller gets the HttpError of a run itself, not a wrapper around it.
        EXPECT_TRUE(e.matches(G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED)) << e.what();
    }

    // A status is an answer, not a transient failure: one run.
    host.clearRequests();
    // The status becomes an exception inside the retried operation, so retryTransient has to judge
    // it.
    const auto throwing = [&]() -> async::Future<int> {
        net::HttpRequest r;
        r.url = host.url("/busy");
        auto sending = session.send(r);
        return [](async::Future<net::HttpResponse> s) -> async::Future<int> {
            const auto answer = co_await s;
            throw ChatApiException::fromAnswer(answer.status, answer.body);
        }(sending);
    };
    // The clock stands still here: a retry would stay in its wait and busy would not become ready.
    auto busy = retryTransient(clock, throwing);
    EXPECT_THROW(async::waitFor(busy), ChatApiException);
    EXPECT_EQ(runs(), 1u);
}
