/*
 * Keeps the messages of one conversation current from three sources: a load from the repository, a
 * live event stream and the user's own sends. start() loads first and then subscribes after the
 * highest loaded sequence number; a stream that ends or fails is reopened after a backoff. State
 * changes go through change(), which swaps in a new shared list, while quote resolution and
 * indexing run as detached work. Coroutines take a weak reference and test mounted() again after a
 * wait, since the notifier may be disposed meanwhile. Deleting the conversation ends its loading
 * and streaming.
 */
#include "app/providers/chat_state.h"

#include <algorithm>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "app/data/api/envelope_wire.h"
#include "app/data/reconnect_policy.h"
#include "app/ffi/mls_bindings.h"
#include "app/providers/app_lifecycle.h"
#include "app/providers/chat_repository_providers.h"
#include "app/providers/chat_small_providers.h"
#include "app/providers/conversations.h"
#include "app/providers/database_providers.h"
#include "app/providers/notification_providers.h"
#include "app/providers/version_providers.h"
#include "app/services/chat_repository/client_held_chat_repository.h"
#include "app/services/chat_repository/session_reply.h"
#include "toolkit/async/error_text.h"
#include "toolkit/log/logger.h"

namespace velmarin::providers {

namespace {

const log::Logger kLog("velmarin.chat");

using models::ChatMessage;

// Adapts the message database to ReplyStore, so that resolveQuotes() and ensure() depend on these
// two queries and not on the database itself. It shares ownership of the database, which therefore
// lasts at least as long as the store.
class MessageDbReplyStore final : public ReplyStore {
public:
    explicit MessageDbReplyStore(std::shared_ptr<data::MessageDb> db) : db_(std::move(db)) {}
    async::Future<std::map<Pair, ChatMessage>> resolveReplies(std::string conversationId,
                                                              std::vector<Pair> pairs) override {
        return db_->resolveReplies(std::move(conversationId), std::move(pairs));
    }
    async::Future<std::vector<ChatMessage>> getRangeFrom(std::string conversationId,
                                                         int64_t fromSeq) override {
        return db_->getRangeFrom(std::move(conversationId), fromSeq);
    }

private:
    std::shared_ptr<data::MessageDb> db_;
};

// Scans the whole list instead of taking the last entry, because the list is not guaranteed to be
// in sequence order. Empty input gives nullopt, which callers must tell apart from sequence number
// 0.
template <class List>
std::optional<int64_t> highestSeq(const List& messages) {
    std::optional<int64_t> top;
    for (const auto& m : messages)
        if (!top || m.seq > *top) top = m.seq;
    return top;
}

template <class List>
bool holdsId(const List& messages, const std::string& id) {
    return std::any_of(messages.begin(), messages.end(),
                       [&](const ChatMessage& m) { return m.id == id; });
}

// The loaded messages a quote can name, indexed once per resolution instead
// of scanned once per quote.
class LoadedMessages {
public:
    // Holds a reference, and the index below stores views and pointers into the same list. The
    // list must outlive this object and stay unchanged while it is in use.
    explicit LoadedMessages(const MessageList& messages) : messages_(messages) {}

    // By local id first; else the lowest sequence number with that message
    // reference and sender address (the earlier in the list among equals).
    const ChatMessage* findLoaded(const models::ReplyRef& ref) {
        // Built on the first lookup, so a resolution with no open quotes pays nothing for it.
        if (!indexed_) index();
        if (ref.localId) {
            auto hit = byId_.find(*ref.localId);
            if (hit != byId_.end()) return hit->second;
        }
        // A local id that is not loaded falls through to here, so a quote can still match by
        // message reference and sender.
        if (!ref.ref) return nullptr;
        // The key order here is reference, then sender. ReplyStore::Pair in resolveQuotes() has
        // the sender first, so the two are not interchangeable.
        auto hit = byRef_.find({*ref.ref, ref.from});
        return hit == byRef_.end() ? nullptr : hit->second;
    }

private:
    // The standard library has no hash for a pair. The factor 31 makes the order of the two parts
    // count.
    struct KeyHash {
        std::size_t operator()(const std::pair<std::string_view, std::string_view>& k) const {
            const std::hash<std::string_view> h;
            return h(k.first) * 31 + h(k.second);
        }
    };
    void index() {
        indexed_ = true;
        byId_.reserve(messages_.size());
        for (const auto& m : messages_) {
            // try_emplace keeps the first entry, so of two messages with the same id the earlier
            // in the list is found.
            byId_.try_emplace(m.id, &m);
            // Without both a reference and a sender a message can be found by its local id alone.
            if (!m.ref || !m.fromVelmarin) continue;
            auto [at, added] = byRef_.try_emplace({*m.ref, *m.fromVelmarin}, &m);
            // The strict comparison keeps the earlier entry on a tie. With the same key at
            // sequence numbers 7, 5 and 5, the second message replaces the first and the third
            // changes nothing.
            if (!added && m.seq < at->second->seq) at->second = &m;
        }
    }

