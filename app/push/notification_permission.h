#pragma once

// Asking once for permission to show notifications. This desktop offers no
// permission query or request, so the answer is "unavailable" and nothing
// is stored.

#include <memory>
#include <optional>

#include "app/storage/key_value_store.h"
#include "toolkit/async/future.h"

namespace velmarin::push {

inline constexpr const char* kPermissionAskedKey = "push.permission.asked";
inline constexpr const char* kPermissionExplainedKey = "push.permission.explained";

enum class NotificationPermissionState { notRequested, granted, denied, unavailable };

const char* nameOf(NotificationPermissionState state);

// The notifications plugin's permission calls: none means unknown.
class NotificationsPermissionGateway {
public:
    virtual ~NotificationsPermissionGateway() = default;
    virtual async::Future<std::optional<bool>> isGranted() = 0;
    virtual async::Future<std::optional<bool>> request() = 0;
};

// The desktop's: neither call is offered, both answer none.
class LocalNotificationsPermissionGateway : public NotificationsPermissionGateway {
public:
    async::Future<std::optional<bool>> isGranted() override {
        return async::Future<std::optional<bool>>::ready(std::nullopt);
    }
    async::Future<std::optional<bool>> request() override {
        return async::Future<std::optional<bool>>::ready(std::nullopt);
    }
};

class NotificationPermissionCoordinator {
public:
    NotificationPermissionCoordinator(std::shared_ptr<NotificationsPermissionGateway> gateway,
                                      std::shared_ptr<data::KeyValueStore> keyring);

    async::Future<NotificationPermissionState> ensureRequested();
    async::Future<bool> hasAsked();
    // True once per keyring, while the permission is denied.
    async::Future<bool> takeExplanationOnce();
    async::Future<NotificationPermissionState> currentState();

private:
    std::shared_ptr<NotificationsPermissionGateway> gateway_;
    std::shared_ptr<data::KeyValueStore> keyring_;
};

}  // namespace velmarin::push
