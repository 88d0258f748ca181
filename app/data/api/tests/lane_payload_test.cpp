/*
 * Checks the payload carried on a lane in both directions: encoding blocks, a ref and an optional
 * reply to text, and decoding that text or hand-written variants. Decoding is strict about the
 * envelope, where a wrong shape throws a format error with a fixed message, and lenient about ref
 * and reply, which are dropped when they do not read. Blocks are turned into models only when
 * toBlocks is called on the decoded payload.
 */
#include "app/data/api/lane_payload.h"

#include <gtest/gtest.h>

#include "app/data/api/tests/lane_fixture.h"

using namespace velmarin;
using namespace velmarin::data;
using namespace velmarin::data::testing;

namespace {

// 22 characters of the URL-safe base64 alphabet, the form a ref must have to survive decoding.
constexpr const char* kRef = "AbCdEfGhIjKlMnOpQrStUv";

// Only a FormatError becomes text; another exception escapes and fails the test. "decoded" marks
// input that was accepted, so a mismatch shows plainly.
std::string messageOf(std::string_view bytes) {
    try {
        LanePayload::decode(bytes);
    } catch (const jsonkit::FormatError& e) {
        return e.what();
    }
    return "decoded";
}

}  // namespace

TEST(LanePayload, EncodesBlocksRefAndReplyInOrderAndReadsThemBack) {
    const std::vector<models::Block> blocks{
        models::Block::fromJson(jsonOf(R"({"type":"text","text":"hello"})")),
        models::Block::fromJson(jsonOf(R"({"type":"divider"})"))};
    const std::string plain = LanePayload::encode(blocks, kRef, std::nullopt);
    // Without a reply the member is left out, not written as null.
    EXPECT_EQ(memberNames(jsonOf(plain.c_str())), (std::vector<std::string>{"blocks", "ref"}));

    models::ReplyRef reply;
    reply.ref = "zzzzzzzzzzzzzzzzzzzzzz";
    reply.from = "bob.humans.example";
    reply.kind = models::ReplyKind::text;
    reply.snippet = "earlier";
    const std::string withReply = LanePayload::encode(blocks, kRef, reply);
    EXPECT_EQ(memberNames(jsonOf(withReply.c_str())),
              (std::vector<std::string>{"blocks", "ref", "reply_to"}));

    const LanePayload p = LanePayload::decode(withReply);
    EXPECT_EQ(p.ref, kRef);
    EXPECT_EQ(p.origin, std::nullopt);
    ASSERT_EQ(p.toBlocks().size(), 2u);
    EXPECT_EQ(p.toBlocks()[0].toJson(), blocks[0].toJson());
    EXPECT_EQ(p.replyTo(), reply);
    // toJson writes a null origin, although encode leaves that member out.
    EXPECT_EQ(
        p.toJson(),
        jsonOf(
            (R"({"origin":null,"blocks":[{"type":"text","text":"hello"},{"type":"divider"}],"ref":")" +
             std::string(kRef) + R"(","reply_to":)" + jsonkit::write(reply.toWire()) + "}")
                .c_str()));
}

TEST(LanePayload, DecodeCases) {
    // A bare array is accepted as a list of blocks, with neither ref nor reply.
    const LanePayload empty = LanePayload::decode("[]");
    EXPECT_TRUE(empty.blocks.empty());
    EXPECT_EQ(empty.ref, std::nullopt);
    EXPECT_EQ(empty.replyToRaw, std::nullopt);

    struct Case {
        std::string bytes;
        std::string message;
    };
    // The origin is checked before the blocks: {"origin":5} lacks both a valid origin and an
    // array, and the origin's message wins. The bytes C3 28 are not UTF-8 because C3 needs a
    // continuation byte after it. A repeated member name counts as invalid JSON.
    const Case failures[] = {
        {R"({"ref":"AbCdEfGhIjKlMnOpQrStUv","origin":"agent"})",
         "an object lane payload carries no `blocks` array"},
        {R"({"blocks":{}})", "an object lane payload carries no `blocks` array"},
        {R"({"origin":5})", "lane payload `origin` is not a string"},
        {R"({"origin":5,"blocks":[]})", "lane payload `origin` is not a string"},
        {R"("just text")", "a lane payload is a block array or an object with `blocks`"},
        {"42", "a lane payload is a block array or an object with `blocks`"},
        {"[\"\xC3\x28\"]", "a lane payload is not valid UTF-8"},
        {"{\"blocks\":[]", "a lane payload is not valid JSON"},
        {R"({"blocks":[],"blocks":[]})", "a lane payload is not valid JSON"},
    };
    for (const auto& c : failures)
        EXPECT_EQ(messageOf(c.bytes), c.message) << c.bytes;

    // The first two are 21 and 23 characters long; the others have 22 but use "+" and "/", which
    // the URL-safe alphabet replaces. A bad ref is dropped and the payload still decodes.
    for (const char* ref : {"AbCdEfGhIjKlMnOpQrStU", "AbCdEfGhIjKlMnOpQrStUvW",
                            "AbCdEfGhIjKlMnOpQrSt+v", "AbCdEfGhIjKlMnOpQrSt/v"}) {
        const auto p = LanePayload::decode(R"({"blocks":[],"ref":")" + std::string(ref) + "\"}");
        EXPECT_EQ(p.ref, std::nullopt) << ref;
    }
    // The origin is the sender's claim, passed on as it came.
    const auto claimed = LanePayload::decode(R"({"blocks":[],"origin":"sibling","reply_to":7})");
    EXPECT_EQ(claimed.origin, "sibling");
    // The raw value is kept even though it does not read as a reply.
    EXPECT_EQ(claimed.replyToRaw, jsonOf("7"));
    EXPECT_EQ(claimed.replyTo(), std::nullopt);
    EXPECT_EQ(LanePayload::decode(R"({"blocks":[],"origin":null})").origin, std::nullopt);
    // A reply that does not read is left out when the payload is written again.
    EXPECT_FALSE(LanePayload::decode(R"({"blocks":[],"reply_to":{"from":""}})")
                     .toJson()
                     .contains("reply_to"));

    // Blocks: an unknown kind keeps its map; an entry that is not an object fails.
    const auto odd = LanePayload::decode(R"([{"type":"hologram","depth":3}])");
    ASSERT_EQ(odd.toBlocks().size(), 1u);
    EXPECT_TRUE(odd.toBlocks()[0].is<models::UnknownBlock>());
    EXPECT_EQ(odd.toBlocks()[0].toJson(), jsonOf(R"({"type":"hologram","depth":3})"));
    EXPECT_THROW(LanePayload::decode(R"([{"type":"text","text":"a"},"b"])").toBlocks(),
                 jsonkit::TypeError);
}
