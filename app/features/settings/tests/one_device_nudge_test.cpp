// The one-device nudge's decision: the rule as a table, then the model over
// the real providers, the loopback host's enrollment list and a keyring in
// memory kept across a restart.
#include <gtest/gtest.h>

#include "app/features/settings/one_device_nudge_model.h"
#include "app/providers/account_nudge.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/clients_providers.h"
#include "app/providers/device_join.h"
#include "app/providers/preferences.h"
#include "app/providers/version_providers.h"
#include "test_support/loopback_host.h"
#include "test_support/loopback_host_api.h"
#include "toolkit/keyring/key_value_store.h"

namespace velmarin::settings {
namespace {

using Enrollments = std::vector<data::Enrollment>;
using EnrollmentsValue = state::AsyncValue<Enrollments>;
using FlagValue = state::AsyncValue<bool>;

// The rule test hands ready-made async values to oneDeviceNudgeAddress, while the NudgeWorld tests
// run the model on a container whose storage and clock are replaced. An enrollment added to the
// fake host reaches the model only through a load of the list, after pairing or refreshOnce(), so
// tests let settle() finish before they look at shownFor(). The memory store outlives each
// container, which is how restart() can show that a dismissal persists.
data::Enrollment enrollment(const std::string& role, const std::string& deviceClass) {
    data::Enrollment e;
    e.role = role;
    e.deviceClass = deviceClass;
    return e;
}

TEST(OneDeviceNudgeRule, ShowsForExactlyOneHumanDeviceNotDismissed) {
    const auto human = enrollment("human_held", "human");
    const auto agent = enrollment("human_held", "agent");
    const auto other = enrollment("agent_held", "human");
    const std::optional<std::string> ann = "ann.example";
    const auto failed = std::make_exception_ptr(std::runtime_error("offline"));
    struct Case {
        const char* name;
        std::optional<std::string> velmarin;
        EnrollmentsValue enrollments;
        FlagValue dismissed;
        bool shown;
    };
    // An enrollment counts only if it is both human_held and of class human. So {agent, human,
    // agent, other} holds four entries but one match and shows the card, while {human, agent,
    // human} holds two and hides it. loading() carries no value and hides the card, whereas
    // reloading() keeps the earlier value, so a shown card does not vanish during a refresh.
    const Case cases[] = {
        {"one human", ann, EnrollmentsValue::data({human}), FlagValue::data(false), true},
        {"one human and agents", ann, EnrollmentsValue::data({agent, human, agent, other}),
         FlagValue::data(false), true},
        {"two humans", ann, EnrollmentsValue::data({human, agent, human}), FlagValue::data(false),
         false},
        {"agents only", ann, EnrollmentsValue::data({agent, other}), FlagValue::data(false), false},
        {"not paired", std::nullopt, EnrollmentsValue::data({human}), FlagValue::data(false),
         false},
        {"dismissed", ann, EnrollmentsValue::data({human}), FlagValue::data(true), false},
        {"flag first read", ann, EnrollmentsValue::data({human}), FlagValue::loading(), false},
        {"flag re-read after false", ann, EnrollmentsValue::data({human}),
         FlagValue::data(false).reloading(), true},
        {"list first load", ann, EnrollmentsValue::loading(), FlagValue::data(false), false},
        {"list reloading", ann, EnrollmentsValue::data({human}).reloading(), FlagValue::data(false),
         true},
        {"list failed with no value", ann, EnrollmentsValue::error(failed), FlagValue::data(false),
         false},
    };
    for (const Case& c : cases) {
        const auto shown = oneDeviceNudgeAddress(c.velmarin, c.enrollments, c.dismissed);
        EXPECT_EQ(shown.has_value(), c.shown) << c.name;
        // The "not paired" case has no address to compare with, so c.velmarin is dereferenced only
        // once a result exists.
        if (shown) {
            EXPECT_EQ(*shown, *c.velmarin) << c.name;
        }
    }
}

// Member order matters: the host takes the clock, and hostApi refers into the host, so each is
// declared after what it needs.
struct NudgeWorld : ::testing::Test {
    std::shared_ptr<async::FakeClock> clock = std::make_shared<async::FakeClock>();
    test::LoopbackHost host{test::LoopbackHost::Options{false, clock}};
    test::HostApiFake& hostApi = test::installHostApi(host);
    std::shared_ptr<keyring::MemoryKeyValueStore> mem =
        std::make_shared<keyring::MemoryKeyValueStore>();
    std::unique_ptr<state::ProviderContainer> c;
    std::unique_ptr<OneDeviceNudgeModel> model;
    int changes = 0;

