/*
 * Exercises the state of a chat thread against a fake host and a local message store: the page
 * load, the event stream that follows it, sends, index holds and quoted replies. Typically a test
 * creates the entry through chat(), waits until the conversation has a stream, then feeds events
 * or calls methods and polls the state until the effect shows. Reconnect delays are passed with
 * advance() and not by real waiting. The reply tests put a counting store between the state and
 * the database, so that look-ups can be counted and made to fail.
 */
#include "app/providers/chat_state.h"

#include <gtest/gtest.h>

#include "app/providers/tests/chat_world.h"

using namespace velmarin;
using namespace velmarin::providers;
using namespace velmarin::providers::testing;
using models::ChatMessage;
using test::HostApiFake;

namespace {

using ChatStateTest = ChatWorld;

// Keeps the order of the thread, so a comparison with a list checks the sequence as well as the
// presence of the messages.
std::vector<std::string> idsOf(const ChatScreenState& s) {
    std::vector<std::string> out;
    for (const auto& m : *s.messages)
        out.push_back(m.id);
    return out;
}

// Joins the text blocks without a separator and skips blocks of other kinds.
std::string textOf(const ChatMessage& m) {
    std::string out;
    for (const auto& b : m.blocks)
        if (const auto* t = b.as<models::TextBlock>()) out += t->text;
    return out;
}

}  // namespace

TEST(ChatScreenStateValue, CopyWithKeepsAbsentFieldsAndTheClearFlagsWin) {
    ChatScreenState s;
    auto target = std::make_shared<const ReplyTarget>();
    // A field left out means "keep", so an empty value cannot be used to remove something; that is
    // what the separate clear flags are for.
    s = s.copyWith({.error = ChatScreenError::sendFailed, .replyTarget = target});
    EXPECT_EQ(s.error, ChatScreenError::sendFailed);
    EXPECT_EQ(s.replyTarget, target);
    const auto kept = s.copyWith({.streamingText = std::string("x")});
    EXPECT_EQ(kept.error, ChatScreenError::sendFailed);
    EXPECT_EQ(kept.replyTarget, target);
    EXPECT_EQ(kept.messages, s.messages);  // shared, not copied
    // Gives a new value and its clear flag together. The flag wins, so the error comes out empty
    // and not as loadFailed.
    const auto cleared = s.copyWith({.error = ChatScreenError::loadFailed,
                                     .clearError = true,
                                     .replyTarget = target,
                                     .clearReplyTarget = true});
    EXPECT_FALSE(cleared.error);
    EXPECT_FALSE(cleared.replyTarget);
    EXPECT_EQ(toString(ChatScreenError::loadFailed), "ChatScreenError.loadFailed");
    EXPECT_EQ(toString(ChatScreenError::selfConversationUnavailable),
              "ChatScreenError.selfConversationUnavailable");
}

