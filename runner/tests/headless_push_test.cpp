// The built program with "--unifiedpush-bg" and no display: a fake
// distributor sends it encrypted pushes over the session bus and the fake
// notification server records what it draws. Keys and the registration are
// seeded in the Secret Service beforehand.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "app/push/unified_push_connector.h"
#include "app/push/web_push.h"
#include "json_core/json.h"
#include "test_support/fake_notification_server.h"
#include "test_support/fake_unified_push_distributor.h"
#include "test_support/launched_program.h"
#include "test_support/web_push_sender.h"
#include "toolkit/async/future.h"
#include "toolkit/keyring/secret_service_store.h"

using namespace velmarin;
using test::FakeNotificationServer;
using test::FakeUnifiedPushDistributor;

namespace {

// Seeded in the keyring as the registration's token and sent with each push. The end of the test
// also looks for it in the engine's output, where it must not appear.
constexpr const char* kToken = "0b7a3c9e-2f41-4d6a-9c1e-5a8b7d6f4e21";

// A child program with its output in a file of its own; ended with SIGTERM.
struct Child {
    // Declared before program, because members are initialised in this order and optionsFor reads
    // the path.
    std::string log;
    test::LaunchedProgram program;

    Child(const std::vector<std::string>& args, bool display)
        : log(logFile()), program(optionsFor(args, display, log)) {}
    // Also runs after a test has called stop() itself, so program.stop() can come twice. The file
    // goes only here, since the output is still read after the child has ended.
    ~Child() {
        program.stop();
        unlink(log.c_str());
    }
    // SIGTERM; the wait status.
    int stop() { return program.stop(); }
    std::string output() const { return program.output(); }
    bool says(const std::string& text) const { return program.says(text); }

    // mkstemp replaces the Xs in the array and creates the file. Only the name is needed, so the
    // descriptor is closed at once, and the return copies the local array into a string.
    static std::string logFile() {
        char pattern[] = "/tmp/headless-push-XXXXXX";
        close(mkstemp(pattern));
        return pattern;
    }
    static test::LaunchOptions optionsFor(const std::vector<std::string>& args, bool display,
                                          const std::string& log) {
        // The variable makes GNotification use its freedesktop backend instead of choosing one by
        // the desktop it finds.
        test::LaunchOptions o{args, log, {{"GNOTIFICATION_BACKEND", "freedesktop"}}, {}};
        if (!display) o.unsetEnv.push_back("DISPLAY");
        return o;
    }
};

std::vector<uint8_t> bytesOf(const std::string& s) {
    return {s.begin(), s.end()};
}

}  // namespace

