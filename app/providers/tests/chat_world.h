// One signed-in profile for the chat state tests: the operator host on
// loopback with its conversation endpoints, the server-held repository over
// it, a real message store in a temporary directory, an in-memory keyring
// and a fake clock, wired through the real state entries.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/data/api/api_chat_repository.h"
#include "app/data/local/tests/store_fixture.h"
#include "app/providers/chat_repository_providers.h"
#include "app/providers/chat_state.h"
#include "app/providers/conversations.h"
#include "app/providers/database_providers.h"
#include "app/providers/notification_providers.h"
#include "app/providers/preferences.h"
#include "app/providers/version_providers.h"
#include "app/push/tests/notification_fixture.h"
#include "test_support/loopback_host.h"
#include "test_support/loopback_host_api.h"
#include "toolkit/async/microtask.h"
#include "toolkit/state/container.h"

namespace velmarin::providers::testing {

// Throws rather than asserting, because a gtest ASSERT cannot be used in a function that returns a
// value. The message carries the text, so a broken literal is easy to find.
inline jsonkit::Value jsonOf(const char* text) {
    auto v = jsonkit::parse(text);
    if (!v) throw std::invalid_argument(std::string("test JSON does not parse: ") + text);
    return *v;
}

// Every record of one logger while it lives.
struct ChatLog {
    // Declared before `id`, so the vector exists before the subscription can deliver into it.
    std::vector<log::LogRecord> records;
    // The callback holds `this`, so a ChatLog must stay where it was built: a copy would
    // unsubscribe the same id and its records would still go to the first object.
    std::uint64_t id = log::subscribe([this](const log::LogRecord& r) {
        if (r.loggerName == "velmarin.chat") records.push_back(r);
    });
    ~ChatLog() { log::unsubscribe(id); }
    // Both the level and the whole message must match; a part of the text is not enough.
    bool has(log::Level level, const std::string& text) const {
        for (const auto& r : records)
            if (r.level == level && r.message == text) return true;
        return false;
    }
};

// Members are built in declaration order and lean on it: the clock goes into the host, the host's
// address into the repository, and the store fixture into the database. Moving one above what it
// uses would read an unbuilt member.
struct ChatWorld : ::testing::Test {
    std::shared_ptr<async::FakeClock> clock = std::make_shared<async::FakeClock>();
    test::LoopbackHost host{test::LoopbackHost::Options{false, clock}};
    test::HostApiFake& fake = test::installHostApi(host);
    data::testing::StoreFixture stores;
    std::shared_ptr<data::MessageDb> db = std::make_shared<data::MessageDb>(stores.environment());
    std::shared_ptr<data::ApiChatRepository> repo = std::make_shared<data::ApiChatRepository>(
        *net::Url::parse(host.baseUrl()), std::string("tok"), clock);
    std::shared_ptr<push::testing::RecordingRenderer> renderer =
        std::make_shared<push::testing::RecordingRenderer>();
    std::string owner = "ann.example";
    std::unique_ptr<state::ProviderContainer> container;

    ChatWorld() { open(); }
    ~ChatWorld() override {
        // The container goes first, so its entries are gone before the database they were given is
        // closed.
        container.reset();
        // Reads still in flight use the connection; let them end first.
        async::runUntilIdle();
        async::waitFor(db->close());
    }

    std::vector<state::Override> overrides() {
        return {
            messageDbProvider.overrideWithValue(db),
            chatRepositoryProvider.overrideWith([this](state::Ref&) {
                // The entry is typed by the interface, hence the cast; tests keep the concrete
                // pointer in `repo`.
                return std::static_pointer_cast<data::ChatRepository>(repo);
            }),
            notificationRendererProvider.overrideWithValue(
                std::static_pointer_cast<push::NotificationRenderer>(renderer)),
            notificationLocalizationsProvider.overrideWithValue(
                l10n::AppLocalizations(l10n::Language::en)),
            ownerVelmarinProvider.overrideWith([this](state::Ref&) { return owner; }),
            secureStorageProvider.overrideWithValue(
                std::static_pointer_cast<keyring::KeyValueStore>(stores.keyring)),
            startup::appClockProvider.overrideWithValue(
                std::static_pointer_cast<async::Clock>(clock)),
        };
    }