    const MessageList& messages_;
    bool indexed_ = false;
    std::unordered_map<std::string_view, const ChatMessage*> byId_;
    std::unordered_map<std::pair<std::string_view, std::string_view>, const ChatMessage*, KeyHash>
        byRef_;
};

// Equal neighbours count as ascending: 4, 4, 7 passes and 4, 7, 6 does not. Empty and single-entry
// lists pass. ensure() relies on this before it uses a binary search and a merge.
bool ascending(const MessageList& list) {
    for (std::size_t i = 1; i < list.size(); ++i)
        if (list[i].seq < list[i - 1].seq) return false;
    return true;
}

// The shared list is const, so states that were copied from one another can hold the same one. A
// change means copying the list, editing the copy and sharing that.
std::shared_ptr<const MessageList> share(MessageList list) {
    return std::make_shared<const MessageList>(std::move(list));
}

}  // namespace

std::string toString(ChatScreenError error) {
    switch (error) {
        case ChatScreenError::loadFailed:
            return "ChatScreenError.loadFailed";
        case ChatScreenError::sendFailed:
            return "ChatScreenError.sendFailed";
        case ChatScreenError::encryptionUnavailable:
            return "ChatScreenError.encryptionUnavailable";
        case ChatScreenError::targetUnreachable:
            return "ChatScreenError.targetUnreachable";
        case ChatScreenError::selfConversationUnavailable:
            return "ChatScreenError.selfConversationUnavailable";
    }
    // Reached just for a value outside the enumerators. With no default label in the switch,
    // compilers can warn when a new enumerator lacks its case.
    return "ChatScreenError.sendFailed";
}

// A field left unset in the changes keeps its present value. An unset error or reply target
// therefore cannot mean "remove it", which is why those two have separate clear flags. Each flag
// is applied after its value and wins when both are given.
ChatScreenState ChatScreenState::copyWith(Changes c) const {
    ChatScreenState next = *this;
    if (c.messages) next.messages = std::move(*c.messages);
    if (c.isStreaming) next.isStreaming = *c.isStreaming;
    if (c.streamingText) next.streamingText = std::move(*c.streamingText);
    if (c.error) next.error = c.error;
    if (c.clearError) next.error.reset();
    if (c.load) next.load = *c.load;
    if (c.replyTarget) next.replyTarget = std::move(c.replyTarget);
    if (c.clearReplyTarget) next.replyTarget.reset();
    if (c.quotes) next.quotes = std::move(*c.quotes);
    return next;
}

const state::Provider<std::shared_ptr<ReplyStore>> replyStoreProvider(
    [](state::Ref& ref) -> std::shared_ptr<ReplyStore> {
        return std::make_shared<MessageDbReplyStore>(ref.watch(messageDbProvider));
    },
    {"replyStore"});

// Builds the reference that a reply to this message carries. The local id is set in every case and
// gives the quickest match on this device; reference and sender are what a lookup in the store
// needs. fallbackFrom stands in when the message names no sender.
models::ReplyRef replyRefFor(const ChatMessage& message, const std::string& fallbackFrom) {
    models::ReplyRef r;
    std::tie(r.kind, r.snippet) = models::replySnippetOf(data::sessionDisplayBlocks(message));
    r.ref = message.ref;
    r.from = message.fromVelmarin.value_or(fallbackFrom);
    if (auto line = data::sessionAuthorLineFor(message)) {
        // Other kinds of author line carry no session name, so bySession stays unset for them.
        if (const auto* name = std::get_if<data::SessionNameLine>(&*line)) r.bySession = name->name;
    }
    r.localId = message.id;
    return r;
}

// Allocated once and not deleted, so the counter is still usable by dispose callbacks that run
// while static objects are being destroyed at exit.
LiveStreamCounter& liveStreamCounter() {
    static LiveStreamCounter* counter = new LiveStreamCounter();
    return *counter;
}

// Batches of messages waiting to be indexed while at least one hold is out. The notifier and each
// hold share ownership of it.
struct ChatStateNotifier::IndexQueue {
    struct Job {
        // Each job carries its own delivery, so flushing needs nothing from the notifier, which
        // may be gone by then.
        std::shared_ptr<push::MessageDelivery> delivery;
        std::vector<ChatMessage> list;
        bool notify = false;
    };
    int holds = 0;
    // Deleted: what waited is not stored.
    bool dropped = false;
    std::vector<Job> waiting;

