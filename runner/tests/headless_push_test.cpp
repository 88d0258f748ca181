// The built program with "--unifiedpush-bg" and no display: a fake
// distributor sends it encrypted pushes over the session bus and the fake
// notification server records what it draws. Keys and the registration are
// seeded in the Secret Service beforehand.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/push/unified_push_connector.h"
#include "app/push/web_push.h"
#include "json_core/json.h"
#include "test_support/fake_notification_server.h"
#include "test_support/fake_unified_push_distributor.h"
#include "test_support/web_push_sender.h"
#include "toolkit/async/future.h"
#include "toolkit/keyring/secret_service_store.h"

using namespace velmarin;
using test::FakeNotificationServer;
using test::FakeUnifiedPushDistributor;

namespace {

constexpr const char* kToken = "0b7a3c9e-2f41-4d6a-9c1e-5a8b7d6f4e21";

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool nameOwned(const char* name) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", name), G_VARIANT_TYPE("(b)"), G_DBUS_CALL_FLAGS_NONE,
        -1, nullptr, nullptr);
    gboolean owned = FALSE;
    if (reply != nullptr) {
        g_variant_get(reply, "(b)", &owned);
        g_variant_unref(reply);
    }
    g_object_unref(bus);
    return owned;
}

// A child program with its output in a file; ended with SIGTERM.
struct Child {
    pid_t pid = -1;
    std::string log;

    Child(const std::vector<std::string>& args, bool display) {
        char pattern[] = "/tmp/headless-push-XXXXXX";
        const int fd = mkstemp(pattern);
        log = pattern;
        // Everything the child needs is made before fork: the bus thread may
        // hold the allocator's lock at that moment.
        std::vector<std::string> env;
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string entry = *e;
            if (entry.starts_with("GNOTIFICATION_BACKEND=")) continue;
            if (!display && entry.starts_with("DISPLAY=")) continue;
            env.push_back(entry);
        }
        env.push_back("GNOTIFICATION_BACKEND=freedesktop");
        std::vector<char*> envp;
        for (auto& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        std::vector<char*> argv;
        for (const auto& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        pid = fork();
        if (pid == 0) {
            dup2(fd, 1);
            dup2(fd, 2);
            execve(argv[0], argv.data(), envp.data());
            _exit(127);
        }
        close(fd);
    }
    ~Child() {
        stop();
        unlink(log.c_str());
    }
    // SIGTERM; the wait status.
    int stop() {
        int status = 0;
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, &status, 0);
            pid = -1;
        }
        return status;
    }
    std::string output() const { return readFile(log); }
    bool says(const std::string& text) const { return output().find(text) != std::string::npos; }
};

std::vector<uint8_t> bytesOf(const std::string& s) {
    return {s.begin(), s.end()};
}

}  // namespace

TEST(HeadlessPush, TheEngineDrawsFloorsAndShellNoticesWithoutADisplay) {
    FakeNotificationServer notifications;
    FakeUnifiedPushDistributor distributor;
    ASSERT_TRUE(notifications.ready());
    ASSERT_TRUE(distributor.ready());

    // Keys and registration as a running application left them.
    auto keyring = std::make_shared<keyring::SecretServiceStore>();
    const push::WebPushKeys keys = push::WebPushKeys::generate();
    const push::StoredWebPushKeys record = push::StoredWebPushKeys::of(keys);
    async::waitFor(
        keyring->write(push::kWebPushKeysKey,
                       json::write(json::Value{
                           {"p256dh", record.p256dh}, {"auth", record.auth}, {"d", record.d}})));
    async::waitFor(keyring->write(
        platform::kUnifiedPushKey,
        json::write(json::Value{{"distributor", distributor.name()}, {"token", kToken}})));

    Child engine({VELMARIN_CHAT_PROGRAM, "--unifiedpush-bg"}, false);
    ASSERT_TRUE(FakeNotificationServer::waitFor(
        [&] {
            return engine.says("headless UnifiedPush engine ready (decrypt off)") &&
                   nameOwned(platform::kUnifiedPushService);
        },
        std::chrono::seconds(20)))
        << engine.output();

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
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(notifications.notifies()[i].summary, "Velmarin Chat");
        EXPECT_EQ(notifications.notifies()[i].body, "New message");
    }
    ASSERT_TRUE(FakeNotificationServer::waitFor(
        [&] { return engine.says("headless envelope wake for c3 at 4: floorOnly"); }));
    const std::string out = engine.output();
    EXPECT_LT(out.find("headless envelope wake for c1 at 4: floorOnly"),
              out.find("headless envelope wake for c2 at 4: floorOnly"));
    EXPECT_LT(out.find("headless envelope wake for c2 at 4: floorOnly"),
              out.find("headless envelope wake for c3 at 4: floorOnly"));

    ASSERT_TRUE(distributor.message(sealed(R"({"kind":"shell","host":"build-box","state":"done"})"),
                                    kToken, service));
    ASSERT_TRUE(FakeNotificationServer::waitFor(
        [&] { return notifications.notifies().size() >= 4; }, std::chrono::seconds(10)))
        << engine.output();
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
    ASSERT_TRUE(FakeNotificationServer::waitFor([&] {
        return engine.says("discarded an unreadable push: record failed authentication");
    })) << engine.output();
    EXPECT_EQ(notifications.notifies().size(), 4u);

    // The engine does not hold the application's name: a plain launch
    // becomes the primary instance and opens its window.
    EXPECT_FALSE(nameOwned("co.velmarin.chat"));
    Child window({VELMARIN_CHAT_PROGRAM}, true);
    EXPECT_TRUE(FakeNotificationServer::waitFor([] { return nameOwned("co.velmarin.chat"); },
                                                std::chrono::seconds(20)))
        << window.output();
    for (const auto& line : {std::string(kToken), std::string(record.d)})
        EXPECT_EQ(engine.output().find(line), std::string::npos);
    // SIGTERM ends the engine cleanly.
    const int status = engine.stop();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status << engine.output();
}