TEST_F(ChatStateTest, LoadsThenSubscribesAfterTheHighestNumberAndAssemblesAStreamedReply) {
    fake.messages["c1"] = {HostApiFake::message("m1", "c1", 1, "hi"),
                           HostApiFake::message("m7", "c1", 7, "there")};
    // Later checks are relative to this count, so streams counted elsewhere do not disturb them.
    const int before = liveStreamCounter().count();
    auto notifier = chat();
    // The entry is counted as soon as it exists, while the page is still loading and before a
    // stream is open.
    EXPECT_EQ(liveStreamCounter().count(), before + 1);
    EXPECT_EQ(stateOf().load, ThreadLoad::loading);
    until([&] { return streamsOf("c1") == 1; }, "subscribed");
    auto s = stateOf();
    EXPECT_EQ(s.load, ThreadLoad::loaded);
    EXPECT_EQ(idsOf(s), (std::vector<std::string>{"m1", "m7"}));
    EXPECT_EQ((*s.messages)[0].arrival, models::MessageArrival::history);
    // The stream resumes after the highest sequence number loaded. With messages 1 and 7 that is
    // 7, not the number of messages, so nothing between the load and the subscription is lost or
    // sent twice.
    EXPECT_EQ(
        *host.requests("GET", "/v1/chat/conversations/:id/events").back().header("Last-Event-ID"),
        "7");

    auto& stream = fake.conversationStream("c1");
    // The extra field travels with the start event and has to be remembered until the stop event,
    // when the finished message is built.
    stream.send("", startEvent("m8", "assistant", R"(,"sender_principal_id":"p9")"));
    stream.send("", textStart(""));
    stream.send("", delta("Hel"));
    until([&] { return stateOf().streamingText == "Hel"; }, "first delta");
    EXPECT_TRUE(stateOf().isStreaming);
    // This copy of the state shares the message list, so the comparison after the next delta is
    // one of pointers and not of contents.
    const auto during = stateOf();
    stream.send("", delta("lo"));
    until([&] { return stateOf().streamingText == "Hello"; }, "second delta");
    EXPECT_EQ(stateOf().messages, during.messages);  // a delta copies no message
    stream.send("", blockStop());
    stream.send("", stopEvent("m8", 8));
    // Until the stop event the text lives only in streamingText. Then it moves into the list as a
    // message, here the third after the two loaded ones, and takes its number 8 from the stop
    // event.
    until([&] { return stateOf().messages->size() == 3; }, "finished");
    s = stateOf();
    EXPECT_FALSE(s.isStreaming);
    EXPECT_EQ(s.streamingText, "");
    const auto& m = s.messages->back();
    EXPECT_EQ(m.role, models::ChatRole::assistant);
    EXPECT_EQ(textOf(m), "Hello");
    EXPECT_EQ(m.seq, 8);
    EXPECT_EQ(m.senderPrincipalId, "p9");
    EXPECT_EQ(m.arrival, models::MessageArrival::live);
    ASSERT_EQ(m.blocks.size(), 1u);
    EXPECT_TRUE(m.blocks[0].as<models::TextBlock>()->annotations.empty());
    // Indexed into the store.
    until([&] { return async::waitFor(db->getMessages("c1")).size() == 3; }, "stored");

    // Disposing the container has to give back what the entry added to the counter.
    container.reset();
    EXPECT_EQ(liveStreamCounter().count(), before);
}

// What loads waits for the index hold; the last hold going, a live arrival
// (first what waited, then itself) or the entry's disposal writes it.
TEST_F(ChatStateTest, AnIndexHoldDelaysTheStoreWriteOfTheLoadedPageOnly) {
    fake.messages["c1"] = {HostApiFake::message("m1", "c1", 1, "hi"),
                           HostApiFake::message("m2", "c1", 2, "there")};
    fake.messages["c2"] = {HostApiFake::message("k1", "c2", 1, "other")};
    auto stored = [&](const std::string& id) { return async::waitFor(db->getMessages(id)).size(); };
    {
        // Both calls reach the same entry, so its holds add up and writing waits until the last
        // one is gone.
        auto first = chat()->holdIndexing();
        auto second = chat()->holdIndexing();
        until([&] { return streamsOf("c1") == 1; }, "subscribed");
        EXPECT_EQ(stored("c1"), 0u);
        first.reset();
        // Runs whatever the release may have queued; only then does a count of zero show that the
        // second hold still blocks the write.
        async::runUntilIdle();
        EXPECT_EQ(stored("c1"), 0u) << "one hold still lives";
    }
    // The second hold ended with the block above, and that alone releases the two loaded messages.
    until([&] { return stored("c1") == 2u; }, "stored once released");

    auto held = chat()->holdIndexing();
    async::waitFor(chat()->retryLoad());
    // The host's page grows between the two reloads, so m3 is what waits under the new hold; m1
    // and m2 are already stored.
    fake.messages["c1"].push_back(HostApiFake::message("m3", "c1", 3, "more"));
    async::waitFor(chat()->retryLoad());
    auto& stream = fake.conversationStream("c1");
    stream.send("", startEvent("m9", "assistant", ""));
    stream.send("", textStart("live"));
    stream.send("", blockStop());
    stream.send("", stopEvent("m9", 9));
    // The count goes from 2 to 4 although the hold is still alive: m3, which had waited, and m9,
    // which came live.
    until([&] { return stored("c1") == 4u; }, "a live arrival writes what waited");

    auto other = chat("c2")->holdIndexing();
    until([&] { return stateOf("c2").load == ThreadLoad::loaded; }, "c2 loaded");
    EXPECT_EQ(stored("c2"), 0u);
    // The hold on c2 still exists here, so the write comes from the disposal and not from a
    // release.
    container->invalidate(chatStateProvider("c2"));
    until([&] { return stored("c2") == 1u; }, "written when the entry went");
}

