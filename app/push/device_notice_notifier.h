// Device and security events as desktop notices: each event is announced at
// most once, however often it is reported again, also across restarts (the
// announced keys live in the keyring), and withdrawn when it is resolved.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/push/local_notification_renderer.h"
#include "app/push/notification_models.h"
#include "app/push/notification_records.h"
#include "toolkit/async/chains.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/future.h"
#include "toolkit/keyring/key_value_store.h"

namespace velmarin::push {

class DeviceNoticeNotifier : public std::enable_shared_from_this<DeviceNoticeNotifier> {
public:
    static constexpr const char* kStoreKey = "velmarin_device_notices";
    static constexpr const char* kLegacyResetKey = "velmarin_reset_announced";
    static constexpr const char* kLegacyJoinKey = "velmarin_join_announced";
    static constexpr std::size_t kKeysPerKind = 32;

    using PrefsReader = std::function<async::Future<NotificationPrefs>()>;

    DeviceNoticeNotifier(std::shared_ptr<NotificationRenderer> renderer, PrefsReader prefs,
                         std::shared_ptr<keyring::KeyValueStore> store);

    // Each queues a job; the future carries that job's outcome.
    async::Future<void> onResetScheduled(std::string address, std::string requestId,
                                         DateTime scheduledFor);
    // Nothing for this device's own enrollment.
    async::Future<void> onSiblingEnrolled(std::string address, std::string deviceLabel, DateTime at,
                                          std::string enrolledEnrollmentId,
                                          std::string ownEnrollmentId);
    async::Future<void> onShellHostLinked(std::string address, std::string machineName, DateTime at,
                                          std::string machineId);
    async::Future<void> onShellAttention(std::string address, std::string eventKey, DateTime at,
                                         std::string host, std::optional<std::string> profileLabel,
                                         std::optional<std::string> state);
    // `state`: "agent_renewal", "agent" or none.
    async::Future<void> onJoinRequested(std::string address, std::string deviceLabel,
                                        DateTime createdAt, std::string requestId,
                                        std::optional<std::string> state);
    async::Future<void> announce(DeviceNotice notice, std::optional<std::string> legacyKey);

    async::Future<void> withdraw(DeviceNoticeKind kind, std::string key);
    // Withdraws every announced notice of the kind whose key is not live.
    async::Future<void> reconcile(DeviceNoticeKind kind, std::set<std::string> liveKeys);
    async::Future<void> withdrawAll();

    // The event key of a shell push at `now`: repeated pushes within one
    // 30-second period announce once.
    static std::string shellPushEventKey(async::WallTime now);

    // The map as this notifier holds it (for tests).
    const DeviceNoticeMap& announced() const { return map_; }

private:
    static async::Future<void> announceJob(std::shared_ptr<DeviceNoticeNotifier> self,
                                           DeviceNotice notice,
                                           std::optional<std::string> legacyKey);
    static async::Future<void> withdrawJob(std::shared_ptr<DeviceNoticeNotifier> self,
                                           DeviceNoticeKind kind, std::string key);
    static async::Future<void> reconcileJob(std::shared_ptr<DeviceNoticeNotifier> self,
                                            DeviceNoticeKind kind, std::set<std::string> liveKeys);
    async::Future<void> load();
    async::Future<void> save();
    async::Future<void> withdrawShown(DeviceNoticeKind kind, std::string key);
    static void trim(NoticeKeys& keys);

    std::shared_ptr<NotificationRenderer> renderer_;
    PrefsReader prefs_;
    std::shared_ptr<keyring::KeyValueStore> store_;
    DeviceNoticeMap map_;
    // False until the keyring could be read; nothing is saved before.
    bool read_ = false;
    async::SerialChain chain_;
};

}  // namespace velmarin::push