TEST(HeadlessPush, TheEngineDrawsFloorsAndShellNoticesWithoutADisplay) {
    // Both fakes are up before the engine starts and, being declared first, are destroyed after
    // it.
    FakeNotificationServer notifications;
    FakeUnifiedPushDistributor distributor;
    ASSERT_TRUE(notifications.ready());
    ASSERT_TRUE(distributor.ready());

    // Keys and registration as a running application left them.
    auto keyring = std::make_shared<keyring::SecretServiceStore>();
    const push::WebPushKeys keys = push::WebPushKeys::generate();
    const push::StoredWebPushKeys record = push::StoredWebPushKeys::of(keys);
    // Waiting for each write puts both items in the keyring before the engine is launched. The
    // test keeps the keys themselves to encrypt for them later.
    async::waitFor(
        keyring->write(push::kWebPushKeysKey,
                       json::write(json::Value{
                           {"p256dh", record.p256dh}, {"auth", record.auth}, {"d", record.d}})));
    async::waitFor(keyring->write(
        platform::kUnifiedPushKey,
        json::write(json::Value{{"distributor", distributor.name()}, {"token", kToken}})));

    Child engine({VELMARIN_CHAT_PROGRAM, "--unifiedpush-bg"}, false);
    // The log line alone is not enough: the pushes are addressed to the service's bus name, so
    // that must be owned too.
    ASSERT_TRUE(FakeNotificationServer::waitFor(
        [&] {
            return engine.says("headless UnifiedPush engine ready (decrypt off)") &&
                   test::busNameOwned(platform::kUnifiedPushService);
        },
        std::chrono::seconds(20)))
        << engine.output();

    // Encrypts as a push sender would, with the public key and auth secret of the seeded pair.
    auto sealed = [&](const std::string& text) {
        return test::webPushEncrypt(bytesOf(text), keys.publicKey, keys.authSecret);
    };
    const std::string service = platform::kUnifiedPushService;
    for (const char* conversation : {"c1", "c2", "c3"}) {
        const std::string body =
            std::string(R"({"conversation_id":")") + conversation + R"(","cursor":4})";
        ASSERT_TRUE(distributor.message(sealed(body), kToken, service));
    }
    ASSERT_TRUE(FakeNotificationServer::waitFor(
        [&] { return notifications.notifies().size() >= 3; }, std::chrono::seconds(10)))
        << engine.output();
    // The notices carry a general text and do not name the conversation.
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(notifications.notifies()[i].summary, "Velmarin Chat");
        EXPECT_EQ(notifications.notifies()[i].body, "New message");
    }
    // A notice can be seen before its log line, so the last wake's line is awaited before the
    // output is copied for the order checks.
    ASSERT_TRUE(FakeNotificationServer::waitFor(
        [&] { return engine.says("headless envelope wake for c3 at 4: floorOnly"); }));
    const std::string out = engine.output();
    // A missing line gives npos, the largest position. Without c1 this check fails; without c2 it
    // would pass, but the next one fails, as c3 is known to be there.
    EXPECT_LT(out.find("headless envelope wake for c1 at 4: floorOnly"),
              out.find("headless envelope wake for c2 at 4: floorOnly"));
    EXPECT_LT(out.find("headless envelope wake for c2 at 4: floorOnly"),
              out.find("headless envelope wake for c3 at 4: floorOnly"));

    ASSERT_TRUE(distributor.message(sealed(R"({"kind":"shell","host":"build-box","state":"done"})"),
                                    kToken, service));
    ASSERT_TRUE(FakeNotificationServer::waitFor(
        [&] { return notifications.notifies().size() >= 4; }, std::chrono::seconds(10)))
        << engine.output();
    // Built from the push's fields: host "build-box" and state "done" give “build-box” is done.
    EXPECT_EQ(notifications.notifies()[3].summary,
              "\u201c"
              "build-box\u201d is done");
    EXPECT_EQ(notifications.notifies()[3].body, "Open Shells to see it.");

    // A body for other keys draws nothing.
    const push::WebPushKeys other = push::WebPushKeys::generate();
    ASSERT_TRUE(
        distributor.message(test::webPushEncrypt(bytesOf(R"({"conversation_id":"c9","cursor":1})"),
                                                 other.publicKey, other.authSecret),
                            kToken, service));
    // Awaiting the discard line first gives the count below its meaning: the push has been handled
    // by then, so four notices means it drew none.
    ASSERT_TRUE(FakeNotificationServer::waitFor([&] {
        return engine.says("discarded an unreadable push: record failed authentication");
    })) << engine.output();
    EXPECT_EQ(notifications.notifies().size(), 4u);

    // The engine does not hold the application's name: a plain launch
    // becomes the primary instance and opens its window.
    EXPECT_FALSE(test::busNameOwned(test::kApplicationBusName));
    // Started while the engine still runs. Had the engine owned the application's name, this
    // launch would have handed its command line over instead of opening a window.
    Child window({VELMARIN_CHAT_PROGRAM}, true);
    EXPECT_TRUE(FakeNotificationServer::waitFor(
        [] { return test::busNameOwned(test::kApplicationBusName); }, std::chrono::seconds(20)))
        << window.output();
    // Neither the token nor record.d may show up in what the engine has printed so far.
    for (const auto& line : {std::string(kToken), std::string(record.d)})
        EXPECT_EQ(engine.output().find(line), std::string::npos);
    // SIGTERM ends the engine cleanly.
    const int status = engine.stop();
    // A process killed by an unhandled SIGTERM fails WIFEXITED, so this passes only if the engine
    // ended by itself with status 0.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << engine.output();
}