TEST_F(ChatStateTest, AssemblyEdgeCases) {
    fake.messages["c1"] = {HostApiFake::message("m1", "c1", 1, "hi")};
    chat();
    until([&] { return streamsOf("c1") == 1; }, "subscribed");
    auto& stream = fake.conversationStream("c1");
    // A stop for an id already shown ends the streaming display only.
    stream.send("", startEvent("m1", "assistant"));
    stream.send("", textStart("again"));
    // Waiting for the display to start matters: before the events are handled isStreaming is false
    // anyway, and the wait for the stop would pass at once.
    until([&] { return stateOf().isStreaming; }, "streaming");
    stream.send("", blockStop());
    stream.send("", stopEvent("m1", 1));
    until([&] { return !stateOf().isStreaming; }, "stopped");
    EXPECT_EQ(stateOf().messages->size(), 1u);
    // An empty text block adds nothing; a delta outside a block is dropped
    // with the message.
    stream.send("", startEvent("m2", "assistant"));
    stream.send("", textStart(""));
    stream.send("", blockStop());
    stream.send("", delta("stray"));
    stream.send("", stopEvent("m2", 2));
    // A stop without a start: an assistant message without references.
    stream.send("", textStart("@", true));
    stream.send("", blockStop());
    stream.send("", stopEvent("m3", 3));
    // The two messages are m1 and m3. For m2 there was an empty block and a delta after the block
    // had closed, which leaves no content, so its stop adds no message.
    until([&] { return stateOf().messages->size() == 2; }, "m3");
    auto m3 = stateOf().messages->back();
    EXPECT_EQ(m3.id, "m3");
    EXPECT_EQ(m3.role, models::ChatRole::assistant);
    EXPECT_FALSE(m3.ref || m3.replyTo || m3.senderPrincipalId || m3.fromVelmarin);
    // Its text never grew, so it keeps its annotations.
    EXPECT_EQ(m3.blocks[0].as<models::TextBlock>()->annotations.size(), 1u);
    // A user message never shows streaming text, yet is appended.
    stream.send("", startEvent("m4", "user"));
    stream.send("", textStart("mine"));
    stream.send("", delta("!"));
    stream.write("event: typing\ndata: {}\n\n");  // unknown: ignored
    stream.send("", blockStop());
    stream.send("", stopEvent("m4", 4));
    until([&] { return stateOf().messages->size() == 3; }, "m4");
    // Deltas are collected for a user message too, "mine" and then "!", although the streaming
    // text stays empty throughout.
    EXPECT_EQ(textOf(stateOf().messages->back()), "mine!");
    EXPECT_EQ(stateOf().streamingText, "");
}

TEST_F(ChatStateTest, ReconnectsWithTheBackoffAndAnEventResetsIt) {
    chat();
    until([&] { return streamsOf("c1") == 1; }, "subscribed");
    // The end of a stream, then a failure of the next one.
    fake.conversationStream("c1").send("", startEvent("m1", "assistant"));
    until([&] { return stateOf().isStreaming; }, "streaming");
    fake.conversationStream("c1").end();
    // A message half received when the stream ends is discarded, not added to the thread.
    until([&] { return !stateOf().isStreaming; }, "assembly dropped");
    // The first delay lies between 0.8 and 1.2 s. After 790 ms no new stream may exist; the next
    // 420 ms make 1210 ms, just past the upper end.
    advance(std::chrono::milliseconds(790));
    EXPECT_EQ(streamsOf("c1"), 1u);
    advance(std::chrono::milliseconds(420));
    until([&] { return streamsOf("c1") == 2; }, "second stream");
    fake.conversationStream("c1").cut();
    // The condition is never true, so this is a plain pause. It lets the cut reach the client and
    // its timer start before the test clock moves; time advanced earlier would not count towards
    // the delay.
    test::spinUntil([] { return false; }, 100);
    // The second delay is twice the first, 1.6 to 2.4 s. At 1590 ms it cannot have ended, and 1590
    // plus 820 gives 2410 ms, when it must have.
    advance(std::chrono::milliseconds(1590));
    EXPECT_EQ(streamsOf("c1"), 2u);
    advance(std::chrono::milliseconds(820));
    until([&] { return streamsOf("c1") == 3; }, "third stream after 1.6-2.4 s");
    // One event brings the next wait back to the first.
    fake.conversationStream("c1").send("", startEvent("mx", "assistant"));
    until([&] { return stateOf().isStreaming; }, "an event");
    fake.conversationStream("c1").end();
    until([&] { return !stateOf().isStreaming; }, "ended");
    // 1210 ms is enough only for the first delay. Had the event not reset the backoff, the wait
    // would still be at least 1.6 s and no fourth stream would open.
    advance(std::chrono::milliseconds(1210));
    until([&] { return streamsOf("c1") == 4; }, "back to the first delay");
}

