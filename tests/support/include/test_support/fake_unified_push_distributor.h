#pragma once

// A UnifiedPush distributor for tests: on a connection of its own to the
// session bus it owns "org.unifiedpush.Distributor.fake" (or another name),
// answers Register and Unregister, and calls the connector's NewEndpoint,
// Message and Unregistered when a test asks.

#include <gio/gio.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velmarin::test {

class FakeUnifiedPushDistributor {
public:
    struct Registration {
        std::string service;
        std::string token;
        std::string description;
        std::string sender;  // the caller's unique name
    };

    explicit FakeUnifiedPushDistributor(std::string name = "org.unifiedpush.Distributor.fake");
    ~FakeUnifiedPushDistributor();
    FakeUnifiedPushDistributor(const FakeUnifiedPushDistributor&) = delete;
    FakeUnifiedPushDistributor& operator=(const FakeUnifiedPushDistributor&) = delete;

    // True once the bus name is owned (waits up to `limit`).
    bool ready(std::chrono::milliseconds limit = std::chrono::seconds(5));
    const std::string& name() const { return name_; }
    std::string uniqueName() const;

    // Register answers "REGISTRATION_SUCCEEDED" and then sends NewEndpoint
    // with `endpoint` (default), or "REGISTRATION_FAILED" and nothing else.
    void setRegisterSucceeds(bool succeeds) { succeeds_ = succeeds; }
    // No NewEndpoint after a successful Register (for waits that run out).
    void setSendEndpoint(bool send) { sendEndpoint_ = send; }
    std::string endpoint = "http://127.0.0.1:1/push/fake";

    const std::vector<Registration>& registrations() const { return registrations_; }
    const std::vector<std::string>& unregistrations() const { return unregistrations_; }

    // Calls on the connector (`service` empty: the last registration's
    // service; `token` empty: its token). False when the call failed.
    bool newEndpoint(const std::string& endpointUrl, std::string token = {},
                     std::string service = {});
    bool message(const std::vector<uint8_t>& body, std::string token = {},
                 std::string service = {});
    // A "message" that is text, not bytes.
    bool textMessage(const std::string& text);
    bool unregistered(std::string token = {}, std::string service = {});

private:
    static void onMethod(GDBusConnection*, const char* sender, const char*, const char*,
                         const char* method, GVariant* parameters,
                         GDBusMethodInvocation* invocation, gpointer self);
    bool call(const char* method, GVariant* dict, std::string service);

    std::string name_;
    GDBusConnection* connection_ = nullptr;
    GDBusNodeInfo* node_ = nullptr;
    unsigned registration_ = 0;
    unsigned owner_ = 0;
    bool owned_ = false;
    bool lost_ = false;
    bool succeeds_ = true;
    bool sendEndpoint_ = true;
    std::vector<Registration> registrations_;
    std::vector<std::string> unregistrations_;
};

}  // namespace velmarin::test
