/*
 * Drives RootTransferApi against the fixture's host: a sender with an enrolled session mints a
 * slot and deposits an envelope, and a receiver without a token collects it by the slot id. Both
 * clients share the fixture's clock, so advancing it ages the slots the host has minted. Later
 * tests swap single answers with host.on to pin which status, id and body each call accepts. The
 * last one spends a minted pairing code on a real enrollment at the same host.
 */
#include "app/data/api/root_transfer_api.h"

#include <gtest/gtest.h>

#include "app/data/api/enrollment_api.h"
#include "app/data/api/tests/endpoints_fixture.h"

using namespace velmarin;
using namespace velmarin::data;
using namespace velmarin::data::testing;
using test::Reply;
using namespace std::chrono_literals;

namespace {

const char* kSlots = "/v1/endpoints/root-transfers";

struct RootTransferTest : EndpointsFixture {
    // Declared before sender, because members are initialised in declaration order and sender is
    // built from this token.
    std::string session = endpoints.addEnrollment("ann.test", "Desktop").token;
    // The base URL's path is not kept.
    RootTransferApi sender{hostUrl("/api"), session, clock};
    RootTransferApi receiver{hostUrl(), "", clock};

    RootTransferApiException refused(const auto& f) { return failure<RootTransferApiException>(f); }
};

}  // namespace

TEST_F(RootTransferTest, ASlotCarriesOneEnvelope) {
    const RootTransferSlot slot = async::waitFor(sender.mintSlot());
    const auto& minted = host.last();
    EXPECT_EQ(minted.path, kSlots);
    EXPECT_EQ(*minted.header("Authorization"), "Bearer " + session);
    EXPECT_EQ(minted.body, "");
    EXPECT_EQ(minted.header("Content-Type"), nullptr);
    // The fixture's clock stands at 1767225600 s, which is 2026-01-01T00:00:00Z, and a slot lives
    // 300 s; the factor turns seconds into microseconds.
    EXPECT_EQ(slot.expiresAt.unixMicros(), (1767225600LL + 300) * 1000000);

    // A slot that is still empty is an ordinary answer, not a failure, so a receiver can ask
    // again.
    EXPECT_EQ(async::waitFor(receiver.collect(slot.id)), std::nullopt);
    const jsonkit::Bytes envelope(61, 0x5A);
    async::waitFor(sender.deposit(slot.id, envelope));
    const auto& deposited = host.last();
    EXPECT_EQ(deposited.path, std::string(kSlots) + "/" + slot.id);
    EXPECT_EQ(*deposited.header("Content-Type"), "application/json");
    const std::string blob = deposited.json()["sealed_blob"].get<std::string>();
    // Unpadded base64: 61 bytes are 20 groups of three (80 characters) and one byte over (2
    // characters), so 82. With padding it would be 84.
    EXPECT_EQ(blob.size(), 82u);
    EXPECT_EQ(blob.find('='), std::string::npos);
    // A slot takes one deposit; even the same envelope again is a conflict.
    EXPECT_EQ(refused(sender.deposit(slot.id, envelope)).status(), 409);

    EXPECT_EQ(async::waitFor(receiver.collect(slot.id)), envelope);
    EXPECT_EQ(host.last().header("Authorization"), nullptr);

    // A slot gone past its time takes nothing.
    const auto late = async::waitFor(sender.mintSlot());
    // Exactly the 300 s lifetime, so a slot counts as gone at the very instant it expires.
    clock->advance(5min);
    const auto expired = refused(sender.deposit(late.id, envelope));
    EXPECT_EQ(expired.status(), 404);
    EXPECT_STREQ(expired.what(), "RootTransferApiException(deposit, HTTP 404)");
}

