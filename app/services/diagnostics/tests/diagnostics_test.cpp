// The connection check against real parts on loopback: a TLS listener with a
// throwaway CA, the DNS-over-HTTPS resolver as a loopback host endpoint and
// a test resolver for the system's names, on a fake clock.
#include <gtest/gtest.h>

#include <set>

#include "app/providers/connectivity_probe.h"
#include "app/services/diagnostics/probe_readers.h"
#include "app/services/diagnostics/tests/loopback_path.h"
#include "test_support/loopback_host.h"
#include "test_support/loopback_resolver.h"
#include "test_support/loopback_tls.h"
#include "test_support/test_support.h"
#include "toolkit/async/future.h"

namespace velmarin::services::diagnostics {
namespace {

// googletest calls this TearDown once, after the last test of the program has run, and not after
// each test.
class SettleThreadsAtExit : public ::testing::Environment {
public:
    void TearDown() override { test::settleTlsThreads(); }
};
// googletest takes ownership of the environment, so it is not deleted here. Environments must be
// registered before RUN_ALL_TESTS, which the initialisation of this constant ensures without a
// main function of its own.
const auto* const kSettleThreads = ::testing::AddGlobalTestEnvironment(new SettleThreadsAtExit);

using namespace std::chrono_literals;

const char* const kHost = test::LoopbackPath::kHost;
const char* const kV6Only = test::LoopbackPath::kV6Only;

// googletest builds a new fixture for each test, so a test may change the resolver, the listener's
// script or the certificate without putting it back.
class ProbeTest : public ::testing::Test, public test::LoopbackPath {
protected:
    // The session and the probe share the fixture's clock, so one advance() moves time for both.
    std::shared_ptr<ConnectivityProbe> probe(ProbeSettings s) const {
        return std::make_shared<ConnectivityProbe>(s, std::make_shared<net::HttpSession>(clock),
                                                   clock);
    }

