// Root transfer between two devices through the loopback operator host:
// the sender's offer, the receiver's key, the deposit, the poll, adopting
// the root and enrolling; and the failures on either side.
#include <gtest/gtest.h>

#include <fstream>

#include "app/providers/tests/two_devices.h"
#include "app/services/mls/mls_session.h"
#include "toolkit/json/base64.h"

namespace velmarin::providers::testing {
namespace {

using test::Reply;

// Device A sends and device B receives. The helpers look up notifier and state in the device's
// current container on each call, so they keep working after start() has replaced that container.
struct RootTransfer : TwoDevices {
    std::shared_ptr<RootTransferSendNotifier> sender() {
        return a.notifier(rootTransferSendProvider);
    }
    std::shared_ptr<RootTransferReceiveNotifier> receiver() {
        return b.notifier(rootTransferReceiveProvider);
    }
    RootTransferSendState sendState() { return a.c->read(rootTransferSendProvider); }
    RootTransferReceiveState receiveState() { return b.c->read(rootTransferReceiveProvider); }

    // Starts a new offer on A and passes it through its URI text, so each test also covers writing
    // and parsing the link. It throws because a gtest ASSERT can't be used in a function that
    // returns a value.
    crypto::RootTransferOffer offer() {
        async::waitFor(sender()->start());
        const auto s = sendState();
        const auto* ready = std::get_if<SendOfferReady>(&s);
        if (ready == nullptr) throw std::runtime_error("no offer");
        // The receiver gets it as the link text.
        return *crypto::RootTransferOffer::parse(ready->offer.toUri());
    }
    // Hands the offer to B and returns the key B shows for the sender. If B is not waiting
    // afterwards, std::get throws and the test fails here.
    std::string accept(const crypto::RootTransferOffer& o,
                       std::optional<std::string> code = std::nullopt) {
        async::waitFor(receiver()->acceptOffer(o, std::move(code)));
        const auto s = receiveState();
        return std::get<ReceiveWaiting>(s).responseKey;
    }
    // Counts the polls that reached the host, which shows when the receiver's timer runs and when
    // it has stopped.
    std::size_t collects() const {
        return host.requests("GET", "/v1/endpoints/root-transfers/:id").size();
    }
    // Leaves a file where the MLS state of this device is kept. Its content is of no interest: the
    // tests only ask whether it is still there after a root was adopted or refused.
    void writeMlsFile(Device& d) {
        const auto dir = crypto::MlsSession::stateDirUnder(d.support.path(), kVelmarin);
        std::filesystem::create_directories(dir);
        std::ofstream(dir / "state.db") << "mls";
    }
    bool hasMlsFile(Device& d) {
        return std::filesystem::exists(
            crypto::MlsSession::stateDirUnder(d.support.path(), kVelmarin) / "state.db");
    }
};

TEST_F(RootTransfer, TheNewDeviceEndsPairedHoldingTheSendersRoot) {
    pairA();
    const auto o = offer();
    EXPECT_EQ(o.address, kVelmarin);
    EXPECT_EQ(o.operatorUrl, a.session()->operatorBaseUrl);
    const std::string key = accept(o);
    // 32 bytes are 256 bits, and at 6 bits a character that makes 43 characters of base64url
    // without padding.
    EXPECT_EQ(key.size(), 43u);
    // Spaces and a line break around the key, as pasting may add them, must not spoil the deposit.
    async::waitFor(sender()->sealAndDeposit("  " + key + "\n"));
    EXPECT_EQ(sendState(), RootTransferSendState(SendDeposited{}));
    // The deposit alone triggers nothing on B. The first poll waits for the two-second tick, and
    // the fake clock has not moved yet.
    EXPECT_EQ(collects(), 0u);
    advance(std::chrono::seconds(2));
    until([&] { return receiveState() == RootTransferReceiveState(ReceiveDone{}); });
    EXPECT_EQ(collects(), 1u);
    EXPECT_EQ(b.seed(), a.seed());
    ASSERT_TRUE(b.session());
    EXPECT_EQ(b.session()->velmarin, kVelmarin);
    // Enrolled with the offer's code; the timer stopped.
    const auto enrolled = host.requests("POST", "/v1/endpoints/enrollments");
    EXPECT_EQ(enrolled.back().json()["pairing_code"], o.pairingCode);
    // Ten seconds would hold five more ticks, so an unchanged count shows that polling ended with
    // the transfer.
    advance(std::chrono::seconds(10));
    EXPECT_EQ(collects(), 1u);
}

TEST_F(RootTransfer, ATypedCodeIsUsedAndTheAccountFinishesWhatItCouldNot) {
    pairA();
    // This has to come before the offer is accepted: signing in rebuilds B's container, which
    // would drop a receiver that is already waiting.
    signInB();
    const auto o = offer();
    // The typed code takes the place of the one in the offer. The host doesn't know it, so the
    // root arrives but the enrolment fails.
    const std::string key = accept(o, std::string("pc-typed-unknown"));
    async::waitFor(sender()->sealAndDeposit(key));
    advance(std::chrono::seconds(2));
    until([&] { return std::holds_alternative<ReceiveKeyArrivedNotPaired>(receiveState()); });
    const auto arrived = std::get<ReceiveKeyArrivedNotPaired>(receiveState());
    EXPECT_EQ(arrived.address, kVelmarin);
    EXPECT_TRUE(arrived.message);
    EXPECT_EQ(host.requests("POST", "/v1/endpoints/enrollments").back().json()["pairing_code"],
              "pc-typed-unknown");
    // The root is stored even though pairing failed, so nothing needs to be sent again.
    EXPECT_EQ(b.seed(), a.seed());
    // Finishes the pairing through the signed-in account. The poll count stays at 1 because the
    // root is already on B.
    async::waitFor(receiver()->connectWithAccount());
    until([&] { return receiveState() == RootTransferReceiveState(ReceiveDone{}); });
    EXPECT_EQ(collects(), 1u);
    EXPECT_TRUE(b.session());
}

TEST_F(RootTransfer, TheSenderFailsAsEachCauseSays) {
    // Not paired.
    async::waitFor(sender()->start());
    EXPECT_EQ(sendState(), RootTransferSendState(SendFailed{RootTransferFailure::network}));
    pairA();
    // Only an offer is sealed for.
    async::waitFor(sender()->sealAndDeposit(std::string(43, 'A')));
    EXPECT_EQ(sendState(), RootTransferSendState(SendFailed{RootTransferFailure::network}));

    // 32 bytes, the right length. The first two bad keys are one byte short and one byte long, the
    // third has a length no base64 text can have, and the last uses a character outside the
    // alphabet.
    const std::string good = jsonkit::base64UrlEncode(jsonkit::Bytes(32, 9));
    const std::vector<std::string> bad = {
        jsonkit::base64UrlEncode(jsonkit::Bytes(31, 9)),  // 42 characters
        jsonkit::base64UrlEncode(jsonkit::Bytes(33, 9)),  // 44 characters
        good.substr(0, 41),                               // 1 mod 4
        std::string(43, '!'),
    };
    for (const auto& key : bad) {
        // A new offer for every key, since a failed attempt leaves the sender without one and the
        // next key would then end in network, not badPeerKey.
        offer();
        async::waitFor(sender()->sealAndDeposit(key));
        EXPECT_EQ(sendState(), RootTransferSendState(SendFailed{RootTransferFailure::badPeerKey}))
            << key;
    }
    // A slot that ran out, and a host that fails.
    offer();
    // The key is the well-formed one from here on, so the age of the offer alone decides this
    // result.
    advance(std::chrono::minutes(6));
    async::waitFor(sender()->sealAndDeposit(good));
    EXPECT_EQ(sendState(), RootTransferSendState(SendFailed{RootTransferFailure::expired}));
    offer();
    // The failing handler is set after the offer was made, so the failure falls on the deposit. It
    // replaces the route for the rest of the test.
    host.on("POST", "/v1/endpoints/root-transfers/:id",
            [](const test::HandlerRequest&) { return Reply::status(500); });
    async::waitFor(sender()->sealAndDeposit(good));
    EXPECT_EQ(sendState(), RootTransferSendState(SendFailed{RootTransferFailure::network}));
    // Without the root.
    async::waitFor(a.roots().destroy(kVelmarin));
    async::waitFor(sender()->start());
    EXPECT_EQ(sendState(), RootTransferSendState(SendFailed{RootTransferFailure::noRootKey}));
}

TEST_F(RootTransfer, TheReceiverWaitsThreeHundredSecondsThenExpires) {
    pairA();
    accept(offer());
    // 150 ticks of two seconds make the 300 seconds, with one collect expected for each tick.
    for (std::size_t i = 1; i <= 150; ++i) {
        // Moves the clock directly instead of through advance(), whose fixed settling time would
        // be spent 150 times; the two waits below end as soon as their conditions hold.
        clock->advance(std::chrono::seconds(2));
        until([&] { return collects() == i; });
        // The answer reaches the poll before the next tick, however slow
        // the machine: a tick during a collect is skipped.
        until([&] { return !receiver()->polling(); });
    }
    settle();
    EXPECT_EQ(collects(), 150u);
    EXPECT_TRUE(std::holds_alternative<ReceiveWaiting>(receiveState()));
    // At exactly 300 seconds B is still waiting. The next tick, at 302, ends the wait without
    // sending another collect, so the count stays at 150.
    advance(std::chrono::seconds(2));
    EXPECT_EQ(receiveState(),
              RootTransferReceiveState(ReceiveFailed{RootTransferFailure::expired}));
    EXPECT_EQ(collects(), 150u);
}

TEST_F(RootTransfer, AnEnvelopeForAnotherKeyLeavesTheStoredRootAlone) {
    pairA();
    // A root of B's own, different from A's, stored beforehand so that an overwrite would show.
    const std::vector<uint8_t> own(32, 0x42);
    async::waitFor(b.roots().persistSeed(kVelmarin, crypto::SecureBytes(own)));
    accept(offer());
    // A well-formed key that B has no private half for. The sender can't notice and deposits as
    // usual, so the failure comes up only when B tries to open the envelope.
    const auto otherKey = crypto::RootTransferCrypto().newEphemeralKeyPair().publicKey;
    async::waitFor(sender()->sealAndDeposit(
        jsonkit::base64UrlEncode(jsonkit::Bytes(otherKey.begin(), otherKey.end()))));
    advance(std::chrono::seconds(2));
    EXPECT_EQ(receiveState(),
              RootTransferReceiveState(ReceiveFailed{RootTransferFailure::unsealFailed}));
    EXPECT_EQ(b.seed(), own);
}

// Calls the adopting step directly with B's stored seed, the arriving seed and the host's
// published root varied. A seed is taken when nothing is stored, when it equals the stored one, or
// when it replaces another and is the published one. The MLS file stays only where the stored root
// didn't change.
TEST_F(RootTransfer, AnArrivingRootReplacesAnotherOnlyWhenTheHostPublishesIt) {
    pairA();
    const auto aSeed = *a.seed();
    const std::vector<uint8_t> own(32, 0x42);
    const std::string url = host.baseUrl();
    // Reaches the return only if adopting did not throw; a refusal leaves through waitFor as an
    // exception and ok stays false.
    auto adopt = [&](std::vector<uint8_t> seed) {
        async::waitFor(adoptArrivingRoot(*b.c, kVelmarin, crypto::SecureBytes(seed), url));
        return true;
    };
    struct Case {
        const char* name;
        std::optional<std::vector<uint8_t>> stored;
        bool publishArriving;  // else the published root stays A's
        std::vector<uint8_t> arriving;
        bool adopted;
        bool mlsKept;
    };
    const Case cases[] = {
        {"nothing stored", std::nullopt, false, own, true, false},
        {"the same seed", own, false, own, true, true},
        {"another, published", own, false, aSeed, true, false},
        {"another, not published", aSeed, false, own, false, true},
        {"another, none published", aSeed, true, own, false, true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Clears what the case before left behind, so that "nothing stored" is really that.
        async::waitFor(b.roots().destroy(kVelmarin));
        if (k.stored)
            async::waitFor(b.roots().persistSeed(kVelmarin, crypto::SecureBytes(*k.stored)));
        // Kept so that it can be put back after the case: where the flag is set the host's entry
        // is erased for this pass, and the following cases count on A's root being published.
        const std::string published = mls.roots[kVelmarin];
        if (k.publishArriving) mls.roots.erase(kVelmarin);
        writeMlsFile(b);
        bool ok = false;
        try {
            ok = adopt(k.arriving);
        } catch (const crypto::RootTransferUnsealFailure& e) {
            // A refused root is reported with an unsealing failure, so callers handle it like an
            // envelope that could not be opened.
            EXPECT_EQ(e.message(), "authentication failed");
        }
        mls.roots[kVelmarin] = published;
        EXPECT_EQ(ok, k.adopted);
        // A refusal must leave the earlier seed exactly as it was.
        EXPECT_EQ(b.seed(), k.adopted ? std::optional(k.arriving) : k.stored);
        EXPECT_EQ(hasMlsFile(b), k.mlsKept);
    }
}

TEST_F(RootTransfer, AFailingForgetIsLoggedAndTheSeedStoredAllTheSame) {
    // Rebuilds B with a removal environment that throws as soon as it is asked for, so clearing
    // the old state can't even begin. Adopting must still return normally and store the seed.
    start(b,
          {profiles::profileRemovalEnvironmentProvider.overrideWithValue(
              std::function<profiles::RemovalEnvironment()>([]() -> profiles::RemovalEnvironment {
                  throw std::runtime_error("no support dir");
              }))});
    const std::vector<uint8_t> seed(32, 7);
    async::waitFor(adoptArrivingRoot(*b.c, kVelmarin, crypto::SecureBytes(seed), host.baseUrl()));
    EXPECT_EQ(b.seed(), seed);
}

}  // namespace
}  // namespace velmarin::providers::testing
