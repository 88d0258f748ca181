// The message info screen's answers without GTK: who sent it, its status,
// its protection (the chat screen's rule, so custody that is not known is
// never called end to end), the technical rows and the raw JSON.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "app/features/chat/message_info_screen.h"
#include "app/features/chat/tests/block_makers.h"

namespace velmarin::chat {
namespace {

using testing::textBlock;

using models::ChatMessage;
using models::Conversation;

// Shared by all tests here; expected notes are taken from it where the wording itself is not under
// test.
const l10n::AppLocalizations en{l10n::Language::en};

// Builds a signed-in pairing state in which only the custody varies between callers, as that is
// what the protection and repository answers turn on.
providers::ChatPairingState pairedWith(const char* custody) {
    models::Session session;
    session.velmarin = "ann.example";
    session.keyCustody = custody;
    return providers::PairingAuthenticated{session};
}

Conversation conversationOf(std::optional<std::string> kind, std::optional<std::string> title) {
    Conversation c;
    c.id = "c1";
    c.targetVelmarin = "bob.example";
    c.counterpartyKind = std::move(kind);
    c.title = std::move(title);
    return c;
}

// The result points into rows, so the vector must outlive its use. Callers keep it in a local or
// compare within the same expression, where a temporary still lives.
const InfoRow& rowOf(const std::vector<InfoRow>& rows, const std::string& id) {
    for (const InfoRow& r : rows)
        if (r.id == id) return r;
    // Throwing ends the test with the missing id in the report, as there is no row to return a
    // reference to.
    throw std::runtime_error("no row " + id);
}

// Attribution has two ways. With both the sender and the own principal known, the ids are compared
// and the role is ignored: sender p1 with own p1 is outgoing even though the role is assistant. If
// either is missing, the role decides, user meaning outgoing, and a note says which id was absent.
TEST(MessageInfoTest, FromRowAndAttribution) {
    const Conversation bob = conversationOf("velmarin", "Bob");
    const auto paired = pairedWith(models::kClientHeld);
    struct Case {
        std::optional<std::string> sender;
        std::optional<std::string> own;
        models::ChatRole role;
        // Null stands for a thread that is not in the conversation list. The counterparty then has
        // no name, so From reads "Not recorded" without a note although the id comparison still
        // gives a verdict.
        const Conversation* conversation;
        const char* from;
        std::optional<std::string> fromNote;
        const char* verdict;
        const char* by;
        // Empty means no note is expected. When both ids are missing the two reasons are joined by
        // a space, the sender's first.
        std::string byNote;
    };
    const std::string noSender = "The message carries no sender_principal_id.";
    const std::string noMe =
        "GET /v1/me has not answered, so every message on this thread is placed by role.";
    const Case cases[] = {
        {std::nullopt, "p1", models::ChatRole::assistant, &bob, "Not recorded",
         en.messageInfoSenderNotRecordedNote(), "incoming — sender is not this device's principal",
         "role — FALLBACK, this is a guess", noSender},
        {"p2", std::nullopt, models::ChatRole::user, &bob, "Couldn't check",
         en.messageInfoSenderUndeterminedNote(), "outgoing — sender is this device's principal",
         "role — FALLBACK, this is a guess", noMe},
        {std::nullopt, std::nullopt, models::ChatRole::user, &bob, "Not recorded",
         en.messageInfoSenderNotRecordedNote(), "outgoing — sender is this device's principal",
         "role — FALLBACK, this is a guess", noSender + " " + noMe},
        {"p1", "p1", models::ChatRole::assistant, &bob, "You", std::nullopt,
         "outgoing — sender is this device's principal", "sender_principal_id comparison", ""},
        {"p2", "p1", models::ChatRole::user, &bob, "Bob", std::nullopt,
         "incoming — sender is not this device's principal", "sender_principal_id comparison", ""},
        {"p2", "p1", models::ChatRole::assistant, nullptr, "Not recorded", std::nullopt,
         "incoming — sender is not this device's principal", "sender_principal_id comparison", ""},
    };
    for (const Case& c : cases) {
        ChatMessage m;
        m.senderPrincipalId = c.sender;
        m.role = c.role;
        // The input holds bare pointers to the message, conversation and pairing, so these locals
        // must live until both row lists are built.
        MessageInfoInput input{&m, c.conversation, c.own, &paired, {}};
        const auto facts = messageFactRows(input, en);
        SCOPED_TRACE(c.from);
        EXPECT_EQ(rowOf(facts, "from").value, c.from);
        // Compares the optionals themselves, so an empty note is not accepted in place of an
        // absent one. The attributed-by check below treats the two alike.
        EXPECT_EQ(rowOf(facts, "from").note, c.fromNote);
        const auto tech = messageTechnicalRows(input, en);
        EXPECT_EQ(rowOf(tech, "verdict").value, c.verdict);
        EXPECT_EQ(rowOf(tech, "attributed-by").value, c.by);
        EXPECT_EQ(rowOf(tech, "attributed-by").note.value_or(""), c.byNote);
        // The raw id is shown even where it could not be compared: sender p2 without an own
        // principal still gives "p2".
        EXPECT_EQ(rowOf(tech, "sender-principal").value, c.sender.value_or("not recorded"));
    }
}

TEST(MessageInfoTest, ProtectionFollowsTheChatScreensRule) {
    const auto clientHeld = pairedWith(models::kClientHeld);
    const auto operatorHeld = pairedWith(models::kOperatorHeld);
    // Declared as the general state type, so that its address fits the pairing column of the
    // table.
    const providers::ChatPairingState unpaired = providers::PairingUnpaired{};
    struct Case {
        // Null means no pairing state is available, which must give the same cautious answer as
        // being unpaired.
        const providers::ChatPairingState* pairing;
        std::optional<std::string> kind;
        // False passes no conversation at all. The kind in such a row then serves only the trace
        // label, and the note is built with an empty name: "Only your devices and 's".
        bool listed;
        const char* value;
        std::string note;
        // Client-held custody selects the client-held repository, otherwise the API one answers.
        // The home kind goes through both, so its messages count as readable by the operator even
        // with client-held keys.
        const char* servedBy;
    };
    const Case cases[] = {
        // Custody unknown (no session): never claimed end to end.
        {nullptr, "self", true, "Your operator can read this", en.messageInfoOperatorNote(),
         "ApiChatRepository"},
        {&unpaired, "velmarin", true, "Your operator can read this", en.messageInfoOperatorNote(),
         "ApiChatRepository"},
        {&clientHeld, "self", true, "End-to-end encrypted",
         "Only your own devices can read this message.", "ClientHeldChatRepository"},
        {&clientHeld, "velmarin", true, "End-to-end encrypted",
         "Only your devices and Bob's can read this message.", "ClientHeldChatRepository"},
        {&clientHeld, "group", false, "End-to-end encrypted",
         "Only your devices and 's can read this message.", "ClientHeldChatRepository"},
        {&clientHeld, "agent", true, "End-to-end encrypted to your agent",
         en.messageInfoAgentNote(), "ClientHeldChatRepository"},
        {&operatorHeld, "agent", true, "Your operator can read this", en.messageInfoOperatorNote(),
         "ApiChatRepository"},
        {&clientHeld, "home", true, "Your operator can read this", en.messageInfoOperatorNote(),
         "ClientHeldChatRepository \u2192 ApiChatRepository"},
    };
    for (const Case& c : cases) {
        const Conversation conversation = conversationOf(c.kind, "Bob");
        ChatMessage m;
        MessageInfoInput input{&m, c.listed ? &conversation : nullptr, "p1", c.pairing, {}};
        // Several cases expect the same value, so the kind and repository are needed to tell which
        // one failed.
        SCOPED_TRACE(c.kind.value_or("-") + " " + c.servedBy);
        const auto facts = messageFactRows(input, en);
        EXPECT_EQ(rowOf(facts, "protection").value, c.value);
        EXPECT_EQ(rowOf(facts, "protection").note, c.note);
        EXPECT_EQ(rowOf(messageTechnicalRows(input, en), "served-by").value, c.servedBy);
    }
}

TEST(MessageInfoTest, StatusNotesAndSentTime) {
    struct Case {
        models::DeliveryStatus status;
        const char* value;
        // Only whether a note exists is checked; of the five states, just "Sent" has one.
        bool note;
    };
    const Case cases[] = {
        {models::DeliveryStatus::sending, "Sending", false},
        {models::DeliveryStatus::sent, "Sent", true},
        {models::DeliveryStatus::delivered, "Delivered", false},
        {models::DeliveryStatus::read, "Read", false},
        {models::DeliveryStatus::failed, "Not sent", false},
    };
    for (const Case& c : cases) {
        ChatMessage m;
        m.status = c.status;
        // Everything but the message is absent, which also shows that the rows can be built
        // without a conversation, own id or pairing.
        const auto facts = messageFactRows({&m, nullptr, std::nullopt, nullptr, {}}, en);
        EXPECT_EQ(rowOf(facts, "status").value, c.value);
        EXPECT_EQ(rowOf(facts, "status").note.has_value(), c.note) << c.value;
    }
    // mktime reads these fields as local time and the screen prints local time, so the expected
    // text holds in whatever zone the test runs. Years count from 1900 and months from 0, so 2 is
    // March.
    std::tm t{};
    t.tm_year = 2026 - 1900;
    t.tm_mon = 2;
    t.tm_mday = 10;
    t.tm_hour = 14;
    t.tm_min = 5;
    t.tm_sec = 9;
    // Minus one lets mktime work out whether daylight saving applies on that date.
    t.tm_isdst = -1;
    const auto at = jsonkit::DateTime::fromUnixMicros(int64_t(std::mktime(&t)) * 1'000'000);
    EXPECT_EQ(sentTimeText(at, en), "March 10, 2026 14:05:09");
    EXPECT_EQ(sentTimeText(at, l10n::AppLocalizations{l10n::Language::de}),
              "10. M\u00e4rz 2026 14:05:09");
}

TEST(MessageInfoTest, RawJsonEndsWithTheClientKeys) {
    // A tool result nested as deep as a message may hold.
    models::Block inner = textBlock("leaf");
    // Wraps from the inside out: t0 holds the leaf and t14 ends up outermost. The content takes a
    // copy of inner before inner is replaced, so no block contains itself.
    for (int i = 0; i < 15; ++i) {
        models::ToolResultBlock r;
        r.toolUseId = "t" + std::to_string(i);
        r.content = {inner};
        inner = std::move(r);
    }
    ChatMessage m;
    // The slash and percent sign must appear unchanged in the raw text, which the search for the
    // indented id line below checks.
    m.id = "m/1%";
    m.conversationId = "c1";
    m.blocks = {inner};
    m.arrival = models::MessageArrival::live;
    const std::string raw = rawMessageText({&m, nullptr, std::nullopt, nullptr, {}});
    const auto parsed = jsonkit::parse(raw);
    ASSERT_TRUE(parsed.has_value());
    std::vector<std::string> keys;
    for (const auto& [k, v] : parsed->items())
        keys.push_back(k);
    // Must be fatal: with fewer than five keys, end() - 5 would point before the vector.
    ASSERT_GE(keys.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(keys.end() - 5, keys.end()),
              (std::vector<std::string>{"_client_arrival", "_client_repository",
                                        "_client_my_principal_id", "_client_counterparty_kind",
                                        "_client_key_custody"}));
    EXPECT_EQ((*parsed)["_client_arrival"], "live");
    EXPECT_EQ((*parsed)["_client_repository"], "apiChatRepository");
    // Unknown values are written as null and not left out; the key list above has already shown
    // that the keys are there.
    EXPECT_TRUE((*parsed)["_client_my_principal_id"].is_null());
    EXPECT_TRUE((*parsed)["_client_key_custody"].is_null());
    EXPECT_NE(raw.find("\n  \"id\": \"m/1%\""), std::string::npos);

    const auto paired = pairedWith(models::kClientHeld);
    const Conversation agent = conversationOf("agent", std::nullopt);
    // The same message with every input known: now each client key must carry its value.
    const auto full = *jsonkit::parse(rawMessageText({&m, &agent, "p1", &paired, {}}));
    EXPECT_EQ(full["_client_repository"], "clientHeldChatRepository");
    EXPECT_EQ(full["_client_my_principal_id"], "p1");
    EXPECT_EQ(full["_client_counterparty_kind"], "agent");
    EXPECT_EQ(full["_client_key_custody"], "client_held");
}

}  // namespace
}  // namespace velmarin::chat
