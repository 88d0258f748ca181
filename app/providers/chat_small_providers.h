// Small entries around the chat: message search, blocked senders, the
// technical-details flag, a conversation's MLS group as the message details
// show it, the host's person-MLS flag and the look-up of a conversation.
// The profile's message store is messageDbProvider (database_providers.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "app/models/chat_message.h"
#include "app/models/conversation.h"
#include "toolkit/async/future.h"
#include "toolkit/state/providers.h"

namespace velmarin::providers {

// Best matches first, at most 50; empty for an empty query or no session.
// A record of its own: messages have no equality, so each answer notifies.
struct SearchResults {
    std::vector<models::ChatMessage> messages;
};
extern const state::FutureProviderFamily<SearchResults, std::string> searchResultsProvider;

class BlockedSendersNotifier : public state::AsyncNotifier<std::vector<models::BlockedSender>>,
                               public std::enable_shared_from_this<BlockedSendersNotifier> {
public:
    explicit BlockedSendersNotifier(state::Ref ref) : ref_(std::move(ref)) {}
    async::Future<std::vector<models::BlockedSender>> build() override;
    // Failures reach the caller; the value stays.
    async::Future<void> block(std::string address);
    async::Future<void> unblock(std::string address);

private:
    static async::Future<void> apply(std::weak_ptr<BlockedSendersNotifier> weak,
                                     async::Future<std::vector<models::BlockedSender>> answer);
    state::Ref ref_;
};
extern const state::AsyncNotifierProvider<BlockedSendersNotifier> blockedSendersProvider;

inline constexpr const char* kTechnicalDetailsKey = "velmarin_message_technical_details";

class TechnicalDetailsNotifier : public state::AsyncNotifier<bool>,
                                 public std::enable_shared_from_this<TechnicalDetailsNotifier> {
public:
    explicit TechnicalDetailsNotifier(state::Ref ref) : ref_(std::move(ref)) {}
    async::Future<bool> build() override;
    // Off deletes the key. A keyring failure reaches the caller.
    async::Future<void> setEnabled(bool enabled);

private:
    static async::Future<void> run(std::weak_ptr<TechnicalDetailsNotifier> weak, bool enabled);
    state::Ref ref_;
};
extern const state::AsyncNotifierProvider<TechnicalDetailsNotifier> technicalDetailsProvider;

struct MlsGroupSnapshot {
    std::optional<std::string> groupIdHex;
    std::optional<int64_t> epoch;
    std::optional<std::string> scope;
    friend bool operator==(const MlsGroupSnapshot&, const MlsGroupSnapshot&) = default;
};
extern const state::FutureProviderFamily<MlsGroupSnapshot, std::string> mlsGroupSnapshotProvider;

// The host's configuration says "features": {"person_mls": true}.
extern const state::FutureProvider<bool> personMlsProvider;

const models::Conversation* conversationById(const std::vector<models::Conversation>* conversations,
                                             const std::string& id);

}  // namespace velmarin::providers
