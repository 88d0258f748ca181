// Device join between two devices through the loopback operator host: the
// asking device's request, its polls and its collect; the approving
// device's list, approval and decline; and what each failure ends in.
#include <gtest/gtest.h>

#include <fstream>

#include "app/providers/mls_providers.h"
#include "app/providers/tests/two_devices.h"
#include "app/services/mls/agent_delegation_minter.h"
#include "app/services/mls/mls_session.h"
#include "toolkit/json/base64.h"

namespace velmarin::providers::testing {
namespace {

using test::Reply;

// Used both for the host's handlers and for counting requests; "/:id" is appended for the routes
// of a single request.
const std::string kRequests = "/v1/endpoints/device-join-requests";

// Device A approves and device B asks, both against one host and one clock. Nothing polls until a
// test moves the clock, so each poll can be placed and counted.
struct DeviceJoin : TwoDevices {
    std::vector<state::ProviderSubscription> keep;

    // Waits for the first state, so that ask() does not meet a notifier still being built. It also
    // starts the provider, which the restart steps rely on when they call it after start(b).
    std::shared_ptr<DeviceJoinAskNotifier> asker() {
        async::waitFor(b.c->read(deviceJoinAskProvider.future()));
        return b.c->read(deviceJoinAskProvider.notifier());
    }
    DeviceJoinAskState askState() { return asker()->current(); }
    std::shared_ptr<PendingJoinRequestsNotifier> pending() {
        return a.notifier(pendingJoinRequestsProvider);
    }
    std::shared_ptr<DeviceJoinDecideNotifier> decider() {
        // The first call subscribes to both providers with listeners that do nothing, so their
        // state is kept between steps. A filled `keep` is not subscribed again, so a test that
        // starts A anew has to do so before its first call, as the delegation test does.
        if (keep.empty()) {
            keep.push_back(
                a.c->listen(deviceJoinDecideProvider,
                            [](const DeviceJoinDecideState*, const DeviceJoinDecideState&) {}));
            keep.push_back(a.c->listen(pendingJoinRequestsProvider,
                                       [](const std::vector<data::PendingDeviceJoinRequest>*,
                                          const std::vector<data::PendingDeviceJoinRequest>&) {}));
        }
        return a.notifier(deviceJoinDecideProvider);
    }
    DeviceJoinDecideState decideState() { return a.c->read(deviceJoinDecideProvider); }