TEST_F(ChatStateTest, ALoadFailureIsRecordedAndRetryLoadRecovers) {
    ChatLog log;
    host.on("GET", "/v1/chat/conversations/:id/messages",
            test::Reply::json(500, jsonOf(R"({"error":{"code":"boom","message":"no"}})")));
    chat();
    // A failed load does not prevent the subscription, so live messages can still come in while
    // the thread shows its error.
    until([&] { return streamsOf("c1") == 1; }, "subscribed after a failed load");
    EXPECT_EQ(stateOf().load, ThreadLoad::failed);
    EXPECT_EQ(stateOf().error, ChatScreenError::loadFailed);
    ASSERT_FALSE(log.records.empty());
    // Searching from position 0 and expecting 0 is a test for a prefix; the error text that
    // follows is left open.
    EXPECT_EQ(log.records[0].message.rfind("message load failed for c1: ", 0), 0u);

    host.on("GET", "/v1/chat/conversations/:id/messages", test::Reply::json(200, jsonOf(R"([])")));
    auto retry = chat()->retryLoad();
    // Checked before anything is awaited: retryLoad() returns to loading and clears the old error
    // within the call itself, so the screen does not show a stale failure during the retry.
    EXPECT_EQ(stateOf().load, ThreadLoad::loading);
    EXPECT_FALSE(stateOf().error);
    until([&] { return retry.isReady(); }, "retried");
    EXPECT_EQ(stateOf().load, ThreadLoad::loaded);
    EXPECT_EQ(streamsOf("c1"), 1u);  // the subscription is not touched
}

