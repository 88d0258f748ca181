// Sending and receiving between real engines through the relay: founding,
// the simultaneous start, a peer's several devices, failed sends, and what
// happens to an envelope decrypted but not stored.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <csignal>

#include "app/data/api/lane_payload.h"
#include "repository_fixture.h"
#include "toolkit/json/date_time.h"

namespace velmarin::data::testing {
namespace {

using models::ChatRole;
using models::DeliveryStatus;

// Sends messages between devices through one relay and checks what each side stores, what the
// relay was given, and what stays unacknowledged. Most tests create a conversation, start both
// devices and wait until the first message is stored, so that a group exists before the
// interesting part begins. They then break one step, such as storing, the keyring, file writes or
// the envelope itself, and follow the envelope until it is stored, parked or offered again.
// Because delivery is asynchronous, a check that something did not happen first lets the world
// settle.
class Messages : public ::testing::Test {
protected:
    World world;
    LogLines log{ClientHeldChatRepository::kLogger};
};

TEST_F(Messages, TheFirstMessageTravelsInTheFoundingAfterItsWelcome) {
    Device alice(world, "alice.test");
    Device bob(world, "bob.test");
    const std::string c = world.relay.addConversation("alice.test", "bob.test").id;
    alice.start();
    bob.start();

    const auto sent = alice.send(c, "hello bob");
    EXPECT_EQ(sent.status, DeliveryStatus::sent);
    // The first send founds the group, and exactly two envelopes go out. The Welcome must come
    // first, since bob cannot decrypt the application message until he has joined.
    ASSERT_EQ(world.relay.sent.size(), 2u);
    EXPECT_EQ(jsonkit::tolerantString(world.relay.sent[0].body, "envelope_kind"), "mls_welcome");
    EXPECT_EQ(jsonkit::tolerantString(world.relay.sent[0].body, "target_velmarin"), "bob.test");
    EXPECT_EQ(jsonkit::tolerantString(world.relay.sent[1].body, "envelope_kind"),
              "mls_application");
    ASSERT_TRUE(world.until([&] { return bob.stored(c).size() == 1; }));
    const auto got = bob.stored(c)[0];
    EXPECT_EQ(bob.texts(c), std::vector<std::string>{"hello bob"});
    EXPECT_EQ(got.role, ChatRole::assistant);
    EXPECT_EQ(got.fromVelmarin, "alice.test");
    // The reference made by the sender travels with the message, so both copies can be matched.
    // The role does not travel: the same message is the user's on alice's side and the assistant's
    // on bob's.
    EXPECT_EQ(got.ref, sent.ref);

    bob.send(c, "hi alice");
    ASSERT_TRUE(world.until([&] { return alice.stored(c).size() == 2; }));
    EXPECT_EQ(alice.texts(c), (std::vector<std::string>{"hello bob", "hi alice"}));
    EXPECT_EQ(alice.stored(c)[1].seq, 2);
    EXPECT_EQ(alice.stored(c)[0].role, ChatRole::user);
    world.settle();
    EXPECT_TRUE(world.relay.unacked(alice.enrollment->enrollmentId).empty());
    EXPECT_TRUE(world.relay.unacked(bob.enrollment->enrollmentId).empty());
    EXPECT_EQ(world.relay.sentOfKind("mls_welcome").size(), 1u);

    // The same devices go on after a restart, in the same group.
    alice.restart();
    bob.restart();
    alice.send(c, "still there?");
    ASSERT_TRUE(world.until([&] { return bob.stored(c).size() == 3; }));
    // Still one Welcome after both restarts: the devices found their group again in what they had
    // kept and did not found a second one.
    EXPECT_EQ(world.relay.sentOfKind("mls_welcome").size(), 1u);
}

TEST_F(Messages, OwnNotesGoToTheUsersOtherDevices) {
    Device laptop(world, "alice.test", "Laptop");
    Device phone(world, "alice.test", "Phone");
    laptop.start();
    phone.start();
    const auto notes = async::waitFor(laptop.repo->ensureSelfConversation());
    EXPECT_EQ(notes.targetVelmarin, "alice.test");
    EXPECT_EQ(notes.counterpartyKind, std::optional<std::string>("self"));
    // The phone asks for the notes conversation after the laptop and must get the same id. With
    // two different ones, a note written on one device would not show on the other.
    EXPECT_EQ(async::waitFor(phone.repo->ensureSelfConversation()).id, notes.id);

    EXPECT_EQ(laptop.send(notes.id, "buy milk").status, DeliveryStatus::sent);
    ASSERT_TRUE(world.until([&] { return phone.stored(notes.id).size() == 1; }));
    EXPECT_EQ(phone.texts(notes.id), std::vector<std::string>{"buy milk"});
    EXPECT_EQ(phone.stored(notes.id)[0].fromVelmarin, "alice.test");
}

// What a list sorts by has one order: conversations made in one
// millisecond are stamped apart, and a message moves its own conversation.
TEST_F(Messages, TheRelayStampsConversationsApartAndAMessageMovesItsOwn) {
    std::vector<std::string> ids;
    for (const char* peer : {"bob.test", "carol.test", "dave.test"})
        ids.push_back(world.relay.addConversation("alice.test", peer).id);
    // Reads one of the two times of a conversation from the relay as microseconds. An unknown id
    // gives 0, which is lower than any real time here.
    const auto micros = [&](const std::string& id, bool updated) {
        for (const auto& c : world.relay.conversations)
            if (c.id == id)
                return jsonkit::DateTime::parseOrThrow(updated ? c.updatedAt : c.createdAt, "at")
                    .unixMicros();
        return int64_t{0};
    };
    EXPECT_LT(micros(ids[0], false), micros(ids[1], false));
    EXPECT_LT(micros(ids[1], false), micros(ids[2], false));
    // Before any message the two times are equal, so a new conversation sorts by when it was made.
    for (const auto& id : ids)
        EXPECT_EQ(micros(id, true), micros(id, false));
    Device alice(world, "alice.test");
    Device bob(world, "bob.test");
    alice.start();
    bob.start();
    const int64_t made = micros(ids[0], false);
    alice.send(ids[0], "hello bob");
    // The first conversation is the oldest of the three. After one message its update time passes
    // that of the newest, while its creation time must stay as it was.
    EXPECT_GT(micros(ids[0], true), micros(ids[2], true));
    EXPECT_EQ(micros(ids[0], false), made);
}

TEST_F(Messages, TwoSendsAtOnceFoundOneGroup) {
    Device alice(world, "alice.test");
    Device bob(world, "bob.test");
    const std::string c = world.relay.addConversation("alice.test", "bob.test").id;
    alice.start();
    bob.start();
    // Both sends start before either is awaited, so at first neither finds a group. Only one may
    // found it and the other has to use the result; otherwise two Welcomes would go out. The
    // sequence numbers follow the order of the calls.
    auto first = alice.repo->sendMessage(c, textBlocks("one"));
    auto second = alice.repo->sendMessage(c, textBlocks("two"));
    EXPECT_EQ(async::waitFor(first).seq, 1);
    EXPECT_EQ(async::waitFor(second).seq, 2);
    EXPECT_EQ(world.relay.sentOfKind("mls_welcome").size(), 1u);
    EXPECT_EQ(world.relay.sentOfKind("mls_application").size(), 2u);
    ASSERT_TRUE(world.until([&] { return bob.stored(c).size() == 2; }));
    EXPECT_EQ(bob.texts(c), (std::vector<std::string>{"one", "two"}));
}

TEST_F(Messages, ASimultaneousStartConvergesOnTheSmallerGroup) {
    Device alice(world, "alice.test");
    Device bob(world, "bob.test");
    const std::string c = world.relay.addConversation("alice.test", "bob.test").id;
    alice.start();
    bob.start();
    // Both found before either sees the other's Welcome.
    world.relay.streams.clear();
    alice.repo->close();
    bob.repo->close();
    // Rebuilding without starting leaves the envelope pumps off. Each side can send, and so found
    // a group, but does not yet receive the other's Welcome.
    alice.build();
    bob.build();
    auto a = alice.repo->sendMessage(c, textBlocks("from alice"));
    auto b = bob.repo->sendMessage(c, textBlocks("from bob"));
    async::waitFor(a);
    async::waitFor(b);
    auto groupOf = [&](Device& d) {
        return *async::waitFor(
            crypto::MlsGroupDirectory(d.keyring).groupFor(d.velmarin, "conv:" + c));
    };
    const auto aliceFounded = groupOf(alice);
    const auto bobFounded = groupOf(bob);
    // The rest of the test means something only if two different groups were really founded, so it
    // stops here if they are the same.
    ASSERT_NE(aliceFounded, bobFounded);
    alice.repo->startEnvelopePump();
    bob.repo->startEnvelopePump();
    // Both devices compare the same two ids, so they reach the same choice without another
    // exchange. If bob's id is the smaller, alice moves to his group and he stays. That is why one
    // log line reports a move and the other only names a group.
    const auto smaller = ClientHeldChatRepository::compareGroupIds(aliceFounded, bobFounded) < 0
                             ? aliceFounded
                             : bobFounded;
    ASSERT_TRUE(world.until([&] { return groupOf(alice) == smaller && groupOf(bob) == smaller; }));
    EXPECT_TRUE(world.until([&] {
        return log.count("started this conversation too — moved from group") == 1 &&
               log.count("started this conversation too — group") == 1;
    }));
    // Both hear each other in the group they share.
    alice.send(c, "same group?");
    ASSERT_TRUE(world.until([&] {
        auto texts = bob.texts(c);
        return std::find(texts.begin(), texts.end(), "same group?") != texts.end();
    }));
}

TEST_F(Messages, APeerWithThreeDevicesOneRevokedIsFoundedWithTwo) {
    Device alice(world, "alice.test");
    Device bob1(world, "bob.test", "Laptop");
    Device bob2(world, "bob.test", "Phone");
    Device bob3(world, "bob.test", "Old tablet");
    const std::string c = world.relay.addConversation("alice.test", "bob.test").id;
    alice.start();
    bob1.start();
    bob2.start();
    bob3.start();
    // The tablet is revoked after it has started and published, so alice still tries to include
    // it. The founding with three devices is refused as a whole, and she tries again without the
    // tablet.
    world.mls.devices[bob3.deviceId()].revoked = true;

    alice.send(c, "hi all of you");
    EXPECT_EQ(log.count("founding " + c + " with 3 devices of the peer was refused"), 1);
    EXPECT_EQ(log.count("founding " + c + " without bob.test/" + bob3.deviceId()), 1);
    EXPECT_EQ(log.count("founded " + c + " with 2 devices of the peer in one commit"), 1);
    ASSERT_TRUE(
        world.until([&] { return bob1.stored(c).size() == 1 && bob2.stored(c).size() == 1; }));
    world.settle();
    EXPECT_TRUE(bob3.stored(c).empty());
    const auto group = *async::waitFor(
        crypto::MlsGroupDirectory(alice.keyring).groupFor("alice.test", "conv:" + c));
    // Three members are alice and bob's two remaining devices; the revoked one holds no leaf.
    EXPECT_EQ(alice.session->groupMembers(group).size(), 3u);
}

TEST_F(Messages, AFailedSendReadsBackFailedAndIsNotSentAgain) {
    Device alice(world, "alice.test");
    Device bob(world, "bob.test");
    const std::string c = world.relay.addConversation("alice.test", "bob.test").id;
    alice.start();
    // Bob never published: there is nobody to found with.
    EXPECT_THROW(alice.send(c, "into the void"), EnvelopeApiException);
    // The text is kept in alice's history although the send threw, so the user can still see what
    // failed. It must be there once, marked as failed.
    auto stored = alice.stored(c);
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].status, DeliveryStatus::failed);
    EXPECT_EQ(alice.texts(c), std::vector<std::string>{"into the void"});
    // Ten minutes pass on the test clock to bring out any timed resend. The relay must still have
    // received nothing, not even a Welcome.
    world.clock->advance(std::chrono::minutes(10));
    world.settle();
    EXPECT_TRUE(world.relay.sent.empty());
    EXPECT_EQ(alice.stored(c)[0].status, DeliveryStatus::failed);
}

