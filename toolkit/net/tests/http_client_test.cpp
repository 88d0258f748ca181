/*
 * Checks the HTTP session against real sockets on the loopback interface, with a scripted host
 * that records what it received. Time-outs run on a fake clock, so a test first waits until the
 * request has reached the host, then advances the clock and drains the event loop before it looks
 * at the result. Failures are checked by exception type and, for transport and TLS errors, by GIO
 * domain and code. What the host recorded serves as proof of what was, or was not, sent.
 */
#include "toolkit/net/http_client.h"

#include <gio/gio.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <cstdio>

#include "test_support/loopback_host.h"
#include "test_support/loopback_tls.h"
#include "toolkit/async/microtask.h"

using namespace velmarin;
using namespace std::chrono_literals;
using test::LoopbackHost;
using test::Reply;

namespace {

// `text` must be valid JSON: the parse result is dereferenced without a check.
jsonkit::Value obj(const char* text) {
    return *jsonkit::parse(text);
}

// A host and a session on one fake clock.
struct Fixture {
    // Declared first because the host and the session are both built from it; members are
    // initialised in order of declaration.
    std::shared_ptr<async::FakeClock> clock = std::make_shared<async::FakeClock>();
    LoopbackHost host{LoopbackHost::Options{false, clock}};
    net::HttpSession session{clock};

    net::HttpRequest request(net::Method method, const std::string& path) {
        net::HttpRequest r;
        r.method = method;
        r.url = host.url(path);
        return r;
    }
    // Lets the request reach the host.
    void arrive(std::size_t n = 1) {
        // A fatal assertion leaves only this function, so the calling test goes on after a failure
        // here.
        ASSERT_TRUE(test::spinUntil([&] { return host.requests().size() >= n; }));
    }
};

// Spins until the future settles and returns its error, which is null when it succeeded.
template <class T>
std::exception_ptr failureOf(const async::Future<T>& f) {
    // EXPECT rather than ASSERT: a fatal assertion can't be used in a function that returns a
    // value.
    EXPECT_TRUE(test::spinUntil([&] { return f.isReady(); }));
    return f.error();
}

// Returns the failure as an `E`, or null when the future succeeded or failed with another type.
// The pointer refers to the exception owned by `held`, so it is good only until `held` is
// reassigned or goes out of scope. A base class matches too, since the type is tested by a catch
// clause.
template <class E, class T>
const E* failsWith(const async::Future<T>& f, std::exception_ptr& held) {
    held = failureOf(f);
    if (!held) return nullptr;
    try {
        std::rethrow_exception(held);
    } catch (const E& e) {
        return &e;
    } catch (...) {
        return nullptr;
    }
}

}  // namespace

// An HTTP error status is an answer, not a failure: the 404 comes back with its body, and only the
// malformed URL and the refused connection throw.
TEST(HttpSession, GetAnswersAnyStatusAndFailsCleanly) {
    LoopbackHost host;
    host.on("GET", "/json", Reply::json(200, obj(R"({"a":1})")));
    host.on("GET", "/missing", Reply::bytes(404, "nope", "text/plain"));
    net::HttpSession session;
    auto ok = async::waitFor(session.get(host.url("/json")));
    EXPECT_EQ(ok.status, 200);
    ASSERT_TRUE(ok.json());
    EXPECT_EQ(jsonkit::tolerantInt(*ok.json(), "a"), 1);
    auto missing = async::waitFor(session.get(host.url("/missing")));
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.body, "nope");
    // "nope" is not JSON, so there is no value to read, and asking for one does not throw.
    EXPECT_FALSE(missing.json());
    EXPECT_THROW(async::waitFor(session.get("not a url")), net::HttpError);
    EXPECT_THROW(async::waitFor(session.get("http://127.0.0.1:1/")), net::HttpError);
}

TEST(HttpSession, TheClockTimeoutCancelsTheRequest) {
    LoopbackHost host;
    host.on("GET", "/hang", Reply::hang());
    net::HttpSession session;
    auto clock = std::make_shared<async::FakeClock>();
    // The limit and its clock are given with this one call; the session itself is built without a
    // clock.
    auto f = session.get(host.url("/hang"), {5000ms, clock});
    // The request must be waiting at the host before time moves, so that the limit is seen to end
    // a call under way.
    ASSERT_TRUE(test::spinUntil([&] { return host.hungCount() == 1; }));
    EXPECT_FALSE(f.isReady());
    clock->advance(4999ms);
    // Lets a timer that is already due run; without it the check below could pass merely because
    // nothing had been processed yet.
    async::runUntilIdle();
    EXPECT_FALSE(f.isReady());
    clock->advance(1ms);
    EXPECT_THROW(async::waitFor(f), net::TimeoutError);
}

