// A device whose Velmarin lost its root, and its remote parties: the
// operator host with enrollment, recovery and MLS endpoints, the account
// server with its browser stand-in for fresh sign-ins, a keyring in memory
// and desktop notices recorded, all on one fake clock.
#pragma once

#include <gtest/gtest.h>

#include "app/features/recovery/pending_root_reset.h"
#include "app/features/recovery/recovery_state.h"
#include "app/providers/app_lifecycle.h"
#include "app/providers/notification_providers.h"
#include "app/providers/tests/pairing_world.h"
#include "app/push/tests/notification_fixture.h"
#include "app/services/device_label.h"
#include "app/services/identity/tests/identity_fixture.h"
#include "toolkit/log/logger.h"

namespace velmarin::recovery::testing {

using providers::testing::json;
using test::Reply;

// Every record of "velmarin.recovery" while it lives.
struct RecoveryLog {
    std::vector<log::LogRecord> records;
    // Subscribing in the initializer works because records is declared first and already exists.
    // The callback holds this, so the object must stay where it was built.
    std::uint64_t id = log::subscribe([this](const log::LogRecord& r) {
        if (r.loggerName == "velmarin.recovery") records.push_back(r);
    });
    ~RecoveryLog() { log::unsubscribe(id); }
    // Matches a whole message, not a part of one.
    bool has(const std::string& text) const {
        for (const auto& r : records)
            if (r.message == text) return true;
        return false;
    }
};

// Tests change the fields first and then call open(), which builds a new container whose overrides
// read them. Storage, clock and hosts are not replaced by open().
struct RecoveryWorld : providers::testing::PairingWorld {
    std::shared_ptr<identity::testing::Browser> browser =
        std::make_shared<identity::testing::Browser>();
    std::shared_ptr<push::testing::RecordingRenderer> renderer =
        std::make_shared<push::testing::RecordingRenderer>();
    // What the account entry answers; none: nobody signed in.
    std::optional<models::AccountProfile> profile;
    const std::string velmarin = "ann.test";
    RecoveryLog logged;

    RecoveryWorld() {
        // The account server must know the owner and operator address before any flow asks for
        // them. The profile set below lists no velmarins, so screens see a signed-in account that
        // owns none until a test says otherwise.
        account.state.own(velmarin, host.baseUrl());
        models::AccountProfile p;
        p.userId = "acct-ann";
        profile = p;
        open();
    }
    ~RecoveryWorld() override {
        // Ends the container while the browser, renderer and profile that its overrides use still
        // exist, then runs what the teardown queued.
        c.reset();
        async::runUntilIdle();
    }

    void open() {
        // Both subscriptions belong to the old container, so they are released before restart()
        // replaces it.
        holding.reset();
        pendingHeld.reset();
        restart({
            services::defaultDeviceLabelProvider.overrideWith(
                [](state::Ref&) { return async::Future<std::string>::ready("Test Laptop"); }),
            providers::uriLauncherProvider.overrideWithValue(browser->launcher()),
            providers::notificationRendererProvider.overrideWithValue(
                std::static_pointer_cast<push::NotificationRenderer>(renderer)),
            providers::notificationLocalizationsProvider.overrideWithValue(
                l10n::AppLocalizations(l10n::Language::en)),
            providers::accountProvider.overrideWith([this](state::Ref&) {
                auto answer = profile;
                return providers::AccountNotifier::answering(
                    [answer] { return async::Future<providers::AccountValue>::ready(answer); });
            }),
        });
        // Only after signInAccount() are there tokens to load, so other tests skip this step.
        if (accountSignedIn) done(c->read(providers::identityServiceProvider)->initialize());
    }
    // Tokens the account server accepts, held by the identity service.
    void signInAccount() {
        // The tokens and the flag must be in place before open(), which reads the flag to decide
        // whether to initialize the identity service.
        signIn("acct-ann");
        accountSignedIn = true;
        open();
    }
    bool accountSignedIn = false;

    net::Url operatorUrl() const { return *net::Url::parse(host.baseUrl()); }

