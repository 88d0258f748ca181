/*
 * Drives the inference session's notifier against a loopback host and a real message store,
 * without widgets. SessionWorld signs in, keeps the session's provider alive through a
 * subscription and offers the notifier, its state and the stored messages. A test usually sends a
 * text, waits until the host holds the attached stream, writes events into it and then spins until
 * the state has followed. Writes to the store finish later than the state changes, so they are
 * awaited separately. Two worlds over one StoreFixture, one after the other, play a restart.
 */
#include <gtest/gtest.h>

#include "app/data/local/tests/store_fixture.h"
#include "app/features/chat/markdown.h"
#include "app/features/hosted/tests/hosted_world.h"
#include "app/features/inference/inference_session.h"
#include "app/features/inference/tests/inference_chat_events.h"
#include "app/providers/chat_repository_providers.h"
#include "app/providers/database_providers.h"

using namespace velmarin;
using namespace velmarin::inference;
using namespace velmarin::inference::testing;
using hosted::testing::HostedWorld;
using hosted::testing::jsonOf;
using jsonkit::Value;
using models::ChatMessage;
using test::EventChannel;
using test::Reply;

namespace {

const InferenceSessionKey kKey{"gpu-1", "small"};
// Made of the member and model in kKey, so the two have to be changed together; otherwise stored()
// reads another conversation.
const std::string kConversation = "inference:gpu-1:small";

models::Block textBlock(std::string text) {
    models::TextBlock block;
    block.text = std::move(text);
    return block;
}

// Chat answers with a declared length, so that a cut reads as a failure.
void serveWithLength(test::LoopbackHost& host, test::HostedFake& fake) {
    // Takes the place of the default chat handler but records requests and channels in the same
    // lists, so send() and chatStream() work as before. `fake` is captured by reference and must
    // outlive the host's use of the handler.
    host.on("POST", "/v1/inference/chat", [&fake](const test::HandlerRequest& r) {
        fake.chatRequests.push_back(*jsonkit::parse(r.request.body));
        auto channel = std::make_shared<EventChannel>();
        fake.chatStreams.push_back(channel);
        // Declares 1 << 20, that is 1048576 bytes, far more than a test sends, so a connection
        // that closes early counts as incomplete.
        return Reply::eventsWithLength(channel, 1 << 20);
    });
}

// Compares what a reader sees, without the Markdown signs: "Hello **world**" gives "Hello world".
std::string textOf(const ChatMessage& m) {
    return chat::plainTextOfBlocks(m.blocks);
}

// A signed-in container over a real encrypted store, holding one session.
struct SessionWorld {
    // Only borrowed: the files outlive this world, so a second one can open them again.
    data::testing::StoreFixture& stores;
    std::shared_ptr<data::MessageDb> db = std::make_shared<data::MessageDb>(stores.environment());
    HostedWorld w{{providers::messageDbProvider.overrideWithValue(db),
                   providers::ownerVelmarinProvider.overrideWith(
                       [](state::Ref&) { return std::string("ann.example"); })}};
    // Holds the provider alive. Closing it lets the session go, which the test about leaving the
    // chat relies on.
    state::ProviderSubscription sub;

    explicit SessionWorld(data::testing::StoreFixture& s) : stores(s) {
        w.signIn();
        open();
    }
    // The session is let go first and its pending work runs out, so nothing still uses the
    // database when it closes.
    ~SessionWorld() {
        sub.close();
        async::runUntilIdle();
        async::waitFor(db->close());
    }
    void open() {
        // The listener does nothing with the changes; the subscription exists to keep the session
        // alive between reads.
        sub = w.c->listen(inferenceSessionProvider(kKey), [](const auto*, const auto&) {});
    }
    std::shared_ptr<InferenceSessionNotifier> notifier() {
        return w.c->read(inferenceSessionProvider(kKey).notifier());
    }
    InferenceSession state() { return w.c->read(inferenceSessionProvider(kKey)); }
    // Refers to the list the state holds at the time of the call, so fetch it again after a step
    // that changes the messages.
    const SessionMessages& messages() { return *notifier()->state().messages; }
    // Doesn't wait for the send itself, since the answer is still to be written by the test. It
    // returns when a new stream exists and the client is attached to it; a failed ASSERT ends this
    // helper but not the test.
    void send(const std::string& text) {
        const std::size_t before = w.fake.chatStreams.size();
        async::detach(notifier()->sendMessage(text), "test send");
        ASSERT_TRUE(w.spin([&] { return w.fake.chatStreams.size() > before; }));
        ASSERT_TRUE(w.spin([&] { return w.fake.chatStream().attached(); }));
    }
    // False if the answer is still streaming when the spin gives up. It is also true when nothing
    // was sent, so call it after send().
    bool settled() {
        return w.spin([&] { return !notifier()->state().isStreaming; });
    }
    // Reads the database directly, which shows what would survive a restart and not what the
    // session holds in memory.
    std::vector<ChatMessage> stored() { return async::waitFor(db->getMessages(kConversation)); }
};

}  // namespace

