/*
 * Tests the surfaces client and its records against the fixture's hosted fake. Record tests feed
 * JSON straight to the fromJson readers; the client tests call an operation, wait for its future
 * and then compare the request the host recorded or the state the fake kept. Answers set with
 * host.on replace the fake's own, which is how refusals, odd statuses and malformed lists are
 * produced. Together they separate three outcomes: an absence reported as a value, a refusal with
 * a status, and a format error.
 */
#include <gtest/gtest.h>

#include "app/data/api/tests/hosted_fixture.h"

using namespace velmarin;
using namespace velmarin::data;
using namespace velmarin::data::testing;
using jsonkit::Value;
using test::Reply;

namespace {

using SurfacesClientTest = HostedFixture;

}  // namespace

TEST(SurfaceRecords, ReadTheirDefaultsAndRefuseKeysOfAnotherType) {
    const auto named = models::SurfaceView::fromJson(jsonOf(R"({"name":"Hall"})"));
    EXPECT_EQ(named.id, "");
    // Without display_name the plain name stands in; the full record below shows display_name
    // winning when both are present.
    EXPECT_EQ(named.displayName, "Hall");
    EXPECT_FALSE(named.audioEnabled);
    const auto full = models::SurfaceView::fromJson(jsonOf(
        R"({"id":"s1","name":"Hall","display_name":"Hall screen","audio_enabled":true,"timezone":"Europe/Berlin"})"));
    EXPECT_EQ(full.displayName, "Hall screen");
    EXPECT_TRUE(full.audioEnabled);

    const auto card = models::SurfaceCard::fromJson(
        jsonOf(R"({"card_id":"k1","seq":4,"kind":"image","media":{"url":"https://a.example/1"},)"
               R"("source_label":"Ann","source_id":"p1","created_at":"2026-02-03T04:05:06Z"})"));
    EXPECT_EQ(card.url, "https://a.example/1");
    EXPECT_EQ(card.sourceLabel, "Ann");
    EXPECT_EQ(card.sourceId, "p1");
    ASSERT_TRUE(card.createdAt);
    EXPECT_EQ(card.createdAt->toIso8601(), "2026-02-03T04:05:06.000Z");
    // A created_at string that is no date reads as absent, whereas a number in its place is
    // refused in the table below.
    const auto plain =
        models::SurfaceCard::fromJson(jsonOf(R"({"card_id":"k2","created_at":"soon"})"));
    EXPECT_EQ(plain.url, std::nullopt);
    EXPECT_EQ(plain.createdAt, std::nullopt);

    // A block without a kind is taken as an owner block.
    const auto block = models::SurfaceBlock::fromJson(jsonOf(R"({"source_id":"p1"})"));
    EXPECT_EQ(block.kind, "owner");
    EXPECT_EQ(block.sourceId, "p1");

    // std::function drops the returned record, so readers of different types fit in one table. The
    // two rows with {} show which records have a required member; SurfaceBlock has none. In the
    // others a member that is present with the wrong type is refused, never replaced by its
    // default.
    const std::pair<std::function<void(const Value&)>, const char*> bad[] = {
        {models::SurfaceView::fromJson, R"({})"},
        {models::SurfaceView::fromJson, R"({"name":3})"},
        {models::SurfaceView::fromJson, R"({"name":"a","id":1})"},
        {models::SurfaceView::fromJson, R"({"name":"a","display_name":[]})"},
        {models::SurfaceView::fromJson, R"({"name":"a","audio_enabled":"yes"})"},
        {models::SurfaceView::fromJson, R"({"name":"a","timezone":1})"},
        {models::SurfaceCard::fromJson, R"({})"},
        {models::SurfaceCard::fromJson, R"({"card_id":1})"},
        {models::SurfaceCard::fromJson, R"({"card_id":"k","media":"u"})"},
        {models::SurfaceCard::fromJson, R"({"card_id":"k","media":{"url":1}})"},
        {models::SurfaceCard::fromJson, R"({"card_id":"k","created_at":5})"},
        {models::SurfaceCard::fromJson, R"({"card_id":"k","seq":"1"})"},
        {models::SurfaceCard::fromJson, R"({"card_id":"k","kind":2})"},
        {models::SurfaceCard::fromJson, R"({"card_id":"k","source_label":2})"},
        {models::SurfaceBlock::fromJson, R"({"kind":1})"},
        {models::SurfaceBlock::fromJson, R"({"source_id":false})"},
    };
    for (const auto& [read, json] : bad) {
        SCOPED_TRACE(json);
        EXPECT_TRUE(typeErrorOf(read, json));
    }
}