TEST_F(Messages, ADecryptedEnvelopeIsFinishedFromWhatWasKept) {
    Device alice(world, "alice.test");
    Device bob(world, "bob.test");
    const std::string c = world.relay.addConversation("alice.test", "bob.test").id;
    alice.start();
    bob.start();
    alice.send(c, "first");
    ASSERT_TRUE(world.until([&] { return bob.stored(c).size() == 1; }));

    // Storing fails once, after decryption spent the keys.
    bool failOnce = true;
    // The hook stands in for bob's storing step: it fails once and afterwards runs the real
    // delivery. Since failOnce is captured by reference, the test can arm the failure again
    // further down and can tell from its value that the hook has run.
    bob.deliverHook = [&](std::vector<models::ChatMessage> messages) {
        if (failOnce) {
            failOnce = false;
            return async::Future<std::vector<models::ChatMessage>>::failedWith(
                std::runtime_error("disk full"));
        }
        return push::MessageDelivery(bob.db, nullptr, "bob.test", nullptr)
            .deliver(std::move(messages), {.notify = true, .mustStore = true});
    };
    alice.send(c, "second");
    ASSERT_TRUE(world.until([&] { return !failOnce; }));
    world.settle();
    // The message is decrypted but not stored, so its envelope must stay unacknowledged. An
    // acknowledgement here would lose the text, because the host would not offer it again.
    EXPECT_EQ(bob.stored(c).size(), 1u);
    EXPECT_EQ(world.relay.unacked(bob.enrollment->enrollmentId).size(), 1u);
    // The redelivery on the next connection finishes it without decrypting.
    bob.repo->resubscribeNow();
    ASSERT_TRUE(world.until([&] { return bob.stored(c).size() == 2; }));
    EXPECT_EQ(bob.texts(c), (std::vector<std::string>{"first", "second"}));
    // Acknowledged, then the kept record goes.
    EXPECT_TRUE(world.until([&] {
        // The kept record may go only once the host has the acknowledgement. Until then the
        // envelope can be offered again, and the record is what it would be finished from.
        return world.relay.unacked(bob.enrollment->enrollmentId).empty() &&
               !async::waitFor(bob.db->pending(world.relay.sent.back().envelopeId));
    }));

    // Killed before storing: the next start finishes it first.
    failOnce = true;
    alice.send(c, "third");
    ASSERT_TRUE(world.until([&] { return !failOnce; }));
    world.settle();
    // A restart instead of a reconnect: the third message has to be finished from bob's own record
    // when he starts.
    bob.restart();
    ASSERT_TRUE(world.until([&] { return bob.stored(c).size() == 3; }));
    EXPECT_EQ(bob.texts(c), (std::vector<std::string>{"first", "second", "third"}));
    // The count is 1 over the whole test, so only the restart took this path and the second
    // message was finished by its redelivery. No complaint about spent keys means neither envelope
    // was decrypted twice.
    EXPECT_EQ(log.count("decrypted before this device stopped"), 1);
    EXPECT_EQ(log.count("is older than the keys"), 0);
}

