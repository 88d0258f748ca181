// Where this account shares its live location right now: this device's
// running shares and those its other devices announced.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/models/chat_message.h"
#include "app/models/place_blocks.h"
#include "app/services/chat_repository/client_held_chat_repository.h"
#include "toolkit/async/stream.h"
#include "toolkit/state/providers.h"

namespace velmarin::sharing {

enum class ShareSource { thisDevice, sibling };

struct SharingNowEntry {
    std::string shareId;
    std::string conversationId;
    ShareSource source = ShareSource::sibling;
    models::PlacePrecision precision = models::PlacePrecision::precise;
    jsonkit::DateTime endsAt = jsonkit::DateTime::fromUnixMicros(0);
    friend bool operator==(const SharingNowEntry&, const SharingNowEntry&) = default;
};

class SharingNow {
public:
    bool any() const { return !entries_.empty(); }
    const std::vector<SharingNowEntry>& entries() const { return entries_; }
    const SharingNowEntry* find(const std::string& shareId) const;

    // Only events whose sender is the own address count; an event without
    // a sender never does.
    SharingNow apply(const data::LiveShareReceived& event,
                     const std::optional<std::string>& ownAddress) const;
    SharingNow prune(jsonkit::DateTime now) const;
    SharingNow without(const std::string& shareId) const;
    SharingNow withEntry(const SharingNowEntry& entry) const;
    // Entries of `over` win over these.
    SharingNow overlaidWith(const SharingNow& over) const;
    // Newest first; only the user's own messages and each share's newest
    // block count.
    static SharingNow fromStored(const std::vector<models::ChatMessage>& messages,
                                 const std::set<std::string>& excluded, jsonkit::DateTime now);
    friend bool operator==(const SharingNow&, const SharingNow&) = default;

private:
    std::vector<SharingNowEntry> entries_;  // insertion order
};

using Stopper = std::function<async::Future<void>()>;
using StopperMap = std::map<std::string, Stopper>;

class SharingNowNotifier : public state::Notifier<SharingNow>,
                           public std::enable_shared_from_this<SharingNowNotifier> {
public:
    struct Inputs {
        std::shared_ptr<StopperMap> stoppers;
        std::shared_ptr<data::ClientHeldChatRepository> repository;
        std::optional<std::string> ownAddress;
        std::function<jsonkit::DateTime()> now;
        // Sends a stop as an ordinary message of that conversation.
        std::function<async::Future<void>(std::string, std::vector<models::Block>)> send;
        std::function<async::Future<std::vector<models::ChatMessage>>()> stored;
        std::function<async::Future<std::set<std::string>>()> ownShareIds;
    };

    explicit SharingNowNotifier(Inputs inputs);
    void start();

    // One live-share event of any conversation, as the repository publishes it.
    void onEvent(const data::LiveShareReceived& event);
    void registerLocal(SharingNowEntry entry, Stopper stopper);
    void unregisterLocal(const std::string& shareId);
    async::Future<void> stop(std::string shareId);
    async::Future<void> stopAll();
    void pruneNow();
    jsonkit::DateTime now() const { return inputs_.now(); }

protected:
    void dispose() override { subscription_.cancel(); }

private:
    static async::Future<void> restore(std::shared_ptr<SharingNowNotifier> self);
    static async::Future<void> stopOn(std::shared_ptr<SharingNowNotifier> self,
                                      std::string shareId);
    static async::Future<void> stopAllOn(std::shared_ptr<SharingNowNotifier> self);

    Inputs inputs_;
    async::Subscription subscription_;
};

// Kept for the run; rebuilt with the chat repository and the pairing state.
extern const state::NotifierProvider<SharingNowNotifier> sharingNowProvider;

}  // namespace velmarin::sharing
