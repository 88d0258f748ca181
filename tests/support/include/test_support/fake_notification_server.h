#pragma once

// A notification server for tests: on a connection of its own to the
// session bus (a private bus from scripts/test-env) it owns
// org.freedesktop.Notifications, records every Notify and
// CloseNotification, and can invoke a notification's default action.

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace velmarin::test {

class FakeNotificationServer {
public:
    struct Notify {
        std::string appName;
        uint32_t replacesId = 0;
        std::string icon;
        std::string summary;
        std::string body;
        std::vector<std::string> actions;
        // Each hint's value in GVariant text form.
        std::map<std::string, std::string> hints;
        int32_t expireTimeout = 0;
        uint32_t id = 0;  // the id this server answered
    };

    // `bodyMarkup`: GetCapabilities lists "body-markup".
    explicit FakeNotificationServer(bool bodyMarkup = false);
    ~FakeNotificationServer();
    FakeNotificationServer(const FakeNotificationServer&) = delete;
    FakeNotificationServer& operator=(const FakeNotificationServer&) = delete;

    // True once the bus name is owned (waits up to `limit`).
    bool ready(std::chrono::milliseconds limit = std::chrono::seconds(5));

    const std::vector<Notify>& notifies() const { return notifies_; }
    const std::vector<uint32_t>& closed() const { return closed_; }
    int capabilityCalls() const { return capabilityCalls_; }

    // Emits ActionInvoked(id, "default").
    void invokeDefault(uint32_t id);

    // Iterates the default main context until `done` or `limit`.
    static bool waitFor(const std::function<bool()>& done,
                        std::chrono::milliseconds limit = std::chrono::seconds(5));

private:
    static void onMethod(GDBusConnection*, const char*, const char*, const char*,
                         const char* method, GVariant* parameters,
                         GDBusMethodInvocation* invocation, gpointer self);

    bool bodyMarkup_;
    GDBusConnection* connection_ = nullptr;
    GDBusNodeInfo* node_ = nullptr;
    unsigned registration_ = 0;
    unsigned owner_ = 0;
    bool owned_ = false;
    bool lost_ = false;
    uint32_t nextId_ = 1;
    int capabilityCalls_ = 0;
    std::vector<Notify> notifies_;
    std::vector<uint32_t> closed_;
};

}  // namespace velmarin::test