    void open() {
        // The old container ends before the new one is built. Database, keyring, host and clock
        // stay, so a second call acts like an app restart over the same stored data.
        container.reset();
        container = std::make_unique<state::ProviderContainer>(overrides());
    }

    std::shared_ptr<ChatStateNotifier> chat(const std::string& id = "c1") {
        return container->read(chatStateProvider(id).notifier());
    }
    ChatScreenState stateOf(const std::string& id = "c1") {
        return container->read(chatStateProvider(id));
    }

    // Runs the loop until `done`; fails the test when it never holds.
    void until(const std::function<bool()>& done, const char* what) {
        // A failed ASSERT returns only from this function; the calling test goes on with its next
        // line. The loop is drained before each check, so `done` sees settled state.
        ASSERT_TRUE(test::spinUntil([&] {
            async::runUntilIdle();
            return done();
        })) << what;
    }

    // Looks up with find, since indexing the map would add an empty entry for an unknown
    // conversation.
    std::size_t streamsOf(const std::string& id) {
        auto it = fake.conversationStreams.find(id);
        return it == fake.conversationStreams.end() ? 0 : it->second.size();
    }

    // Advances the fake clock in small steps, letting the loop run.
    void advance(async::Duration by) {
        // Small steps let a timer that fires arm the next one near its proper time. The last step
        // is cut to fit: 15 ms moves the clock by 10 and then 5.
        const auto step = std::chrono::milliseconds(10);
        for (async::Duration done{0}; done < by; done += step) {
            clock->advance(std::min<async::Duration>(step, by - done));
            // The condition never holds, so with a limit of zero this only gives pending socket
            // work a turn before the next step.
            test::spinUntil([] { return false; }, 0);
            async::runUntilIdle();
        }
    }

    // `extra` is pasted in after the role, so it must begin with a comma, as in `,"key":1`.
    // Nothing is escaped here: a quote in an argument breaks the JSON and jsonOf throws.
    static jsonkit::Value startEvent(const std::string& id, const char* role,
                                     const char* extra = "") {
        return jsonOf(("{\"type\":\"message_start\",\"message\":{\"id\":\"" + id +
                       "\",\"conversation_id\":\"c1\",\"seq\":0,\"role\":\"" + role + "\"" + extra +
                       "}}")
                          .c_str());
    }
    // The start event carries seq 0; this one brings the number the caller chose for the finished
    // message.
    static jsonkit::Value stopEvent(const std::string& id, int64_t seq) {
        return jsonOf(("{\"type\":\"message_stop\",\"message\":{\"id\":\"" + id +
                       "\",\"seq\":" + std::to_string(seq) + "}}")
                          .c_str());
    }
    static jsonkit::Value textStart(const std::string& text, bool annotated = false) {
        jsonkit::Value v = jsonOf(R"({"type":"block_start","index":0,"block":{"type":"text"}})");
        // Assigned as a value instead of pasted into the literal, so the text may hold quotes or
        // line breaks.
        v["block"]["text"] = text;
        if (annotated)
            v["block"]["annotations"] = jsonOf(R"([{"type":"mention","start":0,"end":1}])");
        return v;
    }
    // Uses block index 0 like textStart and blockStop, so the three together describe one text
    // block between a start and a stop event.
    static jsonkit::Value delta(const std::string& text) {
        jsonkit::Value v = jsonOf(R"({"type":"block_delta","index":0,"delta":{}})");
        v["delta"]["text"] = text;
        return v;
    }
    static jsonkit::Value blockStop() { return jsonOf(R"({"type":"block_stop","index":0})"); }
};

}  // namespace velmarin::providers::testing