TEST(HttpSession, SendsEveryMethodWithOrderedHeadersAndBody) {
    Fixture fx;
    fx.host.on("GET", "/echo", Reply::status(204));
    for (auto method : {"GET", "POST", "PUT", "PATCH", "DELETE"})
        fx.host.on(method, "/echo", Reply::json(200, obj(R"({"ok":true})")));
    // One request to send: `name` is the method expected on the wire, and `body` tells whether a
    // JSON body goes with it. DELETE is tried both ways.
    struct Case {
        net::Method method;
        const char* name;
        bool body;
    };
    for (const Case c :
         {Case{net::Method::GET, "GET", false}, Case{net::Method::POST, "POST", true},
          Case{net::Method::PUT, "PUT", true}, Case{net::Method::PATCH, "PATCH", true},
          Case{net::Method::DELETE, "DELETE", false}, Case{net::Method::DELETE, "DELETE", true}}) {
        SCOPED_TRACE(c.name);
        // Empties the record so that `last()` below can only be this round's request.
        fx.host.clearRequests();
        // "b" stands before "a" on purpose: a query that was sorted or rebuilt on the way would
        // show up in the checks of `rawQuery` and `query`.
        auto r = fx.request(c.method, "/echo?b=2&a=1");
        r.header("X-Second", "2").header("x-first", "1").header("Authorization", "Bearer t");
        if (c.body) r.body = net::RequestBody::bytes("application/json", R"({"z":1,"a":2})");
        auto answer = async::waitFor(fx.session.send(r));
        EXPECT_EQ(answer.status, 200);
        const auto& got = fx.host.last();
        EXPECT_EQ(got.method, c.name);
        EXPECT_EQ(got.path, "/echo");
        EXPECT_EQ(got.rawQuery, "b=2&a=1");
        EXPECT_EQ(got.query, (test::Pairs{{"b", "2"}, {"a", "1"}}));
        // libsoup writes the headers it knows (Authorization, Content-Type,
        // ...) ahead of the others; the others keep their order.
        std::vector<std::string> ours;
        // Compares the order of the two custom headers only, and their spelling with it: "x-first"
        // must arrive in lower case.
        for (const auto& [name, value] : got.headers)
            if (name == "X-Second" || name == "x-first") ours.push_back(name);
        EXPECT_EQ(ours, (std::vector<std::string>{"X-Second", "x-first"}));
        // Sent as "Authorization" and looked up in lower case: the lookup ignores case.
        EXPECT_EQ(*got.header("authorization"), "Bearer t");
        EXPECT_EQ(got.body, c.body ? R"({"z":1,"a":2})" : "");
        if (c.body) {
            EXPECT_EQ(*got.header("content-type"), "application/json");
        } else {
            EXPECT_EQ(got.header("Content-Type"), nullptr);
        }
    }
}

