/*
 * Answers small questions around the chat from the message database, the keyring, the MLS runtime
 * and the host. The family entries settle the cases without a usable session at once, then hand
 * copies of what they read to a coroutine that needs no Ref. The two notifiers change the host or
 * the keyring first and publish the new value only once that has succeeded. Failures of the group
 * snapshot and person-MLS lookups become empty or false answers, while those of search, blocking
 * and the flag reach the caller.
 */
#include "app/providers/chat_small_providers.h"

#include "app/data/api/clients_wire.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/chat_repository_providers.h"
#include "app/providers/clients_providers.h"
#include "app/providers/conversations.h"
#include "app/providers/database_providers.h"
#include "app/providers/group_providers.h"
#include "app/providers/mls_providers.h"
#include "app/providers/preferences.h"
#include "app/services/mls/mls_group_directory.h"
#include "crypto_core/encoding.h"
#include "toolkit/async/error_text.h"
#include "toolkit/log/logger.h"

namespace velmarin::providers {

namespace {

const log::Logger kPersonsLog("velmarin.persons");

using models::BlockedSender;
using models::ChatMessage;

async::Future<SearchResults> searchFor(std::shared_ptr<data::MessageDb> db, std::string query,
                                       std::string owner,
                                       std::shared_ptr<groups::GroupThreadStore> groups) {
    if (query.empty() || owner.empty()) co_return SearchResults{};
    auto searching = db->search(std::move(query), std::move(owner));
    std::vector<ChatMessage> found = co_await searching;
    // Without a group store there are no invitations to ask about, so the hits go out unfiltered.
    if (!groups) co_return SearchResults{std::move(found)};
    // A group whose invitation is pending keeps its messages hidden.
    std::map<std::string, bool> hidden;
    std::vector<ChatMessage> shown;
    // Asks about each conversation once and keeps the order of the hits. For hits from A, A and B
    // with A pending, two questions are asked and only B's message is shown. Hidden hits shorten
    // the answer; nothing is fetched to replace them.
    for (auto& m : found) {
        auto it = hidden.find(m.conversationId);
        if (it == hidden.end()) {
            auto asking = groups->hiddenByInvitation(m.conversationId);
            const bool pending = co_await asking;
            it = hidden.emplace(m.conversationId, pending).first;
        }
        if (!it->second) shown.push_back(std::move(m));
    }
    co_return SearchResults{std::move(shown)};
}

async::Future<MlsGroupSnapshot> snapshotOf(std::string conversationId, std::string owner,
                                           std::optional<std::string> targetAddress,
                                           std::shared_ptr<data::KeyValueStore> store,
                                           MlsRuntimeState runtime) {
    crypto::MlsGroupDirectory directory(store);
    // The conversation's own scope comes first and the first scope with a group wins. The target
    // address is consulted only when the conversation has no group recorded or its lookup failed.
    std::vector<std::string> scopes{crypto::MlsGroupDirectory::conversationScope(conversationId)};
    if (targetAddress) scopes.push_back(*targetAddress);
    for (const auto& scope : scopes) {
        std::optional<crypto::MlsGroupDirectory::GroupId> group;
        try {
            auto looking = directory.groupFor(owner, scope);
            group = co_await looking;
        } catch (...) {
            // A failed lookup counts as no group, so the next scope still gets its turn.
            group.reset();
        }
        if (!group) continue;
        MlsGroupSnapshot snapshot;
        snapshot.groupIdHex = crypto::hexEncode(*group);
        snapshot.scope = scope;
        // The epoch needs a running engine; without one, or when it throws, the group id and scope
        // are still reported.
        if (const auto* ready = std::get_if<MlsReady>(&runtime); ready && ready->session) {
            try {
                snapshot.epoch = ready->session->groupEpoch(*group);
            } catch (...) {
                snapshot.epoch.reset();
            }
        }
        co_return snapshot;
    }
    co_return MlsGroupSnapshot{};
}

async::Future<bool> personMlsOf(std::shared_ptr<data::ClientsApi> clients) {
    // Covers both the request and the reading of the flag, so a failure of either gives false and
    // the returned future does not fail.
    try {
        auto fetching = clients->getConfig();
        data::ClientConfig config = co_await fetching;
        co_return data::personMlsEnabled(config);
    } catch (...) {
        kPersonsLog.fine("person_mls probe failed, treating as off: " +
                         async::errorText(std::current_exception()));
    }
    co_return false;
}

}  // namespace

const state::FutureProviderFamily<SearchResults, std::string> searchResultsProvider(
    [](state::Ref& ref, const std::string& query) {
        if (query.empty()) return async::Future<SearchResults>::ready({});
        // Owner, database and group store are read, not watched: an answer belongs to the moment
        // of the query and is not rerun when they change.
        const std::string owner = ref.read(ownerVelmarinProvider);
        // Without a session there is nothing to search: the group lane, whose
        // recorder opens the store to finish kept messages, is not built.
        if (owner.empty()) return async::Future<SearchResults>::ready({});
        return searchFor(ref.read(messageDbProvider), query, owner,
                         ref.read(groupThreadStoreProvider));
    },
    {"searchResults"});

async::Future<std::vector<BlockedSender>> BlockedSendersNotifier::build() {
    return ref_.read(chatRepositoryProvider)->getBlockedSenders();
}

// The weak reference lets the notifier go while the host is still answering; a late list is then
// dropped. The answer is the whole list and replaces the state, so nothing is merged here. A
// failure leaves at the await, before the state is touched.
async::Future<void> BlockedSendersNotifier::apply(
    std::weak_ptr<BlockedSendersNotifier> weak, async::Future<std::vector<BlockedSender>> answer) {
    std::vector<BlockedSender> list = co_await answer;
    if (auto self = weak.lock(); self && self->mounted()) {
        self->setState(state::AsyncValue<std::vector<BlockedSender>>::data(std::move(list)));
    }
}

async::Future<void> BlockedSendersNotifier::block(std::string address) {
    return apply(weak_from_this(), ref_.read(chatRepositoryProvider)->blockSender(address));
}

async::Future<void> BlockedSendersNotifier::unblock(std::string address) {
    return apply(weak_from_this(), ref_.read(chatRepositoryProvider)->unblockSender(address));
}

// Shared ownership is required: without it weak_from_this would be empty and apply would drop the
// answers.
const state::AsyncNotifierProvider<BlockedSendersNotifier> blockedSendersProvider(
    [](state::Ref& ref) { return std::make_shared<BlockedSendersNotifier>(ref); },
    {"blockedSenders"});

async::Future<bool> TechnicalDetailsNotifier::build() {
    auto reading = ref_.read(secureStorageProvider)->read(kTechnicalDetailsKey);
    std::optional<std::string> stored = co_await reading;
    // Only the exact text "true" means on; a missing key or any other text reads as off.
    co_return stored == std::optional<std::string>("true");
}

async::Future<void> TechnicalDetailsNotifier::setEnabled(bool enabled) {
    return run(weak_from_this(), enabled);
}

async::Future<void> TechnicalDetailsNotifier::run(std::weak_ptr<TechnicalDetailsNotifier> weak,
                                                  bool enabled) {
    // Unlike BlockedSendersNotifier::apply, this holds the notifier strongly through the write. It
    // can still be unmounted meanwhile, hence the second check before the state is set.
    auto self = weak.lock();
    if (!self || !self->mounted()) co_return;
    auto store = self->ref_.read(secureStorageProvider);
    auto writing =
        enabled ? store->write(kTechnicalDetailsKey, "true") : store->remove(kTechnicalDetailsKey);
    co_await writing;
    if (self->mounted()) self->setState(state::AsyncValue<bool>::data(enabled));
}

const state::AsyncNotifierProvider<TechnicalDetailsNotifier> technicalDetailsProvider(
    [](state::Ref& ref) { return std::make_shared<TechnicalDetailsNotifier>(ref); },
    {"technicalDetails"});

const state::FutureProviderFamily<MlsGroupSnapshot, std::string> mlsGroupSnapshotProvider(
    [](state::Ref& ref, const std::string& conversationId) {
        const auto pairing = ref.watch(chatPairingProvider);
        const ChatPairingState* value = pairing.valueOrNull();
        const auto* session = value ? std::get_if<PairingAuthenticated>(value) : nullptr;
        // The session pointer refers into the local pairing value, which must stay in scope until
        // the call below has copied what it needs. Returning here also avoids watching the
        // conversations and the runtime when no snapshot is possible.
        if (!session || !session->session.isClientHeld()) {
            return async::Future<MlsGroupSnapshot>::ready(MlsGroupSnapshot{});
        }
        const auto visible = ref.watch(visibleConversationsProvider);
        std::optional<std::string> target;
        // A conversation that is not in the visible list leaves the target empty, and only its own
        // scope is searched.
        if (const auto* c = conversationById(visible.valueOrNull(), conversationId)) {
            target = c->targetVelmarin;
        }
        return snapshotOf(conversationId, session->session.velmarin, target,
                          ref.read(secureStorageProvider), ref.watch(mlsRuntimeStateProvider));
    },
    {"mlsGroupSnapshot"});

const state::FutureProvider<bool> personMlsProvider(
    [](state::Ref& ref) {
        auto clients = ref.watch(clientsApiProvider);
        if (!clients) return async::Future<bool>::ready(false);
        return personMlsOf(clients);
    },
    {"personMls"});

// The result points into the caller's vector and is valid only while that vector lives unchanged.
// A null list, as when conversations are still loading, and an unknown id both give null.
const models::Conversation* conversationById(const std::vector<models::Conversation>* conversations,
                                             const std::string& id) {
    if (!conversations) return nullptr;
    for (const auto& c : *conversations)
        if (c.id == id) return &c;
    return nullptr;
}

}  // namespace velmarin::providers
