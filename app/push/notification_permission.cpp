/*
 * Combines the gateway's answer with two keyring flags so that permission is requested, and a
 * denial explained, at most once after a recorded answer. A gateway answer of none, or a failed
 * call, means unknown and is never stored. The public methods hand their shared pointers to free
 * coroutines, which do the work. Requesting writes the asked flag, and the state check falls back
 * on that flag when the gateway cannot tell.
 */
#include "app/push/notification_permission.h"

#include "app/storage/secure_store.h"
#include "toolkit/log/logger.h"

namespace velmarin::push {
namespace {

const log::Logger kLog("velmarin.push");

// Both parameters are taken by value so that the coroutine frame owns them while it is suspended.
// A failure becomes none, which callers cannot tell from a gateway that does not know.
async::Future<std::optional<bool>> guarded(std::function<async::Future<std::optional<bool>>()> call,
                                           std::string what) {
    try {
        // The call itself stands inside the try, so an exception thrown before a future exists is
        // caught like one delivered by the await.
        async::Future<std::optional<bool>> calling = call();
        co_return co_await calling;
    } catch (...) {
        kLog.warning(what + " unavailable (" + log::exceptionTypeName(std::current_exception()) +
                     ")");
        co_return std::nullopt;
    }
}

}  // namespace

const char* nameOf(NotificationPermissionState state) {
    switch (state) {
        case NotificationPermissionState::notRequested:
            return "notRequested";
        case NotificationPermissionState::granted:
            return "granted";
        case NotificationPermissionState::denied:
            return "denied";
        case NotificationPermissionState::unavailable:
            return "unavailable";
    }
    return "unavailable";
}

NotificationPermissionCoordinator::NotificationPermissionCoordinator(
    std::shared_ptr<NotificationsPermissionGateway> gateway,
    std::shared_ptr<data::KeyValueStore> keyring)
    : gateway_(std::move(gateway)), keyring_(std::move(keyring)) {}

namespace {

using Gateway = std::shared_ptr<NotificationsPermissionGateway>;
using Keyring = std::shared_ptr<data::KeyValueStore>;

// The coroutines hold their own references: a caller may drop the
// coordinator while one waits. Futures are named before they are awaited:
// GCC 12 mishandles temporaries inside co_await.
async::Future<NotificationPermissionState> stateOf(Gateway gateway, Keyring keyring) {
    async::Future<std::optional<bool>> checking =
        guarded([gateway] { return gateway->isGranted(); }, "permission check");
    const std::optional<bool> granted = co_await checking;
    // A definite answer wins over the stored flag, so a permission changed later outside the app
    // shows up here. Without one, the flag decides: asked before reads as denied, never asked as
    // notRequested. This path never yields unavailable.
    if (granted)
        co_return *granted ? NotificationPermissionState::granted
                           : NotificationPermissionState::denied;
    const data::SimpleFlagStore asked(keyring, kPermissionAskedKey);
    async::Future<bool> reading = asked.read();
    const bool wasAsked = co_await reading;
    co_return wasAsked ? NotificationPermissionState::denied
                       : NotificationPermissionState::notRequested;
}

async::Future<NotificationPermissionState> requestOnce(Gateway gateway, Keyring keyring) {
    const data::SimpleFlagStore asked(keyring, kPermissionAskedKey);
    async::Future<bool> reading = asked.read();
    // Once the flag is set the gateway is not asked to request again; the caller gets the present
    // state, which may differ from the first answer.
    if (co_await reading) {
        async::Future<NotificationPermissionState> current = stateOf(gateway, keyring);
        co_return co_await current;
    }
    async::Future<std::optional<bool>> requesting =
        guarded([gateway] { return gateway->request(); }, "permission request");
    const std::optional<bool> answer = co_await requesting;
    // Leaving before the write matters: if an unanswered request set the flag, later calls would
    // skip the request and the state check would report denied.
    if (!answer) co_return NotificationPermissionState::unavailable;
    async::Future<void> writing = asked.write();
    co_await writing;
    co_return *answer ? NotificationPermissionState::granted : NotificationPermissionState::denied;
}

async::Future<bool> explainOnce(Gateway gateway, Keyring keyring) {
    const data::SimpleFlagStore explained(keyring, kPermissionExplainedKey);
    async::Future<bool> reading = explained.read();
    if (co_await reading) co_return false;
    async::Future<NotificationPermissionState> current = stateOf(gateway, keyring);
    // Any state but denied leaves the explained flag unset, so a later denial can still be
    // explained.
    if (co_await current != NotificationPermissionState::denied) co_return false;
    // The flag is written before true is returned, so a write that throws gives the caller no
    // go-ahead to explain.
    async::Future<void> writing = explained.write();
    co_await writing;
    co_return true;
}

}  // namespace

async::Future<bool> NotificationPermissionCoordinator::hasAsked() {
    return data::SimpleFlagStore(keyring_, kPermissionAskedKey).read();
}

async::Future<NotificationPermissionState> NotificationPermissionCoordinator::currentState() {
    return stateOf(gateway_, keyring_);
}

async::Future<NotificationPermissionState> NotificationPermissionCoordinator::ensureRequested() {
    return requestOnce(gateway_, keyring_);
}

async::Future<bool> NotificationPermissionCoordinator::takeExplanationOnce() {
    return explainOnce(gateway_, keyring_);
}

}  // namespace velmarin::push