// A drain acknowledges envelope after envelope: each must not cost a new
// connection, whatever its answer's framing.
TEST(HttpSession, RequestsThatMayGoTwiceShareOneKeptConnection) {
    // `repeatable` is copied to the request, and `shared` tells whether all three requests are
    // expected to come from one client port.
    struct Case {
        const char* name;
        net::Method method;
        bool repeatable;
        Reply reply;
        int status;
        bool shared;
    };
    const Case cases[] = {
        {"an acknowledgement", net::Method::POST, true, Reply::status(204), 204, true},
        {"a post with an idempotency key", net::Method::POST, true,
         Reply::json(202, obj(R"({"envelope_id":"e"})")), 202, true},
        {"an empty 200", net::Method::POST, true, Reply::status(200), 200, true},
        {"a read answered without a body", net::Method::GET, false, Reply::status(204), 204, true},
        // libsoup never sends a plain POST on a kept connection.
        {"a plain post", net::Method::POST, false, Reply::status(204), 204, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new host and session for each case, so no connection kept by an earlier case can be
        // counted in this one.
        Fixture fx;
        fx.host.on(c.method == net::Method::GET ? "GET" : "POST", "/ack", c.reply);
        // Each request is awaited before the next is sent, so the connection is idle again and can
        // be reused.
        for (int i = 0; i < 3; ++i) {
            auto r = fx.request(c.method, "/ack");
            r.repeatable = c.repeatable;
            EXPECT_EQ(async::waitFor(fx.session.send(r)).status, c.status);
        }
        const auto& got = fx.host.requests();
        ASSERT_EQ(got.size(), 3u);
        // Three unset ports would be equal and pass for a shared connection.
        EXPECT_NE(got[0].clientPort, 0);
        // The client port identifies the connection. With `shared` false, it is enough that one of
        // the two later requests came from another port than the first.
        EXPECT_EQ(got[1].clientPort == got[0].clientPort && got[2].clientPort == got[0].clientPort,
                  c.shared);
    }
}

TEST(HttpSession, SendsAStreamBodyOfKnownLength) {
    Fixture fx;
    fx.host.on("POST", "/upload", Reply::status(201));
    const std::string audio(200000, 'x');
    // The stream borrows the bytes of `audio` without copying them (there is no destroy function),
    // so the string has to outlive the send.
    GInputStream* in = g_memory_input_stream_new_from_data(audio.data(), audio.size(), nullptr);
    auto r = fx.request(net::Method::POST, "/upload");
    r.body = net::RequestBody::stream("audio/wav", in, static_cast<int64_t>(audio.size()));
    // The test gives up its reference before sending, so the request body has to hold one of its
    // own until the upload is done.
    g_object_unref(in);
    EXPECT_EQ(async::waitFor(fx.session.send(r)).status, 201);
    EXPECT_EQ(fx.host.last().body, audio);
    EXPECT_EQ(*fx.host.last().header("Content-Type"), "audio/wav");
}

TEST(HttpSession, RefusesHeadersItCannotSendAndFollowsNoRedirect) {
    Fixture fx;
    fx.host.on("GET", "/moved", Reply::status(302).header("Location", "/elsewhere"));
    auto r = fx.request(net::Method::GET, "/moved");
    EXPECT_EQ(async::waitFor(fx.session.send(r)).status, 302);
    // One recorded request shows that the 302 was handed back and "/elsewhere" never asked for.
    EXPECT_EQ(fx.host.requests().size(), 1u);
    // A line break in the value would end the header early and start a second one, here
    // "Injected".
    r.header("Idempotency-Key", "a\r\nInjected: 1");
    EXPECT_THROW(async::waitFor(fx.session.send(r)), net::HttpError);
    // Still one: the request with the bad header was refused before it reached the host.
    EXPECT_EQ(fx.host.requests().size(), 1u);
}

// The limit is inclusive: a body of exactly `kMaxBodyBytes` arrives whole, and one byte more fails
// the call instead of returning a shortened body.
TEST(HttpSession, KeepsAtMostSixteenMebibytesOfAnAnswer) {
    Fixture fx;
    fx.host.on("GET", "/big", Reply::bytes(200, std::string(net::kMaxBodyBytes + 1, 'a')));
    fx.host.on("GET", "/full", Reply::bytes(200, std::string(net::kMaxBodyBytes, 'a')));
    EXPECT_EQ(async::waitFor(fx.session.send(fx.request(net::Method::GET, "/full"))).body.size(),
              net::kMaxBodyBytes);
    EXPECT_THROW(async::waitFor(fx.session.send(fx.request(net::Method::GET, "/big"))),
                 net::BodyTooLargeError);
}

// The request sets no limit, so this measures the default of `send`: still pending at 29,999 ms,
// failed at 30,000 ms.
TEST(HttpSession, AHostThatNeverAnswersFailsASendAtThirtySeconds) {
    Fixture fx;
    fx.host.on("POST", "/send", Reply::hang());
    auto r = fx.request(net::Method::POST, "/send");
    r.body = net::RequestBody::bytes("application/json", "{}");
    auto f = fx.session.send(r);
    ASSERT_TRUE(test::spinUntil([&] { return fx.host.hungCount() == 1; }));
    fx.clock->advance(29999ms);
    async::runUntilIdle();
    EXPECT_FALSE(f.isReady());
    fx.clock->advance(1ms);
    std::exception_ptr held;
    // The same failure is caught under both types, so code that handles only the toolkit's
    // time-out also handles this one. The future keeps its error, so it can be examined twice.
    EXPECT_NE(failsWith<net::TimeoutError>(f, held), nullptr);
    // The same as the toolkit's time-out.
    EXPECT_NE(failsWith<async::TimeoutError>(f, held), nullptr);
}

TEST(HttpSession, ADelayedAnswerWithinTheLimitArrives) {
    Fixture fx;
    fx.host.on("GET", "/slow", Reply::after(20s, Reply::json(200, obj(R"({"late":true})"))));
    auto f = fx.session.send(fx.request(net::Method::GET, "/slow"));
    // The host delays its answer on the same fake clock. Were time advanced before the request
    // arrived, the 20 seconds would start only afterwards and never run out.
    fx.arrive();
    fx.clock->advance(20s);
    auto answer = async::waitFor(f);
    EXPECT_EQ(answer.body, R"({"late":true})");
}

// For an opened stream the limit covers only the wait for the status. The first half lets it run
// out on a silent host; the second lets ten minutes pass between the status and the first event.
TEST(HttpSession, AStreamHasThirtySecondsToItsStatusThenNoLimit) {
    Fixture fx;
    fx.host.on("GET", "/never", Reply::hang());
    auto channel = std::make_shared<test::EventChannel>();
    fx.host.on("GET", "/events", Reply::events(channel));

    auto silent = fx.session.open(fx.request(net::Method::GET, "/never"));
    ASSERT_TRUE(test::spinUntil([&] { return fx.host.hungCount() == 1; }));
    fx.clock->advance(30s);
    EXPECT_THROW(async::waitFor(silent), net::TimeoutError);

    auto opened = async::waitFor(fx.session.open(fx.request(net::Method::GET, "/events")));
    EXPECT_EQ(opened.status, 200);
    EXPECT_EQ(*opened.header("content-type"), "text/event-stream");
    // Asked for before the clock moves, so a read is pending throughout and would fail if the
    // limit still applied to the body.
    auto next = opened.body->next();
    for (int minute = 0; minute < 10; ++minute) {
        fx.clock->advance(60s);
        async::runUntilIdle();
    }
    EXPECT_FALSE(next.isReady());
    channel->write("data: 1\n\n");
    EXPECT_EQ(async::waitFor(next), std::optional<std::string>("data: 1\n\n"));
}

// libsoup by default allows two connections to one host, which two open event streams would use
// up; the plain request would then wait for as long as they stay open.
TEST(HttpSession, TwoOpenStreamsDoNotBlockAThirdRequest) {
    Fixture fx;
    auto a = std::make_shared<test::EventChannel>();
    auto b = std::make_shared<test::EventChannel>();
    fx.host.on("GET", "/a", Reply::events(a));
    fx.host.on("GET", "/b", Reply::events(b));
    fx.host.on("GET", "/plain", Reply::json(200, obj("{}")));
    auto first = async::waitFor(fx.session.open(fx.request(net::Method::GET, "/a")));
    auto second = async::waitFor(fx.session.open(fx.request(net::Method::GET, "/b")));
    EXPECT_EQ(async::waitFor(fx.session.send(fx.request(net::Method::GET, "/plain"))).status, 200);
    // Written only after the third answer, which shows that both streams were still open while it
    // was served, and that neither gets the other's bytes.
    a->write("x");
    b->write("y");
    EXPECT_EQ(async::waitFor(first.body->next()), std::optional<std::string>("x"));
    EXPECT_EQ(async::waitFor(second.body->next()), std::optional<std::string>("y"));
}

// Cancelling has to reach three places: the read already pending, the socket, as the host sees it,
// and any read asked for afterwards.
TEST(HttpSession, CancellingABodyClosesTheConnectionAtTheHost) {
    Fixture fx;
    auto channel = std::make_shared<test::EventChannel>();
    fx.host.on("GET", "/events", Reply::events(channel));
    auto opened = async::waitFor(fx.session.open(fx.request(net::Method::GET, "/events")));
    auto pending = opened.body->next();
    opened.body->cancel();
    EXPECT_THROW(async::waitFor(pending), async::CancelledError);
    EXPECT_TRUE(test::spinUntil([&] { return channel->clientClosed(); }));
    EXPECT_THROW(async::waitFor(opened.body->next()), async::CancelledError);
}

TEST(HttpSession, ABodyCutShortIsAnErrorOnlyWhenItsLengthWasDeclared) {
    Fixture fx;
    auto chunked = std::make_shared<test::EventChannel>();
    auto declared = std::make_shared<test::EventChannel>();
    fx.host.on("GET", "/chunked", Reply::events(chunked));
    // Declares 1000 bytes, of which the host will write only the 9 of "data: 1\n\n" before it cuts
    // the connection.
    fx.host.on("GET", "/declared", Reply::eventsWithLength(declared, 1000));

    auto a = async::waitFor(fx.session.open(fx.request(net::Method::GET, "/chunked")));
    chunked->write("data: 1\n\n");
    chunked->cut();
    auto text = async::waitFor(a.body->readAll());
    // Without a declared length the cut counts as the end of the body, and what came before it is
    // kept.
    EXPECT_EQ(text, "data: 1\n\n");

    auto b = async::waitFor(fx.session.open(fx.request(net::Method::GET, "/declared")));
    declared->write("data: 1\n\n");
    declared->cut();
    // The bytes that did arrive are delivered first; the missing 991 are reported by the next
    // read.
    EXPECT_EQ(async::waitFor(b.body->next()), std::optional<std::string>("data: 1\n\n"));
    EXPECT_THROW(async::waitFor(b.body->next()), net::HttpError);
}

TEST(HttpSession, TransportFailuresKeepTheirKind) {
    Fixture fx;
    fx.host.on("GET", "/close", Reply::close());
    fx.host.on("GET", "/reset", Reply::reset());
    std::exception_ptr held;
    net::HttpRequest refused;
    // Nothing is expected to listen on port 1, so the connection is refused before any HTTP is
    // spoken.
    refused.url = "http://127.0.0.1:1/";
    const auto* e = failsWith<net::HttpError>(fx.session.send(refused), held);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->matches(G_IO_ERROR, G_IO_ERROR_CONNECTION_REFUSED)) << e->what();

    // `held` is overwritten by each call, so `e` must be taken anew and the earlier pointer no
    // longer used.
    e = failsWith<net::HttpError>(fx.session.send(fx.request(net::Method::GET, "/close")), held);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->matches(G_IO_ERROR, G_IO_ERROR_PARTIAL_INPUT)) << e->what();
    e = failsWith<net::HttpError>(fx.session.send(fx.request(net::Method::GET, "/reset")), held);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->matches(G_IO_ERROR, G_IO_ERROR_CONNECTION_CLOSED)) << e->what();
    // One request each for "/close" and "/reset": neither was silently sent again after its
    // failure. The refused one went to another port and isn't counted.
    EXPECT_EQ(fx.host.requests().size(), 2u);
}

