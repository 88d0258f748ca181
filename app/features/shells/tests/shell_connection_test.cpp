/*
 * Runs real ShellConnection objects against the loopback host of a ShellWorld and checks how they
 * recover, end or unlock when legs close, requests are refused or signing fails. Time passes for
 * the retry timers only through w.advance(), while w.spin() runs the loop until a condition holds.
 * A typical test brings a link live, queues refusals, closes the leg, steps the clock to the retry
 * and then compares state, end reason and the requests the host recorded. Refusals are used up in
 * the order they were queued, so they must be in place before the clock reaches the retry. Tests
 * that loop over cases with different outcomes build a new world for each case.
 */
#include "app/features/shells/protocol/shell_connection.h"

#include <gtest/gtest.h>

#include "app/features/shells/tests/faulty_library.h"
#include "app/features/shells/tests/shells_world.h"

using namespace velmarin;
using namespace velmarin::shells;
using namespace velmarin::shells::testing;
using namespace std::chrono_literals;
using Refusal = test::LoopbackShellHost::Refusal;

namespace {

// The text must be valid JSON, as the parse result is dereferenced directly.
jsonkit::Value msg(const std::string& json) {
    return *jsonkit::parse(json);
}

class ShellConnectionTest : public ::testing::Test {
protected:
    ShellWorld w;
    const std::string id = newShellSessionId();