    // A paired, B signed in and asking.
    models::DeviceJoinOffer asking() {
        pairA();
        signInB();
        async::waitFor(asker()->ask(kVelmarin, host.baseUrl()));
        // A named copy is needed because get_if returns a pointer into it; a pointer into the
        // temporary from askState() would dangle.
        const auto s = askState();
        const auto* w = std::get_if<JoinWaiting>(&s);
        // This throws because gtest's ASSERT_ macros return without a value and cannot be used in
        // a function that returns an offer.
        if (w == nullptr) throw std::runtime_error("not waiting");
        return w->offer;
    }
    // Counts the polls of a single request. Reads of the whole list use the route without an id
    // and are not included.
    std::size_t reads() const { return host.requests("GET", kRequests + "/:id").size(); }
    // Empty when B has no open request on record. The record is what a later start uses to
    // withdraw a request left behind.
    std::optional<std::string> record() { return async::waitFor(b.mem->read(kOpenJoinRequestKey)); }
    // A approves what its list shows, against the offer B shows.
    void approveListed(const models::DeviceJoinOffer& offer) {
        // Subscribes first, so that the refreshed list is kept until withKey() looks into it.
        auto d = decider();
        async::waitFor(pending()->refresh());
        const auto listed = pending()->withKey(offer.requestId);
        // A failed assertion leaves only this helper and the calling test goes on, so its later
        // checks may fail as a consequence.
        ASSERT_TRUE(listed);
        // Passes the key the host lists and the key from B's offer separately, because the
        // approval depends on the two being equal.
        async::waitFor(d->approve(kVelmarin, listed->delegationAsk, listed->deviceLabel,
                                  listed->publicKey, listed->requestId, offer.requesterKey));
    }
    // Counts before moving the clock, waits for a new read to reach the host, then lets B handle
    // the answer. It fails if no poll falls due within the given time, so it cannot be used to
    // show that nothing was sent. The default of 2 s is the first gap.
    void pollOnce(async::Duration after = std::chrono::seconds(2)) {
        const auto before = reads();
        clock->advance(after);
        until([&] { return reads() > before; });
        settle();
    }
};

TEST_F(DeviceJoin, AnApprovedRequestEndsEnrolledWithTheApproversRoot) {
    const auto offer = asking();
    EXPECT_EQ(offer.address, kVelmarin);
    EXPECT_EQ(models::DeviceJoinOffer::parse(offer.toUri()), offer);
    // The record names the operator as well as the request, since a later start needs both to
    // withdraw it.
    const auto stored = jsonkit::parse(*record());
    EXPECT_EQ((*stored)["request_id"], offer.requestId);
    EXPECT_EQ((*stored)["operator"], host.baseUrl());

    approveListed(offer);
    EXPECT_EQ(decideState(), DeviceJoinDecideState(DecideApproved{}));
    EXPECT_TRUE(a.c->read(pendingJoinRequestsProvider).empty());

    pollOnce();
    // The poll only tells B of the approval. Collecting and opening the envelope follow it, so the
    // end state is waited for.
    until([&] { return askState() == DeviceJoinAskState(JoinDone{}); });
    EXPECT_EQ(b.seed(), a.seed());
    ASSERT_TRUE(b.session());
    EXPECT_EQ(b.session()->velmarin, kVelmarin);
    // A finished join leaves no record, so the next start has nothing to withdraw.
    EXPECT_FALSE(record());
}

TEST_F(DeviceJoin, PollsBackOffToTenSecondsAndServerErrorsDoNotEndTheWait) {
    asking();
    // Asking does not poll at once; the first read comes after the first gap.
    EXPECT_EQ(reads(), 0u);
    // The gap doubles from 2 s and is capped, so 8 is followed by 10 and not 16.
    const int gaps[] = {2, 4, 8, 10, 10};
    for (int gap : gaps) {
        // Stops 1 ms before the poll is due. The count is taken after that, so a poll that came
        // too early would leave none for the last millisecond and pollOnce would fail.
        clock->advance(std::chrono::seconds(gap) - std::chrono::milliseconds(1));
        settle();
        const auto before = reads();
        pollOnce(std::chrono::milliseconds(1));
        EXPECT_EQ(reads(), before + 1) << gap;
    }
    host.on("GET", kRequests + "/:id",
            [](const test::HandlerRequest&) { return Reply::status(500); });
    // The second poll coming 10 s after the first shows that a 500 neither stops the polling nor
    // lengthens the gap.
    pollOnce(std::chrono::seconds(10));
    pollOnce(std::chrono::seconds(10));
    EXPECT_TRUE(std::holds_alternative<JoinWaiting>(askState()));
}

TEST_F(DeviceJoin, TheHostsAnswersEndTheWaitAsTheySay) {
    struct Case {
        const char* name;
        std::function<void(test::EndpointsFake::JoinRequest&)> change;
        DeviceJoinAskState end;
        // Whether B's record survives the end. Only "unanswerable" keeps it, so a later start
        // still finds it.
        bool recordKept;
    };
    // Four cases set the state the host reports. "gone" renames the request instead, so the poll
    // finds nothing under its id, and B treats that as expired.
    const std::vector<Case> cases = {
        {"declined", [](auto& r) { r.state = "declined"; }, JoinDeclined{}, false},
        {"expired", [](auto& r) { r.state = "expired"; }, JoinExpired{}, false},
        {"withdrawn", [](auto& r) { r.state = "withdrawn"; }, JoinWithdrawn{}, false},
        {"unanswerable", [](auto& r) { r.state = "unanswerable"; }, JoinUnanswerable{}, true},
        {"gone", [](auto& r) { r.id = "moved"; }, JoinExpired{}, false},
    };
    pairA();
    signInB();
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        async::waitFor(asker()->ask(kVelmarin, host.baseUrl()));
        const auto id = std::get<JoinWaiting>(askState()).offer.requestId;
        k.change(*endpoints.joinRequest(id));
        pollOnce();
        EXPECT_EQ(askState(), k.end);
        EXPECT_EQ(record().has_value(), k.recordKept);
        // The "unanswerable" case leaves its record behind. It is removed, and the host's requests
        // are closed, so that the next ask starts without an open one.
        async::waitFor(b.mem->remove(kOpenJoinRequestKey));
        for (auto& r : endpoints.joinRequests)
            r.state = "withdrawn";
    }
    // A status that does not parse counts as gone.
    async::waitFor(asker()->ask(kVelmarin, host.baseUrl()));
    host.on("GET", kRequests + "/:id",
            [](const test::HandlerRequest&) { return Reply::json(200, jsonkit::Value::array()); });
    pollOnce();
    EXPECT_EQ(askState(), DeviceJoinAskState(JoinExpired{}));
}

TEST_F(DeviceJoin, AnApprovalWithoutASlotIsStillPendingAndExpiryNeedsNoRead) {
    // Polls fall at 2, 6 and 14 s, and the next is due at 24 s, past the expiry at 20 s. That tick
    // can therefore end the wait by the clock alone.
    endpoints.joinLifetime = std::chrono::seconds(20);
    const auto offer = asking();
    // Set on the host directly, with no root transfer by A, so the request is approved but there
    // is nothing to collect yet.
    endpoints.joinRequest(offer.requestId)->state = "approved";
    pollOnce(std::chrono::seconds(2));
    pollOnce(std::chrono::seconds(4));
    pollOnce(std::chrono::seconds(8));
    EXPECT_TRUE(std::holds_alternative<JoinWaiting>(askState()));
    // The tick after the expiry ends the wait without asking the host.
    const auto before = reads();
    advance(std::chrono::seconds(10));
    EXPECT_EQ(askState(), DeviceJoinAskState(JoinExpired{}));
    EXPECT_EQ(reads(), before);
    // An expiry B works out for itself keeps the record, whereas one reported by the host removes
    // it.
    EXPECT_TRUE(record());
}

TEST_F(DeviceJoin, TheSlotMayStayEmptyForFourCollectsButNotFive) {
    for (int empty : {4, 5}) {
        SCOPED_TRACE(empty);
        const auto offer = asking();
        approveListed(offer);
        // With 4 empty answers the fifth collect gets the envelope and the join is done. With 5
        // the fifth is empty too, and the ask ends as a network failure.
        endpoints.emptyCollects = empty;
        pollOnce();
        // Moves in single seconds because each further collect is scheduled only after the answer
        // to the one before; one jump of 5 s could fire just the first of them.
        for (int i = 0; i < 5; ++i)
            advance(std::chrono::seconds(1));
        if (empty == 4) {
            until([&] { return askState() == DeviceJoinAskState(JoinDone{}); });
        } else {
            EXPECT_EQ(askState(), DeviceJoinAskState(JoinFailed{DeviceJoinAskFailure::network}));
        }
        endpoints.emptyCollects = 0;
        for (auto& r : endpoints.joinRequests)
            r.state = "withdrawn";
    }
}

TEST_F(DeviceJoin, CreateRefusalsHaveTheirFailures) {
    pairA();
    signInB();
    // The 422 is an answer from the host, yet it is reported as a network failure like a lost
    // connection would be.
    const std::pair<int, DeviceJoinAskFailure> cases[] = {
        {409, DeviceJoinAskFailure::alreadyPending},
        {401, DeviceJoinAskFailure::hubToken},
        {404, DeviceJoinAskFailure::unsupported},
        {422, DeviceJoinAskFailure::network},
    };
    for (const auto& [status, failure] : cases) {
        // The init-capture copies the value: before C++20 a structured binding cannot be captured
        // by name, and the handler outlives this loop step.
        host.on("POST", kRequests,
                [status = status](const test::HandlerRequest&) { return Reply::status(status); });
        async::waitFor(asker()->ask(kVelmarin, host.baseUrl()));
        EXPECT_EQ(askState(), DeviceJoinAskState(JoinFailed{failure})) << status;
    }
    // A refused create opened nothing on the host, so there must be nothing recorded to withdraw.
    EXPECT_FALSE(record());
}

TEST_F(DeviceJoin, WithdrawResetAndAStaleRequestAreTakenBack) {
    const auto offer = asking();
    async::waitFor(asker()->withdraw());
    settle();
    EXPECT_EQ(askState(), DeviceJoinAskState(JoinWithdrawn{}));
    EXPECT_EQ(endpoints.joinRequest(offer.requestId)->state, "withdrawn");
    EXPECT_FALSE(record());

    // Reset while a poll is on its way: its answer is ignored.
    async::waitFor(asker()->ask(kVelmarin, host.baseUrl()));
    const auto second = std::get<JoinWaiting>(askState()).offer;
    // If the late answer were applied, the ask would end as declined; staying idle proves that it
    // was dropped.
    endpoints.joinRequest(second.requestId)->state = "declined";
    // Moves the clock without settling, so the poll is still unanswered when reset() runs.
    clock->advance(std::chrono::seconds(2));
    asker()->reset();
    settle();
    EXPECT_EQ(askState(), DeviceJoinAskState(JoinIdle{}));
    EXPECT_FALSE(record());

    // Closed while waiting: the next start withdraws it; an unreachable
    // host keeps the record for the start after.
    async::waitFor(asker()->ask(kVelmarin, host.baseUrl()));
    const auto third = std::get<JoinWaiting>(askState()).offer;
    // The new start shares B's storage, so it finds the record of the third request. The
    // withdrawal happens when asker() builds the provider, not in start() itself.
    start(b);
    asker();
    settle();
    EXPECT_EQ(endpoints.joinRequest(third.requestId)->state, "withdrawn");
    EXPECT_FALSE(record());
    // The operator's address is one where no connection is expected to succeed, so the withdrawal
    // cannot be delivered and the record has to stay.
    const std::string unreachable = R"({"operator":"http://127.0.0.1:1","request_id":"djr-x"})";
    async::waitFor(b.mem->write(kOpenJoinRequestKey, unreachable));
    start(b);
    asker();
    settle();
    EXPECT_EQ(record(), unreachable);
    // A damaged record stays in place and is ignored.
    async::waitFor(b.mem->write(kOpenJoinRequestKey, "{\"operator\":3}"));
    start(b);
    asker();
    settle();
    EXPECT_EQ(record(), "{\"operator\":3}");
}

TEST_F(DeviceJoin, AListedKeyOtherThanTheOffersIsRefusedWithNothingSent) {
    const auto offer = asking();
    // The host lists a key B never offered. Sealing the root to it would hand the root to whoever
    // holds that other key.
    endpoints.joinRequest(offer.requestId)->listedPublicKey =
        jsonkit::base64UrlEncode(jsonkit::Bytes(32, 0x55));
    approveListed(offer);
    EXPECT_EQ(decideState(),
              DeviceJoinDecideState(DecideFailed{DeviceJoinDecideFailure::keyMismatch}));
    // The comparison comes before the root transfer, not just before the approval, so no sealed
    // root reaches the host.
    EXPECT_TRUE(host.requests("POST", "/v1/endpoints/root-transfers").empty());
    EXPECT_TRUE(host.requests("POST", kRequests + "/:id/approve").empty());
    EXPECT_EQ(endpoints.joinRequest(offer.requestId)->state, "pending");
}

TEST_F(DeviceJoin, AnApprovalFromAnOfferChecksTheKeyTheHostListsAtThatMoment) {
    const auto offer = asking();
    const std::vector<uint8_t> offered(offer.requesterKey.begin(), offer.requesterKey.end());
    auto d = decider();
    // As the sheet calls it: the offer's key both as the requester's and the
    // offer's, whatever was listed when the sheet opened.
    auto approve = [&] {
        async::waitFor(d->approve(kVelmarin, std::nullopt, "Laptop", offered, offer.requestId,
                                  offer.requesterKey));
        settle();
    };
    // Points into the fake's own list, so it relies on this test adding no further request after
    // it is taken.
    auto* request = endpoints.joinRequest(offer.requestId);
    struct Case {
        const char* what;
        std::function<void()> arrange;
        DeviceJoinDecideFailure failure;
    };
    const Case cases[] = {
        {"another key listed now",
         [&] { request->listedPublicKey = jsonkit::base64UrlEncode(jsonkit::Bytes(32, 0x55)); },
         DeviceJoinDecideFailure::keyMismatch},
        {"the list unreadable now",
         [&] {
             // Clears the key set by the first case, so that the unreadable list alone decides the
             // result. The cases share one host and have to run in this order.
             request->listedPublicKey.reset();
             host.on("GET", kRequests, Reply::status(500));
         },
         DeviceJoinDecideFailure::network},
        // No longer listed: gone, and out of the list, as a 409 would say.
        {"not listed now",
         [&] {
             host.on("GET", kRequests, Reply::json(200, *jsonkit::parse(R"({"requests":[]})")));
         },
         DeviceJoinDecideFailure::gone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.arrange();
        approve();
        EXPECT_EQ(decideState(), DeviceJoinDecideState(DecideFailed{c.failure}));
        EXPECT_TRUE(host.requests("POST", "/v1/endpoints/root-transfers").empty());
        EXPECT_TRUE(host.requests("POST", kRequests + "/:id/approve").empty());
        // A failed decision does not decline the request, so the host still has it open after each
        // case.
        EXPECT_EQ(request->state, "pending");
    }
    // The last case also takes the request out of A's list, since the host no longer knows it.
    EXPECT_FALSE(pending()->withKey(offer.requestId));
}

TEST_F(DeviceJoin, AnEnvelopeWithAnotherRootThanThePublishedOneChangesNothing) {
    const auto offer = asking();
    const std::vector<uint8_t> own(32, 0x42);
    // B gets a root and MLS state of its own beforehand, so that a replaced seed or a wiped
    // directory would show up below.
    async::waitFor(b.roots().persistSeed(kVelmarin, crypto::SecureBytes(own)));
    const auto dir = crypto::MlsSession::stateDirUnder(b.support.path(), kVelmarin);
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "state.db") << "mls";
    approveListed(offer);
    // Changed only after A has approved, so the difference is met by B alone, when it compares the
    // root in the envelope with the published one.
    mls.roots[kVelmarin] = jsonkit::base64UrlEncode(jsonkit::Bytes(32, 0x66));
    pollOnce();
    until([&] { return std::holds_alternative<JoinFailed>(askState()); });
    EXPECT_EQ(askState(), DeviceJoinAskState(JoinFailed{DeviceJoinAskFailure::unsealFailed}));
    // The comparison has to come before anything is stored: a rejected envelope leaves B's seed
    // and its MLS state as they were.
    EXPECT_EQ(b.seed(), own);
    EXPECT_TRUE(std::filesystem::exists(dir / "state.db"));
}

TEST_F(DeviceJoin, DecisionsFailBeforeSendingAnything) {
    const auto offer = asking();
    auto d = decider();
    async::waitFor(
        d->approve("bob.test", std::nullopt, "Laptop",
                   std::vector<uint8_t>(offer.requesterKey.begin(), offer.requesterKey.end()),
                   offer.requestId));
    EXPECT_EQ(decideState(),
              DeviceJoinDecideState(DecideFailed{DeviceJoinDecideFailure::foreignVelmarin}));
    // With neither a delegation ask nor a public key there is nothing to seal the root to, and
    // this is reported as a network failure.
    async::waitFor(d->approve(kVelmarin, std::nullopt, "Laptop", {}, offer.requestId));
    EXPECT_EQ(decideState(), DeviceJoinDecideState(DecideFailed{DeviceJoinDecideFailure::network}));
    // Destroyed only at this point, so that the two failures above cannot come from a missing
    // root.
    async::waitFor(a.roots().destroy(kVelmarin));
    async::waitFor(
        d->approve(kVelmarin, std::nullopt, "Laptop",
                   std::vector<uint8_t>(offer.requesterKey.begin(), offer.requesterKey.end()),
                   offer.requestId));
    EXPECT_EQ(decideState(),
              DeviceJoinDecideState(DecideFailed{DeviceJoinDecideFailure::noRootKey}));
    EXPECT_TRUE(host.requests("POST", "/v1/endpoints/root-transfers").empty());
    // A desktop asking for a delegation is not delegated to.
    data::DelegationAsk desktop;
    desktop.deviceClass = "human";
    desktop.deviceKind = "desktop";
    // A has no root by now and no key is passed, yet the failure names the device: its kind is
    // checked before either of those.
    async::waitFor(d->approve(kVelmarin, desktop, "Laptop", {}, offer.requestId));
    EXPECT_EQ(decideState(),
              DeviceJoinDecideState(DecideFailed{DeviceJoinDecideFailure::unsupportedDevice}));
}

TEST_F(DeviceJoin, ADeclineEndsTheAskAndAGoneRequestLeavesTheList) {
    const auto offer = asking();
    auto d = decider();
    async::waitFor(pending()->refresh());
    ASSERT_EQ(a.c->read(pendingJoinRequestsProvider).size(), 1u);
    async::waitFor(d->decline(offer.requestId));
    EXPECT_EQ(decideState(), DeviceJoinDecideState(DecideDeclined{}));
    EXPECT_TRUE(a.c->read(pendingJoinRequestsProvider).empty());
    // B hears of the decline only at its next poll.
    pollOnce();
    EXPECT_EQ(askState(), DeviceJoinAskState(JoinDeclined{}));

    // Declined already: the approval is answered 409.
    async::waitFor(asker()->ask(kVelmarin, host.baseUrl()));
    const auto second = std::get<JoinWaiting>(askState()).offer;
    async::waitFor(pending()->refresh());
    // Changed after the refresh, so A's list still shows the request as open and the approval is
    // really sent.
    endpoints.joinRequest(second.requestId)->state = "declined";
    async::waitFor(
        d->approve(kVelmarin, std::nullopt, "Laptop",
                   std::vector<uint8_t>(second.requesterKey.begin(), second.requesterKey.end()),
                   second.requestId, second.requesterKey));
    EXPECT_EQ(decideState(), DeviceJoinDecideState(DecideFailed{DeviceJoinDecideFailure::gone}));
    // A 409 here also takes the request out of A's list, so it cannot be approved again from
    // there.
    EXPECT_FALSE(pending()->withKey(second.requestId));
}

TEST_F(DeviceJoin, TheListFollowsEventsAndExpiry) {
    pairA();
    auto list = [&] { return a.c->read(pendingJoinRequestsProvider); };
    auto d = decider();
    settle();
    EXPECT_TRUE(list().empty());
    // A new id shows a placeholder at once; an unreadable expiry gives 600 s.
    std::vector<std::vector<data::PendingDeviceJoinRequest>> seen;
    // Each list is recorded because the placeholder is already replaced by the host's answer when
    // settle() returns; a read afterwards would miss it.
    auto watching = a.c->listen(
        pendingJoinRequestsProvider,
        [&](const std::vector<data::PendingDeviceJoinRequest>*,
            const std::vector<data::PendingDeviceJoinRequest>& next) { seen.push_back(next); });
    a.events.add(
        data::DeviceJoinRequestedEvent{"djr-ev", "Phone", "soon", std::nullopt, std::nullopt});
    settle();
    ASSERT_FALSE(seen.empty());
    ASSERT_EQ(seen[0].size(), 1u);
    // The event carries no key, so the placeholder has none, and an approval by key is not
    // possible until the host's list has been read.
    EXPECT_TRUE(seen[0][0].publicKey.empty());
    EXPECT_EQ(seen[0][0].expiresAt.toSystemTime(), clock->now() + std::chrono::seconds(600));
    // The host does not know it, so its list replaces the placeholder.
    EXPECT_TRUE(list().empty());
    EXPECT_FALSE(pending()->withKey("djr-ev"));

    const auto before = host.requests("GET", kRequests).size();
    signInB();
    async::waitFor(asker()->ask(kVelmarin, host.baseUrl()));
    const auto id = std::get<JoinWaiting>(askState()).offer.requestId;
    a.events.add(data::DeviceJoinRequestedEvent{id, "Laptop", "", std::nullopt, std::nullopt});
    settle();
    ASSERT_EQ(list().size(), 1u);
    // The 32 bytes come from the host's list, which the event caused A to read; the event itself
    // names only the id and the label.
    EXPECT_EQ(list()[0].publicKey.size(), 32u);
    const auto listed = host.requests("GET", kRequests).size();
    EXPECT_GT(listed, before);
    // The same id again changes nothing and asks nothing.
    a.events.add(data::DeviceJoinRequestedEvent{id, "Laptop", "", std::nullopt, std::nullopt});
    settle();
    EXPECT_EQ(host.requests("GET", kRequests).size(), listed);
    auto notices = a.c->read(deviceNoticeNotifierProvider);
    settle();
    // The placeholder and the request, each once.
    EXPECT_EQ(notices->announced().of(push::DeviceNoticeKind::joinRequested).size(), 2u);
    // The request's expiry passes while listed.
    clock->advance(std::chrono::minutes(10));
    // Draining the queue is enough, with no wait for the host, because A removes the expired
    // request by its own clock.
    async::runUntilIdle();
    EXPECT_TRUE(list().empty());
    (void)d;
}

TEST_F(DeviceJoin, AgentsAndTerminalsAreApprovedWithADelegation) {
    data::DelegationAsk cli;
    cli.deviceClass = "human";
    cli.deviceKind = "cli";
    cli.deviceId = "dev-cli";
    cli.devicePublicKey.fill(3);
    // Starts as a copy, so the agent has the same device key as the terminal and differs in class,
    // kind, id and harness.
    data::DelegationAsk agent = cli;
    agent.deviceClass = "agent";
    agent.deviceKind = "agent";
    agent.deviceId = "dev-agent";
    agent.harness = "harness-1";
    // The minter has to be in place before A is paired and the decider is first read. It only
    // echoes the id and the harness, so the delegation that reaches the host can be matched to its
    // ask.
    start(a, {agentDelegationMinterProvider.overrideWithValue(
                 crypto::AgentDelegationMinter([](const crypto::AgentDelegationRequest& r) {
                     jsonkit::Value v = jsonkit::Value::object();
                     v["device_id"] = r.deviceId;
                     v["harness"] = r.harness;
                     return v;
                 }))});
    pairA();
    auto d = decider();
    for (const auto& ask : {cli, agent}) {
        SCOPED_TRACE(ask.deviceId);
        // Put on the host directly, because device B asks for the root and not for a delegation.
        test::EndpointsFake::JoinRequest request;
        request.id = "djr-" + ask.deviceId;
        request.velmarin = kVelmarin;
        request.createdAt = clock->now();
        request.expiresAt = clock->now() + std::chrono::minutes(10);
        endpoints.joinRequests.push_back(request);
        // The empty key is accepted here because a delegation is sent in place of a sealed root;
        // without the ask the same call ends as a network failure.
        async::waitFor(d->approve(kVelmarin, ask, "Terminal ", {}, request.id));
        EXPECT_EQ(decideState(), DeviceJoinDecideState(DecideApproved{}));
        const auto* approved = endpoints.joinRequest(request.id);
        ASSERT_TRUE(approved->delegation);
        EXPECT_EQ((*approved->delegation)["device_id"], ask.deviceId);
    }
    // 409 to an approval by delegation: gone, and the request stays listed.
    endpoints.joinRequest("djr-dev-cli")->state = "declined";
    async::waitFor(d->approve(kVelmarin, cli, "Terminal", {}, "djr-dev-cli"));
    EXPECT_EQ(decideState(), DeviceJoinDecideState(DecideFailed{DeviceJoinDecideFailure::gone}));
}

}  // namespace
}  // namespace velmarin::providers::testing