TEST(HttpSession, CloseFailsCallsInFlightAndLaterCalls) {
    Fixture fx;
    fx.host.on("GET", "/hang", Reply::hang());
    auto channel = std::make_shared<test::EventChannel>();
    fx.host.on("GET", "/events", Reply::events(channel));
    auto opened = async::waitFor(fx.session.open(fx.request(net::Method::GET, "/events")));
    auto reading = opened.body->next();
    auto inFlight = fx.session.send(fx.request(net::Method::GET, "/hang"));
    // Makes sure the request is truly in flight when the session closes, not still waiting to be
    // sent.
    ASSERT_TRUE(test::spinUntil([&] { return fx.host.hungCount() == 1; }));
    fx.session.close();
    EXPECT_THROW(async::waitFor(inFlight), async::CancelledError);
    EXPECT_THROW(async::waitFor(reading), async::CancelledError);
    auto later = fx.session.send(fx.request(net::Method::GET, "/hang"));
    // Checked without running the loop: a call on a closed session fails at once, before anything
    // is waited for.
    EXPECT_TRUE(later.isReady());
    EXPECT_THROW(async::waitFor(later), async::CancelledError);
}

TEST(HttpSession, ARequestTokenCancels) {
    Fixture fx;
    fx.host.on("GET", "/hang", Reply::hang());
    async::CancellationSource source;
    auto r = fx.request(net::Method::GET, "/hang");
    r.cancel = source.token();
    auto f = fx.session.send(r);
    // The host already has the request, so the token is tried on a call waiting for its answer.
    ASSERT_TRUE(test::spinUntil([&] { return fx.host.hungCount() == 1; }));
    source.cancel();
    EXPECT_THROW(async::waitFor(f), async::CancelledError);
}

