// The chat state over the device-held repository: two devices with real
// engines relayed by the loopback host, and the send failures that only
// that repository reports.
#include <gtest/gtest.h>

#include "app/providers/chat_repository_providers.h"
#include "app/providers/chat_state.h"
#include "app/providers/database_providers.h"
#include "app/providers/notification_providers.h"
#include "app/providers/preferences.h"
#include "app/providers/version_providers.h"
#include "app/push/tests/notification_fixture.h"
#include "app/services/chat_repository/tests/repository_fixture.h"
#include "test_support/loopback_host.h"

using namespace velmarin;
using namespace velmarin::providers;
using data::testing::Device;
using data::testing::World;

namespace {

// Dereferences the parse result without a check, so the text must be valid JSON.
jsonkit::Value jsonOf(const char* text) {
    return *jsonkit::parse(text);
}

// The state container of one device, over its repository and store.
struct Screen {
    std::shared_ptr<push::testing::RecordingRenderer> renderer =
        std::make_shared<push::testing::RecordingRenderer>();
    std::unique_ptr<state::ProviderContainer> container;

    Screen(World& world, Device& device) {
        // The repository override reads device.repo only when the provider is built, while the
        // values given to overrideWithValue are taken now. The lambda holds a reference, so the
        // Device must outlive the Screen.
        container = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
            chatRepositoryProvider.overrideWith([&device](state::Ref&) {
                return std::static_pointer_cast<data::ChatRepository>(device.repo);
            }),
            messageDbProvider.overrideWithValue(device.db),
            ownerVelmarinProvider.overrideWithValue(device.velmarin),
            notificationRendererProvider.overrideWithValue(
                std::static_pointer_cast<push::NotificationRenderer>(renderer)),
            notificationLocalizationsProvider.overrideWithValue(
                l10n::AppLocalizations(l10n::Language::en)),
            secureStorageProvider.overrideWithValue(
                std::static_pointer_cast<keyring::KeyValueStore>(device.keyring)),
            startup::appClockProvider.overrideWithValue(
                std::static_pointer_cast<async::Clock>(world.clock)),
        });
    }
    ~Screen() {
        // The container goes first and the queue is drained after it, so that work queued by the
        // disposal runs while the device and the world still exist. The tests declare their
        // screens after both for the same reason.
        container.reset();
        async::runUntilIdle();
    }
    // The first read for a conversation creates its entry, and that starts the load.
    std::shared_ptr<ChatStateNotifier> chat(const std::string& id) {
        return container->read(chatStateProvider(id).notifier());
    }
    ChatScreenState stateOf(const std::string& id) {
        return container->read(chatStateProvider(id));
    }
};

class ChatStateDevices : public ::testing::Test {
protected:
    World world;

    // Sends one text block and returns the error left in the state. It uses sendBlocks because
    // that method fails its future, which lets the helper check that the send really failed.
    std::optional<ChatScreenError> failureOf(Screen& screen, const std::string& conversation) {
        auto notifier = screen.chat(conversation);
        // Load and send failures share one error field, so the load has to be over before the send
        // starts; otherwise its outcome could end up in the returned value.
        world.until([&] { return screen.stateOf(conversation).load != ThreadLoad::loading; });
        auto sending = notifier->sendBlocks(data::testing::textBlocks("x"));
        world.until([&] { return sending.isReady(); });
        EXPECT_TRUE(sending.hasError());
        return screen.stateOf(conversation).error;
    }
};

}  // namespace

TEST_F(ChatStateDevices, BobReceivesAlicesMessageLiveAndAlicesSendReplacesItsCopyById) {
    Device alice(world, "alice.test");
    Device bob(world, "bob.test");
    const std::string c = world.relay.addConversation("alice.test", "bob.test").id;
    alice.start();
    bob.start();
    Screen aliceScreen(world, alice);
    Screen bobScreen(world, bob);
    auto bobChat = bobScreen.chat(c);
    auto aliceChat = aliceScreen.chat(c);
    // Both threads must be loaded before anything is sent. A message picked up by Bob's load would
    // count as history, and the check for a live arrival below would fail.
    ASSERT_TRUE(world.until([&] {
        return bobScreen.stateOf(c).load == ThreadLoad::loaded &&
               aliceScreen.stateOf(c).load == ThreadLoad::loaded;
    }));
    world.settle();

    auto sending = aliceChat->sendMessage("hello bob");
    ASSERT_TRUE(world.until([&] { return sending.isReady(); }));
    // Alice's send being complete says nothing about Bob's stream, so his side needs its own wait.
    ASSERT_TRUE(world.until([&] { return bobScreen.stateOf(c).messages->size() == 1; }));
    const auto got = bobScreen.stateOf(c).messages->back();
    EXPECT_EQ(got.arrival, models::MessageArrival::live);
    EXPECT_EQ(got.fromVelmarin, "alice.test");
    EXPECT_TRUE(got.ref);
    // Gives Alice's own stream time to deliver a copy; without the pause a duplicate could come
    // after the size check and go unseen.
    world.settle();
    const auto mine = *aliceScreen.stateOf(c).messages;
    ASSERT_EQ(mine.size(), 1u);  // the stream's copy, if any, was replaced by id
    EXPECT_EQ(mine[0].ref, got.ref);

    // Bob replies to it; the reply carries the reference and resolves.
    bobChat->startReply(got, "alice.test");
    EXPECT_EQ(bobScreen.stateOf(c).replyTarget->ref.ref, got.ref);
    auto replying = bobChat->sendMessage("hi alice");
    ASSERT_TRUE(world.until([&] { return replying.isReady(); }));
    EXPECT_FALSE(bobScreen.stateOf(c).replyTarget);
    // Quotes are keyed by the id of the replying message, so the single entry belongs to Bob's
    // reply, and its value holds the message it quotes.
    ASSERT_TRUE(world.until([&] { return bobScreen.stateOf(c).quotes->size() == 1; }));
    const auto& quote = bobScreen.stateOf(c).quotes->begin()->second;
    ASSERT_TRUE(std::holds_alternative<QuoteFound>(quote));
    EXPECT_EQ(std::get<QuoteFound>(quote).message.id, got.id);
    // Alice sees the reply live with its quote resolved among hers.
    ASSERT_TRUE(world.until([&] { return aliceScreen.stateOf(c).quotes->size() == 1; }));
    EXPECT_TRUE(std::holds_alternative<QuoteFound>(aliceScreen.stateOf(c).quotes->begin()->second));
}