    // Counts only legs requested after the session was opened. The first leg comes with the
    // session request itself, so the count is 0 on a link that has just gone live.
    std::size_t legRequests() {
        return w.host.requests("POST", "/v1/shells/sessions/:id/legs").size();
    }
    ShellLinkState state(const std::shared_ptr<ShellConnection>& c) { return c->state().value(); }
    // Declared as a template because HeldSigner is defined further down; the body follows once
    // that type is complete.
    template <class Signer>
    std::shared_ptr<ShellConnection> unlocking(const std::shared_ptr<Signer>& held);
    bool spinState(const std::shared_ptr<ShellConnection>& c, ShellLinkState s) {
        return w.spin([&] { return c->state().value() == s; });
    }
    // Advances to the next retry, lets its request reach the host and its
    // answer come back.
    void retryAfter(const std::shared_ptr<ShellConnection>& c, async::Duration d,
                    std::size_t expectedLegRequests) {
        // Pins the delay to the millisecond: with d = 100ms and one expected request, the host
        // must have seen none at 99 ms and one at 100 ms.
        w.advance(d - 1ms);
        EXPECT_EQ(legRequests(), expectedLegRequests - 1);
        w.advance(1ms);
        EXPECT_TRUE(w.spin([&] { return legRequests() == expectedLegRequests; }));
        // The request's arrival is not enough. The next timer is set only once the answer is back,
        // and a caller that advanced the clock before that would miss it.
        EXPECT_TRUE(w.spin([&] {
            const auto s = c->state().value();
            return c->retryScheduled() || s == ShellLinkState::live || s == ShellLinkState::ended;
        }));
    }
};

TEST_F(ShellConnectionTest, AnIdleLegResumesAfter100msAndASecondFailureWaits200ms) {
    auto c = w.live(id);
    w.fake.closeLeg(id, 4001, "idle");
    ASSERT_TRUE(spinState(c, ShellLinkState::reconnecting));
    // Queuing this after the close is early enough, since the retry waits for the clock to be
    // moved.
    w.fake.refuseNext("legs", Refusal{0, "", {}, {}, true});  // the connection drops
    retryAfter(c, 100ms, 1);
    retryAfter(c, 200ms, 2);
    ASSERT_TRUE(spinState(c, ShellLinkState::live));
    // Still the single question from the first unlock: a resume does not ask for presence again.
    EXPECT_EQ(w.asks, 1);
    EXPECT_TRUE(
        w.host.requests("POST", "/v1/shells/sessions/:id/legs").back().json().contains("resume"));
}

TEST_F(ShellConnectionTest, AnUnknownCloseReasonBacksOffFromOneSecondToAMinute) {
    auto c = w.live(id);
    // The three refusals meet the attempts after 1, 2 and 4 seconds; the fourth attempt, 8 seconds
    // later, finds none left and goes live.
    for (int i = 0; i < 3; ++i)
        w.fake.refuseNext("legs", {503, "busy"});
    w.fake.closeLeg(id, 4100, "odd");
    ASSERT_TRUE(spinState(c, ShellLinkState::reconnecting));
    retryAfter(c, 1s, 1);
    retryAfter(c, 2s, 2);
    retryAfter(c, 4s, 3);
    retryAfter(c, 8s, 4);
    EXPECT_TRUE(spinState(c, ShellLinkState::live));
}

TEST_F(ShellConnectionTest, FifteenMinutesWithoutGettingLiveEndUnreachable) {
    auto c = w.live(id);
    // More refusals than the 20 retries below, so that no attempt can succeed by running out of
    // them.
    for (int i = 0; i < 40; ++i)
        w.fake.refuseNext("legs", {503, "busy"});
    w.fake.closeLeg(id, 4100, "odd");
    ASSERT_TRUE(spinState(c, ShellLinkState::reconnecting));
    // The doubling waits add up to 1+2+4+8+16+32 = 63 seconds. Fourteen waits at the 60-second
    // ceiling then bring the total to 903, the first retry past 900.
    std::vector<int> waits = {1, 2, 4, 8, 16, 32};
    int total = 63;
    while (total + 60 <= 903) {
        waits.push_back(60);
        total += 60;
    }
    std::size_t n = 0;
    for (int wait : waits) {
        retryAfter(c, std::chrono::seconds(wait), ++n);
        // Up to the 19th retry, at 843 s, the link must still be trying; only the last one may end
        // it.
        if (n < waits.size()) {
            ASSERT_EQ(c->state().value(), ShellLinkState::reconnecting) << n;
        }
    }
    // The retry at 903 s was refused; the next one would come after 900 s.
    EXPECT_TRUE(spinState(c, ShellLinkState::ended));
    EXPECT_EQ(c->endReason(), ShellEndReason::unreachable);
}

TEST_F(ShellConnectionTest, AnExpiredResumeFallsBackAndThenReattachesAtOnce) {
    auto c = w.live(id);
    // Expired before the leg closes, so the resume that follows is bound to fail at the host.
    w.fake.expireTickets(id);
    w.fake.closeLeg(id, 4001, "idle");
    ASSERT_TRUE(spinState(c, ShellLinkState::reconnecting));
    w.advance(100ms);
    // The resume's leg closed while its handshake was in flight: the
    // fallback is tried next; without a previous channel it attaches afresh
    // at once, unlocked again.
    ASSERT_TRUE(w.spin([&] { return legRequests() == 1 && c->retryScheduled(); }));
    // The second wait is 200 ms, so at 199 ms the host must still have seen just the resume.
    w.advance(199ms);
    EXPECT_EQ(legRequests(), 1u);
    w.advance(1ms);  // the fallback, refused at once, and the attach right after it
    ASSERT_TRUE(spinState(c, ShellLinkState::live));
    const auto legs = w.host.requests("POST", "/v1/shells/sessions/:id/legs");
    // The fallback leaves no request of its own: the host sees the resume and then the fresh
    // attach, which carries a handshake.
    ASSERT_EQ(legs.size(), 2u);
    EXPECT_TRUE(legs[0].json().contains("resume"));
    EXPECT_TRUE(legs[1].json().contains("handshake"));
    // One question for the first unlock and one for the fresh attach.
    EXPECT_EQ(w.asks, 2);
}

TEST_F(ShellConnectionTest, ThrottlingWaitsItsRetryAfterOrThirtySeconds) {
    auto c = w.live(id);
    // The first refusal names no delay and gets the default of 30 seconds; the second says "7" and
    // is retried after 7. The 100 ms wait before them belongs to the idle close.
    w.fake.refuseNext("legs", {409, "shell_reconnect_throttled"});
    w.fake.refuseNext("legs", {409, "shell_reconnect_throttled", {}, "7"});
    w.fake.closeLeg(id, 4001, "idle");
    ASSERT_TRUE(spinState(c, ShellLinkState::reconnecting));
    retryAfter(c, 100ms, 1);
    retryAfter(c, 30s, 2);
    retryAfter(c, 7s, 3);
    EXPECT_TRUE(spinState(c, ShellLinkState::live));
}

TEST_F(ShellConnectionTest, RefusalsDuringRecoveryEndOrRetryByTheirCode) {
    // An empty `end` means that the link must survive the refusal and retry.
    struct Case {
        Refusal refusal;
        std::optional<ShellEndReason> end;
        std::optional<std::string> detail;
    };
    // The 401 is decided by its status, whatever the code says. The 404 rows end without a detail,
    // the 410 passes on the host's own reason "exited", and the other final refusals report their
    // code.
    const std::vector<Case> cases = {
        {{401, "whatever"}, ShellEndReason::deviceRevoked, std::nullopt},
        {{410, "shell_session_ended", std::string("exited")},
         ShellEndReason::sessionEnded,
         std::string("exited")},
        {{404, "shell_session_not_found"}, ShellEndReason::sessionEnded, std::nullopt},
        {{404, "shell_host_not_found"}, ShellEndReason::sessionEnded, std::nullopt},
        {{403, "host_revoked"}, ShellEndReason::hostRevoked, std::string("host_revoked")},
        {{429, "shell_viewer_limit"}, ShellEndReason::refused, std::string("shell_viewer_limit")},
        {{500, "shell_host_stopping"},
         ShellEndReason::hostStopped,
         std::string("shell_host_stopping")},
        {{500, "weird"}, std::nullopt, std::nullopt},
    };
    for (const auto& k : cases) {
        // A new host for each case keeps the request count at zero and allows the same session id
        // to be used again.
        ShellWorld world;
        auto c = world.live(id);
        world.fake.refuseNext("legs", k.refusal);
        world.fake.closeLeg(id, 4001, "idle");
        ASSERT_TRUE(world.spin([&] { return c->state().value() == ShellLinkState::reconnecting; }));
        world.advance(100ms);
        ASSERT_TRUE(world.spin([&] {
            return world.host.requests("POST", "/v1/shells/sessions/:id/legs").size() == 1;
        }));
        // Waits for either outcome, so that a wrong one shows up in the checks below and not as a
        // timeout here.
        ASSERT_TRUE(world.spin(
            [&] { return c->retryScheduled() || c->state().value() == ShellLinkState::ended; }));
        if (k.end) {
            ASSERT_TRUE(world.spin([&] { return c->state().value() == ShellLinkState::ended; }))
                << k.refusal.code;
            EXPECT_EQ(c->endReason(), k.end) << k.refusal.code;
            EXPECT_EQ(c->endDetail(), k.detail) << k.refusal.code;
        } else {
            EXPECT_EQ(c->state().value(), ShellLinkState::reconnecting);
            // The idle close alone would wait 100 ms, but the unrecognised refusal moves the link
            // to the slower series, which begins at one second.
            world.advance(1s);  // the unknown backoff
            EXPECT_TRUE(world.spin([&] { return c->state().value() == ShellLinkState::live; }));
        }
    }
}

TEST_F(ShellConnectionTest, AnOfflineHostIsShownAndRetried) {
    w.enroll();
    w.registerKeys();
    w.fake.refuseNext("open", {409, "shell_host_offline"});
    auto c = w.connection(id);
    // The open is left running and not waited for, because the retry it needs comes only when the
    // clock moves below.
    auto opening = c->open(80, 24);
    ASSERT_TRUE(w.spin([&] { return c->hostOffline().value(); }));
    EXPECT_EQ(state(c), ShellLinkState::reconnecting);
    w.advance(100ms);
    ASSERT_TRUE(spinState(c, ShellLinkState::live));
    EXPECT_FALSE(c->hostOffline().value());
    // No session exists after the refusal, so the retry repeats the session request instead of
    // asking for a leg.
    EXPECT_EQ(w.host.requests("POST", "/v1/shells/:host/sessions").size(), 2u);
}

TEST_F(ShellConnectionTest, TheFirstOpenEndsOnAnUnknownRefusalOrAnotherSessionId) {
    w.enroll();
    w.registerKeys();
    // The same refusal is retried during recovery, but on the first open it ends the link.
    w.fake.refuseNext("open", {500, "weird"});
    auto c = w.connection(id);
    async::waitFor(c->open(80, 24));
    EXPECT_EQ(state(c), ShellLinkState::ended);
    EXPECT_EQ(c->endReason(), ShellEndReason::refused);
    EXPECT_EQ(c->endDetail(), "weird");

    // The reply is a success that names a session other than the one asked for. The connection
    // must refuse it, with a detail that the host never sent.
    jsonkit::Value other = msg(R"({"session":"someone-else","leg":"leg-9"})");
    w.host.on("POST", "/v1/shells/:host/sessions", test::Reply::json(200, other));
    auto d = w.connection(newShellSessionId());
    async::waitFor(d->open(80, 24));
    EXPECT_EQ(d->endReason(), ShellEndReason::refused);
    EXPECT_EQ(d->endDetail(), "session_id_not_accepted");
}

TEST_F(ShellConnectionTest, RelayClosesWithFinalReasonsEndTheLink) {
    // The close code is 4000 in each case, so the reason text alone has to select the end reason.
    for (const auto& [reason, end] : std::vector<std::pair<std::string, ShellEndReason>>{
             {"host_revoked", ShellEndReason::hostRevoked},
             {"session_ended", ShellEndReason::sessionEnded},
             {"unauthorized", ShellEndReason::deviceRevoked}}) {
        ShellWorld world;
        auto c = world.live(id);
        world.fake.closeLeg(id, 4000, reason);
        ASSERT_TRUE(world.spin([&] { return c->state().value() == ShellLinkState::ended; }));
        EXPECT_EQ(c->endReason(), end);
        EXPECT_EQ(c->endDetail(), reason);
    }
}

TEST_F(ShellConnectionTest, ATextFrameOrADroppedLegResumes) {
    auto c = w.live(id);
    // A text frame is treated like a lost leg: the link reconnects and does not end.
    w.fake.sendText(id, "hello?");
    ASSERT_TRUE(spinState(c, ShellLinkState::reconnecting));
    w.advance(100ms);
    ASSERT_TRUE(spinState(c, ShellLinkState::live));
    w.fake.dropLeg(id);
    ASSERT_TRUE(spinState(c, ShellLinkState::reconnecting));
    w.advance(100ms);
    ASSERT_TRUE(spinState(c, ShellLinkState::live));
    // Both resumes kept the first unlock.
    EXPECT_EQ(w.asks, 1);
    // The state changes within the call, so it is checked without spinning. The retry is due with
    // no delay, but still needs the clock to be stepped, by zero, to fire.
    c->networkChanged();
    EXPECT_EQ(state(c), ShellLinkState::reconnecting);
    w.advance(0ms);  // at once: no time passes
    ASSERT_TRUE(spinState(c, ShellLinkState::live));
    // One request each for the text frame, the dropped leg and the network change.
    EXPECT_EQ(legRequests(), 3u);
}

TEST_F(ShellConnectionTest, HostStoppingThenExitEndsHostStopped) {
    auto c = w.live(id);
    EventLog log(*c);
    // The stop notice decides the end reason: the exit that follows it is reported as the host
    // stopping, even with code 0.
    w.fake.sendMessages(id, {msg(R"({"type":"host_stopping","in_seconds":5})"),
                             msg(R"({"type":"exit","code":0,"signal":null})")});
    ASSERT_TRUE(spinState(c, ShellLinkState::ended));
    EXPECT_EQ(c->endReason(), ShellEndReason::hostStopped);
    // The state may change before the log has both events, so they are waited for separately. They
    // are then read from the end, as others may come before them.
    ASSERT_TRUE(w.spin([&] { return log.events.size() >= 2; }));
    EXPECT_TRUE(std::holds_alternative<ShellHostStopping>(log.events[log.events.size() - 2]));
    EXPECT_TRUE(std::holds_alternative<ShellExit>(log.events.back()));
}

TEST_F(ShellConnectionTest, ADisabledHostIsCheckedWithTheProbe) {
    w.enroll();
    w.registerKeys();
    // The probe captures this by reference, so the assignment further down changes its next
    // answer.
    std::optional<bool> enabled = true;
    int probes = 0;
    auto c = w.connection(id, nullptr, [&] {
        ++probes;
        return async::Future<std::optional<bool>>::ready(enabled);
    });
    auto opening = c->open(80, 24);
    ASSERT_TRUE(spinState(c, ShellLinkState::live));
    // The host says disabled, the probe says enabled: retry.
    w.fake.sendMessages(id,
                        {msg(R"({"type":"error","code":"shell_host_disabled","message":"x"})")});
    ASSERT_TRUE(spinState(c, ShellLinkState::reconnecting));
    EXPECT_EQ(probes, 1);
    w.advance(100ms);
    ASSERT_TRUE(spinState(c, ShellLinkState::live));
    // Now the probe agrees: the link ends.
    enabled = false;
    // The first time the code came in an error message, now it comes as the close reason; both
    // lead to a probe.
    w.fake.closeLeg(id, 4003, "shell_host_disabled");
    ASSERT_TRUE(spinState(c, ShellLinkState::ended));
    EXPECT_EQ(c->endReason(), ShellEndReason::hostDisabled);
    EXPECT_EQ(c->endDetail(), "shell_host_disabled");
    EXPECT_EQ(probes, 2);
}

// A signer whose answer the test gives.
struct HeldSigner : PresenceSigner {
    // Must be set before the signer is used, which unlockingWith() does. Key requests pass
    // straight through; only signing is held back.
    std::shared_ptr<PresenceSigner> real;
    async::Completer<bool> go;
    async::Future<PresenceKeyInfo> ensureKey(std::string scope) override {
        return real->ensureKey(std::move(scope));
    }
    async::Future<Bytes> sign(std::string scope, Bytes message, PresencePrompt prompt) override {
        // Handed to a static coroutine that takes everything by value, so the suspended call keeps
        // its own copies and does not depend on this object while it waits for `go`.
        return signLater(real, go.future(), std::move(scope), std::move(message),
                         std::move(prompt));
    }
    static async::Future<Bytes> signLater(std::shared_ptr<PresenceSigner> real,
                                          async::Future<bool> go, std::string scope, Bytes message,
                                          PresencePrompt prompt) {
        const bool ok = co_await go;
        // Completing `go` with false makes the signing future fail with an exception, as opposed
        // to a refusal by the person.
        if (!ok) throw std::runtime_error("the platform went away");
        async::Future<Bytes> signing = real->sign(scope, message, prompt);
        co_return co_await signing;
    }
};

// A registered device whose new connection waits for `held` to sign.
std::shared_ptr<ShellConnection> unlockingWith(ShellWorld& w, const std::string& id,
                                               const std::shared_ptr<HeldSigner>& held) {
    w.enroll();
    w.registerKeys();
    held->real = w.signer;
    auto c = w.connection(id, held);
    // Detached because the open cannot finish until the test completes `go`.
    async::detach(c->open(80, 24), "open");
    // Null tells the caller that the link never began unlocking; callers assert on it before they
    // go on.
    if (!w.spin([&] { return c->state().value() == ShellLinkState::unlocking; })) return nullptr;
    return c;
}

template <class Signer>
std::shared_ptr<ShellConnection> ShellConnectionTest::unlocking(
    const std::shared_ptr<Signer>& held) {
    return unlockingWith(w, id, held);
}

TEST_F(ShellConnectionTest, InputIsSentOnlyLiveAndAsTheTypist) {
    auto held = std::make_shared<HeldSigner>();
    auto c = unlocking(held);
    ASSERT_TRUE(c);
    // While the link is still unlocking, input, signal and structured messages are all turned down
    // by returning false.
    EXPECT_FALSE(c->input(bytesOf("ls\n")));
    EXPECT_FALSE(c->signal());
    EXPECT_FALSE(c->structured(msg(R"({"kind":"prompt"})")));
    held->go.complete(true);
    ASSERT_TRUE(spinState(c, ShellLinkState::live));
    // Being live does not yet mean holding the typing role, so that is waited for separately.
    ASSERT_TRUE(w.spin([&] { return c->isTypist(); }));
    // Empty input is turned down even for the typist.
    EXPECT_FALSE(c->input({}));
    EXPECT_TRUE(c->input(bytesOf("true\n")));
    EXPECT_TRUE(c->structured(msg(R"({"kind":"prompt"})")));

    w.fake.setTypist(id, std::string("desk"));
    ASSERT_TRUE(w.spin([&] { return !c->isTypist(); }));
    EXPECT_FALSE(c->input(bytesOf("ls\n")));
    EXPECT_FALSE(c->signal());
    // Marks the end of what the host has received so far. It is taken before the resize, so a
    // resize sent too early would be counted below.
    const auto before = w.fake.received[id].size();
    c->resize(120, 40);  // remembered, not sent by a viewer
    w.fake.closeLeg(id, 4001, "idle");
    ASSERT_TRUE(spinState(c, ShellLinkState::reconnecting));
    EXPECT_FALSE(c->input(bytesOf("ls\n")));
    w.advance(100ms);
    ASSERT_TRUE(spinState(c, ShellLinkState::live));
    // Live again while the desk types: the role is asked for, with the size.
    const auto& got = w.fake.received[id];
    // `got` refers to the host's own record, so each pass sees the messages that have arrived
    // since.
    ASSERT_TRUE(w.spin([&] {
        return std::any_of(got.begin() + static_cast<std::ptrdiff_t>(before), got.end(),
                           [](const jsonkit::Value& m) { return m["type"] == "take_input"; });
    }));
    EXPECT_TRUE(c->isTypist());
    std::vector<std::string> types;
    for (auto i = before; i < got.size(); ++i)
        types.push_back(got[i]["type"]);
    const auto take = std::find(types.begin(), types.end(), "take_input");
    ASSERT_NE(take, types.end());
    // The resize is expected directly after take_input, so there must be an element behind it
    // before it is read.
    ASSERT_NE(take + 1, types.end());
    const auto& resize = got[before + static_cast<std::size_t>(take - types.begin()) + 1];
    EXPECT_EQ(resize["type"], "resize");
    EXPECT_EQ(resize["cols"], 120);
    EXPECT_EQ(resize["rows"], 40);
    // Exactly one: the call made as a viewer sent nothing, and its 120 by 40 went out once the
    // role was asked for again.
    EXPECT_EQ(std::count(types.begin(), types.end(), "resize"), 1);
}

TEST_F(ShellConnectionTest, PresenceAnswersEndOrUnlockTheLink) {
    struct Case {
        platform::PresenceVerdict verdict;
        ShellEndReason end;
        std::optional<std::string> detail;
    };
    // A cancelled and a failed check both count as declining, without a detail. Only a platform
    // that cannot ask at all is reported as refused.
    for (const Case& k : std::vector<Case>{
             {platform::PresenceVerdict::cancelled, ShellEndReason::unlockDeclined, std::nullopt},
             {platform::PresenceVerdict::failed, ShellEndReason::unlockDeclined, std::nullopt},
             {platform::PresenceVerdict::unavailable, ShellEndReason::refused,
              std::string("unavailable")}}) {
        ShellWorld world;
        world.enroll();
        world.registerKeys();
        world.verdict = k.verdict;
        auto c = world.connection(id);
        auto opening = c->open(80, 24);
        ASSERT_TRUE(world.spin([&] { return c->state().value() == ShellLinkState::ended; }));
        EXPECT_EQ(c->endReason(), k.end);
        EXPECT_EQ(c->endDetail(), k.detail);
        // No proof of presence may reach the host in any of these cases.
        EXPECT_EQ(world.fake.presenceVerified, 0);
    }
}

TEST_F(ShellConnectionTest, ClosingTheSessionIgnoresARefusal) {
    auto c = w.live(id);
    w.fake.refuseNext("close", {500, "busy"});
    // The host answers 500, yet the future completes and the link counts as ended on this side.
    async::waitFor(c->closeSession());
    EXPECT_EQ(c->endReason(), ShellEndReason::sessionEnded);
}

TEST_F(ShellConnectionTest, RejectedRecordsAreDroppedAndBadFramesEndTheLink) {
    auto c = w.live(id);
    EventLog log(*c);
    w.fake.sendRaw(id, Bytes(64, 7));  // fails authentication: dropped
    ASSERT_TRUE(w.spin([&] { return c->isTypist(); }));
    // The shell computes the sum, so "still-8" can come only from the command's output and not
    // from the echo of the typed line.
    ASSERT_TRUE(c->input(bytesOf("echo still-$((4+4))\n")));
    ASSERT_TRUE(w.spin([&] { return log.output().find("still-8") != std::string::npos; }));
    EXPECT_EQ(state(c), ShellLinkState::live);
    // Unlike the raw record above, this one passes authentication and fails in the decoder. That
    // ends the link, where the other was merely dropped.
    w.fake.sendPlaintext(id, {0xff, 0, 0, 0, 1, 0});  // no frames the library can read
    ASSERT_TRUE(spinState(c, ShellLinkState::ended));
    EXPECT_EQ(c->endReason(), ShellEndReason::refused);
    EXPECT_EQ(c->endDetail(), "shell_message_malformed");
}

TEST_F(ShellConnectionTest, OutOfOrderOutputArrivesInOrderAndARekeyIsAnswered) {
    auto c = w.live(id);
    EventLog log(*c);
    ASSERT_TRUE(w.spin([&] { return c->isTypist(); }));
    // Waits until the output so far is delivered, so that `from` marks the exact start of what the
    // next command adds.
    ASSERT_TRUE(w.spin([&] { return c->session().deliveredOffset() == w.fake.output(id).size(); }));
    const uint64_t from = c->session().deliveredOffset();
    // The host goes on recording output but no longer forwards it, which leaves the test to choose
    // the order of the chunks.
    w.fake.holdOutput(id, true);
    ASSERT_TRUE(c->input(bytesOf("echo out-of-order-$((3*3))\n")));
    // Waiting for the new prompt as well makes sure the output is complete before its length is
    // taken as `to`.
    ASSERT_TRUE(w.spin(
        [&] { return w.fake.output(id).find("out-of-order-9\r\n$ ") != std::string::npos; }));
    const uint64_t to = w.fake.output(id).size();
    // Splits the new output in two; from = 10 and to = 50 would give mid = 30. The part from 30 is
    // sent first, then the 20 bytes before it.
    const uint64_t mid = from + (to - from) / 2;
    w.fake.sendOut(id, mid, to - mid);
    // The condition never holds: this only gives the early chunk time to arrive, since there is no
    // change to wait for.
    w.spin([] { return false; }, 30);
    // The early part is kept but not delivered, so the offset must not move until the gap is
    // filled.
    EXPECT_EQ(c->session().deliveredOffset(), from);
    EXPECT_EQ(c->session().earlyChunkCount(), 1u);
    w.fake.sendOut(id, from, mid - from);
    ASSERT_TRUE(w.spin([&] { return c->session().deliveredOffset() == to; }));
    EXPECT_EQ(log.output(), w.fake.output(id).substr(from));

    // The host asks for a rekey: answered, and records still flow both ways.
    w.fake.holdOutput(id, false);
    const auto before = w.fake.received[id].size();
    w.fake.requestRekey(id);
    ASSERT_TRUE(w.spin([&] {
        const auto& got = w.fake.received[id];
        return std::any_of(got.begin() + static_cast<std::ptrdiff_t>(before), got.end(),
                           [](const jsonkit::Value& m) { return m["type"] == "rekey"; });
    }));
    // A round trip after the rekey shows that input and output both still get through.
    ASSERT_TRUE(c->input(bytesOf("echo rekeyed-$((5+5))\n")));
    ASSERT_TRUE(w.spin([&] { return log.output().find("rekeyed-10") != std::string::npos; }));
}

// ---- mended faults --------------------------------------------------------

TEST_F(ShellConnectionTest, AnIllTypedHostMessageEndsTheLinkRefused) {
    // Set before the connection is made, so that it works with the wrapped functions.
    w.proto = faultyProto();
    auto c = w.live(id);
    // Set only once the link is live, since the next decode uses it up. The well-formed message
    // sent below merely causes that decode; its content is replaced.
    faults().nextDecode = R"([{"type":"out","offset":"abc","data":"AA=="}])";
    w.fake.sendMessages(id, {msg(R"({"type":"host_stopping","in_seconds":1})")});
    ASSERT_TRUE(spinState(c, ShellLinkState::ended));
    EXPECT_EQ(c->endReason(), ShellEndReason::refused);
    EXPECT_EQ(c->endDetail(), "shell_message_malformed");

    ShellWorld other;
    // This call resets the shared faults, so it has to come before the next replacement is set.
    other.proto = faultyProto();
    auto d = other.live(id);
    // Here the types are right and the data is not valid base64, which must end the link in the
    // same way as a wrong type.
    faults().nextDecode = R"([{"type":"out","offset":0,"data":"%%%"}])";
    other.fake.sendMessages(id, {msg(R"({"type":"host_stopping","in_seconds":1})")});
    ASSERT_TRUE(other.spin([&] { return d->state().value() == ShellLinkState::ended; }));
    EXPECT_EQ(d->endDetail(), "shell_message_malformed");
}

TEST_F(ShellConnectionTest, AFailingSignerEndsTheLinkInsteadOfLeavingItUnlocking) {
    auto held = std::make_shared<HeldSigner>();
    auto c = unlocking(held);
    ASSERT_TRUE(c);
    // The signer throws instead of answering. The link must end with its own detail and not be
    // taken for a declined unlock.
    held->go.complete(false);
    ASSERT_TRUE(spinState(c, ShellLinkState::ended));
    EXPECT_EQ(c->endReason(), ShellEndReason::refused);
    EXPECT_EQ(c->endDetail(), "presence_failed");

    // The same when no native side answers the channel at all.
    channels::Channels empty;
    auto d = w.connection(newShellSessionId(), std::make_shared<PlatformPresenceSigner>(empty));
    auto opening2 = d->open(80, 24);
    ASSERT_TRUE(spinState(d, ShellLinkState::ended));
    EXPECT_EQ(d->endDetail(), "presence_failed");
}

TEST_F(ShellConnectionTest, AFailedMessageOneOfAReattachWaitsTheKnownBackoff) {
    w.proto = faultyProto();
    w.enroll();
    w.registerKeys();
    // The first leg is lost before message 2: nothing to resume, so attach.
    w.fake.refuseNext("upgrade", {500, "broken"});
    auto c = w.connection(id);
    auto opening = c->open(80, 24);
    ASSERT_TRUE(spinState(c, ShellLinkState::reconnecting));
    EXPECT_EQ(faults().starts, 1);
    faults().failStart = true;
    // The start fails locally before any request is sent, so the result is visible without
    // spinning. The waits then double: 100, 200 and 400 ms.
    w.advance(100ms);
    EXPECT_EQ(faults().starts, 2);
    EXPECT_EQ(state(c), ShellLinkState::reconnecting);
    w.advance(199ms);
    EXPECT_EQ(faults().starts, 2);
    w.advance(1ms);
    EXPECT_EQ(faults().starts, 3);
    faults().failStart = false;
    w.advance(400ms);
    ASSERT_TRUE(spinState(c, ShellLinkState::live));
    // Neither failed start reached the host; only the last attempt asked for a leg.
    EXPECT_EQ(w.host.requests("POST", "/v1/shells/sessions/:id/legs").size(), 1u);
}

}  // namespace
