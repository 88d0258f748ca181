// The conversation list as a fixed set of rows, for the screens that list
// conversations.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "app/providers/conversations.h"

namespace velmarin::sharing::testing {

class FixedConversations : public providers::ConversationsNotifier {
public:
    FixedConversations(state::Ref ref, providers::ConversationRows rows)
        : ConversationsNotifier(ref,
                                std::make_shared<std::map<std::string, models::Conversation>>()),
          rows_(std::move(rows)) {}
    async::Future<providers::ConversationRows> build() override {
        return async::Future<providers::ConversationRows>::ready(rows_);
    }

private:
    providers::ConversationRows rows_;
};

}  // namespace velmarin::sharing::testing
