// STAND-IN for the notification subsystem's message delivery: it stores the
// messages that are new to the profile's store under the signed-in address
// and shows no notice. Replace with the real MessageDelivery of the same
// name and interface.
#pragma once

#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/data/local/message_db.h"
#include "app/models/chat_message.h"
#include "toolkit/async/future.h"
#include "toolkit/state/providers.h"

namespace velmarin::providers {

// Delivery that had to store its messages could not.
class MessageNotStored : public std::runtime_error {
public:
    explicit MessageNotStored(const std::string& why)
        : std::runtime_error("MessageNotStored: " + why) {}
};

struct DeliverOptions {
    bool notify = true;
    // Fail with MessageNotStored instead of storing nothing (no signed-in
    // address, or a store that cannot open).
    bool mustStore = false;
};

class MessageDelivery {
public:
    MessageDelivery(std::shared_ptr<data::MessageDb> db, std::string owner)
        : db_(std::move(db)), owner_(std::move(owner)) {}
    // The messages newly stored.
    async::Future<std::vector<models::ChatMessage>> deliver(
        std::vector<models::ChatMessage> messages, DeliverOptions options = {});

private:
    std::shared_ptr<data::MessageDb> db_;
    std::string owner_;
};

extern const state::Provider<std::shared_ptr<MessageDelivery>> messageDeliveryProvider;

}  // namespace velmarin::providers