TEST(InferenceSession, NumbersAndStoresBothSidesAndContinuesAfterARestart) {
    data::testing::StoreFixture stores;
    {
        SessionWorld s(stores);
        s.send("Hi");
        EXPECT_EQ(
            jsonkit::write(s.w.fake.chatRequests.back()),
            R"({"member":"gpu-1","model":"small","messages":[{"role":"user","content":"Hi"}],)"
            R"("max_tokens":2048})");
        auto& ch = s.w.fake.chatStream();
        startAnswer(ch, "srv-1");
        // Cut inside the bold word, so its closing signs arrive with the next delta.
        delta(ch, "Hello **wor");
        ASSERT_TRUE(s.w.spin([&] { return s.messages().size() == 2; }));
        EXPECT_EQ(s.messages()[1].id, kPreviewId);
        // The preview already has the number the finished answer keeps; only its id changes.
        EXPECT_EQ(s.messages()[1].seq, 1);
        EXPECT_EQ(s.notifier()->state().streamingSessionId, "srv-1");
        delta(ch, "ld**");
        finishAnswer(ch, "srv-1");
        ASSERT_TRUE(s.settled());

        const SessionMessages& m = s.messages();
        ASSERT_EQ(m.size(), 2u);
        EXPECT_EQ(m[0].seq, 0);
        EXPECT_EQ(m[0].id.rfind("user-", 0), 0u);
        EXPECT_EQ(m[0].role, models::ChatRole::user);
        EXPECT_EQ(m[1].seq, 1);
        EXPECT_EQ(m[1].id.rfind("assistant-", 0), 0u);
        EXPECT_EQ(textOf(m[1]), "Hello world");
        // With the answer over there is nothing left to cancel, so the stream's id is gone.
        EXPECT_FALSE(s.notifier()->state().streamingSessionId);

        // "system" only while a prompt is set; the whole history goes along.
        s.notifier()->setSystemPrompt("Be brief");
        s.send("Again");
        EXPECT_EQ(
            jsonkit::write(s.w.fake.chatRequests.back()),
            R"({"member":"gpu-1","model":"small","messages":[{"role":"user","content":"Hi"},)"
            R"({"role":"assistant","content":"Hello world"},{"role":"user","content":"Again"}],)"
            R"("max_tokens":2048,"system":"Be brief"})");
        startAnswer(s.w.fake.chatStream(), "srv-2");
        delta(s.w.fake.chatStream(), "Ok");
        finishAnswer(s.w.fake.chatStream(), "srv-2");
        ASSERT_TRUE(s.settled());
        // The state settles before the last write is through, so the restart below has to wait for
        // the fourth message.
        ASSERT_TRUE(s.w.spin([&] { return s.stored().size() == 4; }));
    }
    // A new container, a new store object over the same file.
    SessionWorld after(stores);
    ASSERT_TRUE(after.w.spin([&] { return after.messages().size() == 4; }));
    EXPECT_FALSE(after.state().systemPrompt);
    EXPECT_EQ(after.messages()[3].seq, 3);
    after.send("Third");
    // The restored messages carry 0 to 3, so the new one gets 4, and the request holds the four
    // old messages plus this one.
    EXPECT_EQ(after.messages().back().seq, 4);
    EXPECT_EQ(after.w.fake.chatRequests.back()["messages"].size(), 5u);
    EXPECT_FALSE(after.w.fake.chatRequests.back().contains("system"));
}

