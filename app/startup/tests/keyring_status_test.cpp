/*
 * Drives checkKeyring and KeyringStatusNotifier with scripted probes, so no test here depends on a
 * real keyring. A probe is a function returning a future, and the tests pick its outcome: ready,
 * failed, thrown at the call, or left pending. For checkKeyring the outcome becomes a status, with
 * a fake clock standing in for the time limit. For the notifier a probe that succeeds must also
 * lead through onAvailable before the state changes. runUntilIdle lets queued steps run without
 * waiting, while waitFor drives a future to its end and rethrows its failure.
 */
#include "app/providers/keyring_status.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "toolkit/async/microtask.h"
#include "toolkit/channels/channels.h"

using namespace velmarin;
using namespace velmarin::startup;
using namespace std::chrono_literals;

namespace {

struct ProbeCounter {
    int calls = 0;
    // The returned probe keeps a pointer to this counter, so the counter must outlive every check
    // or notifier that holds the probe. The call is counted before answer runs, so an answer that
    // fails is counted too.
    KeyringProbe answering(std::function<async::Future<void>()> answer) {
        return [this, answer] {
            ++calls;
            return answer();
        };
    }
};

}  // namespace

TEST(CheckKeyring, OnlyAProbeThatAnswersInTimeMeansAvailable) {
    auto clock = std::make_shared<async::FakeClock>();
    // Nothing completes this one, so its future stays pending and only the time limit can end that
    // case.
    async::Completer<void> never;
    struct Case {
        const char* name;
        std::function<async::Future<void>()> probe;
        KeyringStatus expected;
    } cases[] = {
        {"success", [] { return async::Future<void>::ready(); }, KeyringStatus::available},
        {"runner error",
         [] {
             return async::Future<void>::failedWith(
                 channels::PlatformException("unavailable", "no Secret Service"));
         },
         KeyringStatus::unavailable},
        {"no handler",
         [] {
             return async::Future<void>::failedWith(
                 channels::MissingPluginException("co.velmarin.chat/keyring", "probe"));
         },
         KeyringStatus::unavailable},
        {"throws at once", []() -> async::Future<void> { throw std::runtime_error("x"); },
         KeyringStatus::unavailable},
        {"never answers", [never] { return never.future(); }, KeyringStatus::unavailable},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto f = checkKeyring({std::nullopt, c.probe, kKeyringProbeTimeout, clock});
        async::runUntilIdle();
        // The cases that answer or fail are settled by now and skip this block; the silent probe
        // gets here. At 3499 ms it must still be pending, and one more millisecond, 3500 in all,
        // must end it. Checking both sides pins the limit exactly.
        if (!f.isReady()) {
            clock->advance(3499ms);
            EXPECT_FALSE(f.isReady());
            clock->advance(1ms);
        }
        EXPECT_EQ(async::waitFor(f), c.expected);
    }
}

TEST(CheckKeyring, OtherPlatformsAreNotProbed) {
    ProbeCounter counter;
    // The probe would fail if called, so an available result on "macos" can only come from
    // skipping it. The count of 0, then 1 after "linux", confirms this.
    auto probe = counter.answering(
        [] { return async::Future<void>::failedWith(std::runtime_error("down")); });
    EXPECT_EQ(async::waitFor(checkKeyring({"macos", probe, kKeyringProbeTimeout, nullptr})),
              KeyringStatus::available);
    EXPECT_EQ(counter.calls, 0);
    EXPECT_EQ(async::waitFor(checkKeyring({"linux", probe, kKeyringProbeTimeout, nullptr})),
              KeyringStatus::unavailable);
    EXPECT_EQ(counter.calls, 1);
}

TEST(CheckKeyring, TheRunnerProbeWithoutAHandlerIsUnavailable) {
    // With default arguments the check uses its own probe, and no handler is registered in this
    // test process, so the failure must become a status and not reach the caller.
    EXPECT_EQ(async::waitFor(checkKeyring()), KeyringStatus::unavailable);
    EXPECT_EQ(toString(KeyringStatus::unavailable), "KeyringStatus.unavailable");
    EXPECT_EQ(toString(KeyringStatus::available), "KeyringStatus.available");
}

TEST(KeyringStatusNotifier, RetryIsSingleFlightAndOnlyMovesToAvailable) {
    ProbeCounter counter;
    async::Completer<void> answer;
    int startups = 0;
    KeyringStatusNotifier::Options options;
    options.initial = KeyringStatus::unavailable;
    options.onAvailable = [&startups] {
        ++startups;
        return async::Future<void>::ready();
    };
    options.check.probe = counter.answering([&answer] { return answer.future(); });
    auto n = std::make_shared<KeyringStatusNotifier>(options);

    // The probe waits on answer, which holds the first retry open while the second one is made.
    auto first = n->retry();
    auto second = n->retry();  // returns at once while the first runs
    async::runUntilIdle();
    EXPECT_TRUE(second.isReady());
    EXPECT_TRUE(n->busy());
    // The second retry must neither probe again nor wait for the first: it is already ready while
    // the notifier is still busy.
    EXPECT_EQ(counter.calls, 1);
    answer.complete();
    async::waitFor(first);
    EXPECT_EQ(n->state(), KeyringStatus::available);
    EXPECT_EQ(startups, 1);
    EXPECT_FALSE(n->busy());

    async::waitFor(n->retry());  // already available: nothing
    EXPECT_EQ(counter.calls, 1);
}

TEST(KeyringStatusNotifier, AFailedRetryKeepsUnavailableAndPassesFailuresOn) {
    KeyringStatusNotifier::Options options;
    options.initial = KeyringStatus::unavailable;
    int startups = 0;
    options.onAvailable = [&startups] {
        ++startups;
        return async::Future<void>::ready();
    };
    options.check.probe = [] {
        return async::Future<void>::failedWith(std::runtime_error("still down"));
    };
    auto n = std::make_shared<KeyringStatusNotifier>(options);
    async::waitFor(n->retry());
    EXPECT_EQ(n->state(), KeyringStatus::unavailable);
    EXPECT_EQ(startups, 0);

    // The second half uses a new notifier, m, built after both callbacks are replaced: now the
    // probe succeeds and the startup step fails.
    options.check.probe = [] { return async::Future<void>::ready(); };
    options.onAvailable = [] {
        return async::Future<void>::failedWith(std::runtime_error("startup broke"));
    };
    auto m = std::make_shared<KeyringStatusNotifier>(options);
    // The startup failure reaches the caller of retry. The busy flag must still be released and
    // the state stay unavailable, since a retry in the available state does nothing and startup
    // could then not be tried again.
    EXPECT_THROW(async::waitFor(m->retry()), std::runtime_error);
    EXPECT_FALSE(m->busy());
    EXPECT_EQ(m->state(), KeyringStatus::unavailable);
}

TEST(KeyringStatusNotifier, ProviderDefaultsToAvailable) {
    state::ProviderContainer c;
    EXPECT_EQ(c.read(keyringStatusProvider), KeyringStatus::available);
}
