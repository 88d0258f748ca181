// What a background wake draws from a decrypted push: the floor alerts and
// the shell notice, built without the desktop's notification service.
#pragma once

#include <cstdint>
#include <span>

#include "app/push/notification_models.h"
#include "app/push/notification_strings.h"
#include "app/push/push_content.h"
#include "toolkit/async/clock.h"

namespace velmarin::push {

// A background wake's decrypted plaintext: a JSON object (anything else is
// the format error "push payload is not an object"), decoded by decodePush.
PushContent readBackgroundPush(std::span<const uint8_t> plaintext);

ConversationNotification plaintextDoorbellFloor(const PushPayload& doorbell,
                                                const NotificationStrings& strings,
                                                DateTime now = DateTime::nowLocal());
ConversationNotification envelopeWakeFloor(const EnvelopeWake& wake,
                                           const NotificationStrings& strings,
                                           DateTime now = DateTime::nowLocal());
// One machine key per host, state and 30-second window.
DeviceNotice shellPushNotice(const ShellPush& push, async::WallTime now);

}  // namespace velmarin::push