TEST(InferenceSession, ASendBeforeTheRestoreWaitsForIt) {
    data::testing::StoreFixture stores;
    {
        // Fills the store through a database of its own and closes it before the session's world
        // opens the same files.
        auto db = std::make_shared<data::MessageDb>(stores.environment());
        for (int64_t seq : {0, 1}) {
            ChatMessage m;
            m.id = "old-" + std::to_string(seq);
            m.conversationId = kConversation;
            m.seq = seq;
            m.role = seq == 0 ? models::ChatRole::user : models::ChatRole::assistant;
            m.blocks = {textBlock("old " + std::to_string(seq))};
            async::waitFor(db->upsert(m, "ann.example"));
        }
        async::waitFor(db->close());
    }
    SessionWorld s(stores);
    // At once, while the store still opens.
    async::detach(s.notifier()->sendMessage("new"), "send");
    // A request goes out only after the restore, so once the stream is there the messages are
    // complete.
    ASSERT_TRUE(s.w.spin([&] { return !s.w.fake.chatStreams.empty(); }));
    const SessionMessages& m = s.messages();
    ASSERT_EQ(m.size(), 3u);
    EXPECT_EQ(m[0].id, "old-0");
    EXPECT_EQ(m[1].id, "old-1");
    // Had the send not waited, the new message would have been numbered from an empty chat and got
    // 0 instead of 2.
    EXPECT_EQ(m[2].seq, 2);
    EXPECT_EQ(textOf(m[2]), "new");
    EXPECT_EQ(s.w.fake.chatRequests.back()["messages"].size(), 3u);
}

TEST(InferenceSession, AStreamIdOfAnotherConversationsMessageLeavesItIntact) {
    data::testing::StoreFixture stores;
    SessionWorld s(stores);
    // A message of another conversation whose id the host will announce for the new answer.
    ChatMessage other;
    other.id = "m-42";
    other.conversationId = "c-elsewhere";
    other.seq = 7;
    other.blocks = {textBlock("only copy")};
    async::waitFor(s.db->upsert(other, "ann.example"));

    s.send("Hi");
    startAnswer(s.w.fake.chatStream(), "m-42");
    delta(s.w.fake.chatStream(), "answer");
    finishAnswer(s.w.fake.chatStream(), "m-42");
    ASSERT_TRUE(s.settled());
    // Waits for both sides of this chat, so the answer has been written before the other
    // conversation is checked.
    ASSERT_TRUE(s.w.spin([&] { return s.stored().size() == 2; }));
    const auto kept = async::waitFor(s.db->getMessages("c-elsewhere"));
    // Under the announced id the answer would have overwritten this message; text and number show
    // that it was left alone.
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(textOf(kept[0]), "only copy");
    EXPECT_EQ(kept[0].seq, 7);
}

TEST(InferenceSession, EventsSplitAtEveryByteArriveOnce) {
    data::testing::StoreFixture stores;
    SessionWorld s(stores);
    s.send("Hi");
    const std::string text = "# Title\n\n- one\n- two ü\n\n```\ncode\n```";
    // Written out by hand instead of through the helpers, because the raw bytes are to be cut
    // anywhere; the blank line ends each event.
    std::string body =
        "event: message_start\ndata: "
        R"({"message":{"id":"s1","conversation_id":"","seq":0,"role":"assistant"}})"
        "\n\nevent: block_start\ndata: "
        R"({"index":0,"block":{"type":"text","text":""}})"
        "\n\n";
    // Slices of five bytes cut words and Markdown signs apart. The "ü" takes bytes 21 and 22 and
    // falls whole into the slice from 20 to 24, so each delta is valid UTF-8.
    for (std::size_t i = 0; i < text.size(); i += 5) {
        Value d = Value::object();
        d["index"] = 0;
        d["delta"] = Value::object();
        d["delta"]["text"] = text.substr(i, 5);
        body += "event: block_delta\ndata: " + jsonkit::write(d) + "\n\n";
    }
    body +=
        "event: block_stop\ndata: {\"index\":0}\n\nevent: message_stop\ndata: "
        R"({"message":{"id":"s1","seq":1}})"
        "\n\n";
    auto& ch = s.w.fake.chatStream();
    // One byte a write, so field names, JSON and the blank lines between events are all split and
    // the reader has to join them again.
    for (char c : body)
        ch.write(std::string_view(&c, 1));
    ASSERT_TRUE(s.settled());
    const SessionMessages& m = s.messages();
    ASSERT_EQ(m.size(), 2u);
    // The same text converted in one go is the measure: a delta lost or applied twice would make a
    // difference.
    EXPECT_EQ(textOf(m[1]), chat::plainTextOfBlocks(chat::blocksFromMarkdown(text)));
    EXPECT_FALSE(s.state().errorMessage);
}