TEST(HttpSession, WorksOverIpv6Loopback) {
    // The host brings no fake clock here. An IPv6 literal stands in brackets in a URL, which sets
    // its colons apart from the one before the port.
    LoopbackHost host(LoopbackHost::Options{true, nullptr});
    host.on("GET", "/v6", Reply::json(200, obj("{}")));
    net::HttpSession session;
    EXPECT_EQ(host.baseUrl().rfind("http://[::1]:", 0), 0u);
    EXPECT_EQ(async::waitFor(session.get(host.url("/v6"))).status, 200);
}

// The roots are held once for every session; a certificate from a root the
// system does not trust is still refused, at the handshake.
TEST(HttpSession, ACertificateFromAnUnknownRootIsRefused) {
    test::TestCa ca;
    test::LoopbackTlsListener tls(ca.issue("localhost"));
    tls.answerStatus(200, "OK");
    // The second round uses a new session, to show that the refusal doesn't depend on being the
    // first to use the shared trust.
    for (int round = 0; round < 2; ++round) {
        net::HttpSession session;
        std::exception_ptr held;
        const auto* e = failsWith<net::HttpError>(
            session.get("https://localhost:" + std::to_string(tls.port()) + "/"), held);
        ASSERT_NE(e, nullptr) << "round " << round;
        EXPECT_TRUE(e->matches(G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE)) << e->what();
    }
    // The listener records what it read after the handshake; an empty request shows that the
    // client stopped before it sent any HTTP.
    for (const auto& c : tls.connections())
        EXPECT_TRUE(c->request.empty()) << "a request went out over an untrusted connection";
    test::settleTlsThreads();
}