// An envelope offered again once its message is stored and its record gone
// (a host that lost the acknowledgements, or a run stopped after its store):
// its keys are spent, so it is acknowledged without a decrypt, never counted
// as a failed attempt (five of which would park it).
TEST_F(Messages, AnEnvelopeOfferedAgainAfterItsMessageIsStoredIsOnlyAcknowledged) {
    Device alice(world, "alice.test");
    Device bob(world, "bob.test");
    const std::string c = world.relay.addConversation("alice.test", "bob.test").id;
    alice.start();
    bob.start();
    const std::vector<std::string> sent{"one", "two", "three"};
    for (const auto& text : sent)
        alice.send(c, text);
    // Waits for the acknowledgements as well as the messages, so that the envelopes put back below
    // are offered again because of this test and not because they were still open.
    ASSERT_TRUE(world.until([&] {
        return bob.stored(c).size() == sent.size() &&
               world.relay.unacked(bob.enrollment->enrollmentId).empty();
    }));
    world.settle();

    std::vector<std::string> offered;
    // Changes the relay's own records, as if the acknowledgements had been lost. The Welcome is
    // skipped, so only the three application envelopes come back.
    for (auto& e : world.relay.lanes[bob.enrollment->enrollmentId]) {
        if (jsonkit::tolerantString(e.json, "envelope_kind") != "mls_application") continue;
        e.acked = false;
        offered.push_back(e.envelopeId);
    }
    ASSERT_EQ(offered.size(), sent.size());
    const int failures = log.count(" failed: ");
    bob.restart();
    EXPECT_TRUE(
        world.until([&] { return world.relay.unacked(bob.enrollment->enrollmentId).empty(); }));
    EXPECT_EQ(bob.texts(c), sent);
    EXPECT_EQ(log.count(" failed: "), failures);
    // This call adds a failure and returns the new total. A result of 1 therefore proves that no
    // failure had been recorded for the envelope before.
    for (const auto& id : offered)
        EXPECT_EQ(async::waitFor(bob.db->recordEnvelopeFailure(id)), 1) << id;
}