TEST_F(RootTransferTest, OnlyTheExpectedStatusSucceeds) {
    const std::string slot = std::string(kSlots) + "/:id";
    host.on("POST", slot, Reply::status(200));
    EXPECT_STREQ(refused(sender.deposit("s", {1})).what(),
                 "RootTransferApiException(deposit, HTTP 200)");
    // The body would decode, so this shows that the status is judged before the body is used.
    host.on("GET", slot, Reply::json(500, jsonOf(R"({"sealed_blob":"AAAA"})")));
    EXPECT_STREQ(refused(receiver.collect("s")).what(),
                 "RootTransferApiException(collect, HTTP 500)");
    host.on("POST", kSlots, Reply::status(200));
    EXPECT_STREQ(refused(sender.mintSlot()).what(),
                 "RootTransferApiException(mint slot, HTTP 200)");
    host.on("POST", "/v1/endpoints/pairing-codes", Reply::status(401));
    EXPECT_STREQ(refused(sender.mintPairingCode()).what(),
                 "RootTransferApiException(mint pairing code, HTTP 401)");
    // A connection closed without an answer has no status to report, so it surfaces as the
    // transport's own error type.
    host.on("POST", kSlots, Reply::close());
    failure<net::HttpError>(sender.mintSlot());

    // The empty token still goes out as a bearer (the host trims the blank).
    host.on("POST", kSlots, Reply::status(503));
    refused(receiver.mintSlot());
    EXPECT_EQ(*host.last().header("Authorization"), "Bearer");

    // Ids go in as one segment; one that cannot be makes no request.
    host.clearRequests();
    // Left raw, the slash would start another path segment and the # a fragment, so the request
    // would reach a different path.
    refused(receiver.collect("a/b#c"));
    EXPECT_EQ(host.last().path, std::string(kSlots) + "/a%2Fb%23c");
    EXPECT_THROW(async::waitFor(sender.deposit("..", {1})), net::InvalidPathSegment);
    // The one request is the collect above; the deposit to ".." added none.
    EXPECT_EQ(host.requests().size(), 1u);
}

TEST_F(RootTransferTest, SuccessBodiesThatDoNotReadAreFormatErrors) {
    // Registers the answer first and then starts the call, since the host must already hold it
    // when the request arrives. The future is returned unwaited, so the caller decides whether to
    // expect a value or a failure.
    const auto mintedWith = [&](const std::string& expires) {
        host.on("POST", kSlots, Reply::bytes(201, R"({"id":"s","expires_at":")" + expires + "\"}"));
        return sender.mintSlot();
    };
    for (const char* good :
         {"2026-01-01T00:05:00Z", "2026-01-01T00:05:00.123456Z", "2026-01-01T01:05:00+01:00"}) {
        // Integer division drops the .123456, so the three spellings compare equal; 01:05 at
        // +01:00 is 00:05 UTC.
        EXPECT_EQ(async::waitFor(mintedWith(good)).expiresAt.unixMicros() / 1000000,
                  1767225600LL + 300)
            << good;
    }
    // In turn: a blank for the T, no separators, no zone, no seconds, a point without digits,
    // month 13, an offset without its colon, and no date at all.
    for (const char* bad :
         {"2026-01-01 00:05:00Z", "20260101T000500Z", "2026-01-01T00:05:00", "2026-01-01T00:05Z",
          "2026-01-01T00:05:00.Z", "2026-13-01T00:05:00Z", "2026-01-01T00:05:00+0100", "soon"}) {
        EXPECT_TRUE(failsToRead(mintedWith(bad))) << bad;
    }
    host.on("POST", kSlots, Reply::json(201, jsonOf(R"({"expires_at":"2026-01-01T00:05:00Z"})")));
    EXPECT_TRUE(failsToRead(sender.mintSlot()));

    const std::string slot = std::string(kSlots) + "/:id";
    // The first uses + and /, which the URL-safe alphabet lacks. Five characters leave one over
    // after a group of four, and its 6 bits cannot fill a byte. The rest are a wrong type, a
    // missing member, a non-object and no JSON.
    for (const char* body : {R"({"sealed_blob":"a+b/"})", R"({"sealed_blob":"AAAAA"})",
                             R"({"sealed_blob":7})", "{}", "[]", "blob"}) {
        host.on("GET", slot, Reply::bytes(200, body));
        EXPECT_TRUE(failsToRead(receiver.collect("s"))) << body;
    }
    host.on("POST", "/v1/endpoints/pairing-codes", Reply::json(201, jsonOf(R"({"code":1})")));
    EXPECT_TRUE(failsToRead(sender.mintPairingCode()));
}

TEST_F(RootTransferTest, AMintedPairingCodeEnrollsTheReceivingDevice) {
    const std::string code = async::waitFor(sender.mintPairingCode());
    EXPECT_EQ(host.last().json(), jsonOf(R"({"role":"human_held","key_custody":"client_held",
                                             "transport_profile":"qr","ttl_seconds":300})"));
    // Comparing the names as a vector also fixes the order in which the members are written.
    EXPECT_EQ(
        memberNames(host.last().json()),
        (std::vector<std::string>{"role", "key_custody", "transport_profile", "ttl_seconds"}));
    // Enrolls with the transport the code was minted for, "qr"; the custody in the resulting
    // session is the one requested at minting.
    EnrollmentApi enrollment({mem, clock});
    const auto session = async::waitFor(enrollment.enroll(
        "ann.test", PairingCodeCredential{code, "qr", std::nullopt}, "New laptop", hostUrl()));
    EXPECT_EQ(session.keyCustody, "client_held");
}
