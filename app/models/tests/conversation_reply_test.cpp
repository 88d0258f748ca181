/*
 * Pins how conversations, reply references, quote lines and small records are read from JSON and
 * written back. Most tests run a table of cases through one function and print the case's name or
 * input on failure, so a new rule usually means one more row. The tables sit on both sides of a
 * limit where there is one, such as 140 and 141 characters. Some readers throw on bad input and
 * others answer none, and the tests keep the two apart.
 */
#include <gtest/gtest.h>

#include <set>

#include "app/models/block.h"
#include "app/models/conversation.h"
#include "app/models/reply_ref.h"
#include "helpers.h"

namespace velmarin::models {
namespace {

using jsonkit::Value;
using jsonkit::write;
using test::json;
using test::repeat;

// The smallest map used as a valid conversation: it has the required keys and no counterparty
// kind, so the kind must come from the target's name unless a test adds it.
Value conversationMap() {
    return json(
        R"({"id":"c1","target_velmarin":"alice.humans.example","created_at":"2024-01-01T00:00:00Z",)"
        R"("updated_at":"2024-01-02T00:00:00Z"})");
}

TEST(Conversation, DerivedFieldsAndFilters) {
    struct Case {
        const char* name;
        const char* extra;  // merged into the base map
        bool isAgent, isContact, isRequest, hasGroupRef, isDeletable;
    };
    // Without a kind, the target's name decides between agent and contact. A group_ref counts only
    // with kind "group". Deletable needs the explicit kind "velmarin" and a request that is not
    // declined, so the plain human target is a contact but not deletable. An unknown request_state
    // such as "maybe" is not a request.
    const Case cases[] = {
        {"human target", R"({})", false, true, false, false, false},
        {"agent target", R"({"target_velmarin":"bot.example"})", true, false, false, false, false},
        {"kind agent with group_ref", R"({"counterparty_kind":"agent","group_ref":"g"})", true,
         false, false, false, false},
        {"kind group", R"({"counterparty_kind":"group","group_ref":"g"})", false, false, false,
         true, false},
        {"kind velmarin", R"({"counterparty_kind":"velmarin"})", false, true, false, false, true},
        {"pending", R"({"counterparty_kind":"velmarin","request_state":"pending"})", false, true,
         true, false, true},
        {"declined", R"({"counterparty_kind":"velmarin","request_state":"declined"})", false, true,
         false, false, false},
        {"maybe", R"({"request_state":"maybe"})", false, true, false, false, false},
    };
    for (const auto& c : cases) {
        auto map = conversationMap();
        // update overwrites the keys that extra names and keeps the rest; the map is built anew
        // for each case, so no case sees another's keys.
        map.update(json(c.extra));
        auto conv = Conversation::fromJson(map);
        EXPECT_EQ(conv.isAgent, c.isAgent) << c.name;
        EXPECT_EQ(conv.isVelmarinContact(), c.isContact) << c.name;
        EXPECT_EQ(conv.isRequest(), c.isRequest) << c.name;
        EXPECT_EQ(conv.groupRef.has_value(), c.hasGroupRef) << c.name;
        EXPECT_EQ(conv.isDeletable(), c.isDeletable) << c.name;
        EXPECT_EQ(conv.unreadCount, 0);
    }
    auto map = conversationMap();
    // Optional fields forgive some values: an empty session name and a numeric hidden_at both read
    // as none. A hidden_at that is text but not a time throws, as the next test shows.
    map.update(json(R"({"agent_session_name":"","hidden_at":7,"request_state":"declined"})"));
    auto conv = Conversation::fromJson(map);
    EXPECT_FALSE(conv.agentSessionName);
    EXPECT_FALSE(conv.hiddenAt);
    // copyWith without arguments does not carry the declined state over: the copy is "accepted",
    // while its id stays.
    EXPECT_EQ(conv.copyWith().requestState, "accepted");
    EXPECT_EQ(conv.copyWith().id, "c1");
}

TEST(Conversation, RequiredKeysAndTimes) {
    struct Case {
        const char* key;
        const char* value;
    };
    const Case cases[] = {
        {"id", "null"},         {"target_velmarin", "3"},        {"created_at", "\"x\""},
        {"updated_at", "null"}, {"hidden_at", "\"not a time\""},
    };
    for (const auto& c : cases) {
        auto map = conversationMap();
        map[c.key] = json(c.value);
        // Any exception will do, because the table mixes wrong types with times that do not parse.
        EXPECT_ANY_THROW(Conversation::fromJson(map)) << c.key;
    }
}

TEST(ReplyRef, ValidationAnswersNone) {
    // Has 22 characters, the valid length, and ends in the two symbols of the URL-safe base64
    // alphabet. Dropping the first character below gives the 21-character case.
    const std::string okRef = "AAAAAAAAAAAAAAAAAAAA_-";
    // A thumbs-up with a skin-tone modifier: one character, four UTF-16 units.
    const std::string thumb = "\U0001F44D\U0001F3FD";
    struct Case {
        std::string name;
        std::string text;
        bool ok;
    };
    // The snippet may be empty but must be present as text, and its limit counts characters as a
    // reader sees them: 140 thumbs pass although they take 560 UTF-16 units, and 141 fail. Bad
    // input gives none here instead of an exception.
    const Case cases[] = {
        {"minimal", R"({"from":"a.example","kind":"text","snippet":"hi"})", true},
        {"with ref", R"({"ref":")" + okRef + R"(","from":"a","kind":"code","snippet":""})", true},
        {"21-char ref",
         R"({"ref":")" + okRef.substr(1) + R"(","from":"a","kind":"text","snippet":""})", false},
        {"ref with =", R"({"ref":"AAAAAAAAAAAAAAAAAAAAA=","from":"a","kind":"text","snippet":""})",
         false},
        {"empty from", R"({"from":"","kind":"text","snippet":""})", false},
        {"unknown kind", R"({"from":"a","kind":"video","snippet":""})", false},
        {"snippet number", R"({"from":"a","kind":"text","snippet":1})", false},
        {"by_session number", R"({"from":"a","kind":"text","snippet":"","by_session":1})", false},
        {"140 emoji", R"({"from":"a","kind":"text","snippet":")" + repeat(thumb, 140) + R"("})",
         true},
        {"141 emoji", R"({"from":"a","kind":"text","snippet":")" + repeat(thumb, 141) + R"("})",
         false},
        {"not a map", R"("a")", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ReplyRef::fromJson(json(c.text)).has_value(), c.ok) << c.name;
    }
}

TEST(ReplyRef, WireAndStoredForms) {
    auto map =
        json(R"({"ref":"AAAAAAAAAAAAAAAAAAAAAA","from":"a","by_session":"build","kind":"place",)"
             R"("snippet":"s","local_id":"m9"})");
    // Without the stored flag a local_id in the input is ignored, so a sender cannot set one.
    auto wire = *ReplyRef::fromJson(map);
    EXPECT_FALSE(wire.localId);
    auto stored = *ReplyRef::fromJson(map, /*stored=*/true);
    EXPECT_EQ(stored.localId, "m9");
    // The two differ only in localId, so it must take part in both equality and the hash.
    EXPECT_NE(wire, stored);
    EXPECT_NE(std::hash<ReplyRef>()(wire), std::hash<ReplyRef>()(stored));
    // Compares the written text, which pins the key order too and shows that local_id is left out
    // of the wire form.
    EXPECT_EQ(
        write(stored.toWire()),
        R"({"ref":"AAAAAAAAAAAAAAAAAAAAAA","from":"a","by_session":"build","kind":"place","snippet":"s"})");
    // The stored form gives back the input text in full, including local_id.
    EXPECT_EQ(write(stored.toStored()), write(map));
    EXPECT_EQ(*ReplyRef::fromJson(stored.toStored(), true), stored);
}

TEST(MessageRef, MintedReferencesAreValidAndFresh) {
    std::set<std::string> seen;
    for (int i = 0; i < 64; ++i) {
        std::string ref = mintMessageRef();
        EXPECT_EQ(ref.find('='), std::string::npos);
        EXPECT_TRUE(isMessageRef(ref)) << ref;
        seen.insert(ref);
    }
    // A set drops duplicates, so 64 entries mean that no reference came up twice.
    EXPECT_EQ(seen.size(), 64u);
    // Refused are texts of the wrong length and the "+" and "/" of the standard base64 alphabet,
    // for which the URL-safe one has "-" and "_".
    for (const char* bad : {"", "AAAAAAAAAAAAAAAAAAAAA", "AAAAAAAAAAAAAAAAAAAAAAA",
                            "AAAAAAAAAAAAAAAAAAAAA+", "AAAAAAAAAAAAAAAAAAAAA/"}) {
        EXPECT_FALSE(isMessageRef(bad)) << bad;
    }
}

TEST(QuoteLine, StripsControlsCollapsesAndCuts) {
    struct Case {
        std::string in, out;
    };
    const Case cases[] = {
        {"   \u200Ehello\n\nworld  ", "hello world"},
        {"a\u202Eb\u2066c\u061C", "abc"},
        {"tab\tand\u00A0nbsp", "tab and nbsp"},
        {repeat("x", 140), repeat("x", 140)},
        {repeat("x", 200), repeat("x", 139) + "\u2026"},
        {repeat("x", 138) + " " + repeat("y", 10), repeat("x", 138) + "\u2026"},
        {"", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(quoteLine(c.in), c.out) << c.in;
    }
}

TEST(ReplySnippet, KindAndSnippetFromTheBlocks) {
    auto blocks = [](const char* list) {
        std::vector<Block> out;
        for (const auto& b : json(list)) {
            out.push_back(Block::fromJson(b));
        }
        return out;
    };
    struct Case {
        const char* blocks;
        ReplyKind kind;
        const char* snippet;
    };
    // The kind follows a ranking, not the block order: text wins over code, code over image, and
    // image over audio even when the audio comes first. The snippet joins the text of code, rich
    // text and text blocks in their order, with spans joined directly, hence "c ab t". Blocks
    // without text give an empty snippet.
    const Case cases[] = {
        {R"([{"type":"image","url":"u"},{"type":"code","code":"x = 1"}])", ReplyKind::code,
         "x = 1"},
        {R"([{"type":"place","lat":1,"lon":2,"precision":"precise","origin":"pin","at":"2024-01-01T00:00:00Z"}])",
         ReplyKind::place, ""},
        {R"([{"type":"code","code":"c"},{"type":"rich_text","spans":[{"text":"a"},{"text":"b"}]},{"type":"text","text":" t\n"}])",
         ReplyKind::text, "c ab t"},
        {R"([{"type":"audio_burst","duration_ms":1},{"type":"image","url":"u"}])", ReplyKind::image,
         ""},
        {R"([{"type":"audio_burst","duration_ms":1}])", ReplyKind::audio, ""},
        {R"([{"type":"live_share","phase":"stop","share_id":"s"}])", ReplyKind::live, ""},
        {R"([{"type":"divider"}])", ReplyKind::other, ""},
    };
    for (const auto& c : cases) {
        auto [kind, snippet] = replySnippetOf(blocks(c.blocks));
        EXPECT_EQ(kind, c.kind) << c.blocks;
        EXPECT_EQ(snippet, c.snippet) << c.blocks;
    }
}

TEST(SmallModels, BlockedSenderAndReportOutcome) {
    // Taken before and after the parsing, so the two times enclose whatever current time the
    // reader fills in.
    auto before = DateTime::nowUtc();
    auto noTime = BlockedSender::fromJson(json(R"({"velmarin":"spam.example"})"));
    auto badTime =
        BlockedSender::fromJson(json(R"({"velmarin":"spam.example","created_at":"never"})"));
    auto after = DateTime::nowUtc();
    // A missing time and one that does not parse are treated alike: both become the current time,
    // in the local zone.
    for (const auto& b : {noTime, badTime}) {
        EXPECT_EQ(b.createdAt.zone(), DateTime::Zone::Local);
        EXPECT_LE(before.unixMicros(), b.createdAt.unixMicros());
        EXPECT_LE(b.createdAt.unixMicros(), after.unixMicros());
    }
    auto timed =
        BlockedSender::fromJson(json(R"({"velmarin":"s","created_at":"2024-01-01T00:00:00Z"})"));
    EXPECT_EQ(timed.createdAt.zone(), DateTime::Zone::Local);
    // 1704067200 is 2024-01-01T00:00:00Z in Unix seconds. Turning the time into local form must
    // not move the instant.
    EXPECT_EQ(timed.createdAt.unixMicros(), 1704067200LL * 1000000);
    // 01:00 at offset +01:00 is midnight UTC, so both texts name one instant and the records are
    // equal.
    EXPECT_EQ(timed, BlockedSender::fromJson(
                         json(R"({"velmarin":"s","created_at":"2024-01-01T01:00:00+01:00"})")));
    EXPECT_THROW(BlockedSender::fromJson(json(R"({"velmarin":1})")), jsonkit::TypeError);

    // "escalated" is optional and false by default, while a report without "id" throws.
    EXPECT_FALSE(ReportOutcome::fromJson(json(R"({"id":"r"})")).escalated);
    EXPECT_TRUE(ReportOutcome::fromJson(json(R"({"id":"r","escalated":true})")).escalated);
    EXPECT_THROW(ReportOutcome::fromJson(json(R"({"escalated":true})")), jsonkit::TypeError);
}

}  // namespace
}  // namespace velmarin::models
