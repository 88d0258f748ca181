/*
 * Stores a batch of messages for the signed-in owner and returns what the store reports as newly
 * inserted.
 */
#include "app/providers/message_delivery_stand_in.h"

#include "app/providers/chat_repository_providers.h"
#include "app/providers/database_providers.h"

namespace velmarin::providers {

async::Future<std::vector<models::ChatMessage>> MessageDelivery::deliver(
    std::vector<models::ChatMessage> messages, DeliverOptions options) {
    // From here on the body uses these copies and no members, so the waits do not depend on this
    // object staying alive.
    auto db = db_;
    const std::string owner = owner_;
    // Checked first: an empty batch succeeds even with mustStore set and nobody signed in.
    if (messages.empty()) co_return std::vector<models::ChatMessage>{};
    if (owner.empty() || !db) {
        if (options.mustStore) throw MessageNotStored("nobody is signed in");
        co_return std::vector<models::ChatMessage>{};
    }
    auto opening = db->ensureOpen();
    // The store is asked to open even without mustStore; that flag only decides whether a refusal
    // throws.
    if (!co_await opening && options.mustStore)
        throw MessageNotStored("the message store is not available");
    auto storing = db->insertNew(std::move(messages), owner);
    co_return co_await storing;
}

const state::Provider<std::shared_ptr<MessageDelivery>> messageDeliveryProvider(
    [](state::Ref& ref) {
        return std::make_shared<MessageDelivery>(ref.watch(messageDbProvider),
                                                 ref.watch(ownerVelmarinProvider));
    },
    {"messageDelivery"});

}  // namespace velmarin::providers
