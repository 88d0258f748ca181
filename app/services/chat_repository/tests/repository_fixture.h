// Devices of several accounts in one process: each a real MLS engine through
// MlsSession in a temporary directory, a real encrypted message database, an
// in-memory keyring and a device-held repository, all talking to one
// loopback host that relays envelopes between them. Time is a fake clock
// that starts at the real time (the engine checks delegations against it).
#pragma once

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/data/api/api_chat_repository.h"
#include "app/data/api/envelope_api.h"
#include "app/data/local/encrypted_database.h"
#include "app/data/local/message_db.h"
#include "app/push/conversation_notifier.h"
#include "app/services/chat_repository/client_held_chat_repository.h"
#include "app/services/chat_repository/tests/test_store_environment.h"
#include "app/services/mls/mls_lookups.h"
#include "app/services/mls/mls_session.h"
#include "app/services/mls/tests/log_lines.h"
#include "app/storage/identity_bytes.h"
#include "app/storage/root_key_store.h"
#include "crypto_core/ed25519.h"
#include "crypto_core/encoding.h"
#include "test_support/loopback_host.h"
#include "test_support/loopback_mls.h"
#include "test_support/loopback_relay.h"
#include "test_support/test_support.h"
#include "toolkit/async/microtask.h"
#include "toolkit/keyring/key_value_store.h"
#include "toolkit/log/logger.h"