    // The report, waiting in real time at most a few seconds: the fake clock
    // never moves here, so a check that waited for a limit would not finish.
    std::optional<DiagnosticReport> check(const std::string& host,
                                          std::optional<ProbeSettings> s = std::nullopt) {
        auto p = probe(s.value_or(settings()));
        async::Future<DiagnosticReport> running =
            p->run(host, "1.4.0+7", "not opened", "not initialized");
        // waitFor is called only once the future is ready. A check that gets stuck comes back as
        // none and fails the caller's ASSERT_TRUE, where it would otherwise block the whole run.
        if (!test::spinUntil([&] { return running.isReady(); }, 8000)) return std::nullopt;
        return async::waitFor(running);
    }
};

// The time is the fake clock's and the version is the one check() passes to run(), so a change to
// either has to be made here as well.
const std::string kHeader = "velmarin diagnostics — 2026-01-01T00:00:00.000Z — app 1.4.0+7\n";
// Repeats the two state lines check() hands to run(); the report prints them unchanged.
const std::string kTail =
    "  store not opened\n"
    "  notifications not initialized\n";

// The label has to arrive already padded, as in "A   ". Each hop shows 0ms because the fake clock
// stands still during check().
std::string allOk(const std::string& label, const std::string& address,
                  const std::string& description) {
    return "  " + label + "  " + address + "  " + description +
           "\n"
           "      resolve ok (0ms)\n"
           "      connect ok (0ms)\n"
           "      tls     ok (0ms)\n"
           "      http    ok (0ms)\n";
}

TEST_F(ProbeTest, AHealthyHostOverBothFamilies) {
    auto report = check(kHost);
    ASSERT_TRUE(report);
    // Compares the whole text, so a change to any label, blank or column in renderReport shows up
    // here.
    EXPECT_EQ(renderReport(*report), kHeader + "velmarin: alice.velmarin.test\n" +
                                         allOk("A   ", "127.0.0.1", "via the relay") +
                                         allOk("AAAA", "::1", "direct to the velmarin") +
                                         "  dns  system ok · independent ok\n"
                                         "  ipv6 available\n" +
                                         kTail + "verdict: Everything on this path is working.\n");
    EXPECT_EQ(verdictFor(*report), Verdict::healthy);
    // Both probes asked for the health endpoint by name, over TLS.
    ASSERT_GE(tls.connections().size(), 3u);  // the IPv6 test, then one per family
    // Counts on the IPv6 probe being the last to connect; the ::1 below confirms that this is its
    // connection.
    const auto& last = *tls.connections().back();
    EXPECT_EQ(last.remoteAddress, "::1");
    EXPECT_EQ(last.request,
              "GET /healthz HTTP/1.1\r\nHost: alice.velmarin.test\r\nConnection: close\r\n\r\n");
    // The independent resolver got the name and type as query values.
    const auto& asked = doh.last();
    ASSERT_NE(asked.param("name"), nullptr);
    EXPECT_EQ(*asked.param("name"), kHost);
    EXPECT_EQ(*asked.param("type"), "A");
    EXPECT_EQ(*asked.header("accept"), "application/dns-json");
}

TEST_F(ProbeTest, WithoutIpv6TheDirectPathIsNotApplicable) {
    resolver.addAddresses(kV6Only, {"127.0.0.1"});  // the test host answers over IPv4 only
    auto report = check(kHost);
    ASSERT_TRUE(report);
    // The reason appears on the resolve line only, and the AAAA heading has no address between
    // label and description. The verdict stays healthy because the IPv4 probe reached HTTP.
    EXPECT_EQ(renderReport(*report), kHeader + "velmarin: alice.velmarin.test\n" +
                                         allOk("A   ", "127.0.0.1", "via the relay") +
                                         "  AAAA  direct to the velmarin\n"
                                         "      resolve not applicable (this device has no IPv6)\n"
                                         "      connect not applicable\n"
                                         "      tls     not applicable\n"
                                         "      http    not applicable\n"
                                         "  dns  system ok · independent ok\n"
                                         "  ipv6 not available\n" +
                                         kTail + "verdict: Everything on this path is working.\n");
}

TEST_F(ProbeTest, AHostWithoutAnARecord) {
    resolver.addAddresses(kHost, {"::1"});
    auto report = check(kHost);
    ASSERT_TRUE(report);
    const std::string text = renderReport(*report);
    // The A heading has no address because resolving failed, and the hops after the failure print
    // as not attempted.
    EXPECT_NE(text.find("  A     via the relay\n"
                        "      resolve FAILED (0ms) — no A record\n"
                        "      connect not attempted\n"
                        "      tls     not attempted\n"
                        "      http    not attempted\n" +
                        allOk("AAAA", "::1", "direct to the velmarin")),
              std::string::npos)
        << text;
    // The IPv6 probe gets all the way through, yet the verdict names DNS, since the first IPv4
    // failure is looked at before IPv6.
    EXPECT_EQ(verdictFor(*report), Verdict::velmarinDnsNotAnswering);
    EXPECT_TRUE(isOurFault(verdictFor(*report)));
}

TEST_F(ProbeTest, HealthAnswersThatAreNotASuccess) {
    struct Case {
        std::string answer;
        std::string httpLine;
    };
    // The first answer has a readable status that is not a success. The other two have no second
    // field on their first line, so statusOf finds no number.
    const Case cases[] = {
        {"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n\r\n",
         "      http    FAILED (0ms) — HTTP 503\n"},
        {"HTTP/1.1\r\n\r\n", "      http    FAILED (0ms) — unreadable response\n"},
        {"", "      http    FAILED (0ms) — unreadable response\n"},
    };
    for (const Case& c : cases) {
        tls.setScript({c.answer, false, false});
        auto report = check(kHost);
        ASSERT_TRUE(report);
        const std::string text = renderReport(*report);
        // The search text runs from the tls line to the AAAA heading, which ties the match to the
        // IPv4 block; the AAAA block is followed by the dns line.
        EXPECT_NE(text.find("      tls     ok (0ms)\n" + c.httpLine + "  AAAA"), std::string::npos)
            << text;
        EXPECT_EQ(verdictFor(*report), Verdict::operatorErrored);
        EXPECT_TRUE(isOurFault(verdictFor(*report)));
    }
}

TEST_F(ProbeTest, ResolverComparisonsDecideFirst) {
    // The system does not know the name, the independent resolver does.
    auto local = check("unknown.velmarin.test");
    ASSERT_TRUE(local);
    // The verdict follows from the comparison alone, whatever the probes found for this name.
    EXPECT_EQ(local->resolution, ResolutionComparison::deviceResolverFailed);
    EXPECT_EQ(verdictFor(*local), Verdict::deviceDnsNotResolving);
    EXPECT_FALSE(isOurFault(verdictFor(*local)));
    EXPECT_NE(renderReport(*local).find("  dns  system FAILED · independent ok\n"),
              std::string::npos);

    // Neither knows it.
    auto neither = check("nowhere.velmarin.test");
    ASSERT_TRUE(neither);
    EXPECT_EQ(verdictFor(*neither), Verdict::noConnectivity);
    EXPECT_NE(renderReport(*neither).find("  dns  system FAILED · independent FAILED\n"),
              std::string::npos);

    // Both fail, yet the probe got through: still no connectivity.
    dohNames.clear();
    auto probed = check(kHost);
    ASSERT_TRUE(probed);
    EXPECT_TRUE(probed->ipv4.reachedHttp());
    // Only the independent resolver has lost the name, as the system still resolves it. That
    // comparison does not decide the verdict, so the IPv4 probe's HTTP answer makes it healthy.
    EXPECT_EQ(probed->resolution, ResolutionComparison::independentResolverFailed);
    EXPECT_EQ(verdictFor(*probed), Verdict::healthy);
}

TEST_F(ProbeTest, TheIndependentResolverCountsOnlyAJsonAnswer) {
    auto p = probe(settings());
    struct Case {
        test::Reply reply;
        bool resolves;
    };
    // Each refused case breaks one condition: an empty list, a body that is not JSON, a good body
    // under status 503, and a connection closed without an answer.
    const Case cases[] = {
        {test::Reply::json(200, *jsonkit::parse(R"({"Answer":[{"data":"x"}]})")), true},
        {test::Reply::json(200, *jsonkit::parse(R"({"Answer":[]})")), false},
        {test::Reply::bytes(200, "not json", "application/dns-json"), false},
        {test::Reply::json(503, *jsonkit::parse(R"({"Answer":[{"data":"x"}]})")), false},
        {test::Reply::close(), false},
    };
    for (const Case& c : cases) {
        doh.on("GET", "/dns-query", c.reply);
        EXPECT_EQ(async::waitFor(p->resolveIndependently(kHost)), c.resolves);
    }
    // An unanswered query gives up at the hop limit.
    doh.on("GET", "/dns-query", test::Reply::hang());
    async::Future<bool> waiting = p->resolveIndependently(kHost);
    // The clock may move only once the query is known to be hanging. Advanced earlier, it could
    // pass the limit before the wait began, and the query would then have nothing left to end it.
    ASSERT_TRUE(test::spinUntil([&] { return doh.hungCount() == 1; }));
    clock->advance(ConnectivityProbe::kHopLimit);
    EXPECT_FALSE(async::waitFor(waiting));
}

TEST_F(ProbeTest, ACertificateForAnotherNameFailsTheTlsHop) {
    tls.setCertificate(ca.issue("other.velmarin.test"));
    auto report = check(kHost);
    ASSERT_TRUE(report);
    const std::string text = renderReport(*report);
    // The TCP connection succeeds, as the name is checked only during the handshake. This puts the
    // failure on the tls line and leaves http not attempted.
    EXPECT_NE(text.find("      connect ok (0ms)\n"
                        "      tls     FAILED (0ms) — TLS handshake failed\n"
                        "      http    not attempted\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(verdictFor(*report), Verdict::relayNotCompleting);

    // And so does a certificate from a CA the check does not trust.
    test::TestCa stranger;
    // The name is right this time, so only the unknown issuer can make the handshake fail.
    tls.setCertificate(stranger.issue(kHost));
    report = check(kHost);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->ipv4.hop(Hop::tlsHandshake).detail, "TLS handshake failed");
}

TEST_F(ProbeTest, ARefusedConnectionGivesTheSystemsMessage) {
    ProbeSettings s = settings();
    {
        // The host gives up its port at the end of this block. The check then connects to a port
        // where nothing listens, which the system refuses at once, so no time limit is involved.
        test::LoopbackHost closed;  // a port that was just free
        s.port = static_cast<uint16_t>(closed.port());
    }
    auto report = check(kHost, s);
    ASSERT_TRUE(report);
    // The test for IPv6 fails on this port too, so the direct path is not probed and the verdict
    // rests on IPv4 alone.
    EXPECT_FALSE(report->hasIpv6);
    const std::string text = renderReport(*report);
    EXPECT_NE(text.find("      resolve ok (0ms)\n"
                        "      connect FAILED (0ms) — Connection refused\n"
                        "      tls     not attempted\n"),
              std::string::npos)
        << text;
    EXPECT_EQ(verdictFor(*report), Verdict::relayUnreachable);
}

TEST_F(ProbeTest, AnEndlessHealthAnswerIsReadOnlyToTheLimit) {
    tls.setScript({"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n", true, false});
    auto p = probe(settings());
    // Without a bound the read would go on until the fake clock's limit,
    // which never comes.
    async::Future<ProbeResult> probing = p->probe(kHost, AddressFamily::ipv4);
    ASSERT_TRUE(test::spinUntil([&] { return probing.isReady(); }, 8000));
    const ProbeResult result = async::waitFor(probing);
    EXPECT_TRUE(result.reachedHttp());
    // The status comes from the first line, so cutting the body at the limit does not turn the
    // answer into a failure.
    EXPECT_EQ(result.hop(Hop::httpResponse).detail, "HTTP 200");
    ASSERT_EQ(tls.connections().size(), 1u);
    const auto& served = *tls.connections().front();
    // Waits for the client to close, which shows that the probe drops the connection at the limit
    // and does not leave the host streaming. The count below then shows that it read up to the
    // limit before doing so.
    ASSERT_TRUE(test::spinUntil([&] { return served.clientClosed; }));
    EXPECT_GE(served.written, kHealthAnswerLimit);
}

TEST_F(ProbeTest, EveryHopWaitsAtMostItsLimitOnTheClock) {
    tls.setScript({"", false, true});  // accepts, then never answers
    auto p = probe(settings());
    async::Future<ProbeResult> probing = p->probe(kHost, AddressFamily::ipv4);
    // Once the request has arrived, connect and TLS are done, so the limit under test is that of
    // the HTTP hop. The test for an empty list comes first because back() needs an element.
    ASSERT_TRUE(test::spinUntil(
        [&] { return !tls.connections().empty() && !tls.connections().back()->request.empty(); }));
    clock->advance(ConnectivityProbe::kHopLimit - 1ms);
    // Runs whatever the advance made due, so that the check below would notice a timeout that
    // fires one millisecond early.
    async::runUntilIdle();
    EXPECT_FALSE(probing.isReady());
    clock->advance(1ms);
    ASSERT_TRUE(test::spinUntil([&] { return probing.isReady(); }));
    const ProbeResult result = async::waitFor(probing);
    const HopResult http = result.hop(Hop::httpResponse);
    EXPECT_EQ(http.outcome, HopOutcome::failed);
    EXPECT_EQ(http.detail, "timed out");
    // Exact equality is possible because time moved only through the two advances, which add up to
    // the limit: limit - 1ms, then 1ms.
    EXPECT_EQ(http.elapsed, ConnectivityProbe::kHopLimit);
}

}  // namespace
}  // namespace velmarin::services::diagnostics
