// One operator host with a shell machine behind it, this device's keys, the
// presence key with a verifier the test controls, and the real libraries.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "app/features/shells/data/shell_device_keys.h"
#include "app/features/shells/data/shells_api.h"
#include "app/features/shells/presence/presence_signer.h"
#include "app/features/shells/protocol/shell_connection.h"
#include "app/features/shells/protocol/shell_session.h"
#include "app/ffi/shell_proto.h"
#include "app/ffi/term_library.h"
#include "app/platform/shell_presence_handler.h"
#include "app/storage/enrollment_identity_store.h"
#include "crypto_core/ed25519.h"
#include "crypto_core/encoding.h"
#include "test_support/loopback_host.h"
#include "test_support/loopback_shells.h"
#include "toolkit/async/future.h"
#include "toolkit/async/microtask.h"
#include "toolkit/channels/channels.h"
#include "toolkit/keyring/key_value_store.h"

namespace velmarin::shells::testing {

// Gives a shell test a whole device and its host in one process. Constructing a ShellWorld wires
// the loopback host, the key store, the presence channel and the API client together, with one
// fake clock behind the host, the API and the connections. A test then enrolls, registers the keys
// and opens a connection, in that order; live() runs those steps in one call. EventLog listens to
// such a connection and keeps its events for later checks. The two native libraries are opened
// once and shared by all worlds in the process.
inline std::shared_ptr<ffi::ShellProto> realProto() {
    static std::shared_ptr<ffi::ShellProto> proto = [] {
        // The variable is set before open() runs, and the final 1 replaces a value the environment
        // already has. As this is a static's initializer, it runs once and later calls return the
        // same pointer.
        setenv("VELMARIN_SHELL_PROTO_LIB", SHELL_PROTO_LIBRARY, 1);
        return ffi::ShellProto::open();
    }();
    return proto;
}

inline std::shared_ptr<ffi::TermLibrary> realTerm() {
    static std::shared_ptr<ffi::TermLibrary> term = [] {
        setenv("VELMARIN_TERM_LIB", TERM_LIBRARY, 1);
        return ffi::TermLibrary::open();
    }();
    return term;
}

inline Bytes bytesOf(const std::string& s) {
    return Bytes(s.begin(), s.end());
}
inline std::string textOf(const Bytes& b) {
    return std::string(b.begin(), b.end());
}

inline constexpr const char* kEnrollment = "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0";

// The members are initialized in declaration order, and several depend on it: host takes clock,
// fake takes host, machine takes fake, and signer takes channels. A world must stay where it was
// built, because the presence handler captures this and two members are references.
struct ShellWorld {
    std::shared_ptr<async::FakeClock> clock = std::make_shared<async::FakeClock>();
    test::LoopbackHost host{test::LoopbackHost::Options{false, clock}};
    test::LoopbackShellHost& fake = test::installShells(host);
    test::LoopbackShellHost::Machine& machine = fake.addMachine("studio", "mach-1");
    std::shared_ptr<keyring::KeyValueStore> store;
    channels::Channels channels;
    // What the presence verifier answers, and how often it was asked.
    platform::PresenceVerdict verdict = platform::PresenceVerdict::verified;
    int asks = 0;
    std::vector<std::string> prompts;
    std::shared_ptr<PresenceSigner> signer = std::make_shared<PlatformPresenceSigner>(channels);
    std::shared_ptr<const ffi::ShellProto> proto = realProto();
    // Both api and keys stay null until the constructor body, since one needs the host's base URL
    // and the other the store passed in.
    std::shared_ptr<ShellsApi> api;
    std::shared_ptr<ShellDeviceKeys> keys;

    // Pass a store of your own to look into it or to share it between worlds; by default each
    // world gets a fresh one in memory.
    explicit ShellWorld(std::shared_ptr<keyring::KeyValueStore> s =
                            std::make_shared<keyring::MemoryKeyValueStore>())
        : store(std::move(s)) {
        // The host is told the same enrollment id and token that this device uses below:
        // kEnrollment for the keys and "tok" for the API.
        fake.enrollmentId = kEnrollment;
        fake.token = "tok";
        // A keyring that outlives one test must not carry a registration
        // into the next one's new host.
        for (const std::string& key :
             {ShellDeviceKeys::secretKey(kEnrollment), ShellDeviceKeys::markerKey(kEnrollment),
              platform::ShellPresenceHandler::keyFor(ShellDeviceKeys::presenceScope(kEnrollment)),
              crypto::EnrollmentIdentityStore::keyFor(kEnrollment)})
            async::waitFor(store->remove(key));
        api = std::make_shared<ShellsApi>(*net::Url::parse(host.baseUrl()), "tok", clock);
        keys = std::make_shared<ShellDeviceKeys>(
            proto, signer, store, std::make_shared<crypto::EnrollmentIdentityStore>(store));
        platform::installShellPresenceHandler(
            channels, std::make_shared<platform::ShellPresenceHandler>(
                          store, [this](std::string title, std::string) {
                              // The lambda reads verdict when the prompt arrives, so a test can
                              // change the answer between two prompts. Only the title is recorded;
                              // the second string is dropped.
                              ++asks;
                              prompts.push_back(title);
                              return async::Future<platform::PresenceVerdict>::ready(verdict);
                          }));
    }