    void flush() {
        // The jobs are moved out before any delivery starts, so a job added during the loop goes
        // into a fresh queue and does not disturb the iteration.
        std::vector<Job> jobs = std::move(waiting);
        waiting.clear();
        if (dropped) return;
        for (Job& j : jobs)
            async::detach(j.delivery->deliver(std::move(j.list), {.notify = j.notify}),
                          "index chat messages");
    }
};

ChatStateNotifier::ChatStateNotifier(state::Ref ref, std::string conversationId)
    : state::Notifier<ChatScreenState>(ChatScreenState{}),
      ref_(std::move(ref)),
      conversationId_(std::move(conversationId)),
      index_(std::make_shared<IndexQueue>()) {}

// Delays the indexing of loaded messages until the returned object is released. Holds are counted:
// with two out, releasing the first leaves the count at 1 and writes nothing, and releasing the
// second flushes the queue.
std::shared_ptr<void> ChatStateNotifier::holdIndexing() {
    ++index_->holds;
    // The queue outlives the notifier: a hold released after it went still
    // writes what waited.
    struct Hold {
        explicit Hold(std::shared_ptr<IndexQueue> q) : queue(std::move(q)) {}
        // A copy would lower the count a second time on destruction, so copying is ruled out.
        Hold(const Hold&) = delete;
        Hold& operator=(const Hold&) = delete;
        ~Hold() {
            if (--queue->holds == 0) queue->flush();
        }
        std::shared_ptr<IndexQueue> queue;
    };
    return std::make_shared<Hold>(index_);
}

void ChatStateNotifier::flushIndex() {
    index_->flush();
}

// Must run after construction, when a shared pointer owns the notifier; inside the constructor
// weak_from_this() would be empty. The deletion listener goes in first, so a deletion during the
// initial load is noticed.
void ChatStateNotifier::start() {
    watchDeletion();
    async::detach(init(weak_from_this()), "chat state start");
}

void ChatStateNotifier::watchDeletion() {
    std::shared_ptr<data::ClientHeldChatRepository> repository;
    try {
        // Deletions are reported by the client-held repository alone. With another kind the cast
        // gives null and no listener is set.
        repository = std::dynamic_pointer_cast<data::ClientHeldChatRepository>(
            ref_.read(chatRepositoryProvider));
    } catch (...) {
        return;  // no repository yet: nothing can be deleted through it either
    }
    if (!repository) return;
    // The listener holds a weak reference, so the subscription does not keep the notifier alive.
    Weak weak = weak_from_this();
    deletion_ = repository->conversationDeletions().listen([weak](const std::string& id) {
        auto self = weak.lock();
        if (self && id == self->conversationId_) self->forgetDeleted();
    });
}

// A load or an event still under way would store the conversation again and
// open its stream: they end here instead.
void ChatStateNotifier::forgetDeleted() {
    // Nothing resets this flag. loadMessages(), subscribe(), scheduleReconnect() and the event
    // handler test it, so work that was already waiting stops at its next check.
    deleted_ = true;
    index_->dropped = true;
    // Emptied as well as marked as dropped, so that holds still out do not keep the deleted
    // messages in memory.
    index_->waiting.clear();
    reconnectTimer_.cancel();
    subscription_.cancel();
    dropAssembly();
}

void ChatStateNotifier::dispose() {
    // Set before the flush at the end, because indexMessages() stops queueing once it is set.
    // Unlike forgetDeleted(), disposal writes what waited instead of discarding it.
    disposed_ = true;
    reconnectTimer_.cancel();
    subscription_.cancel();
    deletion_.cancel();
    // Nothing waits for a notifier that has gone.
    flushIndex();
}

// Changes that arrive after disposal are dropped here, so callers with nothing else to do need no
// check of their own.
void ChatStateNotifier::change(ChatScreenState::Changes changes) {
    if (!mounted()) return;
    setState(state().copyWith(std::move(changes)));
}

std::shared_ptr<async::Clock> ChatStateNotifier::clock() {
    return ref_.read(startup::appClockProvider);
}

// The order matters: subscribe() takes its starting position from the loaded list. loadMessages()
// handles its own failures and returns normally, so the stream is opened after a failed load too.
async::Future<void> ChatStateNotifier::init(Weak weak) {
    auto loading = loadMessages(weak);
    co_await loading;
    if (auto self = weak.lock()) self->subscribe();
}

// Replaces the whole list with what the repository returns. Entries that exist just in the state,
// such as system lines and unsent messages, are gone after a successful load. A failure leaves the
// old messages in place and sets the error.
async::Future<void> ChatStateNotifier::loadMessages(Weak weak) {
    auto self = weak.lock();
    if (!self || !self->mounted() || self->deleted_) co_return;
    const std::string id = self->conversationId_;
    std::exception_ptr failure;
    try {
        auto repository = self->ref_.read(chatRepositoryProvider);
        auto fetching = repository->getMessages(id);
        std::vector<ChatMessage> fetched = co_await fetching;
        // The conversation may have been closed or deleted during the wait. Going on would store a
        // deleted conversation again.
        if (!self->mounted() || self->deleted_) co_return;
        std::vector<ChatMessage> list;
        list.reserve(fetched.size());
        // Marked as history so that loaded messages are distinguishable from those that arrive
        // live.
        for (const auto& m : fetched)
            list.push_back(m.copyWith(std::nullopt, models::MessageArrival::history));
        // share() receives a copy here, which leaves the list free to be moved into the index on
        // the next step.
        self->change({.messages = share(list), .clearError = true, .load = ThreadLoad::loaded});
        self->indexMessages(std::move(list), false);
        async::detach(resolveQuotes(weak, false), "quote resolution");
    } catch (...) {
        failure = std::current_exception();
    }
    if (!failure || !self->mounted() || self->deleted_) co_return;
    kLog.warning("message load failed for " + id + ": " + async::errorText(failure));
    self->change({.error = ChatScreenError::loadFailed, .load = ThreadLoad::failed});
}

// Stores messages, either now or when the holds are released. Waiting is limited to quiet batches;
// one with notify set goes out at once even under a hold.
void ChatStateNotifier::indexMessages(std::vector<ChatMessage> list, bool notify) {
    auto delivery = ref_.read(messageDeliveryProvider);
    // After disposal nothing is queued, since no later flush by the notifier would pick it up.
    if (index_->holds > 0 && !disposed_ && !notify) {
        index_->waiting.push_back({std::move(delivery), std::move(list), notify});
        return;
    }
    // A live message is stored and notified at once, after what waited.
    flushIndex();
    async::detach(delivery->deliver(std::move(list), {.notify = notify}), "index chat messages");
}

// Opens the stream after the highest sequence number held. If the list ends at 41, events after 41
// are asked for; an empty list passes no position at all.
void ChatStateNotifier::subscribe() {
    if (!mounted() || deleted_) return;
    const auto afterSeq = highestSeq(*state().messages);
    Weak weak = weak_from_this();
    // Shared by the error and the end callback, so both lead to the same backoff.
    auto onEnd = [weak] {
        if (auto self = weak.lock()) self->scheduleReconnect();
    };
    async::Stream<models::StreamEvent> events;
    try {
        events = ref_.read(chatRepositoryProvider)->subscribeToEvents(conversationId_, afterSeq);
    } catch (...) {
        // No repository to subscribe to now: try again after the backoff.
        scheduleReconnect();
        return;
    }
    subscription_ = events.listen(
        [weak](const models::StreamEvent& event) {
            auto self = weak.lock();
            if (!self || !self->mounted() || self->deleted_) return;
            // The attempt count is reset by a received event and not by opening the stream. A
            // connection that opens and closes without delivering anything therefore keeps moving
            // along the backoff.
            self->reconnectAttempt_ = 0;
            self->onStreamEvent(event);
        },
        [onEnd](std::exception_ptr) { onEnd(); }, onEnd, true);
}

// Gives up the current stream and plans the next subscribe(). The delay is computed from the
// attempt number before it is raised, so the first retry uses attempt 0, and it also depends on
// the app's lifecycle state.
void ChatStateNotifier::scheduleReconnect() {
    if (!mounted() || deleted_) return;
    subscription_.cancel();
    const auto delay = data::reconnectPolicy().delayFor(reconnectAttempt_,
                                                        ref_.read(startup::appLifecycleProvider));
    ++reconnectAttempt_;
    // A half-received message cannot be continued on a new stream, so both its visible text and
    // its collected blocks are discarded.
    change({.isStreaming = false, .streamingText = std::string()});
    dropAssembly();
    Weak weak = weak_from_this();
    // Cancelling the earlier timer keeps at most one reconnect pending.
    reconnectTimer_.cancel();
    reconnectTimer_ = clock()->startTimer(delay, [weak] {
        if (auto self = weak.lock()) self->subscribe();
    });
}

void ChatStateNotifier::dropAssembly() {
    streamRole_.reset();
    streamSender_.reset();
    streamStart_.reset();
    streamBlocks_.clear();
    textBuffer_.clear();
    openTextBlock_.reset();
}

// Assembles a message from its events: message start, then blocks with their deltas, then message
// stop. Events of a message with the user's role are collected in the same way but do not touch
// the streaming text on screen.
void ChatStateNotifier::onStreamEvent(const models::StreamEvent& event) {
    if (const auto* start = std::get_if<models::MessageStartEvent>(&event)) {
        // Everything left from an earlier message is cleared here, so one that was broken off
        // cannot leak blocks into this one.
        streamRole_ = start->role;
        streamSender_ = start->senderPrincipalId;
        streamStart_ = *start;
        streamBlocks_.clear();
        textBuffer_.clear();
        openTextBlock_.reset();
        if (!userRole()) change({.isStreaming = true, .streamingText = std::string()});
    } else if (const auto* block = std::get_if<models::BlockStartEvent>(&event)) {
        if (const auto* text = block->block.as<models::TextBlock>()) {
            // The opening block is kept so that block stop can tell whether deltas changed its
            // text.
            openTextBlock_ = *text;
            textBuffer_ = text->text;
            if (!userRole() && !text->text.empty()) change({.streamingText = text->text});
        } else {
            // Blocks of other kinds are complete when they start. The buffer is normally empty for
            // them, so their block stop adds nothing.
            streamBlocks_.push_back(block->block);
        }
    } else if (const auto* delta = std::get_if<models::BlockDeltaEvent>(&event)) {
        textBuffer_ += delta->text;
        if (!userRole()) change({.streamingText = state().streamingText + delta->text});
    } else if (std::holds_alternative<models::BlockStopEvent>(event)) {
        if (!textBuffer_.empty()) {
            // Unchanged text keeps the original block with its other fields. A block that opens
            // with "Hello" and gets no delta is stored as it came; one that opens empty and gets
            // "Hel" and "lo" becomes a new plain block "Hello".
            if (openTextBlock_ && openTextBlock_->text == textBuffer_) {
                streamBlocks_.emplace_back(*openTextBlock_);
            } else {
                models::TextBlock plain;
                plain.text = textBuffer_;
                streamBlocks_.emplace_back(std::move(plain));
            }
            textBuffer_.clear();
        }
        openTextBlock_.reset();
    } else if (const auto* stop = std::get_if<models::MessageStopEvent>(&event)) {
        finishMessage(*stop);
    }
}

// Turns the collected blocks into a live message, shows it and hands it on for storing and
// notification. The assembly is cleared on both ways out.
void ChatStateNotifier::finishMessage(const models::MessageStopEvent& stop) {
    const MessageList& current = *state().messages;
    // The message may already be listed, for instance when send() added it before its echo came
    // through the stream. Adding it again would show it twice and notify for it.
    if (holdsId(current, stop.id) || streamBlocks_.empty()) {
        change({.isStreaming = false, .streamingText = std::string()});
        dropAssembly();
        return;
    }
    ChatMessage m;
    m.id = stop.id;
    m.conversationId = conversationId_;
    m.seq = stop.seq;
    // A stop without a preceding start has no role, and assistant is assumed.
    m.role = streamRole_.value_or(models::ChatRole::assistant);
    m.blocks = streamBlocks_;
    // The time of completion by the app's clock, not a time carried by the event.
    m.createdAt = models::DateTime::fromSystemTime(clock()->now()).toLocal();
    m.status = models::DeliveryStatus::sent;
    m.senderPrincipalId = streamSender_;
    m.arrival = models::MessageArrival::live;
    if (streamStart_) {
        m.ref = streamStart_->ref;
        m.replyTo = streamStart_->replyTo;
        m.fromVelmarin = streamStart_->fromVelmarin;
    }
    // Copied before change(), because the state's old list, to which current refers, may be freed
    // once it is replaced.
    MessageList next = current;  // shares all but the last chunk
    next.push_back(m);
    change(
        {.messages = share(std::move(next)), .isStreaming = false, .streamingText = std::string()});
    // A quote marked missing may name exactly the message that has just arrived. Without such a
    // quote a retry would be wasted work.
    auto anyMissing = [&] {
        return std::any_of(state().quotes->begin(), state().quotes->end(), [](const auto& entry) {
            return std::holds_alternative<QuoteMissing>(entry.second);
        });
    };
    // Two reasons to resolve: the new message quotes another, or its reference may satisfy an
    // older quote. Missing quotes are retried just when it has a reference to be matched by.
    if (m.replyTo || (m.ref && anyMissing())) {
        async::detach(resolveQuotes(weak_from_this(), m.ref.has_value()), "quote resolution");
    }
    dropAssembly();
    indexMessages({m}, true);
    async::detach(ref_.read(conversationsProvider.notifier())->refresh(), "conversation refresh");
}

async::Future<ChatMessage> ChatStateNotifier::sendBlocks(std::vector<models::Block> blocks,
                                                         std::optional<models::ReplyRef> replyTo) {
    // send() works with a weak reference and its own copy of the id, so it does not rely on this
    // object surviving the wait.
    return send(weak_from_this(), conversationId_, std::move(blocks), std::move(replyTo));
}

// Sends through the repository and puts the accepted message into the list. On failure it records
// the error, shows the failed message and then rethrows, so the caller still learns of it.
async::Future<ChatMessage> ChatStateNotifier::send(Weak weak, std::string id,
                                                   std::vector<models::Block> blocks,
                                                   std::optional<models::ReplyRef> replyTo) {
    auto self = weak.lock();
    std::exception_ptr failure;
    std::vector<models::Block> kept;
    try {
        if (!self || !self->mounted()) throw std::logic_error("the chat state was disposed");
        auto repository = self->ref_.read(chatRepositoryProvider);
        data::SendMessageOptions options;
        // The reply reference is passed on for the client-held repository alone; with another kind
        // the message goes out without it.
        if (std::dynamic_pointer_cast<data::ClientHeldChatRepository>(repository)) {
            options.replyTo = replyTo;
        }
        // Count and copy are taken first, because the blocks are moved into the repository call.
        // The copy is what showFailedSend() displays if the send fails.
        const auto count = static_cast<int>(blocks.size());
        kept = blocks;
        auto sending = repository->sendMessage(id, std::move(blocks), options);
        ChatMessage sent = co_await sending;
        ChatMessage message = sent.copyWith(std::nullopt, models::MessageArrival::localSend);
        // The send has succeeded even though the screen is gone, so the message is returned and
        // not treated as an error.
        if (!self->mounted()) co_return message;
        kLog.info("send accepted for " + id + ": message_id=" + message.id + " blocks=" +
                  std::to_string(count) + " status=" + std::string(models::nameOf(message.status)));
        auto& container = self->ref_.container();
        // Tested first so that sending does not create the conversation list just to mark an entry
        // in it.
        if (container.exists(conversationsProvider)) {
            container.read(conversationsProvider.notifier())->markAccepted(id);
        }
        async::detach(container.read(services::analyticsProvider)
                          ->track(services::MessageSent(self->counterpartyKind(), count)),
                      "analytics");
        MessageList next = *self->state().messages;
        // The stream may have delivered the same message during the wait. It is then replaced
        // where it stands; otherwise the message goes to the end.
        auto same = std::find_if(next.begin(), next.end(),
                                 [&](const ChatMessage& m) { return m.id == message.id; });
        if (same != next.end()) {
            next.set(static_cast<std::size_t>(same - next.begin()), message);
        } else {
            next.push_back(message);
        }
        self->change({.messages = share(std::move(next)), .clearError = true});
        if (message.replyTo) async::detach(resolveQuotes(weak, false), "quote resolution");
        co_return message;
    } catch (...) {
        // co_await is not allowed inside a catch handler, so the exception is kept and handled
        // after the block.
        failure = std::current_exception();
    }
    if (self && self->mounted()) {
        self->recordSendFailure(failure);
        auto showing = showFailedSend(weak, std::move(kept));
        co_await showing;
    }
    std::rethrow_exception(failure);
}

async::Future<void> ChatStateNotifier::showFailedSend(Weak weak,
                                                      std::vector<models::Block> blocks) {
    auto self = weak.lock();
    if (!self || !self->mounted()) co_return;
    const std::string id = self->conversationId_;
    std::vector<ChatMessage> stored;
    auto repository = self->ref_.read(chatRepositoryProvider);
    if (std::dynamic_pointer_cast<data::ClientHeldChatRepository>(repository)) {
        try {
            // Reading after the highest held sequence number limits the result to what was stored
            // since, including the failed copy if there is one.
            auto reading = repository->getMessages(id, highestSeq(*self->state().messages));
            stored = co_await reading;
        } catch (const std::exception& e) {
            kLog.warning("the failed send of " + id + " was not read back: " + e.what());
        }
    }
    if (!self->mounted()) co_return;
    MessageList next = *self->state().messages;
    bool failedShown = false;
    for (const ChatMessage& m : stored) {
        const bool known = std::any_of(next.begin(), next.end(),
                                       [&](const ChatMessage& o) { return o.id == m.id; });
        if (known) continue;
        // Counts just for messages not yet listed, so an older failed message does not pass for
        // the present one.
        failedShown = failedShown || m.status == models::DeliveryStatus::failed;
        next.push_back(m.copyWith(std::nullopt, models::MessageArrival::history));
    }
    if (!failedShown && !blocks.empty()) {
        // Nothing was stored (the send failed before its copy was written,
        // or the host keeps the messages): held here until the next load.
        const auto now = self->clock()->now();
        ChatMessage m;
        m.id = "unsent-" + std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(
                                              now.time_since_epoch())
                                              .count());
        m.conversationId = id;
        // One past the highest number places it last: after 41 it gets 42, and in an empty list 1.
        m.seq = highestSeq(next).value_or(0) + 1;
        m.role = models::ChatRole::user;
        m.blocks = std::move(blocks);
        m.createdAt = models::DateTime::fromSystemTime(now).toLocal();
        m.status = models::DeliveryStatus::failed;
        m.arrival = models::MessageArrival::localSend;
        const std::string owner = self->ref_.read(ownerVelmarinProvider);
        // With no authenticated session the owner is empty, and the sender stays unset instead of
        // becoming an empty address.
        if (!owner.empty()) m.fromVelmarin = owner;
        next.push_back(std::move(m));
    }
    self->change({.messages = share(std::move(next))});
}