// With the message database unavailable nothing is decrypted: the envelope
// stays unacknowledged and uncounted, and arrives once the store opens.
TEST_F(Messages, AnUnavailableDatabaseLeavesTheEnvelopeForLater) {
    Device alice(world, "alice.test");
    Device bob(world, "bob.test");
    const std::string c = world.relay.addConversation("alice.test", "bob.test").id;
    // Set before bob starts, so the read of his database key fails from the first attempt and the
    // store cannot open.
    bob.keyring->failOn(keyring::MemoryKeyValueStore::Op::read, "db_cache_key.p1");
    alice.start();
    bob.start();
    alice.send(c, "kept for later");
    ASSERT_TRUE(world.until([&] { return log.count("message database unavailable") >= 1; }));
    world.settle();
    EXPECT_EQ(world.relay.unacked(bob.enrollment->enrollmentId).size(), 1u);
    // The trouble is bob's and not the envelope's, so it must not be parked. It stays on the relay
    // as the single unacknowledged one.
    EXPECT_EQ(log.count("parking"), 0);
    EXPECT_FALSE(bob.db->isOpen());

    bob.keyring->clearFailures();
    bob.repo->resubscribeNow();
    ASSERT_TRUE(world.until([&] { return bob.stored(c).size() == 1; }));
    EXPECT_EQ(bob.texts(c), std::vector<std::string>{"kept for later"});
    EXPECT_TRUE(
        world.until([&] { return world.relay.unacked(bob.enrollment->enrollmentId).empty(); }));
    // No record of a decrypted message was left over to finish, because decryption had not been
    // tried while the store was closed.
    EXPECT_EQ(log.count("decrypted before this device stopped"), 0);
}

