/*
 * Runs enrollment attempts through the binding notifier against the test hosts of PairingWorld and
 * checks the BindingState they end in, what was stored and what was sent. There are three ways in:
 * a pairing code, a minted token with or without a root pin, and a hub token fetched from the
 * account server first. The fixture builds the credentials and counts how often a default device
 * label is asked for. Attempts share one notifier, which runs them one after another and keeps the
 * latest result until it is reset. A last test reads the stored sessions after a signed-in start.
 */
#include <gtest/gtest.h>

#include "app/data/api/account_wire.h"
#include "app/providers/app_phase.h"
#include "app/providers/tests/pairing_world.h"
#include "app/services/device_label.h"
#include "app/storage/peer_root_store.h"
#include "crypto_core/encoding.h"
#include "toolkit/log/logger.h"

namespace velmarin::providers::testing {
namespace {

using test::HandlerRequest;
using test::Reply;

const char* kEnrollments = "/v1/endpoints/enrollments";
const char* kHubTokens = "/v1/enrollment-tokens";

struct Binding : PairingWorld {
    // Counts runs of the label provider's builder over a whole test; a restart does not set it
    // back.
    int labelsAsked = 0;

    Binding() { restartWithLabel(); }
    void restartWithLabel(std::vector<state::Override> extra = {}) {
        extra.push_back(services::defaultDeviceLabelProvider.overrideWith([this](state::Ref&) {
            ++labelsAsked;
            return async::Future<std::string>::ready("Test Laptop");
        }));
        restart(std::move(extra));
    }
    models::PairingCredential code(const std::string& secret,
                                   const std::string& velmarin = "ann.test") {
        models::PairingCredential c;
        c.operatorUrl = host.baseUrl();
        c.secret = secret;
        c.velmarin = velmarin;
        c.source = "deeplink";
        return c;
    }
    // Puts the token in both secret and token; the filled token is what sets this credential apart
    // from a pairing code. Without a pin, enroll() also needs the host the user confirmed.
    models::PairingCredential minted(const std::string& token,
                                     std::optional<models::RootPin> pin = std::nullopt) {
        auto c = code(token);
        c.token = token;
        c.rootPin = pin;
        return c;
    }
    BindingState enroll(models::PairingCredential c, std::optional<std::string> host = {}) {
        // Blocks until the attempt is over, so a test that needs two overlapping attempts calls
        // binding().enroll itself.
        return wait(binding().enroll(std::move(c), std::move(host)));
    }
    // Counts the enrollment requests that reached the operator's host; 0 shows that an attempt
    // ended before anything was posted there.
    std::size_t posted() const { return host.requests("POST", kEnrollments).size(); }
    // Signs in and starts the identity service on the stored session.
    void signedInWith(const std::string& subject) {
        // The sign-in has to come before the restart, so that the new container finds it in the
        // store when initialize() runs.
        signIn(subject);
        restartWithLabel();
        wait(c->read(identityServiceProvider)->initialize());
    }
};

TEST_F(Binding, APairingCodeEndsPairedWithTheSessionStored) {
    endpoints.pairingCodes["pc-1"] = {"ann.test", std::nullopt, false};
    ASSERT_TRUE(std::holds_alternative<PairingUnpaired>(state()));
    EXPECT_EQ(enroll(code("pc-1")), BindingState(BindingSuccess{}));
    // The credential brings no label, so the default one is fetched, once, and ends up in the
    // session.
    EXPECT_EQ(labelsAsked, 1);
    const auto s = authenticated();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->deviceLabel, "Test Laptop");
    ASSERT_EQ(stored().size(), 1u);
    EXPECT_EQ(stored()[0].enrollmentId, s->enrollmentId);
    // The result goes back to the caller and is also kept as the provider's value.
    EXPECT_EQ(*c->read(bindingNotifierProvider).valueOrNull(), BindingState(BindingSuccess{}));
    // The code went as it came, with the link's transport profile.
    const auto body = host.requests("POST", kEnrollments).at(0).json();
    EXPECT_EQ(body["pairing_code"], "pc-1");
}

TEST_F(Binding, AHubTokenEndsPairedAndTheAppIsReady) {
    // Makes the account the owner of ann.test. Without this the token request would be refused, as
    // it is for bob.test in the next test.
    account.state.own("ann.test", host.baseUrl());
    account.state.userInfo = json(R"({"sub":"sub-1","email":"ann@example.org"})");
    signedInWith("sub-1");
    // The added path lets the operator_fqdn check below show that the path is dropped along with
    // the port.
    const auto url = *net::Url::parse(host.baseUrl() + "/base");
    EXPECT_EQ(wait(binding().enrollWithHub("ann.test", url)), BindingState(BindingSuccess{}));
    const auto sent = account.host.requests("POST", kHubTokens);
    ASSERT_EQ(sent.size(), 1u);
    // The operator's name without the port.
    EXPECT_EQ(sent[0].json()["operator_fqdn"], "127.0.0.1");
    const auto s = authenticated();
    ASSERT_TRUE(s);
    // The session is bound to the signed-in subject, sub-1.
    EXPECT_EQ(s->account, models::SessionAccount(models::KnownAccount{"sub-1"}));
    EXPECT_EQ(stored().size(), 1u);
    // The phase also waits for other providers to settle, so the test polls first. If the time
    // runs out, the comparison that follows reports the phase actually reached.
    test::spinUntil([&] { return isReady(c->read(appPhaseProvider)); }, 5000);
    EXPECT_EQ(kindName(c->read(appPhaseProvider)), "ready");
}

TEST_F(Binding, TheAccountServersRefusalsHaveTheirOwnSentences) {
    struct Case {
        int status;
        std::optional<std::string> code;
        const char* message;
    };
    // The error code is looked at before the status: velmarin_not_owned gives the same sentence
    // with 403 and with 500. A code without a sentence, such as "forbidden", falls back to the
    // status, so that 403 reads like 401. A status without a sentence is put into the text, as 418
    // is.
    const Case cases[] = {
        {403, "velmarin_not_owned", "You do not own this velmarin."},
        {500, "velmarin_not_owned", "You do not own this velmarin."},
        {401, std::nullopt, "Sign-in expired — please sign in again."},
        {403, "forbidden", "Sign-in expired — please sign in again."},
        {404, std::nullopt, "Hub enrollment endpoint not found — check hub version."},
        {503, std::nullopt, "Hub unavailable — try again in a moment."},
        {418, std::nullopt, "Could not get enrollment token from hub (418)."},
    };
    for (const Case& k : cases) {
        EXPECT_EQ(hubTokenMessage(data::HubEnrollmentException(k.status, k.code)), k.message);
    }
    // Through the whole attempt: the Velmarin is not the account's.
    signedInWith("sub-1");
    // This account was not made the owner of bob.test, so the account server refuses the token and
    // the attempt stops before the operator's host is asked for an enrollment.
    EXPECT_EQ(wait(binding().enrollWithHub("bob.test", *net::Url::parse(host.baseUrl()))),
              BindingState(BindingError{"You do not own this velmarin."}));
    EXPECT_EQ(posted(), 0u);
}

TEST_F(Binding, SignedOutTheHubWaySendsNothing) {
    const auto result = wait(
        binding().enrollWithHub("ann.test", *net::Url::parse(host.baseUrl()), std::string("Desk")));
    ASSERT_TRUE(std::holds_alternative<BindingError>(result));
    // The missing sign-in ends the attempt first: neither server gets an enrollment request, no
    // label is fetched and the pairing state does not move.
    EXPECT_TRUE(account.host.requests().empty());
    EXPECT_EQ(posted(), 0u);
    EXPECT_EQ(labelsAsked, 0);
    EXPECT_TRUE(std::holds_alternative<PairingUnpaired>(state()));
}

TEST_F(Binding, AMintedSessionWithoutAPinNeedsTheOperatorTheUserConfirmed) {
    const auto& made = endpoints.addEnrollment("ann.test", "Phone");
    const std::string refused = kUncheckedOperatorMessage;
    struct Case {
        const char* name;
        std::optional<std::string> confirmed;
        bool adopted;
    };
    const Case cases[] = {
        {"nothing confirmed", std::nullopt, false},
        {"another host", std::string("evil.example"), false},
        {"the host with a port", std::string("127.0.0.1:80"), false},
        {"the host shown", std::string("127.0.0.1"), true},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Drops the requests of the row before, so that the empty list below speaks for this row
        // alone.
        host.clearRequests();
        const auto result = enroll(minted(made.token), k.confirmed);
        if (k.adopted) {
            EXPECT_EQ(result, BindingState(BindingSuccess{}));
            EXPECT_EQ(authenticated()->enrollmentId, made.id);
        } else {
            EXPECT_EQ(result, BindingState(BindingError{refused}));
            // The refusal comes before any request, so the token is not sent to a host that was
            // not confirmed.
            EXPECT_TRUE(host.requests().empty());
            EXPECT_TRUE(stored().empty());
        }
    }
    // A minted session never asks for a device label.
    EXPECT_EQ(labelsAsked, 0);
}

TEST_F(Binding, APinIsCheckedAgainstThePublishedRoot) {
    const auto& made = endpoints.addEnrollment("ann.test", "Phone");
    models::RootPin pin{};
    // The pin is filled with the byte 7 while the published root is 32 bytes of 8, so the two
    // cannot match.
    pin.fill(7);
    std::vector<uint8_t> other(32, 8);
    mls.roots["ann.test"] = crypto::base64UrlEncode(other);
    EXPECT_EQ(enroll(minted(made.token, pin)), BindingState(BindingRootPinMismatch{"ann.test"}));
    EXPECT_TRUE(stored().empty());
    // A root that failed the pin check must not be remembered for ann.test either, or later checks
    // would compare against it.
    EXPECT_FALSE(async::waitFor(crypto::PeerRootStore({mem, {}, clock}).load("ann.test")));
    EXPECT_TRUE(std::holds_alternative<PairingUnpaired>(state()));

    // The pinned root itself: adopted without a confirmed host.
    mls.roots["ann.test"] = crypto::base64UrlEncode(std::vector<uint8_t>(pin.begin(), pin.end()));
    // The same token is used again, so this also shows that the failed pin check did not use it
    // up.
    EXPECT_EQ(enroll(minted(made.token, pin)), BindingState(BindingSuccess{}));
}

TEST_F(Binding, EveryFailureEndsInABindingState) {
    endpoints.pairingCodes["pc-1"] = {"ann.test", std::nullopt, false};
    mls.roots["bob.test"] = crypto::base64UrlEncode(std::vector<uint8_t>(32, 1));
    endpoints.pairingCodes["pc-bob"] = {"bob.test", std::nullopt, false};
    // The mismatch has its own state instead of a plain error, and carries the name and the
    // operator URL.
    EXPECT_EQ(enroll(code("pc-bob", "bob.test")),
              BindingState(BindingRootKeyMismatch{"bob.test", host.baseUrl()}));

    struct Case {
        const char* name;
        Reply reply;
    };
    // The replies break at different points: the status, the JSON syntax, the JSON shape, a body
    // of 100000 control characters, and the connection itself. Each has to come out as a
    // BindingError with a message, not as an exception.
    const Case cases[] = {
        {"server error page", Reply::bytes(500, "<html>oops</html>", "text/html")},
        {"success that is no JSON", Reply::bytes(201, "{not json")},
        {"success of the wrong shape", Reply::json(201, json("[1,2]"))},
        {"refusal with a hostile body", Reply::bytes(403, std::string(100000, '\x01'))},
        {"connection closed", Reply::close()},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        // Replaces the enrollment handler for this row, so pc-1, a valid code, fails because of
        // the reply.
        host.on("POST", kEnrollments, k.reply);
        const auto result = enroll(code("pc-1"));
        ASSERT_TRUE(std::holds_alternative<BindingError>(result));
        EXPECT_FALSE(std::get<BindingError>(result).message.empty());
        EXPECT_TRUE(stored().empty());
        EXPECT_TRUE(std::holds_alternative<PairingUnpaired>(state()));
    }
    // A link whose operator URL does not parse.
    auto bad = code("pc-1");
    bad.operatorUrl = "not a url";
    EXPECT_TRUE(std::holds_alternative<BindingError>(enroll(bad)));
}

TEST_F(Binding, ASecondAttemptWaitsForTheFirstAndGetsItsOwnEnd) {
    endpoints.pairingCodes["pc-1"] = {"ann.test", std::nullopt, false};
    // The counter is shared through a pointer because the handler is handed over to the host and
    // has to remember its count between requests.
    const auto answer = std::make_shared<int>(0);
    // The first enrollment is answered a second later.
    host.on("POST", kEnrollments, [answer](const HandlerRequest&) {
        const Reply refusal =
            Reply::json(401, json(R"({"error":{"code":"pairing_code_invalid"}})"));
        // The first request sees 0 and gets the delayed refusal; the second sees 1 and is answered
        // at once. The delay runs on the test clock, so it ends only with the advance() below.
        if ((*answer)++ == 0) return Reply::after(std::chrono::seconds(1), refusal);
        return refusal;
    });
    auto first = binding().enroll(code("pc-1"));
    auto second = binding().enroll(code("pc-2"));
    test::spinUntil([&] { return posted() == 1; }, 2000);
    // Draining the queue gives the second attempt its chance to send. The count staying at 1 shows
    // that it waits for the first.
    async::runUntilIdle();
    EXPECT_EQ(posted(), 1u);
    EXPECT_FALSE(first.isReady());
    EXPECT_FALSE(second.isReady());
    clock->advance(std::chrono::seconds(1));
    const auto a = wait(first);
    const auto b = wait(second);
    EXPECT_EQ(posted(), 2u);
    EXPECT_TRUE(std::holds_alternative<BindingError>(a));
    EXPECT_TRUE(std::holds_alternative<BindingError>(b));
    // The provider keeps the end of the later attempt.
    EXPECT_EQ(*c->read(bindingNotifierProvider).valueOrNull(), b);
    binding().reset();
    EXPECT_EQ(*c->read(bindingNotifierProvider).valueOrNull(), BindingState(BindingIdle{}));
}

}  // namespace
}  // namespace velmarin::providers::testing