// Picks the error shown on screen by rethrowing the exception and catching it by type. Anything
// unrecognised stays sendFailed.
void ChatStateNotifier::recordSendFailure(std::exception_ptr error) {
    const std::string text = async::errorText(error);
    ChatScreenError kind = ChatScreenError::sendFailed;
    try {
        std::rethrow_exception(error);
    } catch (const ffi::MlsUnavailable& e) {
        kind = ChatScreenError::encryptionUnavailable;
        kLog.severe(std::string("send failed, MLS unavailable: ") + e.what(), text);
    } catch (const data::SelfConversationUnsupported&) {
        kind = ChatScreenError::selfConversationUnavailable;
    } catch (const data::EnvelopeApiException& e) {
        // Status and code must both match; a 502 with another code remains a general send failure.
        if (e.status() == 502 && e.code() == "target_unreachable") {
            kind = ChatScreenError::targetUnreachable;
            kLog.warning("send failed for " + conversationId_ + ": " + text);
        } else {
            kLog.severe("send failed for " + conversationId_, text);
        }
    } catch (...) {
        kLog.severe("send failed for " + conversationId_, text);
    }
    change({.error = kind});
}

// Sends plain text, with the chosen reply target if there is one. It does not throw on a failed
// send, unlike sendBlocks().
async::Future<void> ChatStateNotifier::sendMessage(std::string text) {
    auto target = state().replyTarget;
    std::optional<models::ReplyRef> replyTo;
    if (target) replyTo = target->ref;
    Weak weak = weak_from_this();
    models::TextBlock block;
    block.text = std::move(text);
    try {
        auto sending = sendBlocks({std::move(block)}, replyTo);
        co_await sending;
        auto self = weak.lock();
        // The target is compared with the one taken before the send. If the user picked another
        // message to reply to in the meantime, that newer choice is kept.
        if (self && self->mounted() && self->state().replyTarget == target) {
            self->change({.clearReplyTarget = true});
        }
    } catch (...) {
        // The state carries the error; the reply target stays.
    }
}