    // This device paired with the Velmarin (a session the host knows).
    models::Session pairedSession(const std::string& name = "ann.test") {
        // The enrollment is created on the host first, so the session carries an id and token the
        // host knows. It is made for the fixture's velmarin whatever name is passed, so a test can
        // give the session another spelling.
        const auto& e = endpoints.addEnrollment(velmarin, "Old Laptop");
        models::Session s;
        s.enrollmentId = e.id;
        s.velmarin = name;
        s.token = e.token;
        s.operatorBaseUrl = host.baseUrl();
        s.deviceLabel = "Old Laptop";
        s.keyCustody = "client_held";
        store({s});
        pairing().setForTest(state::AsyncValue<providers::ChatPairingState>::data(
            providers::PairingAuthenticated{s}));
        async::runUntilIdle();
        return s;
    }
    void unpaired() {
        // Changes the notifier's state only; a session stored by pairedSession() stays in storage.
        pairing().setForTest(
            state::AsyncValue<providers::ChatPairingState>::data(providers::PairingUnpaired{}));
        async::runUntilIdle();
    }

    RecoveryNotifier& flow() {
        // The first call subscribes and later calls reuse it, so the provider has a listener
        // between reads.
        if (!holding) holding.emplace(c->listen(recoveryNotifierProvider, [](auto*, auto&) {}));
        return *c->read(recoveryNotifierProvider.notifier());
    }
    RecoveryState flowState() { return c->read(recoveryNotifierProvider); }
    PendingRootResetNotifier& pending() {
        if (!pendingHeld)
            pendingHeld.emplace(c->listen(pendingRootResetProvider, [](auto*, auto&) {}));
        return *c->read(pendingRootResetProvider.notifier());
    }
    std::optional<PendingRootReset> pendingState() { return c->read(pendingRootResetProvider); }

    // Iterates the loop (real time) until `done`.
    void until(const std::function<bool()>& done, const char* what) {
        // The assertion leaves only this helper on a timeout; the calling test runs on.
        ASSERT_TRUE(test::spinUntil([&] {
            async::runUntilIdle();
            return done();
        })) << what;
    }
    void advance(async::Duration by) {
        clock->advance(by);
        // The condition is never true, so this runs the real loop for its full limit and gives
        // host traffic started by fake timers time to arrive.
        test::spinUntil([] { return false; }, 20);
        async::runUntilIdle();
    }
    template <class T>
    T done(async::Future<T> f) {
        // Runs the loop until the future is ready, then once more so that follow-up work is
        // finished before the caller checks anything. void has no value to keep, hence the two
        // branches.
        test::spinUntil([&] { return f.isReady(); });
        if constexpr (std::is_void_v<T>) {
            async::waitFor(f);
            async::runUntilIdle();
        } else {
            T v = async::waitFor(f);
            async::runUntilIdle();
            return v;
        }
    }

    std::optional<CommittedRecovery> record() { return async::waitFor(readCommittedRecovery(mem)); }
    void publishRoot(const std::string& key) { mls.roots[velmarin] = key; }
    void toBackgroundAndBack() {
        auto lifecycle = c->read(startup::appLifecycleControllerProvider);
        lifecycle->handleLifecycleState(startup::AppLifecycleState::paused);
        // Each change is worked through before the next, so listeners see a pause and then a
        // resume.
        async::runUntilIdle();
        lifecycle->handleLifecycleState(startup::AppLifecycleState::resumed);
        async::runUntilIdle();
    }

    // Must be empty before the container is replaced; open() and reopenWith() both see to that.
    std::optional<state::ProviderSubscription> holding;
    std::optional<state::ProviderSubscription> pendingHeld;
};

// A URL-safe base64 text of 32 bytes, distinct per seed.
inline std::string rootText(char seed) {
    // 43 characters carry 258 bits, two more than 32 bytes need, so the last character must end in
    // two zero bits; A is all zeros. The seed must belong to the URL-safe alphabet: 'B' gives 42
    // times B and then A.
    return std::string(42, seed) + "A";
}

}  // namespace velmarin::recovery::testing