    // The enrollment's identity seed in the keyring, its public key at the host.
    void enroll() {
        // Both halves come from one new pair, so a second call replaces the seed and the host's
        // public key together. The seed is stored as base64 text under the key that the
        // constructor cleared.
        auto pair = crypto::ed25519Generate();
        fake.identityPublic.assign(pair->publicKey.begin(), pair->publicKey.end());
        async::waitFor(store->write(crypto::EnrollmentIdentityStore::keyFor(kEnrollment),
                                    crypto::base64Encode(pair->seed)));
    }
    PresenceKeyInfo registerKeys() {
        auto registering = keys->ensureRegistered(api, kEnrollment);
        return async::waitFor(registering);
    }

    ShellTarget target() const {
        return {"127.0.0.1", machine.machineId, machine.hostPublic, "sh", kEnrollment};
    }
    // Waits for the device's secret and moves it into the session, so each call fetches its own.
    // live() gets here only after registerKeys().
    std::unique_ptr<ShellSession> session(const std::string& id) {
        auto secret = async::waitFor(keys->dhSecret(kEnrollment));
        return std::make_unique<ShellSession>(std::move(secret), proto, id, target());
    }
    LegFactory legs() {
        // The factory holds its own shared pointers to the API and the clock instead of this, so
        // it doesn't depend on the world's lifetime.
        auto a = api;
        auto c = clock;
        return [a, c](const std::string& legId) {
            return WebSocketLeg::connect(a->httpSession(), a->baseUrl(), a->authorization(), legId,
                                         c);
        };
    }
    // Builds a connection without opening it. A null signer falls back to the world's own, and an
    // empty probe to one that answers at once with an empty optional, which is neither yes nor no.
    std::shared_ptr<ShellConnection> connection(const std::string& id,
                                                std::shared_ptr<PresenceSigner> using_ = nullptr,
                                                ShellConnection::HostEnabledProbe probe = {}) {
        ShellConnection::Options o;
        o.api = api;
        o.legs = legs();
        o.hostName = machine.name;
        o.hostEnabled = probe ? probe : [] {
            return async::Future<std::optional<bool>>::ready(std::optional<bool>());
        };
        o.signer = using_ ? using_ : signer;
        o.presenceScope = ShellDeviceKeys::presenceScope(kEnrollment);
        o.prompt = [](const std::string& action) {
            return PresencePrompt{"Unlock " + action, "on studio"};
        };
        o.session = session(id);
        o.clock = clock;
        return ShellConnection::create(std::move(o));
    }
    // A registered device with a live connection to a new session.
    std::shared_ptr<ShellConnection> live(const std::string& id, int cols = 80, int rows = 24) {
        enroll();
        registerKeys();
        auto c = connection(id);
        auto opening = c->open(cols, rows);
        // EXPECT is used because ASSERT macros can't return from a function with a result. After a
        // failure the test still gets the connection, in whatever state it reached.
        EXPECT_TRUE(spin([&] { return c->state().value() == ShellLinkState::live; }));
        EXPECT_TRUE(opening.isReady());
        return c;
    }

    static bool spin(const std::function<bool()>& done, int ms = 10000) {
        return test::spinUntil(done, ms);
    }
    // Moves the fake clock, letting the loop run between steps.
    void advance(async::Duration d) {
        // Work that falls due through the new time runs before this returns, so a test can check
        // its effects on the next line.
        clock->advance(d);
        async::runUntilIdle();
    }
};

// Collects a connection's events.
struct EventLog {
    std::vector<ShellEvent> events;
    // Declared after events, so it is destroyed before the vector that its listener writes to.
    async::Subscription sub;
    // The listener captures this, so a log must not be copied or moved once built.
    explicit EventLog(ShellConnection& c) {
        sub = c.events().listen([this](const ShellEvent& e) { events.push_back(e); });
    }
    // Joins the data of the output events in arrival order and skips other kinds, so "he" and
    // "llo" from two events read as "hello" however the output was split.
    std::string output() const {
        std::string out;
        for (const auto& e : events)
            if (const auto* o = std::get_if<ShellOutput>(&e)) out += textOf(o->data);
        return out;
    }
};

}  // namespace velmarin::shells::testing