// Classifies the other side for analytics. A conversation that is not in the visible list counts
// as velmarin, and the kinds self and principal take precedence over the isAgent flag.
services::CounterpartyKind ChatStateNotifier::counterpartyKind() {
    using services::CounterpartyKind;
    const auto visible = ref_.read(visibleConversationsProvider);
    const auto* c = conversationById(visible.valueOrNull(), conversationId_);
    if (!c) return CounterpartyKind::velmarin;
    if (c->counterpartyKind == "self") return CounterpartyKind::self;
    if (c->counterpartyKind == "principal") return CounterpartyKind::principal;
    if (c->counterpartyKind == "agent" || c->isAgent) return CounterpartyKind::agent;
    return CounterpartyKind::velmarin;
}

void ChatStateNotifier::addSystem(std::string text) {
    const auto now = clock()->now();
    ChatMessage m;
    m.id =
        "system-" +
        std::to_string(
            std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count());
    m.conversationId = conversationId_;
    // Shares the highest number instead of taking a new one: after 41 the line also gets 41, so a
    // later subscribe() still asks for events after 41. An empty list gives 0.
    m.seq = highestSeq(*state().messages).value_or(0);
    m.role = models::ChatRole::system;
    m.blocks = {models::SystemBlock{std::move(text)}};
    m.createdAt = models::DateTime::fromSystemTime(now).toLocal();
    m.status = models::DeliveryStatus::sent;
    m.arrival = models::MessageArrival::unknown;
    MessageList next = *state().messages;
    next.push_back(std::move(m));
    change({.messages = share(std::move(next))});
}

