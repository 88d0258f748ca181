/*
 * Tracks running live shares as a list value whose operations return changed copies, and publishes
 * each new list through a notifier. Entries are registered locally together with a stopper,
 * announced by live-share events from the own address, or restored from stored messages. Stopping
 * goes through the stopper when there is one and otherwise sends a stop block into the
 * conversation. The notifier's start needs a shared_ptr to own the object already, so it is called
 * after construction.
 */
#include "app/features/location_sharing/sharing_now.h"

#include <algorithm>

#include "app/features/location_sharing/live/live_share_store.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/chat_repository_providers.h"
#include "app/providers/database_providers.h"
#include "app/providers/version_providers.h"

namespace velmarin::sharing {

const SharingNowEntry* SharingNow::find(const std::string& shareId) const {
    auto it = std::find_if(entries_.begin(), entries_.end(),
                           [&](const SharingNowEntry& e) { return e.shareId == shareId; });
    return it == entries_.end() ? nullptr : &*it;
}

SharingNow SharingNow::apply(const data::LiveShareReceived& event,
                             const std::optional<std::string>& ownAddress) const {
    if (!ownAddress || !event.senderAddress || *event.senderAddress != *ownAddress) return *this;
    const auto& block = event.block;
    switch (block.phase()) {
        case models::LivePhase::stop:
            return without(block.shareId());
        case models::LivePhase::update:
            return *this;
        case models::LivePhase::start:
            // A start for a known share is ignored, so this device's own entry is not turned into
            // a sibling when its announcement comes back.
            if (find(block.shareId()) || !block.precision() || !block.endsAt()) return *this;
            return withEntry({block.shareId(), event.conversationId, ShareSource::sibling,
                              *block.precision(), *block.endsAt()});
    }
    return *this;
}

// The end is exclusive: an entry ending at 1000 is already gone when now is 1000.
SharingNow SharingNow::prune(jsonkit::DateTime now) const {
    SharingNow next;
    for (const auto& e : entries_)
        if (now < e.endsAt) next.entries_.push_back(e);
    return next;
}

SharingNow SharingNow::without(const std::string& shareId) const {
    SharingNow next;
    for (const auto& e : entries_)
        if (e.shareId != shareId) next.entries_.push_back(e);
    return next;
}

SharingNow SharingNow::withEntry(const SharingNowEntry& entry) const {
    SharingNow next = *this;
    for (auto& e : next.entries_) {
        if (e.shareId != entry.shareId) continue;
        // Replacing in place keeps the entry's position, and the list holds one entry per share
        // id.
        e = entry;
        return next;
    }
    next.entries_.push_back(entry);
    return next;
}

SharingNow SharingNow::overlaidWith(const SharingNow& over) const {
    SharingNow next = *this;
    for (const auto& e : over.entries_)
        next = next.withEntry(e);
    return next;
}

SharingNow SharingNow::fromStored(const std::vector<models::ChatMessage>& messages,
                                  const std::set<std::string>& excluded, jsonkit::DateTime now) {
    SharingNow out;
    std::set<std::string> seen;
    for (const auto& m : messages) {
        if (m.role != models::ChatRole::user) continue;
        for (const auto& b : m.blocks) {
            const auto* live = b.as<models::LiveShareBlock>();
            // The id is marked as seen before its phase is checked. With a stop for A followed by
            // A's older start, the stop claims the id and the start is skipped; reversing the two
            // checks would revive the ended share.
            if (!live || !seen.insert(live->shareId()).second) continue;
            if (live->phase() != models::LivePhase::start || excluded.count(live->shareId()) ||
                !live->endsAt() || !live->precision() || !(now < *live->endsAt()))
                continue;
            out.entries_.push_back({live->shareId(), m.conversationId, ShareSource::sibling,
                                    *live->precision(), *live->endsAt()});
        }
    }
    return out;
}

SharingNowNotifier::SharingNowNotifier(Inputs inputs)
    : Notifier(SharingNow{}), inputs_(std::move(inputs)) {}

void SharingNowNotifier::start() {
    if (inputs_.repository && inputs_.ownAddress) {
        // The listener holds only a weak pointer, as a shared one would let the subscription and
        // the notifier keep each other alive.
        std::weak_ptr<SharingNowNotifier> weak = weak_from_this();
        subscription_ =
            inputs_.repository->liveShareEvents().listen([weak](const data::LiveShareReceived& e) {
                auto self = weak.lock();
                if (!self || !self->mounted()) return;
                self->setState(self->state().apply(e, self->inputs_.ownAddress).prune(self->now()));
            });
    }
    // Restoring begins after the subscription, so starts announced while the stored messages are
    // being read are not missed.
    async::detach(restore(shared_from_this()), "sharing now restore");
}

// Best effort: if a read throws, the state keeps what live events and local registrations have put
// there.
async::Future<void> SharingNowNotifier::restore(std::shared_ptr<SharingNowNotifier> self) {
    try {
        auto reading = self->inputs_.stored();
        const auto messages = co_await reading;
        auto ids = self->inputs_.ownShareIds();
        const auto excluded = co_await ids;
        const SharingNow restored = SharingNow::fromStored(messages, excluded, self->now());
        // The state is read after both awaits, so an entry that appeared meanwhile replaces the
        // stored one of the same share.
        self->setState(restored.overlaidWith(self->state()));
    } catch (...) {
    }
}

void SharingNowNotifier::onEvent(const data::LiveShareReceived& event) {
    setState(state().apply(event, inputs_.ownAddress).prune(now()));
}

// The stopper goes in before the state is published, so a listener that reacts at once to the new
// entry can already stop it through the map.
void SharingNowNotifier::registerLocal(SharingNowEntry entry, Stopper stopper) {
    (*inputs_.stoppers)[entry.shareId] = std::move(stopper);
    setState(state().withEntry(entry));
}

void SharingNowNotifier::unregisterLocal(const std::string& shareId) {
    inputs_.stoppers->erase(shareId);
    setState(state().without(shareId));
}

void SharingNowNotifier::pruneNow() {
    setState(state().prune(now()));
}

async::Future<void> SharingNowNotifier::stop(std::string shareId) {
    return stopOn(shared_from_this(), std::move(shareId));
}

async::Future<void> SharingNowNotifier::stopOn(std::shared_ptr<SharingNowNotifier> self,
                                               std::string shareId) {
    const SharingNowEntry* entry = self->state().find(shareId);
    if (!entry) co_return;
    // Copied out because entry points into the state, which may be replaced during the awaits
    // below.
    const std::string conversationId = entry->conversationId;
    auto it = self->inputs_.stoppers->find(shareId);
    if (it != self->inputs_.stoppers->end()) {
        // Called through a copy, since the stopper may erase its own map entry while it runs, for
        // example by way of unregisterLocal.
        Stopper stopper = it->second;
        auto stopping = stopper();
        co_await stopping;
    } else {
        std::vector<models::Block> blocks{
            models::Block(models::LiveShareBlock::stop(shareId, models::LiveStopReason::stopped))};
        auto sending = self->inputs_.send(conversationId, std::move(blocks));
        co_await sending;
    }
    // Reached only when stopping succeeded; if it threw, the entry stays and the stop can be tried
    // again.
    self->setState(self->state().without(shareId));
}

async::Future<void> SharingNowNotifier::stopAll() {
    return stopAllOn(shared_from_this());
}

async::Future<void> SharingNowNotifier::stopAllOn(std::shared_ptr<SharingNowNotifier> self) {
    // Ids are gathered first because each stop replaces the list being walked. They are then
    // stopped one after another, and a failure does not keep the rest from being tried.
    std::vector<std::string> ids;
    for (const auto& e : self->state().entries())
        ids.push_back(e.shareId);
    for (const auto& id : ids) {
        try {
            auto stopping = stopOn(self, id);
            co_await stopping;
        } catch (...) {
        }
    }
}

const state::Provider<std::shared_ptr<StopperMap>> sharingNowStoppersProvider(
    [](state::Ref&) { return std::make_shared<StopperMap>(); }, {"sharingNowStoppers"});

const state::NotifierProvider<SharingNowNotifier> sharingNowProvider(
    [](state::Ref& ref) {
        SharingNowNotifier::Inputs in;
        // Read from a separate provider, so the stoppers of running shares outlast a rebuild of
        // this notifier.
        in.stoppers = ref.read(sharingNowStoppersProvider);
        in.repository = std::dynamic_pointer_cast<data::ClientHeldChatRepository>(
            ref.watch(providers::chatRepositoryProvider));
        const auto& pairing = ref.watch(providers::chatPairingProvider);
        if (pairing.hasValue())
            if (const auto* a = std::get_if<providers::PairingAuthenticated>(&pairing.value()))
                in.ownAddress = a->session.velmarin;
        auto clock = ref.watch(startup::appClockProvider);
        in.now = [clock] { return jsonkit::DateTime::fromSystemTime(clock->now()); };
        auto* container = &ref.container();
        in.send = chatStateSender(*container);
        auto db = ref.watch(providers::messageDbProvider);
        in.stored = [db]() {
            return db ? db->recentLiveShareMessages()
                      : async::Future<std::vector<models::ChatMessage>>::ready({});
        };
        auto store = liveShareStoreOf(*container);
        // Shares the live share store still has on record are excluded from the restore, which
        // would otherwise list them as a sibling's.
        in.ownShareIds = [store]() -> async::Future<std::set<std::string>> {
            auto reading = store->leftBehind();
            const auto records = co_await reading;
            std::set<std::string> ids;
            for (const auto& r : records)
                ids.insert(r.shareId);
            co_return ids;
        };
        auto notifier = std::make_shared<SharingNowNotifier>(std::move(in));
        notifier->start();
        return notifier;
    },
    {"sharingNow"});

}  // namespace velmarin::sharing