TEST_F(ChatStateTest, ASendReplacesByIdAndASendFailureKeepsTheReplyTarget) {
    ChatLog log;
    auto notifier = chat();
    until([&] { return streamsOf("c1") == 1; }, "subscribed");
    // The stream already carried the message the send returns (m1).
    auto& stream = fake.conversationStream("c1");
    stream.send("", startEvent("m1", "user"));
    stream.send("", textStart("first"));
    stream.send("", blockStop());
    stream.send("", stopEvent("m1", 1));
    until([&] { return stateOf().messages->size() == 1; }, "streamed copy");
    auto sent = notifier->sendMessage("first");
    until([&] { return sent.isReady(); }, "sent");
    auto s = stateOf();
    EXPECT_EQ(idsOf(s), (std::vector<std::string>{"m1"}));
    // The list still has one entry, but its arrival is now localSend, which shows that the
    // returned message took the place of the streamed copy.
    EXPECT_EQ(s.messages->back().arrival, models::MessageArrival::localSend);
    EXPECT_TRUE(
        log.has(log::Level::info, "send accepted for c1: message_id=m1 blocks=1 status=sent"));

    // A reply target changed during a send stays.
    ChatMessage quoted = s.messages->back();
    notifier->startReply(quoted, owner);
    auto second = notifier->sendMessage("second");
    auto other = quoted;
    // The new target must differ from the one being sent. It is set while the send is still open,
    // so clearing the target on completion without comparing it would lose the later choice.
    other.id = "other";
    notifier->startReply(other, owner);
    const auto changed = stateOf().replyTarget;
    until([&] { return second.isReady(); }, "second sent");
    // Reply targets are shared pointers, so this asks for the very same object and not just for
    // equal contents.
    EXPECT_EQ(stateOf().replyTarget, changed);
    // The unchanged target is cleared after a send.
    auto third = notifier->sendMessage("third");
    until([&] { return third.isReady(); }, "third sent");
    EXPECT_FALSE(stateOf().replyTarget);

    // A failure records the error, keeps what was sent in view, marked
    // failed, and keeps the target.
    notifier->startReply(quoted, owner);
    host.on("POST", "/v1/chat/conversations/:id/messages",
            test::Reply::json(500, jsonOf(R"({"error":{"code":"boom","message":"no"}})")));
    const auto count = stateOf().messages->size();
    auto failing = notifier->sendBlocks({models::TextBlock{}});
    until([&] { return failing.isReady(); }, "failed");
    // The two send methods report differently. sendBlocks fails its future, whereas sendMessage
    // below completes normally and leaves the failure to the state and the log.
    EXPECT_TRUE(failing.hasError());
    EXPECT_EQ(stateOf().error, ChatScreenError::sendFailed);
    EXPECT_EQ(stateOf().messages->size(), count + 1);
    EXPECT_EQ(stateOf().messages->back().status, models::DeliveryStatus::failed);
    auto swallowed = notifier->sendMessage("not lost");
    until([&] { return swallowed.isReady(); }, "swallowed");
    EXPECT_FALSE(swallowed.hasError());
    EXPECT_TRUE(stateOf().replyTarget);
    // Each failed send leaves its own entry: count plus one after the empty block, plus two after
    // the text. They are told apart from delivered messages by their status.
    ASSERT_EQ(stateOf().messages->size(), count + 2);
    const ChatMessage& unsent = stateOf().messages->back();
    EXPECT_EQ(unsent.status, models::DeliveryStatus::failed);
    EXPECT_EQ(unsent.role, models::ChatRole::user);
    ASSERT_EQ(unsent.blocks.size(), 1u);
    ASSERT_TRUE(unsent.blocks[0].as<models::TextBlock>());
    EXPECT_EQ(unsent.blocks[0].as<models::TextBlock>()->text, "not lost");
    EXPECT_TRUE(log.has(log::Level::severe, "send failed for c1"));
}

TEST_F(ChatStateTest, AddSystemTakesTheHighestNumberAndCancelReplyWithoutTargetNotifiesNobody) {
    fake.messages["c1"] = {};
    auto notifier = chat();
    until([&] { return streamsOf("c1") == 1; }, "subscribed");
    int heard = 0;
    auto sub = container->listen(chatStateProvider("c1"),
                                 [&](const ChatScreenState*, const ChatScreenState&) { ++heard; });
    // Without a target there is nothing to change, so no new state may be set; setting an equal
    // one could wake listeners for nothing.
    notifier->cancelReply();
    async::runUntilIdle();
    EXPECT_EQ(heard, 0);
    notifier->addSystem("hello");
    auto s = stateOf();
    ASSERT_EQ(s.messages->size(), 1u);
    // An empty thread has 0 as its highest number. The second system message gets 0 again, because
    // the highest number is reused and not increased.
    EXPECT_EQ(s.messages->back().seq, 0);
    EXPECT_EQ(s.messages->back().role, models::ChatRole::system);
    EXPECT_EQ(s.messages->back().id.rfind("system-", 0), 0u);
    notifier->addSystem("again");
    EXPECT_EQ(stateOf().messages->back().seq, 0);
}

