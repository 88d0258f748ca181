// The verdict, the report text and the lines of the store and the
// notifications, without the network.
#include <gtest/gtest.h>

#include "app/data/local/message_db.h"
#include "app/data/local/tests/store_fixture.h"
#include "app/push/local_notification_renderer.h"
#include "app/services/diagnostics/diagnostic_report.h"
#include "app/services/diagnostics/probe_readers.h"
#include "toolkit/async/future.h"

namespace velmarin::services::diagnostics {
namespace {

using namespace std::chrono_literals;

// The default of 0us is a measured time, not a missing one: the report prints it as "(0ms)".
HopResult ok(Hop hop, async::Duration d = 0us) {
    return {hop, HopOutcome::ok, d, {}};
}

ProbeResult reached(std::string address) {
    ProbeResult p;
    p.address = std::move(address);
    for (Hop h : kHops)
        p.hops.push_back(ok(h));
    return p;
}

// Fails at `hop`, the hops after it skipped.
ProbeResult failedAt(Hop hop) {
    ProbeResult p;
    // The comparisons use the order in which `Hop` declares its values, so that order decides
    // which hops count as passed and which as skipped. Exactly one hop fails, with the detail "x".
    for (Hop h : kHops) {
        if (h < hop) p.hops.push_back(ok(h));
        if (h == hop) p.hops.push_back({h, HopOutcome::failed, 0us, "x"});
        if (h > hop) p.hops.push_back(HopResult::skippedAt(h));
    }
    return p;
}

// The default comparison is `bothOk`, so a case that leaves it out is decided by its probes alone.
DiagnosticReport reportOf(ProbeResult v4, ProbeResult v6, bool hasIpv6,
                          ResolutionComparison dns = ResolutionComparison::bothOk) {
    DiagnosticReport r;
    r.host = "alice.velmarin.test";
    r.ipv4 = std::move(v4);
    r.ipv6 = std::move(v6);
    r.hasIpv6 = hasIpv6;
    r.resolution = dns;
    return r;
}

TEST(VerdictFor, FirstMatchWins) {
    const ProbeResult none = ProbeResult::allNotApplicable("this device has no IPv6");
    struct Case {
        DiagnosticReport report;
        Verdict verdict;
    };
    // Several cases satisfy more than one rule on purpose. Two fully reached probes still give
    // `noConnectivity` when both resolvers failed, and a failed IPv4 hop outranks an IPv6 probe
    // that got through. A failure of the independent resolver alone leaves the verdict healthy. An
    // empty `ProbeResult` has no hops at all, which lets the IPv6 result decide.
    const Case cases[] = {
        // The resolver comparison decides before any probe.
        {reportOf(reached("127.0.0.1"), reached("::1"), true, ResolutionComparison::bothFailed),
         Verdict::noConnectivity},
        {reportOf(reached("127.0.0.1"), reached("::1"), true,
                  ResolutionComparison::deviceResolverFailed),
         Verdict::deviceDnsNotResolving},
        {reportOf(reached("127.0.0.1"), none, false,
                  ResolutionComparison::independentResolverFailed),
         Verdict::healthy},
        {reportOf(failedAt(Hop::resolve), reached("::1"), true), Verdict::velmarinDnsNotAnswering},
        {reportOf(failedAt(Hop::connect), reached("::1"), true), Verdict::relayUnreachable},
        {reportOf(failedAt(Hop::tlsHandshake), reached("::1"), true), Verdict::relayNotCompleting},
        {reportOf(failedAt(Hop::httpResponse), reached("::1"), true), Verdict::operatorErrored},
        // An IPv4 probe that neither failed nor reached HTTP.
        {reportOf(ProbeResult{}, none, false), Verdict::inconclusive},
        {reportOf(ProbeResult{}, failedAt(Hop::connect), true), Verdict::operatorUnreachable},
        {reportOf(ProbeResult{}, reached("::1"), true), Verdict::inconclusive},
    };
    for (const Case& c : cases) {
        // The rendered report is attached to a failure because the table rows carry no names of
        // their own.
        EXPECT_EQ(verdictFor(c.report), c.verdict) << renderReport(c.report);
    }
}

TEST(VerdictFor, OnlyHealthyLocalDnsAndNoConnectivityAreNotOurFault) {
    // Both lists are written by hand, so a new verdict is not covered until it is added to one of
    // them.
    for (Verdict v : {Verdict::healthy, Verdict::deviceDnsNotResolving, Verdict::noConnectivity})
        EXPECT_FALSE(isOurFault(v));
    for (Verdict v :
         {Verdict::velmarinDnsNotAnswering, Verdict::relayUnreachable, Verdict::relayNotCompleting,
          Verdict::operatorUnreachable, Verdict::operatorErrored, Verdict::inconclusive})
        EXPECT_TRUE(isOurFault(v));
}

TEST(RenderReport, LaysOutEveryOutcomeByteForByte) {
    DiagnosticReport r;
    r.host = "alice.velmarin.test";
    // The value is in microseconds since the Unix epoch; its last six digits, 123456, are the
    // fraction expected in the first line of the report.
    r.checkedAt = jsonkit::DateTime::fromUnixMicros(1767225600123456);
    r.appVersion = "1.4.0+7";
    r.ipv4.address = "203.0.113.9";
    // 12999us must print as 12ms, which shows that durations are cut down to whole milliseconds
    // and not rounded. The failed hop's 10000000us prints as 10000ms.
    r.ipv4.hops = {ok(Hop::resolve, 12999us),
                   ok(Hop::connect),
                   {Hop::tlsHandshake, HopOutcome::failed, 10000000us, "timed out"},
                   HopResult::skippedAt(Hop::httpResponse)};
    // The reason is expected once, on the first hop; the three hops after it print "not
    // applicable" without it.
    r.ipv6 = ProbeResult::allNotApplicable("this device has no IPv6");
    r.resolution = ResolutionComparison::independentResolverFailed;
    r.storeLine = "encrypted (chacha20), open";
    r.notificationsLine = "available";
    EXPECT_EQ(renderReport(r),
              "velmarin diagnostics — 2026-01-01T00:00:00.123456Z — app 1.4.0+7\n"
              "velmarin: alice.velmarin.test\n"
              "  A     203.0.113.9  via the relay\n"
              "      resolve ok (12ms)\n"
              "      connect ok (0ms)\n"
              "      tls     FAILED (10000ms) — timed out\n"
              "      http    not attempted\n"
              "  AAAA  direct to the velmarin\n"
              "      resolve not applicable (this device has no IPv6)\n"
              "      connect not applicable\n"
              "      tls     not applicable\n"
              "      http    not applicable\n"
              "  dns  system ok · independent FAILED\n"
              "  ipv6 not available\n"
              "  store encrypted (chacha20), open\n"
              "  notifications available\n"
              "verdict: The relay is answering but not completing connections. This is a "
              "problem on our side.\n");
    // Whole milliseconds without microseconds; a missing time and detail.
    r.checkedAt = jsonkit::DateTime::fromUnixMicros(1767225600000000);
    // An empty duration differs from 0us: it drops the brackets altogether, and an empty detail
    // drops the dash and the text after it.
    r.ipv4.hops[2] = {Hop::tlsHandshake, HopOutcome::failed, {}, {}};
    const std::string text = renderReport(r);
    EXPECT_EQ(text.substr(0, text.find('\n')),
              "velmarin diagnostics — 2026-01-01T00:00:00.000Z — app 1.4.0+7");
    // The line breaks on both sides pin the whole line, so a leftover duration or dash after
    // FAILED would make the search fail.
    EXPECT_NE(text.find("\n      tls     FAILED\n"), std::string::npos);
}

TEST(ReportLines, NotificationsFollowTheRenderer) {
    using A = push::NotificationAvailability;
    EXPECT_EQ(notificationsReportLine(A::notInitialized), "not initialized");
    EXPECT_EQ(notificationsReportLine(A::available), "available");
    EXPECT_EQ(notificationsReportLine(A::unavailable), "unavailable (init failed)");
}

TEST(ReportLines, TheStoreLineTellsEveryOpenState) {
    using data::testing::StoreFixture;
    // A null store and a store that exists but was never opened share one text.
    EXPECT_EQ(messageStoreReportLine(nullptr), "not opened");
    {
        StoreFixture f;
        auto store = std::make_shared<data::MessageDb>(f.environment());
        EXPECT_EQ(messageStoreReportLine(store.get()), "not opened");
        ASSERT_TRUE(async::waitFor(store->ensureOpen()));
        // The cipher name is taken from the store itself, so the test holds for whichever cipher
        // the build opens the file with.
        EXPECT_EQ(messageStoreReportLine(store.get()),
                  "encrypted (" + store->cipherName().value_or("?") + "), open");
        async::waitFor(store->close());
    }
    {
        StoreFixture f;
        // With reads of the key made to fail, `ensureOpen` must resolve to false and not throw,
        // and the line then names the reason in brackets.
        f.keyring->failOn(keyring::MemoryKeyValueStore::Op::read, f.keyName());
        auto store = std::make_shared<data::MessageDb>(f.environment());
        EXPECT_FALSE(async::waitFor(store->ensureOpen()));
        EXPECT_EQ(messageStoreReportLine(store.get()), "unavailable (keyUnavailable)");
    }
    {
        // A key the file was not written with: the store starts over.
        StoreFixture f;
        // The first store creates the file under key 1 and is closed before the key changes. The
        // second opens the same fixture's file under key 2.
        f.putKey(1);
        {
            auto store = std::make_shared<data::MessageDb>(f.environment());
            ASSERT_TRUE(async::waitFor(store->ensureOpen()));
            async::waitFor(store->close());
        }
        f.putKey(2);
        auto store = std::make_shared<data::MessageDb>(f.environment());
        ASSERT_TRUE(async::waitFor(store->ensureOpen()));
        const std::string line = messageStoreReportLine(store.get());
        // Only the ending is compared, because the cipher name stands before it. Opening succeeds
        // here, so the reset shows up in this line and not as a failure.
        EXPECT_TRUE(line.ends_with("), open (cache was reset)")) << line;
    }
}

TEST(ProbeReaders, TheStatusIsTheSecondFieldOfTheFirstLine) {
    struct Case {
        std::string answer;
        std::optional<int> status;
    };
    // Fields are separated by exactly one space: in "HTTP/1.1  200 OK" the second field is empty,
    // so there is no status. A sign or a number too large for an int gives none either. The line
    // need not end in CRLF, and bytes after the status are ignored, even when they are not valid
    // UTF-8.
    const Case cases[] = {
        {"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 200},
        {"HTTP/1.1 503 Service Unavailable\r\n\r\n", 503},
        {"HTTP/1.1 204\r\n\r\n", 204},
        {"HTTP/1.1 200", 200},
        {"HTTP/1.1\r\n\r\n", std::nullopt},
        {"HTTP/1.1", std::nullopt},
        {"", std::nullopt},
        {"HTTP/1.1  200 OK\r\n", std::nullopt},
        {"HTTP/1.1 OK 200\r\n", std::nullopt},
        {"HTTP/1.1 -200 OK\r\n", std::nullopt},
        {"HTTP/1.1 99999999999 OK\r\n", std::nullopt},
        // Only the first line counts.
        {"garbage\r\nHTTP/1.1 200 OK\r\n", std::nullopt},
        {"HTTP/1.1 200 \xff\xfe\r\n", 200},
    };
    for (const Case& c : cases)
        EXPECT_EQ(statusOf(c.answer), c.status) << c.answer;
}

TEST(ProbeReaders, AHealthAnswerKeepsAtMostTheLimit) {
    HealthAnswer answer;
    // This leaves room for 10 bytes. Of the next 100 only 10 are kept, which fills the answer to
    // the limit exactly, and `append` returns false to tell the caller to stop reading.
    EXPECT_TRUE(answer.append(std::string(kHealthAnswerLimit - 10, 'a')));
    EXPECT_FALSE(answer.append(std::string(100, 'b')));
    EXPECT_TRUE(answer.full());
    EXPECT_EQ(answer.bytes().size(), kHealthAnswerLimit);
    // Appending to a full answer is harmless: it returns false again and the size stays the same.
    EXPECT_FALSE(answer.append("more"));
    EXPECT_EQ(answer.bytes().size(), kHealthAnswerLimit);
}

TEST(ProbeReaders, TheIndependentResolverMustNameAnAnswer) {
    struct Case {
        int status;
        std::string body;
        bool resolves;
    };
    // Only a JSON object whose "Answer" is a list with something in it counts. An empty list, an
    // object in its place, an array at the root and a body that is not JSON all fail without
    // throwing. The 503 row has a filled list, so there the HTTP status alone decides.
    const Case cases[] = {
        {200, R"({"Status":0,"Answer":[{"name":"a","type":1,"data":"203.0.113.9"}]})", true},
        {200, R"({"Status":3,"Answer":[]})", false},
        {200, R"({"Status":3})", false},
        {200, R"({"Answer":{"data":"x"}})", false},
        {200, R"([{"Answer":[1]}])", false},
        {200, "<html>not json</html>", false},
        {503, R"({"Answer":[1]})", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(independentAnswerResolves(c.status, c.body), c.resolves) << c.body;
}

}  // namespace
}  // namespace velmarin::services::diagnostics