namespace velmarin::data::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes bytesOf(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

using crypto::testing::LogLines;

// Declaration order matters: the host takes the clock, and the relay and MLS fakes are installed
// on the host, so moving a member up would use another before it exists. Devices keep a reference
// to the World, so it has to outlive them.
struct World {
    std::shared_ptr<async::FakeClock> clock =
        std::make_shared<async::FakeClock>(std::chrono::system_clock::now());
    test::LoopbackHost host{{false, clock}};
    test::RelayFake& relay = test::installRelay(host);
    test::MlsFake& mls = test::installMls(host);
    std::map<std::string, crypto::Ed25519KeyPair> roots;

    World() {
        initSqlite();
        if (std::getenv("VELMARIN_TEST_LOG")) {
            log::setRootLevel(log::Level::all);
            log::subscribe([](const log::LogRecord& r) {
                std::fprintf(stderr, "[%s] %s %s\n", r.loggerName.c_str(), r.message.c_str(),
                             r.error.c_str());
            });
        }
        // Reads the device id out of a base64 key package for the relay. Text that does not decode
        // or parse gives nullopt, as does an identity without a device id.
        relay.deviceIdOf = [](const std::string& base64) -> std::optional<std::string> {
            auto bytes = crypto::base64Decode(base64);
            if (!bytes) return std::nullopt;
            auto id = crypto::KeyPackageIdentity::parse(*bytes);
            return id ? id->deviceId : std::nullopt;
        };
    }
    // The account's root, published where every device finds it.
    const crypto::Ed25519KeyPair& rootOf(const std::string& velmarin) {
        // The pair is made on the first request and reused after that, so several devices of one
        // account share a root. The returned reference stays valid while other accounts are added,
        // since std::map does not move its nodes.
        auto it = roots.find(velmarin);
        if (it == roots.end()) {
            it = roots.emplace(velmarin, *crypto::ed25519Generate()).first;
            mls.roots[velmarin] = crypto::base64UrlEncode(it->second.publicKey);
        }
        return it->second;
    }
    std::string base() const { return host.baseUrl(); }
    // Runs the loop for a real while. Between questions every source gets
    // its turn: a question that itself schedules work (a database read)
    // would otherwise keep the loop on its own high-priority work and
    // starve the sockets.
    static void pump(int ms) {
        // The timer callback writes through a pointer to this local, so the function must not
        // return before the timer has fired; the loop below ends on just that condition.
        bool fired = false;
        const guint timer = g_timeout_add(
            static_cast<guint>(ms),
            [](gpointer data) -> gboolean {
                *static_cast<bool*>(data) = true;
                return G_SOURCE_REMOVE;
            },
            &fired);
        while (!fired) {
            async::drainMicrotasks();
            g_main_context_iteration(nullptr, TRUE);
        }
        (void)timer;
        async::drainMicrotasks();
    }
    // Lets requests and their answers move until `done` holds (10 s at most).
    bool until(const std::function<bool()>& done, int ms = 10000) {
        // The deadline runs on the real steady clock, not on the world's fake one. The condition
        // is tested before the deadline, so even ms = 0 asks once, and a condition met during the
        // last 10 ms slice still counts.
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        for (;;) {
            if (done()) return true;
            if (std::chrono::steady_clock::now() >= end) return false;
            pump(10);
        }
    }
    // Lets everything that is under way settle (a short real while).
    void settle(int ms = 100) {
        pump(ms);
        async::runUntilIdle();
    }
};

// One device: its keyring, directories, engine, database and repository.
struct Device {
    World& world;
    std::string velmarin;
    test::RelayFake::Device* enrollment;
    test::TempDir dir;
    std::shared_ptr<keyring::MemoryKeyValueStore> keyring =
        std::make_shared<keyring::MemoryKeyValueStore>();
    std::shared_ptr<MessageDb> db;
    std::shared_ptr<crypto::MlsSession> session;
    std::shared_ptr<ClientHeldChatRepository> repo;
    bool cutover = true;
    // When set, replaces the way the engine's bindings are loaded; openSession then leaves the
    // device out of the MLS fake's list. It must be set before the session is opened.
    std::function<std::unique_ptr<ffi::MlsBindings>()> loadBindings;
    // Replaces the delivery when set.
    ClientHeldChatRepository::Deliver deliverHook;
    // The lane of multi-member groups, when the test has one.
    std::shared_ptr<GroupLane> groupLane;
    // Counts delivery calls, not messages, and counts before deliverHook runs, so a delivery whose
    // hook fails is included.
    int delivered = 0;
    // Stays true through stop(), so a restart does not wait for key packages again.
    bool started_ = false;

    // addDevice reads the member velmarin because v has already been moved from; this relies on
    // velmarin being declared before enrollment. The account's root seed goes into this device's
    // keyring here, before a session can be opened over it.
    Device(World& w, std::string v, std::string label = "Laptop", std::string kind = "human")
        : world(w), velmarin(std::move(v)), enrollment(&w.relay.addDevice(velmarin, label, kind)) {
        const auto& root = world.rootOf(velmarin);
        async::waitFor(crypto::RootKeyStore(keyring, world.clock).persistSeed(velmarin, root.seed));
        db = std::make_shared<MessageDb>(environment());
    }
    ~Device() { stop(); }

    StoreEnvironment environment() const { return storeEnvironmentIn(dir.path(), keyring); }

    crypto::MlsSession::OpenOptions options() const {
        crypto::MlsSession::OpenOptions o;
        o.store = keyring;
        o.supportDir = dir / "support";
        o.clock = world.clock;
        const std::string base = world.base();
        o.rootKeyUrlFor = [base](const std::string& s) { return crypto::rootKeyUrlOn(base, s); };
        // The cache covers just the device's own account and uses its enrollment token. The URL
        // ignores the account argument: for device d1 it is the base followed by
        // /v1/mls/members/d1/revocation.
        if (cutover) {
            o.revocationCache = std::make_shared<crypto::MlsRevocationCache>(
                std::set<std::string>{velmarin}, crypto::MlsRevocationCache::routeOn(base),
                enrollment->token, crypto::httpLookupClient(world.clock),
                crypto::MlsRevocationCache::Options{
                    [base](const std::string&, const std::string& device) {
                        return std::optional<std::string>(base + "/v1/mls/members/" + device +
                                                          "/revocation");
                    },
                    world.clock});
        }
        if (loadBindings) o.loadBindings = loadBindings;
        return o;
    }

    std::string deviceId() const { return keyring->entries().at("mls_device_id." + velmarin); }

    void openSession() {
        session = async::waitFor(
            crypto::MlsSession::open(velmarin, enrollment->label, nullptr, cutover, options()));
        // Registers the device with the MLS fake under its id, which is read after open has
        // finished. An entry from an earlier opening is replaced by a blank one.
        if (!loadBindings) world.mls.devices[deviceId()] = {};
    }

    void build() {
        if (!session) openSession();
        ClientHeldChatRepository::Inputs in;
        in.db = db;
        // Captures this, so the Device must stay at its address while the repository lives; the
        // destructor closes the repository through stop().
        in.deliver = [this](std::vector<models::ChatMessage> messages) {
            ++delivered;
            if (deliverHook) return deliverHook(std::move(messages));
            return push::MessageDelivery(db, nullptr, velmarin, nullptr)
                .deliver(std::move(messages), {.notify = true, .mustStore = true});
        };
        in.ownEnrollmentId = enrollment->enrollmentId;
        auto base = *net::Url::parse(world.base());
        in.envelopes = std::make_shared<EnvelopeApi>(base, enrollment->token, world.clock);
        in.directory = std::make_shared<crypto::MlsGroupDirectory>(keyring);
        in.plainRepository =
            std::make_shared<ApiChatRepository>(base, enrollment->token, world.clock);
        // Looks at the member on each call instead of keeping a session, so after stop() or a
        // dispose the caller gets MlsUnavailable, not an engine that is gone.
        in.mls = [this]() -> async::Future<ClientHeldChatRepository::Session> {
            if (!session || session->disposed())
                return async::Future<ClientHeldChatRepository::Session>::failedWith(
                    ffi::MlsUnavailable("engine not ready", ffi::MlsUnavailableKind::other));
            return async::Future<ClientHeldChatRepository::Session>::ready(session);
        };
        // Fails on every call: these devices have no self engine.
        in.selfMls = [] {
            return async::Future<ClientHeldChatRepository::Session>::failedWith(
                ffi::MlsUnavailable("self engine not ready", ffi::MlsUnavailableKind::other));
        };
        in.ownVelmarin = velmarin;
        in.groupLane = groupLane;
        in.store = keyring;
        in.clock = world.clock;
        in.reconnectRandom = [] { return 0.5; };
        repo = std::make_shared<ClientHeldChatRepository>(std::move(in));
    }

    // Built, pump started and the key packages on the host.
    void start() {
        if (!repo) build();
        // Taken before the pump starts, because streams of an earlier run may still be on record:
        // with 1 there already, the wait below needs a second.
        const auto streams = world.relay.streams[enrollment->enrollmentId].size();
        const bool first = !started_;
        started_ = true;
        repo->startEnvelopePump();
        world.until([&] {
            const auto published = std::count_if(
                world.relay.keyPackages.begin(), world.relay.keyPackages.end(),
                [&](const auto& kp) { return kp.enrollmentId == enrollment->enrollmentId; });
            // The first start also waits for at least 16 key packages of this enrollment; later
            // starts need just the new stream.
            return (!first || published >= 16) &&
                   world.relay.streams[enrollment->enrollmentId].size() > streams;
        });
        world.settle();
    }

    void stop() {
        // The repository is closed before the session it draws on is disposed. Resetting both
        // pointers makes a second stop() do nothing and lets build() create new ones; db and
        // keyring stay, which is what a restart continues from.
        if (repo) repo->close();
        repo.reset();
        if (session) session->dispose();
        session.reset();
    }

    // Closed and opened again over the same files.
    void restart() {
        stop();
        world.settle(50);
        start();
    }

    std::vector<models::ChatMessage> stored(const std::string& conversation) const {
        return async::waitFor(db->getMessages(conversation));
    }
    // One string per message: text blocks are joined without a separator, and an undecryptable
    // block adds its marker, so the text "a" followed by such a block gives "a<undecryptable>".
    // Other blocks add nothing.
    std::vector<std::string> texts(const std::string& conversation) const {
        std::vector<std::string> out;
        for (const auto& m : stored(conversation)) {
            std::string t;
            for (const auto& b : m.blocks) {
                if (const auto* text = b.as<models::TextBlock>()) t += text->text;
                if (b.is<models::UndecryptableBlock>()) t += "<undecryptable>";
            }
            out.push_back(t);
        }
        return out;
    }

    models::ChatMessage send(const std::string& conversation, const std::string& text) {
        return async::waitFor(
            repo->sendMessage(conversation, {models::TextBlock{text, {}, {}, {}, {}}}));
    }
};

inline std::vector<models::Block> textBlocks(const std::string& text) {
    return {models::Block(models::TextBlock{text, {}, {}, {}, {}})};
}

}  // namespace velmarin::data::testing