TEST_F(ChatStateDevices, TheFourKindsOfSendFailure) {
    Device alice(world, "alice.test");
    Device bob(world, "bob.test");
    const std::string c = world.relay.addConversation("alice.test", "bob.test").id;
    alice.start();
    bob.start();
    {
        Screen screen(world, alice);
        // Both answers in this block have status 502. The code in the body decides the error:
        // "target_unreachable" gets its own kind, while "bad_gateway" falls under the general
        // sendFailed. The same screen serves both, so the second error must also replace the
        // first.
        world.host.on("POST", "/v1/chat/conversations/:conversation/envelopes",
                      test::Reply::json(502, jsonOf(
                                                 R"({"error":{"code":"target_unreachable",
                                                     "message":"their host is away"}})")));
        EXPECT_EQ(failureOf(screen, c), ChatScreenError::targetUnreachable);
        world.host.on("POST", "/v1/chat/conversations/:conversation/envelopes",
                      test::Reply::json(502, jsonOf(
                                                 R"({"error":{"code":"bad_gateway",
                                                     "message":"no"}})")));
        EXPECT_EQ(failureOf(screen, c), ChatScreenError::sendFailed);
    }
    {
        alice.stop();  // the runtime is gone: the engine is unavailable
        alice.build();
        alice.session->dispose();
        Screen screen(world, alice);
        // Nothing here removes the 502 reply registered above, so a different error shows that the
        // send stops before the host's answer matters.
        EXPECT_EQ(failureOf(screen, c), ChatScreenError::encryptionUnavailable);
    }
}

TEST_F(ChatStateDevices, ASendToTheOwnAddressBeforeTheCutover) {
    Device carol(world, "carol.test");
    carol.cutover = false;
    // Both ends have the same address, which makes this the conversation of the owner with
    // herself.
    const std::string own = world.relay.addConversation("carol.test", "carol.test").id;
    carol.start();
    Screen screen(world, carol);
    EXPECT_EQ(failureOf(screen, own), ChatScreenError::selfConversationUnavailable);
}

TEST_F(ChatStateDevices, ALiveMessageWithAReferenceReChecksMissingQuotes) {
    Device alice(world, "alice.test");
    Device bob(world, "bob.test");
    const std::string c = world.relay.addConversation("alice.test", "bob.test").id;
    alice.start();
    bob.start();
    Screen screen(world, bob);
    auto chat = screen.chat(c);
    ASSERT_TRUE(world.until([&] { return screen.stateOf(c).load == ThreadLoad::loaded; }));

    // The reply's quote and the later original share this reference. Together with the sender
    // "dave.test" it forms the pair by which the quote is matched.
    const std::string ref = "QQQQQQQQQQQQQQQQQQQQQQ";
    models::ChatMessage reply;
    reply.id = "e";
    reply.conversationId = c;
    reply.blocks = data::testing::textBlocks("what about it?");
    models::ReplyRef quoted;
    quoted.ref = ref;
    quoted.from = "dave.test";
    quoted.kind = models::ReplyKind::text;
    quoted.snippet = "it";
    reply.replyTo = quoted;
    async::waitFor(bob.db->upsertAll({reply}, bob.velmarin));
    // Brings the reply into the thread from the store, so no live message is involved yet.
    EXPECT_TRUE(async::waitFor(chat->ensureLoaded(reply)));
    // Tells three cases apart: "none" while nothing is recorded for the reply, "missing" after a
    // search without a result, and otherwise the id of the message found.
    auto quoteOfReply = [&]() -> std::string {
        const auto& quotes = *screen.stateOf(c).quotes;
        auto it = quotes.find("e");
        if (it == quotes.end()) return "none";
        const auto* found = std::get_if<QuoteFound>(&it->second);
        return found ? found->message.id : "missing";
    };
    ASSERT_TRUE(world.until([&] { return quoteOfReply() == "missing"; }));

    // The quoted message arrives in the store and is loaded: still missing,
    // a resolution without a live message looks only at new entries.
    models::ChatMessage original = reply;
    // The copy becomes the quoted message: it gets its own id, loses its quote so that it adds no
    // entry itself, and takes the reference and sender the reply asks for.
    original.id = "q";
    original.replyTo.reset();
    original.ref = ref;
    original.fromVelmarin = "dave.test";
    async::waitFor(bob.db->upsertAll({original}, bob.velmarin));
    EXPECT_TRUE(async::waitFor(chat->ensureLoaded(original)));
    // Lets pending work finish first, since the next check expects no change and would otherwise
    // pass too early.
    world.settle();
    EXPECT_EQ(quoteOfReply(), "missing");

    // A live message carrying a reference looks again among the loaded ones.
    alice.send(c, "hello bob");
    // Alice's message has nothing to do with the quote. Its arrival is enough to start another
    // search, which now finds the pair on "q".
    ASSERT_TRUE(world.until([&] { return quoteOfReply() == "q"; }));
}