TEST_F(ChatStateTest, DisposalDuringLoadOrSendChangesNothingAndTheCallerGetsItsResult) {
    fake.messages["c1"] = {HostApiFake::message("m1", "c1", 1, "hi")};
    host.on("GET", "/v1/chat/conversations/:id/messages", test::Reply::hang());
    auto notifier = chat();
    // The request must be open at the host before the entry goes; otherwise the case of an answer
    // arriving after disposal would not occur.
    until([&] { return host.hungCount() == 1; }, "loading");
    container->invalidate(chatStateProvider("c1"));
    host.release(test::Reply::json(200, jsonOf("[]")));
    // Allows time for the released answer to arrive, since the following checks expect that it
    // changes nothing.
    test::spinUntil([] { return false; }, 100);
    // The test's own pointer keeps the notifier alive, so its last state can still be read. It
    // stays at loading because the late page is not applied.
    EXPECT_EQ(notifier->state().load, ThreadLoad::loading);
    EXPECT_FALSE(notifier->mounted());

    host.on("GET", "/v1/chat/conversations/:id/messages", test::Reply::json(200, jsonOf("[]")));
    auto fresh = chat();
    until([&] { return fresh->state().load != ThreadLoad::loading; }, "fresh load");
    // The delay keeps the send open long enough to destroy the container in the middle of it.
    host.on("POST", "/v1/chat/conversations/:id/messages",
            test::Reply::after(std::chrono::milliseconds(100),
                               test::Reply::json(201, HostApiFake::message("m2", "c1", 2, "x"))));
    auto sending = fresh->sendBlocks({models::TextBlock{}});
    until([&] { return host.requests("POST", "/v1/chat/conversations/:id/messages").size() == 1; },
          "send reached the host");
    const auto before = fresh->state();
    container.reset();
    advance(std::chrono::milliseconds(110));
    until([&] { return sending.isReady(); }, "sent after disposal");
    // The future belongs to the caller and still delivers m2, while the state of the disposed
    // entry stays as it was, without m2.
    EXPECT_EQ(async::waitFor(sending).id, "m2");
    EXPECT_TRUE(fresh->state() == before);
}

namespace {

// The real store, counting the look-ups and failing them on demand.
class CountingReplyStore final : public ReplyStore {
public:
    explicit CountingReplyStore(std::shared_ptr<data::MessageDb> db) : db_(std::move(db)) {}
    // Counts calls, not pairs, and includes calls that fail, because it is raised before the
    // failure is thrown.
    int lookUps = 0;
    bool fail = false;         // every read
    bool failLookUps = false;  // the quote look-ups only
    async::Future<std::map<Pair, ChatMessage>> resolveReplies(std::string conversationId,
                                                              std::vector<Pair> pairs) override {
        ++lookUps;
        // Throws from the call itself, whereas getRangeFrom returns a failed future. The caller
        // therefore has to cope with both ways of failing.
        if (fail || failLookUps) throw std::runtime_error("store unreadable");
        return db_->resolveReplies(std::move(conversationId), std::move(pairs));
    }
    async::Future<std::vector<ChatMessage>> getRangeFrom(std::string conversationId,
                                                         int64_t fromSeq) override {
        if (fail) {
            return async::Future<std::vector<ChatMessage>>::failedWith(
                std::runtime_error("store unreadable"));
        }
        return db_->getRangeFrom(std::move(conversationId), fromSeq);
    }

private:
    std::shared_ptr<data::MessageDb> db_;
};

// Builds a message of conversation c1 whose text follows from its id, such as "text of m5", so a
// test can tell from a snippet which message it came from.
ChatMessage stored(std::string id, int64_t seq, std::optional<std::string> ref = std::nullopt,
                   std::optional<std::string> from = std::nullopt,
                   std::optional<models::ReplyRef> replyTo = std::nullopt) {
    ChatMessage m;
    m.id = std::move(id);
    m.conversationId = "c1";
    m.seq = seq;
    models::TextBlock t;
    t.text = "text of " + m.id;
    m.blocks.push_back(t);
    m.ref = std::move(ref);
    m.fromVelmarin = std::move(from);
    m.replyTo = std::move(replyTo);
    return m;
}

// Both the reference and the local id may be absent; which of them is set decides how the quote
// can be found.
models::ReplyRef quoting(std::optional<std::string> ref, std::string from,
                         std::optional<std::string> localId = std::nullopt) {
    models::ReplyRef r;
    r.ref = std::move(ref);
    r.from = std::move(from);
    r.kind = models::ReplyKind::text;
    r.snippet = "q";
    r.localId = std::move(localId);
    return r;
}

// The messages stored below use these so that one pair is ambiguous: kR1 belongs to both "a" and
// "b" from the same sender. kR2 belongs to "c", and kRq to "q", whose number 0 lies below the
// ranges most checks load.
const std::string kR1 = "AAAAAAAAAAAAAAAAAAAAAA";
const std::string kR2 = "BBBBBBBBBBBBBBBBBBBBBB";
const std::string kRq = "QQQQQQQQQQQQQQQQQQQQQQ";

struct RepliesTest : ChatWorld {
    // Uses the database of the base fixture, which is constructed before this member.
    std::shared_ptr<CountingReplyStore> store = std::make_shared<CountingReplyStore>(db);