namespace velmarin::providers::testing {
namespace {

// A signed-in start over two stored sessions settles the stored-sessions
// entry with both, and nothing fails on the way.
TEST_F(Binding, ASignedInStartReadsEveryStoredSession) {
    // Gathers log messages of level warning and above from before the start until after the read,
    // so a failure that was only logged still fails the test.
    std::vector<std::string> warnings;
    const auto id = log::subscribe([&](const log::LogRecord& r) {
        if (r.level >= log::Level::warning) warnings.push_back(r.message);
    });
    signIn("sub-1");
    store({session("e1", "ann.test", models::KnownAccount{"sub-1"}),
           session("e2", "bob.test", models::KnownAccount{"sub-1"})});
    restartWithLabel();
    ASSERT_TRUE(authenticated());
    const StoredSessions all = wait(c->read(allSessionsProvider.future()));
    // The entry is read twice, through its future and as the provider's current value, and both
    // have to hold the two sessions.
    const auto value = c->read(allSessionsProvider);
    const auto* entry = value.valueOrNull();
    log::unsubscribe(id);
    ASSERT_EQ(all.sessions.size(), 2u);
    EXPECT_EQ(all.sessions[0].enrollmentId, "e1");
    EXPECT_EQ(all.sessions[1].velmarin, "bob.test");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->sessions.size(), 2u);
    // The token shows that the entry carries the full session, not just its id.
    EXPECT_EQ(entry->sessions[1].token, "tok-e2");
    // The streamed front() is evaluated only when the check fails, and then the list has an
    // element.
    EXPECT_TRUE(warnings.empty()) << warnings.front();
}

}  // namespace
}  // namespace velmarin::providers::testing
