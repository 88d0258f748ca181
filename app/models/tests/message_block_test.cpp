#include <gtest/gtest.h>

#include "app/models/chat_message.h"
#include "helpers.h"

namespace velmarin::models {
namespace {

using jsonkit::write;
using test::json;
using test::repeat;

constexpr const char* kMessageHead =
    R"("id":"m1","conversation_id":"c1","seq":7,"role":"assistant",)";

std::string messageWith(std::string_view blocks) {
    return std::string("{") + kMessageHead + R"("blocks":)" + std::string(blocks) +
           R"(,"created_at":"2024-03-05T10:20:30Z"})";
}

TEST(BlockJson, RoundTripsEachKindInItsWrittenForm) {
    // Each text is already in written form: reading and writing gives it back.
    const char* cases[] = {
        R"({"type":"poll","q":1})",
        R"({"q":1,"type":"poll"})",
        R"({"type":"text","text":"hi"})",
        R"({"type":"text","text":"hi","annotations":[{"type":"link","start":0,"end":2,"url":"https://x"}],"by_session":{"sig":"x"}})",
        R"({"type":"code","code":"x = 1","language":"py"})",
        R"({"type":"code","code":"x"})",
        R"({"type":"rich_text","kind":"heading","level":2,"source":"# T","spans":[{"text":"T","bold":true,"href":"u"}]})",
        R"({"type":"rich_text","kind":"list_item","depth":1,"ordinal":3,"checked":false,"source":"","spans":[]})",
        R"({"type":"image","url":"https://i","alt":"a"})",
        R"({"type":"divider"})",
        R"({"type":"tool_use","id":"t1","name":"search","input":{"q":"x","n":[1,2]}})",
        R"({"type":"tool_result","tool_use_id":"t1","content":[{"type":"text","text":"r"},{"type":"poll"}],"is_error":true})",
        R"({"type":"system","text":"joined"})",
        R"({"type":"undecryptable"})",
        R"({"type":"audio_burst","opus":"AAEC","duration_ms":1200,"transcript":"hey","priority":"urgent","audio_absence":"expired","envelope":"AQI="})",
        R"({"type":"live_share","v":1,"phase":"stop","share_id":"s1","reason":"stopped_elsewhere"})",
    };
    for (const char* text : cases) {
        EXPECT_EQ(write(Block::fromJson(json(text)).toJson()), text);
    }
}

TEST(BlockJson, DispatchFallsBackToUnknownBlocks) {
    struct Case {
        const char* text;
        bool unknown;
    };
    const Case cases[] = {
        {R"({"type":"poll","q":1})", true},
        {R"({"q":1})", true},
        {R"({"type":7,"text":"x"})", true},
        {R"({"type":"place","lat":1})", true},
        {R"({"type":"live_share","phase":"pause","share_id":"s"})", true},
        {R"({"type":"divider","extra":1})", false},
    };
    for (const auto& c : cases) {
        Block b = Block::fromJson(json(c.text));
        EXPECT_EQ(b.is<UnknownBlock>(), c.unknown) << c.text;
        if (c.unknown) {
            EXPECT_EQ(write(b.toJson()), c.text);
        }
    }
}

TEST(BlockJson, StrictKindsFailOnBadRequiredKeys) {
    const char* cases[] = {
        R"({"type":"text"})",
        R"({"type":"text","text":5})",
        R"({"type":"text","text":"x","annotations":{}})",
        R"({"type":"text","text":"x","annotations":[{"type":"l","start":"0","end":1}]})",
        R"({"type":"code"})",
        R"({"type":"image","alt":"x"})",
        R"({"type":"tool_use","id":"t","name":"n","input":[]})",
        R"({"type":"tool_result","tool_use_id":"t","content":{}})",
        R"({"type":"tool_result","tool_use_id":"t","content":["x"]})",
        R"({"type":"tool_result","tool_use_id":"t","content":[{"type":"code"}]})",
        R"({"type":"system"})",
        R"({"type":"audio_burst"})",
        R"({"type":"audio_burst","duration_ms":"1"})",
        R"({"type":"audio_burst","duration_ms":1,"transcript":3})",
    };
    for (const char* text : cases) {
        EXPECT_THROW(Block::fromJson(json(text)), jsonkit::TypeError) << text;
    }
}

// An optional key of a strict kind that is there with another type fails the
// read; a formatted list that meets one is dropped, as any unreadable one.
TEST(BlockJson, StrictKindsFailOnIllTypedOptionalKeys) {
    const char* cases[] = {
        R"({"type":"image","url":"https://i","alt":5})",
        R"({"type":"code","code":"x","language":["c"]})",
        R"({"type":"tool_result","tool_use_id":"t","content":[],"is_error":"yes"})",
        R"({"type":"text","text":"x","annotations":[{"type":"l","start":0,"end":1,"url":7}]})",
        R"({"type":"rich_text","kind":3})",
        R"({"type":"rich_text","depth":"x"})",
        R"({"type":"rich_text","level":1.5})",
        R"({"type":"rich_text","ordinal":"1"})",
        R"({"type":"rich_text","checked":1})",
        R"({"type":"rich_text","source":{}})",
        R"({"type":"rich_text","spans":"a"})",
        R"({"type":"rich_text","spans":[{"text":1}]})",
        R"({"type":"rich_text","spans":[{"bold":"true"}]})",
        R"({"type":"rich_text","spans":[{"href":false}]})",
    };
    for (const char* text : cases) {
        EXPECT_THROW(Block::fromJson(json(text)), jsonkit::TypeError) << text;
    }
    auto text = Block::fromJson(json(
        R"({"type":"text","text":"x","formatted":[{"type":"code","code":"y","language":5}]})"));
    EXPECT_EQ(text.as<TextBlock>()->text, "x");
    EXPECT_FALSE(text.as<TextBlock>()->formatted);
}

TEST(BlockJson, OptionalKeysReadAsDefaults) {
    auto rich = Block::fromJson(json(
        R"({"type":"rich_text","kind":"banner","level":0,"depth":null,"spans":[{"text":"a","bold":false}]})"));
    EXPECT_EQ(write(rich.toJson()),
              R"({"type":"rich_text","kind":"paragraph","source":"","spans":[{"text":"a"}]})");

    auto image = Block::fromJson(json(R"({"type":"image","url":"https://i","alt":null})"));
    EXPECT_FALSE(image.as<ImageBlock>()->alt);

    auto result = Block::fromJson(json(R"({"type":"tool_result","tool_use_id":"t","content":[]})"));
    EXPECT_FALSE(result.as<ToolResultBlock>()->isError);
    EXPECT_EQ(write(result.toJson()), R"({"type":"tool_result","tool_use_id":"t","content":[]})");

    auto text = Block::fromJson(
        json(R"({"type":"text","text":"x","by_session":"nope","annotations":null})"));
    EXPECT_FALSE(text.as<TextBlock>()->bySession);
    EXPECT_EQ(write(text.toJson()), R"({"type":"text","text":"x"})");
}

TEST(BlockJson, SessionAuthorIsReadOnlyFromTheOwnStore) {
    const auto map = json(
        R"({"type":"text","text":"x","session_author":{"verdict":"verified","name":"build","velmarin":"a.example","own":true}})");
    EXPECT_FALSE(Block::fromJson(map).as<TextBlock>()->sessionAuthor);
    auto stored = Block::fromJson(map, /*stored=*/true);
    const auto& author = stored.as<TextBlock>()->sessionAuthor;
    ASSERT_TRUE(author && author->verified());
    EXPECT_EQ(author->verified()->name, "build");
    EXPECT_TRUE(author->verified()->own);
    EXPECT_EQ(
        write(stored.toJson()),
        R"({"type":"text","text":"x","session_author":{"verdict":"verified","name":"build","velmarin":"a.example","own":true}})");

    struct Case {
        const char* author;
        bool present;
        SessionReplyRefusal reason;
    };
    const Case cases[] = {
        {R"({"verdict":"unverified","reason":"notAnAgent","device_label":"pi"})", true,
         SessionReplyRefusal::notAnAgent},
        {R"({"verdict":"unverified","reason":"nonsense"})", true, SessionReplyRefusal::malformed},
        {R"({"verdict":"verified","name":"x"})", false, {}},
        {R"({"verdict":"maybe"})", false, {}},
        {R"("verified")", false, {}},
        {R"({"verdict":"unverified","reason":"expired","device_label":5})", false, {}},
    };
    for (const auto& c : cases) {
        auto map2 = json(R"({"type":"text","text":"x"})");
        map2["session_author"] = json(c.author);
        auto b = Block::fromJson(map2, true);
        const auto& a = b.as<TextBlock>()->sessionAuthor;
        EXPECT_EQ(a.has_value(), c.present) << c.author;
        if (c.present) {
            ASSERT_TRUE(a->unverified());
            EXPECT_EQ(a->unverified()->reason, c.reason) << c.author;
        }
    }
}

TEST(BlockJson, FormattedListIsAllOrNothing) {
    auto textWith = [](jsonkit::Value formatted) {
        auto map = json(R"({"type":"text","text":"keep"})");
        map["formatted"] = std::move(formatted);
        return Block::fromJson(map);
    };
    auto rich =
        json(R"({"type":"rich_text","kind":"quote","source":"> q","spans":[{"text":"q"}]})");
    jsonkit::Value many = jsonkit::Value::array();
    for (int i = 0; i < 2000; ++i) {
        many.push_back(rich);
    }
    struct Case {
        const char* name;
        jsonkit::Value formatted;
        bool kept;
    };
    jsonkit::Value tooMany = many;
    tooMany.push_back(rich);
    const Case cases[] = {
        {"2000 elements", many, true},
        {"2001 elements", tooMany, false},
        {"empty", jsonkit::Value::array(), false},
        {"an image", json(R"([{"type":"image","url":"u"}])"), false},
        {"a bad code block", json(R"([{"type":"code","code":1}])"), false},
        {"not a map", json(R"(["x"])"), false},
        {"not a list", json(R"({"type":"divider"})"), false},
        {"mixed", json(R"([{"type":"divider"},{"type":"code","code":"c"}])"), true},
    };
    for (const auto& c : cases) {
        auto b = textWith(c.formatted);
        const auto* t = b.as<TextBlock>();
        ASSERT_TRUE(t) << c.name;
        EXPECT_EQ(t->text, "keep");
        EXPECT_EQ(t->formatted.has_value(), c.kept) << c.name;
    }
    // The written list drops the rich-text source.
    EXPECT_EQ(
        write(textWith(json(R"([{"type":"rich_text","kind":"quote","source":"> q","spans":[]}])"))
                  .toJson()),
        R"({"type":"text","text":"keep","formatted":[{"type":"rich_text","kind":"quote","spans":[]}]})");
}

TEST(BlockJson, DeepToolResultsReadAsUnknownBlocks) {
    // Build a chain of tool results nested deeper than the block limit.
    jsonkit::Value inner = json(R"({"type":"text","text":"leaf"})");
    for (std::size_t i = 0; i < kMaxBlockNesting + 2; ++i) {
        jsonkit::Value wrap = json(R"({"type":"tool_result","tool_use_id":"t"})");
        wrap["content"] = jsonkit::Value::array({inner});
        inner = std::move(wrap);
    }
    Block b = Block::fromJson(inner);
    std::size_t levels = 0;
    const Block* at = &b;
    while (const auto* r = at->as<ToolResultBlock>()) {
        ++levels;
        at = &r->content.front();
    }
    EXPECT_EQ(levels, kMaxBlockNesting);
    EXPECT_TRUE(at->is<UnknownBlock>());
    EXPECT_EQ(write(b.toJson()), write(inner));

    // Deeper than the parser allows: the text never becomes a value, and a
    // value built in code is refused as a whole.
    std::string deepText = messageWith(std::string(5000, '[') + std::string(5000, ']'));
    EXPECT_FALSE(jsonkit::parse(deepText));
    jsonkit::Value deep = jsonkit::Value::array();
    for (int i = 0; i < 5000; ++i) {
        deep = jsonkit::Value::array({std::move(deep)});
    }
    auto use = json(R"({"type":"tool_use","id":"t","name":"n"})");
    use["input"] = jsonkit::Value::object();
    use["input"]["x"] = std::move(deep);
    EXPECT_THROW(Block::fromJson(use), jsonkit::TypeError);
}

TEST(ChatMessageJson, ReadsAndWritesTheWireForm) {
    auto m = ChatMessage::fromJson(
        json(std::string("{") + kMessageHead +
             R"("blocks":[{"type":"text","text":"hi"}],"idempotency_key":"k",)"
             R"("created_at":"2024-03-05T10:20:30Z","sender_principal_id":"p"})"));
    EXPECT_EQ(m.status, DeliveryStatus::sent);
    EXPECT_EQ(m.arrival, MessageArrival::unknown);
    EXPECT_FALSE(m.ref || m.replyTo || m.fromVelmarin);
    EXPECT_EQ(write(m.toJson()),
              std::string("{") + kMessageHead +
                  R"("blocks":[{"type":"text","text":"hi"}],"idempotency_key":"k",)"
                  R"("created_at":"2024-03-05T10:20:30.000Z","sender_principal_id":"p"})");

    m.ref = "AAAAAAAAAAAAAAAAAAAAAA";
    m.fromVelmarin = "a.example";
    m.replyTo =
        ReplyRef{std::nullopt, "b.example", std::nullopt, ReplyKind::text, "q", std::nullopt};
    m.status = DeliveryStatus::read;
    auto copy = m.copyWith(std::nullopt, MessageArrival::history);
    EXPECT_EQ(copy.arrival, MessageArrival::history);
    EXPECT_EQ(copy.status, DeliveryStatus::read);
    EXPECT_EQ(copy.ref, m.ref);
    EXPECT_EQ(copy.replyTo, m.replyTo);
    EXPECT_EQ(copy.fromVelmarin, m.fromVelmarin);
    // Device-only fields never reach the JSON form.
    EXPECT_EQ(write(copy.toJson()), write(m.toJson()));

    auto offset = ChatMessage::fromJson(
        json(messageWith("[]").replace(messageWith("[]").find("Z\""), 1, "+02:00")));
    EXPECT_EQ(offset.toJson()["created_at"], "2024-03-05T10:20:30.000+02:00");
}

TEST(ChatMessageJson, BadRequiredKeysFailTheWholeMessage) {
    struct Case {
        const char* key;
        const char* value;  // nullptr: removed
    };
    const Case cases[] = {
        {"id", nullptr},
        {"id", "1"},
        {"conversation_id", nullptr},
        {"seq", "\"7\""},
        {"seq", "7.5"},
        {"role", "\"robot\""},
        {"role", "1"},
        {"blocks", "{}"},
        {"blocks", "[1]"},
        {"blocks", R"([{"type":"text"}])"},
        {"created_at", nullptr},
        {"created_at", "\"later\""},
    };
    for (const auto& c : cases) {
        auto map = json(messageWith(R"([{"type":"text","text":"x"}])"));
        if (c.value == nullptr) {
            map.erase(c.key);
        } else {
            map[c.key] = json(c.value);
        }
        EXPECT_ANY_THROW(ChatMessage::fromJson(map))
            << c.key << " = " << (c.value ? c.value : "(none)");
    }
    auto tolerant = json(messageWith("[]"));
    tolerant["idempotency_key"] = 5;
    EXPECT_FALSE(ChatMessage::fromJson(tolerant).idempotencyKey);
}

TEST(ChatMessageJson, TextPreview) {
    std::string sixty = repeat("a", 60);
    std::string emoji = "\U0001F600";  // two UTF-16 units
    struct Case {
        std::string blocks;
        std::string preview;
    };
    const Case cases[] = {
        {R"([{"type":"rich_text","kind":"paragraph"},{"type":"text","text":")" + sixty + "b" +
             R"("}])",
         sixty + "..."},
        {R"([{"type":"text","text":")" + sixty + R"("}])", sixty},
        // Cutting at unit 60 would split the pair: the cut goes before it.
        {R"([{"type":"text","text":")" + repeat("a", 59) + emoji + R"(x"}])",
         repeat("a", 59) + "..."},
        {R"([{"type":"audio_burst","duration_ms":5}])", ""},
        {R"([])", ""},
        {R"([{"type":"divider"},{"type":"tool_use","id":"t","name":"grep","input":{}}])",
         "\U0001F527 grep"},
        {R"([{"type":"system","text":"s"},{"type":"image","url":"u"},{"type":"text","text":"t"}])",
         "\U0001F4F7 Photo"},
        {R"([{"type":"code","code":"c"}])", "\U0001F4C4 Code"},
        {R"([{"type":"tool_result","tool_use_id":"t","content":[]}])", "\U0001F4CB Result"},
        {R"([{"type":"live_share","phase":"stop","share_id":"s"}])", "\U0001F4CD Live location"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ChatMessage::fromJson(json(messageWith(c.blocks))).textPreview(), c.preview)
            << c.blocks;
    }
}

}  // namespace
}  // namespace velmarin::models