// Reloads the messages without touching the stream, which has its own reconnect. The old error is
// cleared first so that it does not remain on screen during the attempt.
async::Future<void> ChatStateNotifier::retryLoad() {
    change({.clearError = true, .load = ThreadLoad::loading});
    return loadMessages(weak_from_this());
}

// Stores a copy of the message, so the reply target remains valid when the list is replaced.
void ChatStateNotifier::startReply(const ChatMessage& message, const std::string& fallbackFrom) {
    auto target = std::make_shared<const ReplyTarget>(
        ReplyTarget{replyRefFor(message, fallbackFrom), message});
    change({.replyTarget = std::move(target)});
}

void ChatStateNotifier::cancelReply() {
    // Without a target there is nothing to clear, and the state is left alone.
    if (state().replyTarget) change({.clearReplyTarget = true});
}

// Finds the quoted message for each reply, first among the loaded messages and then in the reply
// store. Found quotes are final; missing ones are looked at again just with retryMissing, and then
// against the loaded messages alone.
async::Future<void> ChatStateNotifier::resolveQuotes(Weak weak, bool retryMissing) {
    auto self = weak.lock();
    if (!self || !self->mounted()) co_return;
    QuoteMap quotes = *self->state().quotes;
    // These pointers lead into the snapshot taken below and not into the current state, whose list
    // may be replaced during the wait.
    std::vector<const ChatMessage*> lookUp;
    auto messages = self->state().messages;  // kept alive while this runs
    LoadedMessages loaded(*messages);
    for (const auto& m : *messages) {
        if (!m.replyTo) continue;
        auto entry = quotes.find(m.id);
        if (entry != quotes.end()) {
            if (std::holds_alternative<QuoteFound>(entry->second)) continue;
            if (!retryMissing) continue;
        }
        if (const ChatMessage* found = loaded.findLoaded(*m.replyTo)) {
            // A copy of the quoted message is kept, so the quote does not depend on the list it
            // came from.
            quotes[m.id] = QuoteFound{*found};
        } else if (entry == quotes.end()) {
            lookUp.push_back(&m);
        }
    }
    if (!lookUp.empty()) {
        std::vector<ReplyStore::Pair> pairs;
        // A quote without a reference cannot be looked up in the store and ends as missing.
        for (const auto* m : lookUp)
            if (m->replyTo->ref) pairs.emplace_back(m->replyTo->from, *m->replyTo->ref);
        std::map<ReplyStore::Pair, ChatMessage> stored;
        if (!pairs.empty()) {
            try {
                auto store = self->ref_.read(replyStoreProvider);
                auto resolving = store->resolveReplies(self->conversationId_, std::move(pairs));
                stored = co_await resolving;
            } catch (...) {
                // A failed lookup counts as nothing found, so the affected quotes show as missing
                // instead of staying unresolved.
                stored.clear();
            }
        }
        for (const auto* m : lookUp) {
            auto hit =
                m->replyTo->ref ? stored.find({m->replyTo->from, *m->replyTo->ref}) : stored.end();
            if (hit != stored.end()) {
                quotes[m->id] = QuoteFound{hit->second};
            } else {
                quotes[m->id] = QuoteMissing{};
            }
        }
    }
    if (!self->mounted()) co_return;
    self->change({.quotes = std::make_shared<const QuoteMap>(std::move(quotes))});
}