TEST_F(SurfacesClientTest, EveryOperationSendsItsRequestWithTheIdAsOneSegment) {
    // The slash and the question mark would split the path or start a query if sent raw; as one
    // segment the id becomes s%2F1%3Fx.
    hosted.surfaces.push_back(test::HostedFake::surface("s/1?x", "Hall"));
    const std::string id = "s/1?x";
    hosted.cards[id] = {jsonOf(R"({"card_id":"k1"})")};
    hosted.blocks[id] = {};

    EXPECT_EQ(async::waitFor(surfaces.listSurfaces()).at(0).id, id);
    EXPECT_EQ(host.last().path, "/v1/surfaces");
    EXPECT_EQ(host.last().rawQuery, "");
    EXPECT_EQ(*host.last().header("Authorization"), "Bearer tok");

    EXPECT_EQ(async::waitFor(surfaces.listCards(id)).size(), 1u);
    EXPECT_EQ(host.last().path, "/v1/surfaces/s%2F1%3Fx/cards");
    const auto blocks = async::waitFor(surfaces.listBlocks(id));
    // The result is optional: an empty list means nobody is blocked, while no value means the list
    // is not available. The assertion guards the dereference below.
    ASSERT_TRUE(blocks);
    EXPECT_TRUE(blocks->empty());

    // The call is kept as a function so that its request starts inside the loop. Futures stored in
    // the table would send everything while it is being built, and host.last() would no longer
    // match the row.
    struct Sent {
        const char* name;
        std::function<async::Future<void>()> call;
        const char* method;
        const char* path;
        const char* body;
    };
    // The rows share the fake's state and run in order: unblock has to follow block for the check
    // on the block list after the loop to mean anything.
    const Sent sent[] = {
        {"block", [&] { return surfaces.blockSender(id, "p1"); }, "POST",
         "/v1/surfaces/s%2F1%3Fx/blocks", R"({"kind":"owner","source_id":"p1"})"},
        {"unblock", [&] { return surfaces.unblockSender(id, "p1"); }, "DELETE",
         "/v1/surfaces/s%2F1%3Fx/blocks", R"({"kind":"owner","source_id":"p1"})"},
        {"audio", [&] { return surfaces.setAudioEnabled(id, true); }, "PUT",
         "/v1/surfaces/s%2F1%3Fx/audio", R"({"enabled":true})"},
        {"image",
         [&] {
             // An empty caption leaves the member out of the body altogether instead of sending an
             // empty string.
             return surfaces.sendImage(id, "asset-1", "image/png", 640, 480, 1234,
                                       SurfaceFit::cover, "");
         },
         "POST", "/v1/surfaces/s%2F1%3Fx/cards",
         R"({"kind":"image","media":{"ref":"operator_asset","asset_id":"asset-1",)"
         R"("content_type":"image/png","width":640,"height":480,"bytes":1234},)"
         R"("fit":"cover","display_safe":true})"},
        {"image with a caption",
         [&] {
             // Letters, digits, a hyphen and an underscore pass into the path unescaped. The
             // caption is written between fit and display_safe.
             return surfaces.sendImage("plain-id_2", "asset-1", "image/jpeg", 1, 2, 3,
                                       SurfaceFit::contain, "Look");
         },
         "POST", "/v1/surfaces/plain-id_2/cards",
         R"({"kind":"image","media":{"ref":"operator_asset","asset_id":"asset-1",)"
         R"("content_type":"image/jpeg","width":1,"height":2,"bytes":3},)"
         R"("fit":"contain","caption":"Look","display_safe":true})"},
    };
    for (const auto& s : sent) {
        SCOPED_TRACE(s.name);
        EXPECT_NO_THROW(async::waitFor(s.call()));
        const auto& r = host.last();
        EXPECT_EQ(r.method, s.method);
        EXPECT_EQ(r.path, s.path);
        EXPECT_EQ(*r.header("Content-Type"), "application/json");
        // Compared as text, so the order of the members and the absence of blanks count too.
        EXPECT_EQ(r.body, s.body);
    }
    EXPECT_TRUE(hosted.blocks[id].empty());  // blocked, then unblocked through the DELETE body
    EXPECT_TRUE(hosted.audio[id]);

    // "", "." and ".." are refused before anything is sent.
    host.clearRequests();
    for (const char* refused : {"", ".", ".."}) {
        SCOPED_TRACE(refused);
        failure<net::InvalidPathSegment>(surfaces.listCards(refused));
        failure<net::InvalidPathSegment>(surfaces.blockSender(refused, "p1"));
    }
    // The requests were cleared before the loop, so an empty log proves that none of the refused
    // ids reached the host.
    EXPECT_TRUE(host.requests().empty());
}