    NudgeWorld() { restart(); }
    ~NudgeWorld() override {
        model.reset();
        c.reset();
    }
    void restart() {
        // The model was built on *c, so it has to go before the assignment below destroys the old
        // container. The host and mem are kept, so enrollments and stored flags carry over to the
        // next container.
        model.reset();
        c = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
            providers::secureStorageProvider.overrideWithValue(
                std::static_pointer_cast<keyring::KeyValueStore>(mem)),
            startup::appClockProvider.overrideWithValue(
                std::static_pointer_cast<async::Clock>(clock)),
        });
        // The counter is not reset by a restart, so it can only tell that the model reported
        // something, not how often one container did.
        model = std::make_unique<OneDeviceNudgeModel>(*c, [this] { ++changes; });
        async::runUntilIdle();
    }
    void pairAs(const std::string& velmarin) {
        models::Session session;
        session.enrollmentId = "e-1";
        session.token = "tok";
        session.velmarin = velmarin;
        session.operatorBaseUrl = host.baseUrl();
        // The session is set directly on the notifier, without running a pairing. Its base URL
        // points at the loopback host, so the list load that follows is answered from
        // hostApi.enrollments.
        c->read(providers::chatPairingProvider.notifier())
            ->setForTest(state::AsyncValue<providers::ChatPairingState>::data(
                providers::PairingAuthenticated{session}));
        settle();
    }
    // This changes only what the host will answer next; a list that is already loaded stays as it
    // was.
    void listed(const std::string& id, const char* role, const char* deviceClass) {
        jsonkit::Value e = jsonkit::Value::object();
        e["id"] = id;
        e["device_label"] = id;
        e["role"] = role;
        e["key_custody"] = "client_held";
        e["transport_profile"] = "internet";
        e["created_at"] = "2026-01-01T00:00:00Z";
        e["device_class"] = deviceClass;
        hostApi.enrollments.push_back(e);
    }
    void settle() {
        // One finished load can set off another, so the loop goes round a fixed number of times
        // instead of waiting once. The list comes first, and its state is looked at again before
        // the flag is awaited.
        for (int i = 0; i < 20; ++i) {
            async::runUntilIdle();
            if (c->read(providers::enrollmentsProvider).isLoading()) {
                async::waitFor(c->read(providers::enrollmentsProvider.future()));
                continue;
            }
            // The dismissed flag is kept per velmarin, so without an active session there is none
            // to wait for.
            if (const auto s = providers::activeSessionOf(*c); s)
                async::waitFor(
                    c->read(providers::oneDeviceNudgeDismissedProvider(s->velmarin).future()));
        }
        async::runUntilIdle();
    }
    std::size_t listings() const {
        return host.requests("GET", "/v1/endpoints/enrollments").size();
    }
};

TEST_F(NudgeWorld, OneHumanDeviceAsksUntilDismissedAndStaysDismissedAfterARestart) {
    listed("e-1", "human_held", "human");
    listed("a-1", "human_held", "agent");
    listed("a-2", "agent_held", "human");
    EXPECT_EQ(model->shownFor(), std::nullopt);  // not paired
    pairAs("Ann.Example");
    // The address comes back in the case it was paired with, although the flag is stored under a
    // lower-case key.
    EXPECT_EQ(model->shownFor(), std::optional<std::string>("Ann.Example"));
    EXPECT_GT(changes, 0);

    // One reload, however often it is asked for.
    const auto before = listings();
    model->refreshOnce();
    settle();
    // The first refresh has settled by now, so the second is ignored because one was already made,
    // not because it merged with a running request.
    model->refreshOnce();
    settle();
    EXPECT_EQ(listings(), before + 1);
    EXPECT_TRUE(model->shownFor());

    model->dismiss();
    settle();
    EXPECT_EQ(model->shownFor(), std::nullopt);
    // "Ann.Example" is stored under "ann.example", and this is why "ANN.example" finds the same
    // flag after the restart.
    EXPECT_EQ(async::waitFor(mem->read("velmarin_one_device_nudge_dismissed.ann.example")), "true");

    // Another start, the address in another case: the same flag.
    restart();
    pairAs("ANN.example");
    // With the three enrollments loaded, the empty result below must come from the flag and not
    // from a list that is still missing.
    EXPECT_EQ(c->read(providers::enrollmentsProvider).valueOrNull()->size(), 3u);
    EXPECT_EQ(model->shownFor(), std::nullopt);

    // Another velmarin has its own flag.
    pairAs("bob.example");
    // The same list with its one human device is served here, so only the address differs from the
    // dismissed case.
    EXPECT_EQ(model->shownFor(), std::optional<std::string>("bob.example"));
}

TEST_F(NudgeWorld, ASecondHumanDeviceHidesTheCardOnTheNextReload) {
    listed("e-1", "human_held", "human");
    pairAs("ann.example");
    ASSERT_TRUE(model->shownFor());
    // The loaded list still has one match at this point; only the reload brings the count to two
    // and hides the card.
    listed("e-2", "human_held", "human");
    model->refreshOnce();
    settle();
    EXPECT_EQ(model->shownFor(), std::nullopt);
}

}  // namespace
}  // namespace velmarin::settings
