// The UnifiedPush connector on the session bus: exports
// org.unifiedpush.Connector2, owns co.velmarin.chat.UnifiedPush and talks
// to a distributor's org.unifiedpush.Distributor2. The chosen distributor
// and our token live in the keyring entry "velmarin_push_unifiedpush".
#pragma once

#include <gio/gio.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/unified_push_wire.h"
#include "toolkit/async/future.h"
#include "toolkit/keyring/key_value_store.h"

namespace velmarin::platform {

inline constexpr const char* kUnifiedPushKey = "velmarin_push_unifiedpush";
inline constexpr const char* kUnifiedPushService = "co.velmarin.chat.UnifiedPush";

struct UnifiedPushEndpoint {
    std::string endpoint;
};

struct UnifiedPushMessage {
    std::vector<uint8_t> body;  // the encrypted Web Push body
    // Whether the connector decrypted the body. Ours never does.
    bool decrypted = false;
    std::string id;
};

class UnifiedPushConnector {
public:
    struct Callbacks {
        std::function<void(UnifiedPushEndpoint)> onNewEndpoint;
        std::function<void(UnifiedPushMessage)> onMessage;
        std::function<void()> onUnregistered;
    };

    virtual ~UnifiedPushConnector() = default;
    virtual void setCallbacks(Callbacks callbacks) = 0;
    virtual async::Future<void> initialize() = 0;
    virtual async::Future<std::optional<std::string>> savedDistributor() = 0;
    virtual async::Future<std::vector<std::string>> availableDistributors() = 0;
    virtual async::Future<void> saveDistributor(std::string name) = 0;
    // True when the saved distributor accepted the registration; the
    // endpoint follows as a NewEndpoint call.
    virtual async::Future<bool> registerApp() = 0;
};

class DBusUnifiedPushConnector : public UnifiedPushConnector {
public:
    // `connection` null: the session bus, taken at initialisation.
    explicit DBusUnifiedPushConnector(std::shared_ptr<keyring::KeyValueStore> keyring,
                                      GDBusConnection* connection = nullptr);
    ~DBusUnifiedPushConnector() override;
    DBusUnifiedPushConnector(const DBusUnifiedPushConnector&) = delete;
    DBusUnifiedPushConnector& operator=(const DBusUnifiedPushConnector&) = delete;

    void setCallbacks(Callbacks callbacks) override;
    async::Future<void> initialize() override;
    async::Future<std::optional<std::string>> savedDistributor() override;
    async::Future<std::vector<std::string>> availableDistributors() override;
    async::Future<void> saveDistributor(std::string name) override;
    async::Future<bool> registerApp() override;

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace velmarin::platform