TEST_F(SurfacesClientTest, AbsenceAndRefusalsByStatus) {
    // On the listing itself a 404 means that the host offers no surfaces at all, which has its own
    // exception type.
    host.on("GET", "/v1/surfaces", Reply::status(404));
    failure<SurfacesAbsent>(surfaces.listSurfaces());
    EXPECT_STREQ(SurfacesAbsent().what(), "SurfacesAbsent");
    // For cards, a missing route or method reads as a surface with no cards.
    for (int status : {404, 405}) {
        host.on("GET", "/v1/surfaces/:id/cards", Reply::status(status));
        EXPECT_TRUE(async::waitFor(surfaces.listCards("s1")).empty()) << status;
    }
    // For blocks the same statuses, and 403 as well, give no value rather than an empty list, so a
    // caller can tell "not available" from "nobody blocked".
    for (int status : {403, 404, 405}) {
        host.on("GET", "/v1/surfaces/:id/blocks", Reply::status(status));
        EXPECT_EQ(async::waitFor(surfaces.listBlocks("s1")), std::nullopt) << status;
    }
    // Unlike the block list, a forbidden card list is a failure the caller sees.
    host.on("GET", "/v1/surfaces/:id/cards", Reply::status(403));
    EXPECT_EQ(failure<SurfacesApiException>(surfaces.listCards("s1")).status(), 403);
    host.on("PUT", "/v1/surfaces/:id/audio", Reply::status(200));
    EXPECT_NO_THROW(async::waitFor(surfaces.setAudioEnabled("s1", false)));
    // Being in the 2xx range is not enough: 201 fails where 200 passed.
    host.on("PUT", "/v1/surfaces/:id/audio", Reply::status(201));
    failure<SurfacesApiException>(surfaces.setAudioEnabled("s1", false));

    struct Case {
        const char* body;
        const char* code;
        const char* message;
    };
    // A code without a message keeps its code and uses the whole body as message. When the error
    // is no object, or the body no JSON, the code comes from the status, so 413 gives http_413.
    const Case cases[] = {
        {R"({"error":{"code":"blocked"}})", "blocked", R"({"error":{"code":"blocked"}})"},
        {R"({"error":{"code":"too_big","message":"Too big"}})", "too_big", "Too big"},
        {"not json", "http_413", "not json"},
        {R"({"error":"too_big"})", "http_413", R"({"error":"too_big"})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.body);
        host.on("POST", "/v1/surfaces/:id/cards", Reply::bytes(413, c.body));
        const auto e = failure<SurfacesApiException>(
            surfaces.sendImage("s1", "a", "image/png", 1, 1, 1, SurfaceFit::contain, ""));
        EXPECT_EQ(e.code(), c.code);
        EXPECT_EQ(e.message(), c.message);
        // For the first case this reads SurfacesApiException(413/blocked): followed by the body.
        EXPECT_EQ(std::string(e.what()),
                  "SurfacesApiException(413/" + std::string(c.code) + "): " + c.message);
    }
}

TEST_F(SurfacesClientTest, ListsNeverSkipAnEntry) {
    // The first list opens with a good entry and still fails as a whole; dropping the 7 would hide
    // a fault at the service. The others are an entry without a name, an object in place of the
    // list, and no JSON.
    const char* bad[] = {R"([{"name":"a"},7])", R"([{"id":"s"}])", R"({"name":"a"})", "nope"};
    for (const char* body : bad) {
        SCOPED_TRACE(body);
        host.on("GET", "/v1/surfaces", Reply::bytes(200, body));
        expectFormatError(asVoid(surfaces.listSurfaces()));
    }
    host.on("GET", "/v1/surfaces/:id/cards", Reply::bytes(200, R"([{"card_id":"k"},null])"));
    expectFormatError(asVoid(surfaces.listCards("s1")));
    host.on("GET", "/v1/surfaces/:id/blocks", Reply::bytes(200, R"(["p1"])"));
    expectFormatError(asVoid(surfaces.listBlocks("s1")));
}

TEST_F(SurfacesClientTest, UploadsRawBytesAndAsksWhoTheUserIs) {
    // The length is passed because the data holds a zero byte: without it the string would end
    // after 8 of the 10 bytes, and the comparison below would miss a cut upload.
    const std::string image("\x89PNG\r\n\x1a\n\0\xff", 10);
    EXPECT_EQ(async::waitFor(surfaces.uploadAsset(image, "image/png")), "asset-1");
    EXPECT_EQ(host.last().path, "/v1/assets");
    EXPECT_EQ(hosted.assets.at(0).contentType, "image/png");
    EXPECT_EQ(hosted.assets.at(0).bytes, image);
    // An upload may also be answered with 200, and the id is taken from the answer.
    host.on("POST", "/v1/assets", Reply::bytes(200, R"({"asset_id":"a9"})"));
    EXPECT_EQ(async::waitFor(surfaces.uploadAsset("x", "image/gif")), "a9");
    // The status is fine but the member is called id, not asset_id, so the answer counts as
    // unreadable.
    host.on("POST", "/v1/assets", Reply::bytes(201, R"({"id":"a9"})"));
    expectFormatError(asVoid(surfaces.uploadAsset("x", "image/gif")));

    EXPECT_EQ(async::waitFor(surfaces.whoAmI()), (WhoAmI{"u1", "owner"}));
    EXPECT_EQ(host.last().path, "/v1/me");
    // A role of the wrong type or a missing one gives no value here, where the lists above would
    // report a format error.
    for (const char* body : {R"({"id":"u1","role":7})", R"({"id":"u1"})"}) {
        host.on("GET", "/v1/me", Reply::bytes(200, body));
        EXPECT_EQ(async::waitFor(surfaces.whoAmI()), std::nullopt) << body;
    }
    // The body is complete in all three cases, so it is the status that makes the answer count for
    // nothing; even 204 is not accepted, and a 500 raises no exception.
    for (int status : {401, 500, 204}) {
        host.on("GET", "/v1/me", Reply::bytes(status, R"({"id":"u1","role":"owner"})"));
        EXPECT_EQ(async::waitFor(surfaces.whoAmI()), std::nullopt) << status;
    }
}
