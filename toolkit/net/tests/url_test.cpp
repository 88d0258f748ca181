/*
 * Checks how values are encoded into paths and queries, how a base URL is parsed and put together
 * again, and what finally reaches a server. The first three tests compare strings; the last sends
 * a request to a loopback host to show that an encoded id stays one segment on the wire.
 */
#include "toolkit/net/url.h"

#include <gtest/gtest.h>

#include "test_support/loopback_host.h"
#include "toolkit/net/http_client.h"

using namespace velmarin;
using namespace velmarin::net;

TEST(Url, IdsGoOutUnchangedUnlessTheyWouldChangeTheRequest) {
    struct Case {
        std::string_view id;
        std::string_view segment;
    };
    // Percent signs are encoded even in front of hex digits: "%2E%2E" becomes "%252E%252E", so it
    // cannot turn into ".." on the way. Three dots are an ordinary id.
    const Case cases[] = {
        {"conv-0f3a_b.c~d", "conv-0f3a_b.c~d"},
        {"alice.humans.example:8080@x!$&'()*+,;=", "alice.humans.example:8080@x!$&'()*+,;="},
        {"a/b?c#d", "a%2Fb%3Fc%23d"},
        {"100%", "100%25"},
        {"%2E%2E", "%252E%252E"},
        {"with blank", "with%20blank"},
        {"\"<>\\^`{|}", "%22%3C%3E%5C%5E%60%7B%7C%7D"},
        {"\xC3\xA9\x01", "%C3%A9%01"},
        {"...", "..."},
    };
    for (const auto& c : cases)
        EXPECT_EQ(encodeIdSegment(c.id), c.segment) << c.id;
    for (std::string_view dot : {"", ".", ".."}) {
        EXPECT_THROW(encodeIdSegment(dot), InvalidPathSegment);
        EXPECT_THROW(encodeComponent(dot), InvalidPathSegment);
    }
}

TEST(Url, ComponentsAndQueryValuesAreEncodedWhole) {
    EXPECT_EQ(encodeComponent("bob.humans.example"), "bob.humans.example");
    // Unlike an id segment, a component also encodes ":", "@" and "+".
    EXPECT_EQ(encodeComponent("a b/c:d@e+f"), "a%20b%2Fc%3Ad%40e%2Bf");
    EXPECT_EQ(encodeComponent("-_.!~*'()"), "-_.!~*'()");
    // A blank becomes "+", so a literal plus has to become "%2B" to stay distinct.
    EXPECT_EQ(encodeQueryComponent("a b&c=d+e"), "a+b%26c%3Dd%2Be");
}

TEST(Url, TheBaseGivesOnlySchemeHostAndPort) {
    auto base = Url::parse("https://ops.example:8443/api/base?x=1#f");
    ASSERT_TRUE(base);
    // The base's own path, its "x=1" and its fragment are gone from the result.
    EXPECT_EQ(
        base->with(Path("/v1/chat/envelopes").add("pending"), {{"after", "7"}, {"limit", "50"}}),
        "https://ops.example:8443/v1/chat/envelopes/pending?after=7&limit=50");
    EXPECT_EQ(Url::parse("http://[::1]:8080")->with(Path("/v1/ping")), "http://[::1]:8080/v1/ping");
    // Replacing the path keeps the query, never the fragment.
    EXPECT_EQ(base->replacingPath(Path("/v1/apps")), "https://ops.example:8443/v1/apps?x=1");
    // Without a query no "?" is added.
    EXPECT_EQ(Url::parse("http://h.example/p")->replacingPath(Path("/v1/apps")),
              "http://h.example/v1/apps");
    EXPECT_EQ(Url::parse("http://127.0.0.1:8080")->toString(), "http://127.0.0.1:8080");
    EXPECT_EQ(Url::parse("HTTP://Host.example/p")->scheme(), "http");
    // These fail for different reasons: no scheme, a scheme other than http or https, an empty
    // host, and no host at all.
    for (const char* bad : {"", "not a url", "ftp://host/", "http:///path", "mailto:a@b"})
        EXPECT_FALSE(Url::parse(bad)) << bad;
}

TEST(Url, AnIdArrivesAsOneRawSegment) {
    test::LoopbackHost host;
    std::string seen;
    host.on("GET", "/v1/chat/conversations/:id/envelopes", [&](const test::HandlerRequest& r) {
        // The raw parameter is compared because a decoded one would not show how the id travelled.
        seen = r.rawParam("id");
        return test::Reply::status(204);
    });
    HttpSession session;
    auto base = *Url::parse(host.baseUrl());
    HttpRequest request;
    // Put in unencoded, this id would add a segment at "/", start a query at "?" and a fragment at
    // "#".
    request.url = base.with(Path("/v1/chat/conversations").id("a/b?c#d").add("envelopes"));
    EXPECT_EQ(async::waitFor(session.send(request)).status, 204);
    EXPECT_EQ(seen, "a%2Fb%3Fc%23d");
    EXPECT_EQ(host.last().path, "/v1/chat/conversations/a%2Fb%3Fc%23d/envelopes");
}