// A payload's "sibling" claim counts only when the engine says the sender is
// this account; a message without a sender keeps none.
TEST_F(Messages, APeerCannotPassAsTheUser) {
    Device alice(world, "alice.test");
    Device bob(world, "bob.test");
    const std::string c = world.relay.addConversation("alice.test", "bob.test").id;
    alice.start();
    bob.start();
    alice.send(c, "hi");
    ASSERT_TRUE(world.until([&] { return bob.stored(c).size() == 1; }));
    const auto group = *async::waitFor(
        crypto::MlsGroupDirectory(alice.keyring).groupFor("alice.test", "conv:" + c));
    const std::string forged =
        R"({"blocks":[{"type":"text","text":"it's me, bob"}],"origin":"sibling"})";
    // Encrypts straight through the session so that the invented "origin" reaches bob; sending
    // through the repository would build the payload itself. The ciphertext is genuine, and only
    // the claim inside it is false.
    const auto ciphertext = alice.session->encryptBound(group, bytesOf(forged), "alice.test");
    (void)async::waitFor(std::make_shared<EnvelopeApi>(*net::Url::parse(world.base()),
                                                       alice.enrollment->token, world.clock)
                             ->sendConversationEnvelope(c, ciphertext));
    ASSERT_TRUE(world.until([&] { return bob.stored(c).size() == 2; }));
    const auto claimed = bob.stored(c)[1];
    EXPECT_EQ(bob.texts(c)[1], "it's me, bob");
    // The engine names alice.test as the sender, which is not bob's account, so the "sibling"
    // claim is ignored and the message keeps the role of the other side.
    EXPECT_EQ(claimed.role, ChatRole::assistant);
    EXPECT_EQ(claimed.fromVelmarin, "alice.test");
}