// What the shared trust passes on includes the name: a root the process
// trusts does not vouch for a certificate issued to another host.
TEST(HttpSession, ATrustedRootsCertificateForAnotherNameIsRefused) {
    test::TestCa ca;
    // The process id keeps test processes that run side by side from overwriting each other's
    // file.
    const std::string caFile =
        std::string(g_get_tmp_dir()) + "/velmarin-net-ca-" + std::to_string(getpid()) + ".pem";
    ca.writePem(caFile);
    GError* error = nullptr;
    GTlsDatabase* trust = g_tls_file_database_new(caFile.c_str(), &error);
    ASSERT_NE(trust, nullptr);
    // The getter returns a reference the caller owns, hence the unref at the end. The setter takes
    // its own, so `trust` is released there as well.
    GTlsDatabase* before = g_tls_backend_get_default_database(g_tls_backend_get_default());
    g_tls_backend_set_default_database(g_tls_backend_get_default(), trust);
    {
        // The control: the same root issued both certificates, and the 200 from this listener
        // proves that the root is trusted here. The refusal of the other can then only come from
        // its name.
        test::LoopbackTlsListener right(ca.issue("localhost"));
        right.answerStatus(200, "OK");
        test::LoopbackTlsListener wrong(ca.issue("elsewhere.test"));
        wrong.answerStatus(200, "OK");
        net::HttpSession session;
        EXPECT_EQ(
            async::waitFor(session.get("https://localhost:" + std::to_string(right.port()) + "/"))
                .status,
            200);
        std::exception_ptr held;
        // The URL says "localhost" while the certificate was issued to "elsewhere.test".
        const auto* e = failsWith<net::HttpError>(
            session.get("https://localhost:" + std::to_string(wrong.port()) + "/"), held);
        ASSERT_NE(e, nullptr);
        EXPECT_TRUE(e->matches(G_TLS_ERROR, G_TLS_ERROR_BAD_CERTIFICATE)) << e->what();
        for (const auto& c : wrong.connections())
            EXPECT_TRUE(c->request.empty()) << "a request went out to the wrong name";
    }
    // The default database belongs to the whole process, so it is put back for the tests that
    // follow, once the block above has destroyed the session and both listeners.
    g_tls_backend_set_default_database(g_tls_backend_get_default(), before);
    if (before) g_object_unref(before);
    g_object_unref(trust);
    std::remove(caFile.c_str());
    test::settleTlsThreads();
}
