/*
 * Loads, refreshes and edits a profile's conversation list, keeping the in-memory state, the local
 * database and the host in step. A build shows stored rows first and lets the host's answer
 * replace them later; with nothing stored, it waits for the host. Delivery, read and group news
 * then adjust the rows or trigger a refresh. User actions go to the host first, then to the state,
 * then to the database, where a failed write is logged and does not fail the action. Jobs start
 * from a weak reference and check again after waiting, because the notifier may have been disposed
 * meanwhile. The providers at the end rebuild the list per profile and derive filtered views from
 * it.
 */
#include "app/providers/conversations.h"

#include <algorithm>
#include <set>

#include "app/data/transient.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/chat_repository_providers.h"
#include "app/providers/chat_small_providers.h"
#include "app/providers/database_providers.h"
#include "app/providers/group_providers.h"
#include "app/providers/notification_providers.h"
#include "app/providers/version_providers.h"
#include "app/services/analytics.h"
#include "toolkit/async/error_text.h"
#include "toolkit/log/logger.h"

namespace velmarin::providers {

namespace {

const log::Logger kLog("velmarin.chat");

using models::Conversation;
using Rows = ConversationRows;
using RowsValue = state::AsyncValue<Rows>;

// Lets a write run without anyone awaiting it while still leaving a trace if it fails. The
// callback captures its own copy of the future because the error is read from it after this
// function has returned.
void warnOnFailure(async::Future<void> future, std::string prefix) {
    future.onComplete([future, prefix = std::move(prefix)] {
        if (future.hasError()) kLog.warning(prefix + async::errorText(future.error()));
    });
}

// Loading again after a value or an error: a profile switch. The previous
// profile's rows must not show.
bool reloading(const RowsValue& value) {
    return value.isLoading() && (value.hasValue() || value.hasError());
}

// Watching, rather than reading, makes the provider that owns this ref recompute when the blocked
// list changes. While that list has no value the set is empty, so no row is held back on its
// account.
std::set<std::string> blockedAddresses(state::Ref& ref) {
    std::set<std::string> out;
    const auto blocked = ref.watch(blockedSendersProvider);
    if (const auto* list = blocked.valueOrNull())
        for (const auto& b : *list)
            out.insert(b.velmarin);
    return out;
}

// Applies a row test without losing the state around the rows: loading stays loading, and an error
// keeps the filtered version of whatever rows came with it. The test runs before this returns, so
// callers may capture locals by reference.
RowsValue filtered(const RowsValue& value, const std::function<bool(const Conversation&)>& keep) {
    if (reloading(value)) return RowsValue::loading();
    std::optional<Rows> rows;
    if (const auto* list = value.valueOrNull()) {
        rows.emplace();
        for (const auto& c : *list)
            if (keep(c)) rows->push_back(c);
    }
    if (value.isLoading()) return rows ? RowsValue::data(*rows).reloading() : RowsValue::loading();
    // refreshJob stores an error together with the earlier rows; passing the filtered rows along
    // lets a view keep showing them beside the error.
    if (value.hasError()) return RowsValue::error(value.error(), rows);
    return RowsValue::data(rows ? *rows : Rows{});
}

// Rows hidden before a profile switch stay restorable after it, so they
// outlive the notifier of one build.
const state::Provider<std::shared_ptr<std::map<std::string, Conversation>>> hiddenRowsProvider(
    [](state::Ref&) { return std::make_shared<std::map<std::string, Conversation>>(); },
    {"hiddenConversationRows"});

}  // namespace

std::string toString(ConversationListView view) {
    return view == ConversationListView::chats ? "ConversationListView.chats"
                                               : "ConversationListView.conversations";
}

ConversationsNotifier::ConversationsNotifier(
    state::Ref ref, std::shared_ptr<std::map<std::string, Conversation>> hiddenRows)
    : ref_(std::move(ref)), hiddenRows_(std::move(hiddenRows)) {}

// Needs the notifier to be owned by a shared_ptr already, since both calls take weak_from_this;
// the provider below creates it with make_shared.
async::Future<Rows> ConversationsNotifier::build() {
    listenToDeliveries();
    return run(weak_from_this());
}

// Connects the list to news from elsewhere on the device. If the delivery source cannot be read,
// the method returns early and the group thread listener is not registered either; if only the
// group source fails, the delivery subscriptions stay in place.
void ConversationsNotifier::listenToDeliveries() {
    std::shared_ptr<push::DeliveryNews> news;
    try {
        news = ref_.read(deliveryNewsProvider);
    } catch (...) {
        return;
    }
    // The callbacks hold a weak reference, so news that is still on its way does not extend the
    // notifier's life, and each one locks it before touching the state.
    Weak weak = weak_from_this();
    freshNews_ = news->fresh().listen([weak](const std::vector<models::ChatMessage>& messages) {
        async::detach(heardFresh(weak, messages), "conversation list delivery");
    });
    readNews_ = news->read().listen([weak](const std::string& id) {
        if (auto self = weak.lock()) self->heardRead(id);
    });
    // Group threads are recorded by the group lane, not delivered: a
    // group first heard of there (an invitation) is listed by the host.
    try {
        ref_.listen(
            groupThreadUpdatesProvider, [weak](const state::AsyncValue<GroupThreadUpdate>*,
                                               const state::AsyncValue<GroupThreadUpdate>& next) {
                const auto* update = next.valueOrNull();
                auto self = weak.lock();
                if (!update || !self || !self->mounted()) return;
                const auto* rows = self->state().valueOrNull();
                // Only an unlisted group leads to a host request. News for a group already in the
                // rows, or news that comes before there are any rows, is dropped here.
                if (!rows || std::any_of(rows->begin(), rows->end(), [&](const Conversation& c) {
                        return c.id == update->conversationId;
                    }))
                    return;
                async::detach(refreshJob(weak), "conversation list group news");
            });
    } catch (...) {
        kLog.warning("group thread news unavailable: " +
                     async::errorText(std::current_exception()));
    }
}

// Overlays this device's unread counts on rows from the database or the host. If the store is
// unavailable or cannot be read, the rows come back with the counts they had; if it can be read, a
// conversation it does not mention gets 0, not its old count.
async::Future<Rows> ConversationsNotifier::withUnread(Weak weak, Rows rows) {
    std::shared_ptr<push::NotificationStateStore> store;
    if (auto self = weak.lock(); self && self->mounted()) {
        try {
            store = self->ref_.read(notificationStateStoreProvider);
        } catch (...) {
        }
    }
    if (!store) co_return rows;
    std::map<std::string, int64_t> unread;
    try {
        // The store is held by a local shared_ptr, so reading it does not depend on the notifier
        // surviving the wait.
        auto listing = store->all();
        for (const auto& state : co_await listing)
            unread[state.conversationId] = state.unread;
    } catch (...) {
        kLog.warning("unread counts unreadable: " + async::errorText(std::current_exception()));
        co_return rows;
    }
    for (auto& c : rows) {
        auto it = unread.find(c.id);
        c.unreadCount = it == unread.end() ? 0 : it->second;
    }
    co_return rows;
}

// Brings the list up to date after a batch of messages: conversations with news move to the front,
// take the newer time and get fresh unread counts. One unknown conversation in the batch is enough
// to replace this with a full refresh.
async::Future<void> ConversationsNotifier::heardFresh(Weak weak,
                                                      std::vector<models::ChatMessage> messages) {
    auto self = weak.lock();
    // Without rows there is nothing to adjust, so news heard during the first load is ignored
    // here.
    if (!self || !self->mounted() || !self->state().valueOrNull()) co_return;
    const Rows before = self->rowsOrEmpty();
    std::map<std::string, models::DateTime> newest;
    for (const auto& m : messages) {
        // Finds the latest time per conversation whatever the order of the batch. Times 5, 9, 7
        // for one id: emplace stores 5, 9 replaces it, and 7 is smaller and changes nothing.
        auto [it, added] = newest.emplace(m.conversationId, m.createdAt);
        if (!added && it->second < m.createdAt) it->second = m.createdAt;
    }
    bool unknown = false;
    for (const auto& [id, at] : newest)
        unknown = unknown || std::none_of(before.begin(), before.end(),
                                          [&](const Conversation& c) { return c.id == id; });
    // Drops the strong reference before the waits below, so that they do not keep a disposed
    // notifier alive.
    self.reset();
    // A conversation this list has not seen (a request, a group joined
    // elsewhere) is listed by the host.
    if (unknown) {
        auto refreshing = refreshJob(weak);
        co_await refreshing;
        co_return;
    }
    auto counting = withUnread(weak, before);
    const Rows counted = co_await counting;
    self = weak.lock();
    if (!self || !self->mounted()) co_return;
    // The rows are read again because a hide, a delete or a refresh may have changed them during
    // the wait. Only the counts are taken from the earlier snapshot; writing that snapshot back
    // would undo such a change.
    Rows next = self->rowsOrEmpty();
    for (auto& c : next) {
        // The time only moves forward, so a late message older than the row's last update leaves
        // it alone.
        if (auto it = newest.find(c.id); it != newest.end() && c.updatedAt < it->second)
            c.updatedAt = it->second;
        for (const auto& d : counted)
            if (d.id == c.id) c.unreadCount = d.unreadCount;
    }
    // The count is 0 or 1, so this splits the rows into those with news and those without, and the
    // stable sort keeps the order inside both groups. Rows A, B, C, D with news for B and D become
    // B, D, A, C.
    std::stable_sort(next.begin(), next.end(), [&](const Conversation& a, const Conversation& b) {
        return newest.count(a.id) > newest.count(b.id);
    });
    self->setRows(std::move(next));
}

void ConversationsNotifier::heardRead(const std::string& conversationId) {
    const auto* rows = state().valueOrNull();
    if (!rows) return;
    Rows next = *rows;
    bool changed = false;
    // Works on a copy and publishes it only if a count really changed, so a repeated read notice
    // for the same conversation causes no state update.
    for (auto& c : next)
        if (c.id == conversationId && c.unreadCount != 0) {
            c.unreadCount = 0;
            changed = true;
        }
    if (changed) setRows(std::move(next));
}

// Chooses between the stored list and the host. An unreadable database counts as an empty one, so
// either way the first load waits for the host, and a failure there becomes the failure of the
// build.
async::Future<Rows> ConversationsNotifier::run(Weak weak) {
    auto self = weak.lock();
    if (!self) co_return Rows{};
    Rows stored;
    try {
        auto db = self->ref_.read(messageDbProvider);
        auto loading = db->loadConversations();
        stored = co_await loading;
    } catch (...) {
        kLog.warning("conversation cache unreadable: " +
                     async::errorText(std::current_exception()));
        stored.clear();
    }
    if (!stored.empty()) {
        auto counting = withUnread(weak, std::move(stored));
        stored = co_await counting;
    }
    if (stored.empty()) {
        auto fetching = fromOperator(weak);
        Rows rows = co_await fetching;
        co_return rows;
    }
    // Detached so that the stored rows can be returned without waiting for the network.
    async::detach(refreshInBackground(weak), "background conversation refresh");
    co_return stored;
}

// Fetches the host's list, adds the unread counts and stores the result. Throws if the notifier is
// gone at the start; if it goes away during the fetch, the rows are still returned but not cached.
// It does not set the state, which is left to the caller.
async::Future<Rows> ConversationsNotifier::fromOperator(Weak weak) {
    auto self = weak.lock();
    if (!self || !self->mounted()) throw std::logic_error("the conversation list was disposed");
    auto repository = self->ref_.read(chatRepositoryProvider);
    auto clock = self->ref_.read(startup::appClockProvider);
    // The repository and the clock were read beforehand, so the retries can go on without holding
    // the notifier.
    self.reset();
    auto fetching =
        data::retryTransient(clock, [repository] { return repository->getConversations(); });
    data::ConversationList list = co_await fetching;
    auto counting = withUnread(weak, std::move(list.conversations));
    list.conversations = co_await counting;
    if (auto again = weak.lock(); again && again->mounted()) {
        again->cache(list.conversations, list.complete);
    }
    co_return list.conversations;
}

// Starts two independent side jobs and waits for neither. They sit in separate try blocks so that
// a pairing provider that cannot be read does not prevent the database write.
void ConversationsNotifier::cache(const Rows& rows, bool complete) {
    std::vector<std::string> ids;
    for (const auto& c : rows)
        ids.push_back(c.id);
    try {
        auto pairing = ref_.read(chatPairingProvider.notifier());
        auto indexing = pairing->indexConversations(std::move(ids));
        indexing.onComplete([indexing] {});  // failures are of no concern here
    } catch (...) {
    }
    try {
        auto db = ref_.read(messageDbProvider);
        warnOnFailure(db->saveConversations(rows, complete), "conversation cache write failed: ");
    } catch (...) {
        kLog.warning("conversation cache write failed: " +
                     async::errorText(std::current_exception()));
    }
}

// The quiet refresh, used after stored rows were returned: a failure is logged and the state keeps
// what it has. Compare refreshJob, which puts the failure into the state.
async::Future<void> ConversationsNotifier::refreshInBackground(Weak weak) {
    try {
        auto fetching = fromOperator(weak);
        Rows rows = co_await fetching;
        if (auto self = weak.lock()) self->setRows(std::move(rows));
    } catch (...) {
        kLog.warning("background conversation refresh failed: " +
                     async::errorText(std::current_exception()));
    }
}

// Every change of rows passes through here, so the mounted check also covers callers whose wait
// outlasted the notifier. Setting data also replaces an earlier error.
void ConversationsNotifier::setRows(Rows rows) {
    if (!mounted()) return;
    setState(RowsValue::data(std::move(rows)));
}

Rows ConversationsNotifier::rowsOrEmpty() const {
    if (const auto* rows = state().valueOrNull()) return *rows;
    return {};
}

async::Future<void> ConversationsNotifier::refresh() {
    return refreshJob(weak_from_this());
}

// The refresh with a visible outcome. The error is caught and turned into state, so the returned
// future does not carry a host failure, and a notifier that was disposed meanwhile swallows it
// silently.
async::Future<void> ConversationsNotifier::refreshJob(Weak weak) {
    std::optional<Rows> previous;
    if (auto self = weak.lock()) {
        // Copied before the fetch so that an error can be published together with the rows the
        // user was looking at.
        if (const auto* rows = self->state().valueOrNull()) previous = *rows;
    }
    try {
        auto fetching = fromOperator(weak);
        Rows rows = co_await fetching;
        if (auto self = weak.lock()) self->setRows(std::move(rows));
    } catch (...) {
        auto self = weak.lock();
        if (self && self->mounted()) {
            self->setState(RowsValue::error(std::current_exception(), previous));
        }
    }
}

void ConversationsNotifier::markAccepted(const std::string& conversationId) {
    const auto* rows = state().valueOrNull();
    if (!rows) return;
    auto it = std::find_if(rows->begin(), rows->end(),
                           [&](const Conversation& c) { return c.id == conversationId; });
    // Rows that are neither a request nor declined are left alone, so a second call for an
    // accepted conversation does not write to the database again.
    if (it == rows->end() || !(it->isRequest() || it->isDeclined())) return;
    Rows next = *rows;
    next[it - rows->begin()] = it->copyWith();
    setRows(std::move(next));
    const std::string prefix = "could not cache the accept of " + conversationId + ": ";
    try {
        warnOnFailure(
            ref_.read(messageDbProvider)->setConversationRequestState(conversationId, "accepted"),
            prefix);
    } catch (...) {
        kLog.warning(prefix + async::errorText(std::current_exception()));
    }
}

async::Future<Conversation> ConversationsNotifier::createNewVelmarinConversation(
    std::string address) {
    return create(weak_from_this(), Creation::velmarin, std::move(address));
}
async::Future<Conversation> ConversationsNotifier::createNewAgentConversation() {
    // An agent conversation takes no address from the caller; the fixed word is what reaches the
    // repository.
    return create(weak_from_this(), Creation::agent, "operator");
}
async::Future<Conversation> ConversationsNotifier::createConversation(std::string address) {
    return create(weak_from_this(), Creation::plain, std::move(address));
}
async::Future<Conversation> ConversationsNotifier::ensureSelfConversation() {
    return create(weak_from_this(), Creation::self, "");
}

// Shared path of the four creating calls. A host failure reaches the caller before the list is
// touched, while a notifier disposed during the request still lets the caller have the new
// conversation.
async::Future<Conversation> ConversationsNotifier::create(Weak weak, Creation kind,
                                                          std::string address) {
    auto self = weak.lock();
    if (!self || !self->mounted()) throw std::logic_error("the conversation list was disposed");
    auto repository = self->ref_.read(chatRepositoryProvider);
    auto analytics = self->ref_.read(services::analyticsProvider);
    self.reset();
    async::Future<Conversation> creating =
        kind == Creation::velmarin ? repository->createNewVelmarinConversation(address)
        : kind == Creation::agent  ? repository->createNewAgentConversation(address)
        : kind == Creation::plain  ? repository->createConversation(address)
                                   : repository->ensureSelfConversation();
    Conversation created = co_await creating;
    if (auto again = weak.lock(); again && again->mounted()) {
        // The new row goes first and any older row with its id is skipped, so asking for an
        // existing conversation moves it up instead of doubling it. Rows A, B, C with B returned
        // become B, A, C.
        Rows next{created};
        for (const auto& c : again->rowsOrEmpty())
            if (c.id != created.id) next.push_back(c);
        again->setRows(std::move(next));
    }
    // Plain and self conversations are not counted. Tracking is detached so that the caller does
    // not wait for it.
    if (kind == Creation::velmarin || kind == Creation::agent) {
        async::detach(analytics->track(services::ThreadCreated(
                          kind == Creation::velmarin ? services::CounterpartyKind::velmarin
                                                     : services::CounterpartyKind::agent)),
                      "analytics");
    }
    co_return created;
}

// Writes the hidden time to the database, or clears it when given nullopt. Failures end in the
// log, so a hide the host has accepted does not fail afterwards. This is a member coroutine, so
// callers hold a strong reference while awaiting it, as hideJob and unhideJob do.
async::Future<void> ConversationsNotifier::markHidden(std::string id,
                                                      std::optional<models::DateTime> at) {
    try {
        auto marking = ref_.read(messageDbProvider)->setConversationHiddenAt(id, at);
        co_await marking;
    } catch (...) {
        kLog.warning("conversation cache hide mark failed: " +
                     async::errorText(std::current_exception()));
    }
}

async::Future<void> ConversationsNotifier::hide(std::string conversationId) {
    return hideJob(weak_from_this(), std::move(conversationId));
}

async::Future<void> ConversationsNotifier::hideJob(Weak weak, std::string id) {
    auto self = weak.lock();
    if (!self || !self->mounted()) throw std::logic_error("the conversation list was disposed");
    auto repository = self->ref_.read(chatRepositoryProvider);
    auto hiding = repository->setConversationHidden(id, true);
    Conversation answered = co_await hiding;
    // Checked before any local change, so a host that answers without a hidden time leaves the row
    // in the list.
    if (!answered.hiddenAt) throw ConversationHideUnsupported();
    if (!self->mounted()) co_return;
    Rows next;
    for (const auto& c : self->rowsOrEmpty()) {
        // The list's own row is kept rather than the host's answer, because it carries local
        // details such as the unread count.
        if (c.id == id) {
            (*self->hiddenRows_)[id] = c;
        } else {
            next.push_back(c);
        }
    }
    self->setRows(std::move(next));
    auto marking = self->markHidden(id, answered.hiddenAt);
    co_await marking;
}

async::Future<void> ConversationsNotifier::unhide(std::string conversationId) {
    return unhideJob(weak_from_this(), std::move(conversationId));
}

async::Future<void> ConversationsNotifier::unhideJob(Weak weak, std::string id) {
    auto self = weak.lock();
    if (!self || !self->mounted()) throw std::logic_error("the conversation list was disposed");
    auto repository = self->ref_.read(chatRepositoryProvider);
    auto showing = repository->setConversationHidden(id, false);
    Conversation answered = co_await showing;
    Conversation row = answered;
    // Prefers the row saved by hideJob; the host's answer serves when nothing was saved for this
    // id, for instance if the row was not listed when it was hidden.
    if (auto kept = self->hiddenRows_->find(id); kept != self->hiddenRows_->end()) {
        row = kept->second;
        self->hiddenRows_->erase(kept);
    }
    if (!self->mounted()) co_return;
    Rows next;
    for (const auto& c : self->rowsOrEmpty())
        if (c.id != id) next.push_back(c);
    // Puts the row before the first older one, which relies on the list running from newest to
    // oldest. With times 50, 30, 10 a row of 30 lands between 30 and 10; if no row is older it
    // goes to the end.
    auto place = std::find_if(next.begin(), next.end(), [&](const Conversation& c) {
        return c.updatedAt.unixMicros() < row.updatedAt.unixMicros();
    });
    next.insert(place, row);
    self->setRows(std::move(next));
    auto marking = self->markHidden(id, std::nullopt);
    co_await marking;
}

async::Future<void> ConversationsNotifier::deleteConversation(std::string conversationId) {
    return deleteJob(weak_from_this(), std::move(conversationId));
}

// The host must confirm first: if it fails, the exception leaves here and neither the rows nor the
// database have changed.
async::Future<void> ConversationsNotifier::deleteJob(Weak weak, std::string id) {
    auto self = weak.lock();
    if (!self || !self->mounted()) throw std::logic_error("the conversation list was disposed");
    auto repository = self->ref_.read(chatRepositoryProvider);
    auto deleting = repository->deleteConversation(id);
    co_await deleting;
    auto dropping = self->dropDeleted(id);
    co_await dropping;
}

async::Future<void> ConversationsNotifier::dropDeleted(std::string conversationId) {
    return dropJob(weak_from_this(), std::move(conversationId));
}

// The local half of a deletion. Unlike the other jobs it returns quietly when the notifier is
// gone.
async::Future<void> ConversationsNotifier::dropJob(Weak weak, std::string id) {
    auto self = weak.lock();
    if (!self || !self->mounted()) co_return;
    // Otherwise a later unhide could bring back the saved row of a deleted conversation.
    self->hiddenRows_->erase(id);
    if (const auto* rows = self->state().valueOrNull()) {
        Rows next;
        for (const auto& c : *rows)
            if (c.id != id) next.push_back(c);
        // The database removal below runs even if the id was not among the rows, but the state is
        // published only when a row was dropped.
        if (next.size() != rows->size()) self->setRows(std::move(next));
    }
    try {
        auto removing = self->ref_.read(messageDbProvider)->removeConversation(id);
        co_await removing;
    } catch (...) {
        kLog.warning("conversation cache delete failed: " +
                     async::errorText(std::current_exception()));
    }
}

// Watching the profile id builds a new notifier when the profile changes. The hidden rows are read
// without watching, and the same map is handed to each new notifier.
const state::AsyncNotifierProvider<ConversationsNotifier> conversationsProvider(
    [](state::Ref& ref) {
        ref.watch(activeProfileIdProvider);
        return std::make_shared<ConversationsNotifier>(ref, ref.read(hiddenRowsProvider));
    },
    {"conversations"});

// A request that has not been declined stays in this view.
const state::Provider<RowsValue> visibleConversationsProvider(
    [](state::Ref& ref) {
        const RowsValue list = ref.watch(conversationsProvider);
        const auto blocked = blockedAddresses(ref);
        return filtered(list, [&](const Conversation& c) {
            return !c.isDeclined() && !blocked.count(c.targetVelmarin);
        });
    },
    {"visibleConversations"});

// Blocking wins over declining: a declined conversation with a blocked address appears in neither
// this view nor the visible one.
const state::Provider<RowsValue> declinedConversationsProvider(
    [](state::Ref& ref) {
        const RowsValue list = ref.watch(conversationsProvider);
        const auto blocked = blockedAddresses(ref);
        return filtered(list, [&](const Conversation& c) {
            return c.isDeclined() && !blocked.count(c.targetVelmarin);
        });
    },
    {"declinedConversations"});

const state::StateProvider<ConversationListView> conversationListViewProvider(
    [](state::Ref&) { return ConversationListView::chats; }, {"conversationListView"});

}  // namespace velmarin::providers