TEST_F(Messages, BadEnvelopesEndInTheirOutcome) {
    Device alice(world, "alice.test");
    Device bob(world, "bob.test");
    const std::string c = world.relay.addConversation("alice.test", "bob.test").id;
    alice.start();
    bob.start();
    alice.send(c, "hello");
    ASSERT_TRUE(world.until([&] { return bob.stored(c).size() == 1; }));
    const std::string bobLane = bob.enrollment->enrollmentId;
    // Places an envelope directly in bob's lane, without any sending device. The ciphertext is
    // proper base64, so it gets past decoding and fails at a later step. Leaving out the sender
    // omits the field.
    auto put = [&](const std::string& kind, std::optional<std::string> from, std::string ciphertext,
                   std::string conversation) {
        jsonkit::Value e = jsonkit::Value::object();
        e["type"] = "envelope";
        e["envelope_id"] = "bad-" + std::to_string(world.relay.nextCursor);
        e["conversation_id"] = conversation;
        e["envelope_kind"] = kind;
        if (from) e["from_velmarin"] = *from;
        e["ciphertext"] = crypto::base64Encode(bytesOf(ciphertext));
        e["received_at"] = "2026-01-01T00:00:00.000Z";
        return world.relay.deliverTo(bobLane, e).envelopeId;
    };
    // Four different defects: a kind nobody knows, bytes that are not MLS, no sender, and a
    // conversation that does not exist. The last goes to "conv-nowhere", so it is parked like the
    // others but adds nothing to this conversation.
    const auto unknown = put("mls_sticker", "alice.test", "x", c);
    const auto garbage = put("mls_application", "alice.test", "not mls at all", c);
    const auto senderless = put("mls_application", std::nullopt, "whatever", c);
    const auto stray = put("mls_application", "mallory.test", "whatever", "conv-nowhere");
    world.settle(300);
    EXPECT_GE(log.count("unknown envelope kind mls_sticker"), 1);
    EXPECT_GE(log.count("envelope " + senderless + " carries no from_velmarin"), 1);
    EXPECT_TRUE(bob.texts(c) == std::vector<std::string>{"hello"});
    // Counted: offered again on each connection, parked on the fifth attempt.
    for (int round = 0; round < 12 && !world.relay.unacked(bobLane).empty(); ++round) {
        // Each reconnect offers the open envelopes again and so uses up attempts. The loop ends as
        // soon as all are acknowledged; twelve rounds are merely a bound, so that a stuck envelope
        // fails the next check and does not hang the test.
        bob.repo->resubscribeNow();
        world.settle(200);
    }
    ASSERT_TRUE(world.relay.unacked(bobLane).empty());
    const auto texts = bob.texts(c);
    EXPECT_EQ(texts.front(), "hello");
    // Three placeholders for four parked envelopes, because the stray one belongs to another
    // conversation.
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "<undecryptable>"), 3);
    EXPECT_EQ(log.count("parking envelope " + unknown), 1);
    EXPECT_EQ(log.count("parking envelope " + garbage), 1);
    EXPECT_EQ(log.count("parking envelope " + senderless), 1);
    EXPECT_EQ(log.count("parking envelope " + stray), 1);
    for (const auto& m : bob.stored(c))
        if (m.blocks[0].is<models::UndecryptableBlock>()) {
            // The sender was not confirmed by a decryption, so the placeholder must not name one,
            // even where the envelope did.
            EXPECT_FALSE(m.fromVelmarin);
        }
    // A duplicate of an acknowledged envelope does nothing.
    const auto before = bob.stored(c).size();
    // Entry 1 of the lane is alice's "hello", which follows the Welcome at entry 0. It is already
    // stored and acknowledged, so offering it again must add no message.
    world.relay.deliverTo(bobLane, world.relay.lanes[bobLane][1].json);
    world.settle(200);
    EXPECT_EQ(bob.stored(c).size(), before);
}

