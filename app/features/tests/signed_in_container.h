// What the signed-in view tests stand on: a loopback host with its API fake
// on a fake clock, a real store, the plain chat repository over the host,
// and a provider container signed in as "ann.example" against that host.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "app/data/api/api_chat_repository.h"
#include "app/data/local/tests/store_fixture.h"
#include "app/features/tests/view_support.h"
#include "app/providers/app_phase.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/chat_repository_providers.h"
#include "app/providers/database_providers.h"
#include "app/providers/notification_providers.h"
#include "app/providers/preferences.h"
#include "app/providers/tests/signed_in_pairing.h"
#include "app/providers/version_providers.h"
#include "app/push/tests/notification_fixture.h"
#include "test_support/loopback_host.h"
#include "test_support/loopback_host_api.h"

namespace velmarin::features::viewtest {

// 2026-03-10 12:00 UTC.
inline const async::WallTime kMarchTenthNoon{std::chrono::seconds(1773144000)};

class SignedInContainer {
public:
    explicit SignedInContainer(std::optional<async::WallTime> now = kMarchTenthNoon)
        : clock(now ? std::make_shared<async::FakeClock>(*now)
                    : std::make_shared<async::FakeClock>()) {}

    // The container over the shared overrides, then `extra`. The phase is
    // ready unless `extra` brings one; `chat` stands in for the plain
    // repository when given.
    void makeContainer(std::vector<state::Override> extra = {},
                       std::shared_ptr<data::ChatRepository> chat = nullptr,
                       bool readyPhase = true) {
        if (!chat) chat = repo;
        std::vector<state::Override> all{
            providers::messageDbProvider.overrideWithValue(db),
            providers::chatRepositoryProvider.overrideWith([chat](state::Ref&) { return chat; }),
            providers::notificationRendererProvider.overrideWithValue(
                std::static_pointer_cast<push::NotificationRenderer>(
                    std::make_shared<push::testing::RecordingRenderer>())),
            providers::ownerVelmarinProvider.overrideWith(
                [](state::Ref&) { return std::string("ann.example"); }),
            providers::secureStorageProvider.overrideWithValue(
                std::static_pointer_cast<keyring::KeyValueStore>(stores.keyring)),
            startup::appClockProvider.overrideWithValue(
                std::static_pointer_cast<async::Clock>(clock)),
        };
        if (readyPhase) {
            all.push_back(providers::appPhaseProvider.overrideWith(
                [](state::Ref&) { return providers::AppPhase(providers::PhaseReady{}); }));
        }
        for (auto& o : extra)
            all.push_back(std::move(o));
        c = std::make_shared<state::ProviderContainer>(std::move(all));
    }

    // The device's session with the host.
    models::Session session() const {
        return providers::testing::signedInSession("ann.example", host.baseUrl(), "tok",
                                                   "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
    }
    void signIn() {
        c->read(providers::chatPairingProvider.notifier())
            ->setForTest(state::AsyncValue<providers::ChatPairingState>::data(
                providers::PairingAuthenticated{session()}));
        async::runUntilIdle();
    }

    // Bob's conversation "c/1" with one message "m%2" (an id that needs
    // escaping), and the own principal as the owner.
    void seedBobsHello() {
        auto conversation = test::HostApiFake::conversation("c/1", "bob.example");
        conversation["title"] = "Bob";
        conversation["counterparty_kind"] = "velmarin";
        fake.conversations = {conversation};
        auto message = test::HostApiFake::message("m%2", "c/1", 7, "Hello there");
        message["sender_principal_id"] = "p-bob";
        fake.messages["c/1"] = {message};
        host.on("GET", "/v1/me",
                test::Reply::json(200, *jsonkit::parse(R"({"id":"p-ann","role":"owner"})")));
    }

    // Turns the loop, the clock 50 ms a round, until `done` or `ms` pass.
    bool waitFor(const std::function<bool()>& done, int ms = 8000) {
        const gint64 until = g_get_monotonic_time() + gint64(ms) * 1000;
        while (g_get_monotonic_time() < until) {
            if (done()) return true;
            clock->advance(std::chrono::milliseconds(50));
            pump();
        }
        return done();
    }

    std::shared_ptr<async::FakeClock> clock;
    test::LoopbackHost host{test::LoopbackHost::Options{false, clock}};
    test::HostApiFake& fake = test::installHostApi(host);
    data::testing::StoreFixture stores;
    std::shared_ptr<data::MessageDb> db = std::make_shared<data::MessageDb>(stores.environment());
    std::shared_ptr<data::ApiChatRepository> repo = std::make_shared<data::ApiChatRepository>(
        *net::Url::parse(host.baseUrl()), std::string("tok"), clock);
    std::shared_ptr<state::ProviderContainer> c;
};

}  // namespace velmarin::features::viewtest