    RepliesTest() {
        auto o = overrides();
        o.push_back(
            replyStoreProvider.overrideWithValue(std::static_pointer_cast<ReplyStore>(store)));
        // Replaces the container with one that has the extra override. This has to happen before
        // chat() is first called, or the entry would use the real store directly.
        container = std::make_unique<state::ProviderContainer>(o);
        // Stored on this device; the host lists only the newest (seq 9).
        async::waitFor(db->upsertAll(
            {
                stored("q", 0, kRq, "dave.example"),
                stored("a", 1, kR1, "bob.example"),
                stored("b", 2, kR1, "bob.example"),
                stored("c", 3, kR2, "carol.example"),
                stored("r-local", 4, std::nullopt, std::nullopt,
                       quoting(std::nullopt, "carol.example", "c")),
                stored("r-lowest", 5, std::nullopt, std::nullopt, quoting(kR1, "bob.example")),
                stored("r-other", 6, std::nullopt, std::nullopt, quoting(kR2, "bob.example")),
                stored("r-bare", 7, std::nullopt, std::nullopt,
                       quoting(std::nullopt, "bob.example")),
                stored("r-stored", 8, std::nullopt, std::nullopt, quoting(kRq, "dave.example")),
            },
            owner));
        fake.messages["c1"] = {HostApiFake::message("m9", "c1", 9, "newest")};
    }

    // No value means that the quote has not been resolved yet, while "missing" means that a search
    // ended without a result.
    std::optional<std::string> quoteOf(const std::string& id) {
        const auto& quotes = *stateOf().quotes;
        auto it = quotes.find(id);
        if (it == quotes.end()) return std::nullopt;
        if (const auto* found = std::get_if<QuoteFound>(&it->second)) return found->message.id;
        return "missing";
    }
};

}  // namespace

TEST_F(RepliesTest, QuotesResolveAmongTheLoadedMessagesThenInTheStore) {
    auto notifier = chat();
    until([&] { return streamsOf("c1") == 1; }, "subscribed");
    // An unknown message answers false and changes nothing.
    const auto before = stateOf();
    // The message exists neither in the thread nor in the store, so there is no range to load.
    EXPECT_FALSE(async::waitFor(notifier->ensureLoaded(stored("nowhere", 1))));
    EXPECT_TRUE(stateOf() == before);

    // Loading an older stored message adds it and every one after it.
    EXPECT_TRUE(async::waitFor(notifier->ensureLoaded(stored("a", 1))));
    // The range starts at number 1, so "q" with number 0 stays out. The eight stored messages come
    // before m9, which the host had already supplied.
    EXPECT_EQ(idsOf(stateOf()), (std::vector<std::string>{"a", "b", "c", "r-local", "r-lowest",
                                                          "r-other", "r-bare", "r-stored", "m9"}));
    EXPECT_EQ((*stateOf().messages)[0].arrival, models::MessageArrival::history);
    EXPECT_TRUE(async::waitFor(notifier->ensureLoaded(stored("a", 1))));  // already loaded
    // Each of the five replies gets an entry, whether its message was found or not, so the size
    // tells when resolution is over.
    until([&] { return stateOf().quotes->size() == 5; }, "resolved");
    EXPECT_EQ(quoteOf("r-local"), "c");        // by local id, without a reference
    EXPECT_EQ(quoteOf("r-lowest"), "a");       // the lower number of the same pair
    // The reference exists on "c", but that message is from carol.example and the quote names
    // bob.example. Both parts of the pair must match.
    EXPECT_EQ(quoteOf("r-other"), "missing");  // another sender's reference
    EXPECT_EQ(quoteOf("r-bare"), "missing");
    EXPECT_EQ(quoteOf("r-stored"), "q");  // only in the store
    // All pairs that the loaded messages could not answer go to the store in one call, not one
    // call for each reply.
    EXPECT_EQ(store->lookUps, 1);
}

