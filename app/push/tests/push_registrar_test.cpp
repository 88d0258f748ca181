// The registrar and the subscription API against the loopback host.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/push/push_registrar.h"
#include "test_support/loopback_host.h"
#include "test_support/loopback_push.h"
#include "toolkit/async/future.h"
#include "toolkit/log/logger.h"
#include "toolkit/net/url.h"

using namespace velmarin;
using namespace velmarin::push;

namespace {

// The host of the endpoint is what the log lines below show; its path and the two keys are sent
// but not logged.
const PushRegistration kRegistration{"https://push.example.net/up/abc", "BKEY", "AUTH"};

// Runs a registrar against a fake operator on a loopback server. The registration is supplied by a
// callback, and the log of the push code is collected in lines.
struct Registrar : ::testing::Test {
    test::LoopbackHost host;
    // Refers to a fake installed on host, so host has to be declared, and thereby built, before
    // it.
    test::PushSubscriptionFake& operatorHost = test::installPushSubscriptions(host);
    // Read anew whenever a registrar made by make() asks for it, so changing it between two syncs
    // plays a distributor that hands out a new endpoint.
    std::optional<PushRegistration> registration = kRegistration;
    int registerCalls = 0;
    std::vector<std::string> lines;
    // Collects records of any level, since successes are checked as well as refusals. It is
    // declared after lines because the callback writes there.
    std::uint64_t logId = log::subscribe([this](const log::LogRecord& r) {
        if (r.loggerName == "velmarin.push") lines.push_back(r.message);
    });
    ~Registrar() override { log::unsubscribe(logId); }

    std::shared_ptr<data::PushSubscriptionApi> api(const std::string& base) {
        return std::make_shared<data::PushSubscriptionApi>(*net::Url::parse(base), "tok");
    }
    // The callback holds this, so the registrar must not outlive the fixture.
    PushRegistrar make(const std::string& base) {
        return PushRegistrar(
            [this] {
                ++registerCalls;
                return async::Future<std::optional<PushRegistration>>::ready(registration);
            },
            api(base));
    }
    std::string outcome(PushRegistrar& r, const std::string& id = "enr-1") {
        return nameOf(async::waitFor(r.sync(id)));
    }
};

}  // namespace

TEST_F(Registrar, RegistersOnceThenUnchangedUntilTheRegistrationChanges) {
    // The same token that api() gives to the client.
    operatorHost.token = "tok";
    auto registrar = make(host.baseUrl());
    EXPECT_EQ(outcome(registrar), "registered");
    ASSERT_EQ(operatorHost.puts.size(), 1u);
    EXPECT_EQ(operatorHost.puts[0].path, "/v1/endpoints/enr-1/push-subscription");
    // Compares the written text, so the order of the keys is checked too.
    EXPECT_EQ(json::write(operatorHost.puts[0].body),
              R"({"endpoint":"https://push.example.net/up/abc","p256dh":"BKEY","auth":"AUTH"})");
    EXPECT_EQ(lines.back(), "subscription registered via push.example.net");

    // The registrar remembers what the operator accepted, and an equal registration sends nothing:
    // the count of requests stays at 1.
    EXPECT_EQ(outcome(registrar), "unchanged");
    EXPECT_EQ(operatorHost.puts.size(), 1u);

    // An endpoint that does not parse as a URL is still sent; only the host in the log line is
    // replaced.
    registration = PushRegistration{"not a url", "BKEY", "AUTH"};
    EXPECT_EQ(outcome(registrar), "registered");
    EXPECT_EQ(lines.back(), "subscription registered via <unparseable>");
}

TEST_F(Registrar, RefusalsFailAndTheNextSyncSendsAgain) {
    test::Reply conflict =
        test::Reply::bytes(409, R"({"error":{"code":"conflict","message":"endpoint is taken"}})");
    // The replies are used up in order, one for each request.
    operatorHost.replies = {conflict, test::Reply::bytes(500, "boom", "text/plain"),
                            test::Reply::bytes(400, R"({"error":"bad"})"),
                            test::Reply::status(201)};
    auto registrar = make(host.baseUrl());
    EXPECT_EQ(outcome(registrar), "failed");
    // The text comes from error.message when the body has that shape. The plain "boom" and the
    // body whose error is a string do not have it, so both are logged whole.
    EXPECT_EQ(lines.back(),
              "operator rejected subscription: PushSubscriptionException(409): endpoint is taken");
    EXPECT_EQ(outcome(registrar), "failed");
    EXPECT_EQ(lines.back(), "operator rejected subscription: PushSubscriptionException(500): boom");
    EXPECT_EQ(outcome(registrar), "failed");
    EXPECT_EQ(lines.back(),
              R"(operator rejected subscription: PushSubscriptionException(400): {"error":"bad"})");
    EXPECT_EQ(outcome(registrar), "registered");
    // No refusal was remembered, so each of the four syncs sent its request.
    EXPECT_EQ(operatorHost.puts.size(), 4u);
}

TEST_F(Registrar, AHangFailsAndIsNotRemembered) {
    // The connection closes without an answer. Had the registration been remembered anyway, the
    // second sync would say "unchanged" instead of "registered".
    operatorHost.replies = {test::Reply::close()};
    auto registrar = make(host.baseUrl());
    EXPECT_EQ(outcome(registrar), "failed");
    EXPECT_EQ(outcome(registrar), "registered");
}

TEST_F(Registrar, BaseUrlPathIsReplacedAndIdsAreEncoded) {
    // The path of the base URL is dropped, not extended: "/tenant/x" does not show up in the
    // request.
    auto registrar = make(host.baseUrl() + "/tenant/x");
    EXPECT_EQ(outcome(registrar, "a/b c"), "registered");
    ASSERT_EQ(operatorHost.puts.size(), 1u);
    // The slash becomes %2F and the space %20, so the id stays a single path segment and decodes
    // to what was given.
    EXPECT_EQ(operatorHost.puts[0].path, "/v1/endpoints/a%2Fb%20c/push-subscription");
    EXPECT_EQ(operatorHost.puts[0].endpointId, "a/b c");
    auto fresh = make(host.baseUrl());
    // An empty id would leave an empty segment, and "." and ".." are removed or climb a level when
    // a URL path is normalised, so the request would go to another path. These ids fail before
    // anything is sent.
    for (const char* bad : {"", ".", ".."})
        EXPECT_EQ(outcome(fresh, bad), "failed") << bad;
    EXPECT_EQ(operatorHost.puts.size(), 1u);
}

TEST_F(Registrar, NoDistributorSendsNothing) {
    // No registration is an outcome of its own, distinct from a distributor that answers with an
    // error.
    registration.reset();
    auto registrar = make(host.baseUrl());
    EXPECT_EQ(outcome(registrar), "noDistributor");
    auto failing = PushRegistrar(
        [] {
            return async::Future<std::optional<PushRegistration>>::failedWith(
                std::runtime_error("bus gone"));
        },
        api(host.baseUrl()));
    EXPECT_EQ(outcome(failing), "failed");
    EXPECT_EQ(lines.back(), "distributor registration failed: bus gone");
    // The third argument asks whether permission was denied. True ends the sync although a
    // registration is available.
    auto denied = PushRegistrar(
        [this] { return async::Future<std::optional<PushRegistration>>::ready(registration); },
        api(host.baseUrl()), [] { return async::Future<bool>::ready(true); });
    EXPECT_EQ(outcome(denied), "permissionDenied");
    EXPECT_TRUE(operatorHost.puts.empty());
}
