// Stand-ins for the push and notification services until that subsystem
// lands: a renderer and a push distributor that never emit, and a headless
// entry that only starts logging.
#pragma once

#include <optional>
#include <string>

#include "toolkit/async/future.h"
#include "toolkit/async/stream.h"
#include "toolkit/state/providers.h"

namespace velmarin::providers {

enum class NotificationAvailability { notInitialized, available, unavailable };

// STAND-IN: the desktop notification renderer.
class NotificationRenderer {
public:
    virtual ~NotificationRenderer() = default;
    // Payloads of tapped notifications (broadcast).
    virtual async::Stream<std::string> taps();
    virtual async::Future<void> initialize();
    // None on this platform.
    virtual async::Future<std::optional<std::string>> launchConversationId();
    NotificationAvailability availability() const { return availability_; }

protected:
    NotificationAvailability availability_ = NotificationAvailability::notInitialized;
    async::StreamController<std::string> taps_ = async::StreamController<std::string>::broadcast();
};

// STAND-IN: the push distributor; `opened` yields the conversation ids of
// pushes the user opened.
class PushDistributor {
public:
    virtual ~PushDistributor() = default;
    virtual async::Stream<std::string> opened();

protected:
    async::StreamController<std::string> opened_ =
        async::StreamController<std::string>::broadcast();
};

extern const state::Provider<std::shared_ptr<NotificationRenderer>> notificationRendererProvider;
extern const state::Provider<std::shared_ptr<PushDistributor>> pushDistributorProvider;

// STAND-IN: brings the unread badge in line; nothing to do yet.
async::Future<void> syncBadge(state::Ref ref);

// STAND-IN: the headless push engine's entry.
async::Future<void> unifiedPushBackgroundMain();

}  // namespace velmarin::providers