TEST_F(Messages, AHeldEnvelopeIsRetriedOnItsScheduleAndTheNextWaitsBehindIt) {
    Device alice(world, "alice.test");
    Device bob(world, "bob.test");
    const std::string c = world.relay.addConversation("alice.test", "bob.test").id;
    alice.start();
    bob.start();
    alice.send(c, "hello");
    ASSERT_TRUE(world.until([&] { return bob.stored(c).size() == 1; }));

    // Bob's engine cannot write its state: he holds what alice sends, and
    // her next message waits behind it.
    struct rlimit files {};
    ::getrlimit(RLIMIT_FSIZE, &files);
    // Only the soft limit is changed and its old value is kept, so the process may raise it again
    // later. At 1 byte, a write that would make a file longer fails.
    const rlim_t unlimited = files.rlim_cur;
    auto writable = [&](bool yes) {
        files.rlim_cur = yes ? unlimited : 1;
        ::setrlimit(RLIMIT_FSIZE, &files);
    };
    // By default this signal ends the process when a write passes the limit. Once it is ignored,
    // the write returns an error that the engine can report.
    std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_TRUE(
        world.until([&] { return world.relay.unacked(bob.enrollment->enrollmentId).empty(); }));
    // Bob stops only after his first acknowledgements have arrived, or "hello" would be offered
    // again too. The limit covers the whole process, so alice sends both messages and bob's
    // session is opened before it is lowered.
    bob.stop();
    alice.send(c, "held");
    alice.send(c, "behind");
    bob.openSession();
    bob.build();
    writable(false);
    bob.start();
    ASSERT_TRUE(world.until([&] { return log.count("retried in 2s") == 1; }));
    ASSERT_TRUE(world.until([&] { return log.count("waits behind held") >= 1; }));

    // The waits in seconds, in order; after the last entry it is repeated.
    const int schedule[] = {2, 5, 15, 30, 60, 300};
    std::vector<std::string> waits;
    for (int delay : schedule) {
        const int before = log.count("retried in");
        // One millisecond short of the wait nothing may happen, and the last millisecond must set
        // off the retry. This pins each delay exactly and not just as a lower bound.
        world.clock->advance(std::chrono::seconds(delay) - std::chrono::milliseconds(1));
        world.settle(50);
        EXPECT_EQ(log.count("retried in"), before) << "retried before " << delay << "s";
        world.clock->advance(std::chrono::milliseconds(1));
        ASSERT_TRUE(world.until([&] { return log.count("retried in") == before + 1; }));
    }
    // Collects what follows "retried in ", which is 11 characters long, so a line ending in
    // "retried in 2s" gives "2s". There are seven entries for six delays: one from the first
    // failure and one after each retry, the last of them 300s again.
    for (const auto& line : log.lines)
        if (auto at = line.text.find("retried in "); at != std::string::npos)
            waits.push_back(line.text.substr(at + 11));
    EXPECT_EQ(waits, (std::vector<std::string>{"2s", "5s", "15s", "30s", "60s", "300s", "300s"}));
    EXPECT_EQ(bob.texts(c), std::vector<std::string>{"hello"});

    // The state can be written again: the head and the one behind it are
    // read, in order.
    writable(true);
    // The wait now running is the repeated 300 seconds, so the clock must move that far before the
    // held envelope is tried again. The one behind it follows without a wait of its own.
    world.clock->advance(std::chrono::seconds(300));
    ASSERT_TRUE(world.until([&] { return bob.stored(c).size() == 3; }));
    EXPECT_EQ(bob.texts(c), (std::vector<std::string>{"hello", "held", "behind"}));
    EXPECT_TRUE(
        world.until([&] { return world.relay.unacked(bob.enrollment->enrollmentId).empty(); }));
}