async::Future<bool> ChatStateNotifier::ensureLoaded(ChatMessage message) {
    return ensure(weak_from_this(), std::move(message));
}

// Brings an older message into the list, together with what the store holds from its sequence
// number on, which avoids a gap up to the loaded part. Returns false if reading fails or the
// message is not in the result.
async::Future<bool> ChatStateNotifier::ensure(Weak weak, ChatMessage message) {
    auto self = weak.lock();
    if (!self || !self->mounted()) co_return false;
    if (holdsId(*self->state().messages, message.id)) co_return true;
    std::vector<ChatMessage> fetched;
    try {
        auto store = self->ref_.read(replyStoreProvider);
        auto reading = store->getRangeFrom(self->conversationId_, message.seq);
        fetched = co_await reading;
    } catch (...) {
        co_return false;
    }
    if (!self->mounted() || !holdsId(fetched, message.id)) co_return false;
    // Holds the list for the rest of the function: the set of known ids consists of views into its
    // strings.
    const auto held = self->state().messages;
    const MessageList& current = *held;
    std::unordered_set<std::string_view> known;
    known.reserve(current.size());
    for (const auto& m : current)
        known.insert(m.id);
    std::vector<ChatMessage> added;
    for (auto& m : fetched) {
        if (known.count(m.id)) continue;
        m.arrival = models::MessageArrival::history;
        added.push_back(std::move(m));
    }
    auto bySeq = [](const ChatMessage& a, const ChatMessage& b) { return a.seq < b.seq; };
    MessageList next;
    // The merge and the binary search are correct just for sorted input, so both lists are checked
    // first.
    if (std::is_sorted(added.begin(), added.end(), bySeq) && ascending(current)) {
        // A stable sort of the fetched ones followed by the loaded ones, as
        // a merge: the loaded messages before the first fetched one keep
        // their chunks.
        std::size_t kept = current.size();
        // When the wait let another path load the same messages, nothing is left to add and the
        // list stays whole.
        if (!added.empty()) {
            const int64_t first = added.front().seq;
            auto before = [&](const ChatMessage& m) { return m.seq < first; };
            kept = static_cast<std::size_t>(
                std::partition_point(current.begin(), current.end(), before) - current.begin());
        }
        next = current;
        // With 3, 8, 9 loaded and 5, 6 added, one message precedes 5. The list is cut to 3, then 5
        // and 6 are appended, and 8 and 9 follow.
        next.truncate(kept);
        std::size_t j = kept;
        for (auto& m : added) {
            // The strict comparison puts a fetched message before a loaded one with the same
            // sequence number, as the sort in the other branch does.
            while (j < current.size() && current[j].seq < m.seq)
                next.push_back(current[j++]);
            next.push_back(std::move(m));
        }
        for (; j < current.size(); ++j)
            next.push_back(current[j]);
    } else {
        std::vector<ChatMessage> all = std::move(added);
        // The fetched messages come first, so the stable sort settles ties in the same way as the
        // merge.
        all.insert(all.end(), current.begin(), current.end());
        std::stable_sort(all.begin(), all.end(), bySeq);
        next = MessageList(std::move(all));
    }
    self->change({.messages = share(std::move(next))});
    // The added messages may contain replies of their own, whose quotes have no entry yet.
    async::detach(resolveQuotes(weak, false), "quote resolution");
    co_return true;
}

// One notifier for each conversation id. The counter is raised on creation and lowered on
// disposal, so it reflects how many are alive.
const state::NotifierProviderFamily<ChatStateNotifier, std::string> chatStateProvider(
    [](state::Ref& ref, const std::string& conversationId) {
        auto notifier = std::make_shared<ChatStateNotifier>(ref, conversationId);
        liveStreamCounter().add(1);
        ref.onDispose([] { liveStreamCounter().add(-1); });
        notifier->start();
        return notifier;
    },
    {"chatState"});

}  // namespace velmarin::providers