TEST_F(RepliesTest, AStoreFailureGivesMissingQuotesAndNoFurtherQueries) {
    auto notifier = chat();
    until([&] { return streamsOf("c1") == 1; }, "subscribed");
    // Only the look-ups fail at first, because ensureLoaded() still has to read its range for the
    // replies to get into the thread.
    store->failLookUps = true;
    EXPECT_TRUE(async::waitFor(notifier->ensureLoaded(stored("a", 1))));
    store->fail = true;
    until([&] { return stateOf().quotes->size() == 5; }, "resolved");
    EXPECT_EQ(quoteOf("r-stored"), "missing");
    // The quoted message is among the loaded ones, so a failing store does not affect it.
    EXPECT_EQ(quoteOf("r-lowest"), "a");
    // With range reads failing as well, the answer is false and no error reaches the caller.
    EXPECT_FALSE(async::waitFor(notifier->ensureLoaded(stored("q", 0))));
    const int asked = store->lookUps;
    auto reload = notifier->retryLoad();
    until([&] { return reload.isReady(); }, "reloaded");
    async::runUntilIdle();
    // The recorded "missing" counts as an answer. A reload does not ask the store again, so an
    // unreadable store is not queried over and over.
    EXPECT_EQ(store->lookUps, asked);
    EXPECT_EQ(quoteOf("r-stored"), "missing");
}

// Later reads go in sequence order among what is loaded: after the loaded
// ones, between them, and before a loaded one of the same number.
TEST_F(RepliesTest, LaterRangesMergeInSequenceOrder) {
    auto notifier = chat();
    until([&] { return streamsOf("c1") == 1; }, "subscribed");
    EXPECT_TRUE(async::waitFor(notifier->ensureLoaded(stored("c", 3))));
    async::waitFor(db->upsertAll({stored("x10", 10), stored("x11", 11)}, owner));
    // The new range begins after everything loaded, so both messages go behind m9.
    EXPECT_TRUE(async::waitFor(notifier->ensureLoaded(stored("x10", 10))));
    EXPECT_EQ(idsOf(stateOf()),
              (std::vector<std::string>{"c", "r-local", "r-lowest", "r-other", "r-bare", "r-stored",
                                        "m9", "x10", "x11"}));
    // Number 5 is already taken by "r-lowest". The list below shows the later read placed in front
    // of it, right after "r-local" with number 4.
    async::waitFor(db->upsertAll({stored("y5", 5)}, owner));
    EXPECT_TRUE(async::waitFor(notifier->ensureLoaded(stored("y5", 5))));
    // This range overlaps nearly all that is loaded. Only "a" and "b" are new, and the others must
    // not appear twice, which gives twelve ids in all.
    EXPECT_TRUE(async::waitFor(notifier->ensureLoaded(stored("a", 1))));
    EXPECT_EQ(idsOf(stateOf()),
              (std::vector<std::string>{"a", "b", "c", "r-local", "y5", "r-lowest", "r-other",
                                        "r-bare", "r-stored", "m9", "x10", "x11"}));
}

TEST(ReplyRefs, ARefCarriesTheReferenceSenderAndLocalIdWithTheFallbackAddress) {
    auto m = stored("m5", 5, kR1, "bob.example");
    // The message names its own sender, so the fallback address is not used and the result says
    // bob.example.
    auto r = replyRefFor(m, "ann.example");
    EXPECT_EQ(r.ref, kR1);
    EXPECT_EQ(r.from, "bob.example");
    EXPECT_EQ(r.localId, "m5");
    EXPECT_EQ(r.kind, models::ReplyKind::text);
    EXPECT_EQ(r.snippet, "text of m5");
    EXPECT_FALSE(r.bySession);
    // Without a sender the fallback takes its place, and a missing reference stays missing in the
    // result.
    m.fromVelmarin.reset();
    m.ref.reset();
    r = replyRefFor(m, "ann.example");
    EXPECT_EQ(r.from, "ann.example");
    EXPECT_FALSE(r.ref);
}
