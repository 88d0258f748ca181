// The client-event stream of the signed-in device session: kept open,
// resumed from the stored cursor, reconnected with the shared backoff and
// restarted on a session change. It feeds the connection tracker and acts
// on some events itself before its listeners hear them. The store entry
// and clearClientEventState are the pairing state's (chat_pairing.h).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/data/api/client_event.h"
#include "app/providers/chat_pairing.h"
#include "app/push/device_notice_notifier.h"
#include "app/push/push_content.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/future.h"
#include "toolkit/json/date_time.h"
#include "toolkit/state/providers.h"

namespace velmarin::providers {

std::string clientEventCursorKey(const std::string& enrollmentId);
std::string clientEventLastSeenKey(const std::string& enrollmentId);

// None when absent or not a number.
async::Future<std::optional<int64_t>> readClientEventCursor(
    std::shared_ptr<data::KeyValueStore> store, std::string enrollmentId);
async::Future<void> writeClientEventCursor(std::shared_ptr<data::KeyValueStore> store,
                                           std::string enrollmentId, int64_t cursor);
// None when absent or unparsable.
async::Future<std::optional<jsonkit::DateTime>> readLastSeen(
    std::shared_ptr<data::KeyValueStore> store, std::string enrollmentId);
async::Future<void> writeLastSeen(std::shared_ptr<data::KeyValueStore> store,
                                  std::string enrollmentId, jsonkit::DateTime at);

// The stored last-seen time of an enrollment; none when absent or unreadable.
extern const state::FutureProviderFamily<std::optional<jsonkit::DateTime>, std::string>
    sessionLastSeenProvider;

// The enrollment id of the authenticated session, else none.
std::optional<std::string> currentEnrollmentId(const state::AsyncValue<ChatPairingState>& pairing);
std::optional<std::string> currentEnrollmentId(state::Ref& ref);

// True when the revoked enrollment is this device's own.
bool shouldSignOutOnSiblingRevoked(const data::SiblingRevokedEvent& event,
                                   const std::optional<std::string>& currentEnrollmentId);

async::Future<void> announceShellNotice(std::shared_ptr<push::DeviceNoticeNotifier> notices,
                                        std::string address, const data::ClientEvent& event,
                                        async::WallTime now);
// Pushes within one 30 s slot share a notice key.
async::Future<void> announceShellPush(std::shared_ptr<push::DeviceNoticeNotifier> notices,
                                      std::string address, const push::ShellPush& shellPush,
                                      async::WallTime now);

// The most recently joined sibling device, for the device-joined notice.
class RecentDeviceJoinedNotifier
    : public state::Notifier<std::optional<data::SiblingEnrolledEvent>> {
public:
    explicit RecentDeviceJoinedNotifier(state::Ref ref)
        : state::Notifier<std::optional<data::SiblingEnrolledEvent>>(std::nullopt),
          ref_(std::move(ref)) {}
    void joined(data::SiblingEnrolledEvent event) { setState(std::move(event)); }
    void acknowledge();
    void acknowledgeAll();
    void revoked(const std::string& enrollmentId);

private:
    std::shared_ptr<push::DeviceNoticeNotifier> notices();
    state::Ref ref_;
};
extern const state::NotifierProvider<RecentDeviceJoinedNotifier> recentDeviceJoinedProvider;

// Every client event of the session, after the stream's own reactions.
extern const state::StreamProvider<data::ClientEvent> clientEventStreamProvider;

}  // namespace velmarin::providers