TEST(InferenceSession, AFailedAnswerShowsItsTextAndKeepsTheUsersMessage) {
    // A case sets either `serve`, for a reply that fails at once, or `then`, for a stream that
    // fails after it has begun.
    struct Case {
        const char* name;
        std::function<void(SessionWorld&)> serve;  // before the send
        std::function<void(SessionWorld&)> then;   // after it
        std::string error;                         // a prefix of the text
    };
    const Case cases[] = {
        {"a 500 with an error body",
         [](SessionWorld& s) {
             s.w.host.on("POST", "/v1/inference/chat",
                         Reply::bytes(500, R"({"error":{"code":"boom","message":"Down"}})"));
         },
         {},
         "InferenceApiException(500, boom): Down"},
        {"an HTML page",
         [](SessionWorld& s) {
             s.w.host.on("POST", "/v1/inference/chat",
                         Reply::bytes(502, "<html>bad gateway</html>", "text/html"));
         },
         {},
         "InferenceApiException(502, error): <html>bad gateway</html>"},
        {"cut mid-stream",
         {},
         [](SessionWorld& s) {
             startAnswer(s.w.fake.chatStream(), "s1");
             delta(s.w.fake.chatStream(), "half");
             // The connection breaks after half an answer, without the closing events.
             s.w.fake.chatStream().reset();
         },
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh store for each case, so the count of stored messages below starts from zero.
        data::testing::StoreFixture stores;
        SessionWorld s(stores);
        // An error reply opens no stream for send() to wait for, so these cases start the message
        // directly. The others need the declared length, so that the break is seen as a failure.
        if (c.serve) {
            c.serve(s);
            async::detach(s.notifier()->sendMessage("Hi"), "send");
        } else {
            serveWithLength(s.w.host, s.w.fake);
            s.send("Hi");
        }
        if (c.then) c.then(s);
        ASSERT_TRUE(s.w.spin([&] { return s.state().errorMessage.has_value(); }));
        EXPECT_FALSE(s.state().isStreaming);
        // Matches at position 0 only, so this tests how the error begins and leaves room for a
        // longer text.
        EXPECT_EQ(s.state().errorMessage->rfind(c.error, 0), 0u) << *s.state().errorMessage;
        // At least one, because the half answer may still be shown next to the question.
        ASSERT_GE(s.messages().size(), 1u);
        EXPECT_EQ(textOf(s.messages()[0]), "Hi");
        // Of the whole exchange just the user's message reaches the store.
        ASSERT_TRUE(s.w.spin([&] { return s.stored().size() == 1; }));
        s.notifier()->clearError();
        EXPECT_FALSE(s.state().errorMessage);
    }
}

TEST(InferenceSession, AStreamEndingWithoutAStopKeepsItsPreviewAndFreesTheComposer) {
    data::testing::StoreFixture stores;
    SessionWorld s(stores);
    s.send("Hi");
    startAnswer(s.w.fake.chatStream(), "s1");
    delta(s.w.fake.chatStream(), "partial");
    // The body ends in an orderly way but without message_stop. That counts as neither a finished
    // answer nor an error.
    s.w.fake.chatStream().end();
    ASSERT_TRUE(s.settled());
    ASSERT_EQ(s.messages().size(), 2u);
    EXPECT_EQ(s.messages()[1].id, kPreviewId);
    EXPECT_EQ(textOf(s.messages()[1]), "partial");
    EXPECT_FALSE(s.state().errorMessage);
    // The next answer takes the preview's place; the preview is never stored.
    s.send("More");
    // The two are the user's messages; the preview that is still shown is not sent as history.
    EXPECT_EQ(s.w.fake.chatRequests.back()["messages"].size(), 2u);
    startAnswer(s.w.fake.chatStream(), "s2");
    delta(s.w.fake.chatStream(), "x");
    finishAnswer(s.w.fake.chatStream(), "s2");
    ASSERT_TRUE(s.settled());
    // "Hi", "More" and the new answer: the old preview no longer takes up a place.
    ASSERT_EQ(s.messages().size(), 3u);
    EXPECT_EQ(textOf(s.messages()[2]), "x");
    ASSERT_TRUE(s.w.spin([&] { return s.stored().size() == 3; }));
}

TEST(InferenceSession, CancelAndASendWhileStreamingStopTheRunningAnswer) {
    data::testing::StoreFixture stores;
    SessionWorld s(stores);
    s.send("Hi");
    auto& first = s.w.fake.chatStream();
    // The slash must be escaped in the path of the cancel request, or the host's route would not
    // see the id as one piece.
    startAnswer(first, "srv/9");
    delta(first, "so");
    // Cancelling tells the host the answer's id, so the test waits until that id has arrived.
    ASSERT_TRUE(s.w.spin([&] { return s.state().streamingSessionId.has_value(); }));
    auto cancelling = s.notifier()->cancelStreaming();
    ASSERT_TRUE(s.w.spin([&] { return cancelling.isReady(); }));
    EXPECT_EQ(s.w.fake.cancelledChats, (std::vector<std::string>{"srv/9"}));
    EXPECT_FALSE(s.state().isStreaming);
    EXPECT_FALSE(s.state().streamingSessionId);
    // Besides the cancel request, the client also has to close its end of the stream.
    ASSERT_TRUE(s.w.spin([&] { return first.clientClosed(); }));
    // Counted here so that the numbers below don't depend on whether the cancelled answer left a
    // message.
    const std::size_t shown = s.messages().size();

    // A send while an answer streams cancels it first.
    s.send("One");
    startAnswer(s.w.fake.chatStream(), "a1");
    ASSERT_TRUE(s.w.spin([&] { return s.state().streamingSessionId == "a1"; }));
    s.send("Two");
    EXPECT_EQ(s.w.fake.cancelledChats.back(), "a1");
    EXPECT_TRUE(s.state().isStreaming);
    // "One" takes the number `shown` and "Two" the next; the answer a1, cancelled before it had
    // text, uses up none.
    EXPECT_EQ(s.messages().back().seq, static_cast<int64_t>(shown) + 1);
    EXPECT_EQ(textOf(s.messages().back()), "Two");

    // A failing cancel request is ignored.
    s.w.host.on("DELETE", "/v1/inference/chat/:id", Reply::bytes(500, "no"));
    startAnswer(s.w.fake.chatStream(), "a2");
    ASSERT_TRUE(s.w.spin([&] { return s.state().streamingSessionId == "a2"; }));
    auto again = s.notifier()->cancelStreaming();
    ASSERT_TRUE(s.w.spin([&] { return again.isReady(); }));
    // The host's 500 must not reach the caller: the future completes without an error and the
    // state is free again.
    EXPECT_FALSE(again.hasError());
    EXPECT_FALSE(s.state().isStreaming);
}

TEST(InferenceSession, AHungRequestFailsAtTheTransportsIdleLimit) {
    data::testing::StoreFixture stores;
    SessionWorld s(stores);
    s.w.host.on("POST", "/v1/inference/chat", Reply::hang());
    // Started directly, since a hanging reply gives send() no stream to wait for.
    async::detach(s.notifier()->sendMessage("Hi"), "send");
    // The clock may move only once the request is at the host, so the idle time is counted from a
    // running request.
    ASSERT_TRUE(s.w.spin([&] { return s.w.count("POST", "/v1/inference/chat") == 1; }));
    // After 29 seconds the request still runs and after 31 it has failed, so the limit lies
    // between the two.
    s.w.advance(std::chrono::seconds(29));
    EXPECT_TRUE(s.state().isStreaming);
    s.w.advance(std::chrono::seconds(2));
    ASSERT_TRUE(s.w.spin([&] { return !s.state().isStreaming; }));
    ASSERT_TRUE(s.state().errorMessage);
    EXPECT_EQ(*s.state().errorMessage, "TimeoutException: the request did not answer in time");
    // The user's message remains the last one; the timeout puts nothing in its place.
    EXPECT_EQ(textOf(s.messages().back()), "Hi");
    // Nothing had given the answer an id: no cancellation goes out.
    EXPECT_EQ(s.w.count("DELETE", "/v1/inference/chat/:id"), 0u);
}

TEST(InferenceSession, ClearStopsTheAnswerAndEmptiesTheChatAndItsStore) {
    data::testing::StoreFixture stores;
    SessionWorld s(stores);
    s.send("Hi");
    startAnswer(s.w.fake.chatStream(), "s1");
    delta(s.w.fake.chatStream(), "done");
    finishAnswer(s.w.fake.chatStream(), "s1");
    ASSERT_TRUE(s.settled());
    s.notifier()->setSystemPrompt("terse");
    // With a declared length the cut below is a failure, which gives the chat an error message for
    // the clearing to remove.
    serveWithLength(s.w.host, s.w.fake);
    s.send("fails");
    s.w.fake.chatStream().cut();
    ASSERT_TRUE(s.w.spin([&] { return s.state().errorMessage.has_value(); }));
    // The first question, its answer and the question that failed.
    ASSERT_TRUE(s.w.spin([&] { return s.stored().size() == 3; }));

    // A running answer is stopped, so nothing of it lands afterwards.
    s.send("running");
    auto& ch = s.w.fake.chatStream();
    startAnswer(ch, "late");
    // Clearing can cancel at the host only when the answer's id is known.
    ASSERT_TRUE(s.w.spin([&] { return s.state().streamingSessionId == "late"; }));
    // The checks right after it don't spin: messages, prompt, error and streaming flag must be
    // reset when the call returns. The cancel request and the emptied store follow later and are
    // awaited.
    s.notifier()->clearHistory();
    EXPECT_TRUE(s.messages().empty());
    EXPECT_FALSE(s.state().systemPrompt);
    EXPECT_FALSE(s.state().errorMessage);
    EXPECT_FALSE(s.state().isStreaming);
    EXPECT_EQ(s.notifier()->nextSeq(), 0);
    ASSERT_TRUE(
        s.w.spin([&] { return s.w.fake.cancelledChats == std::vector<std::string>{"late"}; }));
    // Late events for the cancelled answer; they must add nothing to the emptied chat.
    delta(ch, "ghost");
    finishAnswer(ch, "late");
    async::runUntilIdle();
    EXPECT_TRUE(s.messages().empty());
    ASSERT_TRUE(s.w.spin([&] { return s.stored().empty(); }));

    s.send("fresh");
    // Numbering starts again at 0, and the request carries no history from before the clearing.
    EXPECT_EQ(s.messages().front().seq, 0);
    EXPECT_EQ(s.w.fake.chatRequests.back()["messages"].size(), 1u);
}

TEST(InferenceSession, LeavingTheChatDropsTheAnswerWithoutTellingTheHost) {
    data::testing::StoreFixture stores;
    SessionWorld s(stores);
    s.send("Hi");
    auto& ch = s.w.fake.chatStream();
    startAnswer(ch, "s1");
    ASSERT_TRUE(s.w.spin([&] { return s.state().streamingSessionId.has_value(); }));
    // Keeps the notifier object alive after its provider is gone, so that mounted() can still be
    // asked.
    auto held = s.notifier();
    // The world's subscription is what holds the session, so closing it stands for leaving the
    // chat.
    s.sub.close();
    async::runUntilIdle();
    EXPECT_FALSE(s.w.c->exists(inferenceSessionProvider(kKey)));
    EXPECT_FALSE(held->mounted());
    // The client just closes its connection; unlike cancelStreaming it sends no cancel request.
    ASSERT_TRUE(s.w.spin([&] { return ch.clientClosed(); }));
    EXPECT_TRUE(s.w.fake.cancelledChats.empty());
    // Back again: the stored message, no prompt, no answer.
    s.open();
    // Only the user's message was stored, so the reopened chat restores that one and nothing of
    // the dropped answer.
    ASSERT_TRUE(s.w.spin([&] { return s.messages().size() == 1; }));
    EXPECT_FALSE(s.state().isStreaming);
}