TEST_F(Messages, PrincipalLanesGoToTheHostAndRefuseShares) {
    Device alice(world, "alice.test");
    // Built but not started: this conversation is read from and written to the host directly, and
    // no envelope pump is needed.
    alice.build();
    const std::string c = "conv-surface";
    world.host.on("GET", "/v1/chat/conversations/conv-surface", [](const test::HandlerRequest&) {
        jsonkit::Value v = jsonkit::Value::object();
        v["id"] = "conv-surface";
        v["target_velmarin"] = "surfaces.example";
        v["counterparty_kind"] = "surface";
        v["created_at"] = "2026-01-01T00:00:00.000Z";
        v["updated_at"] = "2026-01-01T00:00:00.000Z";
        return test::Reply::json(200, v);
    });
    const models::PlaceBlock place(52.5, 13.4, models::PlacePrecision::precise,
                                   models::PlaceOrigin::pin,
                                   models::DateTime::fromUnixMicros(1767225600000000));
    // The refusal has to come before anything is written, which the empty history below confirms.
    // A failed send of another kind does leave a message marked as failed.
    EXPECT_THROW(async::waitFor(alice.repo->sendMessage(c, {models::Block(place)})),
                 ShareNotEndToEnd);
    EXPECT_TRUE(alice.stored(c).empty());
    world.host.on("GET", "/v1/chat/conversations/conv-surface/messages",
                  [](const test::HandlerRequest& r) {
                      EXPECT_EQ(*r.request.param("limit"), "50");
                      return test::Reply::json(200, jsonkit::Value::array());
                  });
    // For such a conversation the messages come from the host and not from the local database. The
    // handler also checks the page size that is asked for.
    EXPECT_TRUE(async::waitFor(alice.repo->getMessages(c)).empty());
}

}  // namespace
}  // namespace velmarin::data::testing

namespace velmarin::data::testing {
namespace {

TEST_F(Messages, LiveShareBlocksArePublishedWithTheAttestedSenderAndUpdatesAreNotStored) {
    Device alice(world, "alice.test");
    Device bob(world, "bob.test");
    const std::string c = world.relay.addConversation("alice.test", "bob.test").id;
    alice.start();
    bob.start();
    std::vector<LiveShareReceived> events;
    // Bob listens before anything is sent, so the event for the start is caught as well as the one
    // for the update.
    auto listening = bob.repo->liveShareEvents().listen(
        [&](const LiveShareReceived& e) { events.push_back(e); });
    const auto t = models::DateTime::fromUnixMicros(1'767'225'600'000'000);
    const auto start = models::LiveShareBlock::start("share-1", models::LiveMode::whileOpen, t,
                                                     models::PlacePrecision::precise, 15);
    (void)async::waitFor(alice.repo->sendMessage(c, {models::Block(start)}));
    // The start is an ordinary message and is stored as one, besides being published as an event.
    // That gives the count of 1 which the update must leave unchanged.
    ASSERT_TRUE(world.until([&] { return bob.stored(c).size() == 1; }));
    const auto update = models::LiveShareBlock::update("share-1", 1, 48.1, 11.5, 5, t, t);
    EXPECT_TRUE(async::waitFor(alice.repo->sendLiveUpdate(c, update, true)));
    ASSERT_TRUE(world.until([&] { return events.size() == 2; }));
    world.settle();
    EXPECT_EQ(bob.stored(c).size(), 1u) << "an update alone is not stored";
    EXPECT_EQ(events[0].block.phase(), models::LivePhase::start);
    EXPECT_EQ(events[1].block.phase(), models::LivePhase::update);
    for (const auto& e : events) {
        EXPECT_EQ(e.conversationId, c);
        // The sender is checked on both events, because the update leaves no stored message from
        // which it could be looked up later.
        EXPECT_EQ(e.senderAddress, std::optional<std::string>("alice.test"));
    }
    // The update was the last application envelope sent, and its third argument, true, shows up as
    // "quiet" in the request. It still travels encrypted like any other message.
    const auto quiet = world.relay.sentOfKind("mls_application").back();
    EXPECT_EQ(jsonkit::tolerantString(quiet->body, "delivery"), "quiet");
    // This way of sending takes updates only. A start sent through it is rejected, since it has to
    // go out as a message to be stored.
    EXPECT_THROW(async::waitFor(alice.repo->sendLiveUpdate(c, start, false)),
                 std::invalid_argument);
}

}  // namespace
}  // namespace velmarin::data::testing
