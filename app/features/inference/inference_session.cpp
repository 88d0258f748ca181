/*
 * Runs one chat with a pool member's model as a state notifier: screens read an InferenceSession
 * snapshot, and a change is published as a new snapshot through setState. A send first waits for
 * the restore from the message store, then appends the user's message and hands the history to the
 * client. Stream events gather in markdown_ and pending_, show as a preview, and become one stored
 * answer at the message stop. The counters stream_ and clears_ tell late callbacks and resumed
 * coroutines that their work is outdated. Coroutines hold only a weak pointer across an await and
 * lock it again afterwards.
 */
#include "app/features/inference/inference_session.h"

#include <algorithm>
#include <chrono>
#include <unordered_set>

#include "app/features/chat/markdown.h"
#include "app/features/inference/inference_providers.h"
#include "app/providers/chat_repository_providers.h"
#include "app/providers/database_providers.h"
#include "app/providers/version_providers.h"
#include "toolkit/async/error_text.h"

namespace velmarin::inference {

using models::ChatMessage;
using models::ChatRole;

namespace {

models::Block textBlock(std::string text) {
    models::TextBlock block;
    block.text = std::move(text);
    return block;
}

// Store failures never reach the chat.
void ignoreFailure(async::Future<void> f) {
    // The callback keeps a copy of the future and never reads its result, so an error in it is
    // dropped.
    f.onComplete([f] {});
}

// Builds a new list instead of editing the given one, because published lists are shared with
// older states. The preview is dropped wherever it stands, not just at the end.
std::shared_ptr<SessionMessages> withoutPreview(const SessionMessages& messages) {
    auto out = std::make_shared<SessionMessages>();
    for (const ChatMessage& m : messages)
        if (m.id != kPreviewId) out->push_back(m);
    return out;
}

}  // namespace

// Stored rows are read and deleted by this id, so a changed format would leave existing chats
// unreachable. Member "a" with model "b" gives "inference:a:b".
std::string inferenceConversationId(const InferenceSessionKey& key) {
    return "inference:" + key.member + ":" + key.model;
}

// conversationId_ is built from key_, not from the parameter, which has been moved from by then;
// this needs key_ to stay declared before conversationId_ in the class. A null db_ gives a chat
// that is neither restored nor stored, and a null clock falls back to the system clock.
InferenceSessionNotifier::InferenceSessionNotifier(InferenceSessionKey key, ClientOf client,
                                                   std::shared_ptr<data::MessageDb> db,
                                                   std::string owner,
                                                   std::shared_ptr<async::Clock> clock)
    : Notifier(InferenceSession{}),
      key_(std::move(key)),
      conversationId_(inferenceConversationId(key_)),
      clientOf_(std::move(client)),
      db_(std::move(db)),
      owner_(std::move(owner)),
      clock_(clock ? std::move(clock) : async::Clock::system()) {}

// Needs a shared_ptr owner, since weak_from_this() is empty inside the constructor. Until this has
// run, restored() does not complete and a send keeps waiting.
void InferenceSessionNotifier::start() {
    async::detach(restore(weak_from_this()), "inference restore");
}

async::Future<void> InferenceSessionNotifier::restore(
    std::weak_ptr<InferenceSessionNotifier> weak) {
    auto self = weak.lock();
    if (!self) co_return;
    // Remembered before the read, so that a clearHistory() during it shows up as a different
    // count.
    const uint64_t clears = self->clears_;
    std::vector<ChatMessage> stored;
    if (self->db_) {
        async::Future<std::vector<ChatMessage>> reading =
            self->db_->getMessages(self->conversationId_);
        // The strong reference is given up for the length of the read, so a slow store does not
        // keep a closed chat alive.
        self.reset();
        try {
            stored = co_await reading;
        } catch (...) {
            stored.clear();  // an unreadable store restores nothing
        }
        self = weak.lock();
        if (!self) co_return;
    }
    // A clear since the read started: its rows are gone.
    if (self->mounted() && self->clears_ == clears && !stored.empty()) {
        const SessionMessages& current = *self->state().messages;
        // A message already in the state wins over its stored row, so no id appears twice.
        std::unordered_set<std::string> ids;
        for (const ChatMessage& m : current)
            ids.insert(m.id);
        std::vector<ChatMessage> merged;
        for (ChatMessage& m : stored)
            if (!ids.count(m.id)) merged.push_back(std::move(m));
        merged.insert(merged.end(), current.begin(), current.end());
        // Stable, so that with equal sequence numbers a stored message stays before a current one.
        std::stable_sort(merged.begin(), merged.end(),
                         [](const ChatMessage& a, const ChatMessage& b) { return a.seq < b.seq; });
        // Continues after the highest number: stored rows 0, 1 and 2 move nextSeq_ from 0 to 3.
        // The maximum keeps it from ever going back.
        self->nextSeq_ = std::max(self->nextSeq_, merged.back().seq + 1);
        InferenceSession next = self->state();
        self->replaceMessages(std::make_shared<const SessionMessages>(std::move(merged)),
                              std::move(next));
    }
    // Reached also when nothing was stored, the read failed or the chat was cleared, because sends
    // wait for it.
    self->restored_.complete();
}

async::Future<void> InferenceSessionNotifier::sendMessage(std::string text) {
    return send(weak_from_this(), std::move(text));
}

async::Future<void> InferenceSessionNotifier::send(std::weak_ptr<InferenceSessionNotifier> weak,
                                                   std::string text) {
    auto self = weak.lock();
    if (!self) co_return;
    // Sequence numbers continue after the stored ones.
    async::Future<void> restoring = self->restored();
    self.reset();
    co_await restoring;
    self = weak.lock();
    if (!self || !self->mounted()) co_return;
    // The subscription can still be active after the message stop has reset isStreaming, so both
    // are tested before a new stream starts.
    if (self->state().isStreaming || self->subscription_.isActive()) {
        async::Future<void> cancelling = self->cancelStreaming();
        self.reset();
        co_await cancelling;
        self = weak.lock();
        if (!self || !self->mounted()) co_return;
    }

    // Made only after the awaits, so the message takes its sequence number when it really enters
    // the list.
    ChatMessage mine = self->makeMessage(self->localId("user-"), ChatRole::user, {textBlock(text)});
    InferenceSession next = self->state();
    auto messages = std::make_shared<SessionMessages>(*next.messages);
    messages->push_back(mine);
    next.isStreaming = true;
    next.errorMessage.reset();
    // The list is published here and read again below for the history, so it must not be changed
    // from this point on.
    self->replaceMessages(messages, std::move(next));
    self->store(mine);

    std::vector<models::InferenceMessage> history;
    history.reserve(messages->size());
    // The whole chat goes out, including the message just added. A cancelled answer can leave its
    // preview in the list, and that partial text is not sent as history.
    for (const ChatMessage& m : *messages) {
        if (m.id == kPreviewId) continue;
        history.push_back(
            {m.role == ChatRole::user ? "user" : "assistant", chat::plainTextOfBlocks(m.blocks)});
    }
    self->pending_.clear();
    self->markdown_.clear();
    // Asked for at each send, so the client in use at that moment is taken. Without one the user's
    // message stays shown and stored, and the error appears beside it.
    std::shared_ptr<data::InferenceApiClient> client =
        self->clientOf_ ? self->clientOf_() : nullptr;
    if (!client) {
        // The current stream number is passed so that onError does not discard the call as
        // outdated.
        self->onError(self->stream_, std::make_exception_ptr(std::runtime_error("not signed in")));
        co_return;
    }
    // Kept so that a later cancel goes to the same client that opened the stream.
    self->streamClient_ = client;
    self->listenTo(client->chat(self->key_.member, self->key_.model, std::move(history),
                                self->state().systemPrompt));
}

void InferenceSessionNotifier::listenTo(async::Stream<models::StreamEvent> stream) {
    // The callbacks carry this number, and the handlers compare it with stream_. They hold the
    // notifier weakly, so a subscription does not keep it alive.
    const uint64_t id = ++stream_;
    std::weak_ptr<InferenceSessionNotifier> weak = weak_from_this();
    subscription_ = stream.listen(
        [weak, id](const models::StreamEvent& e) {
            if (auto self = weak.lock()) self->onEvent(id, e);
        },
        [weak, id](std::exception_ptr error) {
            if (auto self = weak.lock()) self->onError(id, std::move(error));
        },
        [weak, id] {
            if (auto self = weak.lock()) self->onDone(id);
        },
        true);
}

void InferenceSessionNotifier::onEvent(uint64_t stream, const models::StreamEvent& event) {
    if (stream != stream_ || !mounted()) return;
    if (const auto* start = std::get_if<models::MessageStartEvent>(&event)) {
        pending_.clear();
        markdown_.clear();
        InferenceSession next = state();
        next.streamingSessionId = start->id;
        setState(std::move(next));
    } else if (const auto* blockStart = std::get_if<models::BlockStartEvent>(&event)) {
        // Text is collected in markdown_ until its block stops; other blocks are complete at once
        // and go straight to pending_.
        if (const auto* text = blockStart->block.as<models::TextBlock>()) {
            markdown_.clear();
            markdown_.append(text->text);
        } else {
            pending_.push_back(blockStart->block);
        }
    } else if (const auto* delta = std::get_if<models::BlockDeltaEvent>(&event)) {
        markdown_.append(delta->text);
        showPreview();
    } else if (std::holds_alternative<models::BlockStopEvent>(event)) {
        // Empty after a block without text, which is already in pending_.
        if (!markdown_.text().empty()) {
            // The answer whole, with one source for every block.
            std::vector<models::Block> blocks = chat::blocksFromMarkdown(markdown_.text());
            pending_.insert(pending_.end(), blocks.begin(), blocks.end());
            markdown_.clear();
        }
    } else if (std::holds_alternative<models::MessageStopEvent>(event)) {
        // A local id: the stream's id may be any other message's in the store.
        ChatMessage answer = makeMessage(localId("assistant-"), ChatRole::assistant, pending_);
        pending_.clear();
        // Must come before the move into the list below, which empties `answer`.
        store(answer);
        InferenceSession next = state();
        // The final answer takes the preview's place in the same state change, so the two are
        // never shown together.
        auto messages = withoutPreview(*next.messages);
        messages->push_back(std::move(answer));
        next.isStreaming = false;
        next.streamingSessionId.reset();
        replaceMessages(std::move(messages), std::move(next));
    }
}

void InferenceSessionNotifier::showPreview() {
    // Only the part still open is converted again.
    std::vector<models::Block> blocks = markdown_.blocks();
    // If the conversion yields no block yet, the raw text stands in, so the preview has content
    // from the first delta.
    if (blocks.empty()) blocks.push_back(textBlock(markdown_.text()));
    ChatMessage preview;
    preview.id = kPreviewId;
    preview.conversationId = conversationId_;
    // Reads the number without using it up: if the user's message took 4, each preview shows 5 and
    // the finished answer then gets 5 from makeMessage.
    preview.seq = nextSeq_;
    preview.role = ChatRole::assistant;
    preview.blocks = std::move(blocks);
    preview.createdAt = jsonkit::DateTime::fromSystemTime(clock_->now()).toLocal();
    preview.status = models::DeliveryStatus::sent;
    InferenceSession next = state();
    const SessionMessages& current = *next.messages;
    std::shared_ptr<SessionMessages> messages;
    if (!current.empty() && current.back().id == kPreviewId) {
        // The usual case: only the preview at the end changes.
        messages = std::make_shared<SessionMessages>(current);
        messages->pop_back();
    } else {
        // Reached for the first delta of an answer, or when an older preview was left before the
        // user's newest message.
        messages = withoutPreview(current);
    }
    messages->push_back(std::move(preview));
    replaceMessages(std::move(messages), std::move(next));
}

void InferenceSessionNotifier::onError(uint64_t stream, std::exception_ptr error) {
    if (stream != stream_ || !mounted()) return;
    InferenceSession next = state();
    next.isStreaming = false;
    next.errorMessage = async::errorText(error);
    setState(std::move(next));
}

// A complete answer has already reset isStreaming at its message stop, so this acts when the
// stream closes without one.
void InferenceSessionNotifier::onDone(uint64_t stream) {
    if (stream != stream_ || !mounted() || !state().isStreaming) return;
    InferenceSession next = state();
    next.isStreaming = false;
    setState(std::move(next));
}

std::optional<std::string> InferenceSessionNotifier::dropStream() {
    subscription_.cancel();
    // Raised even though the subscription is cancelled, so a callback still under way finds itself
    // outdated. The id is read from the state, so callers must call this before they reset it.
    ++stream_;
    return state().streamingSessionId;
}

async::Future<void> InferenceSessionNotifier::cancelStreaming() {
    return cancel(weak_from_this());
}

async::Future<void> InferenceSessionNotifier::cancel(std::weak_ptr<InferenceSessionNotifier> weak) {
    auto self = weak.lock();
    if (!self) co_return;
    const std::optional<std::string> id = self->dropStream();
    // Taken after dropStream() has raised the count; any later difference means another send,
    // cancel or clear came in during the await.
    const uint64_t stream = self->stream_;
    // The id arrives with the message start; before that the host is not asked, and the stream is
    // just dropped here.
    if (id && self->streamClient_) {
        async::Future<void> asking = self->streamClient_->cancelChat(*id);
        self.reset();
        try {
            co_await asking;
        } catch (...) {
            // The answer is dropped here either way.
        }
        self = weak.lock();
        if (!self) co_return;
    }
    // A send that started meanwhile owns the state now.
    if (!self->mounted() || self->stream_ != stream) co_return;
    InferenceSession next = self->state();
    next.isStreaming = false;
    next.streamingSessionId.reset();
    self->setState(std::move(next));
}

// Takes effect with the next send; a request already running keeps the prompt it was given.
void InferenceSessionNotifier::setSystemPrompt(std::optional<std::string> prompt) {
    InferenceSession next = state();
    next.systemPrompt = std::move(prompt);
    setState(std::move(next));
}

void InferenceSessionNotifier::clearError() {
    InferenceSession next = state();
    next.errorMessage.reset();
    setState(std::move(next));
}

void InferenceSessionNotifier::clearHistory() {
    // A running answer would otherwise land, and be stored, in the emptied chat.
    const std::optional<std::string> id = dropStream();
    if (id && streamClient_) ignoreFailure(streamClient_->cancelChat(*id));
    // Raised before the rows are deleted, so a restore still reading does not put them back.
    ++clears_;
    nextSeq_ = 0;
    pending_.clear();
    markdown_.clear();
    // A fresh state also drops the system prompt and the error, not just the messages.
    setState(InferenceSession{});
    if (db_) ignoreFailure(db_->deleteConversation(conversationId_));
}

void InferenceSessionNotifier::dispose() {
    // Leaving the chat drops the answer without telling the host.
    subscription_.cancel();
    ++stream_;
}

// Uses up one sequence number per call, so call it only for messages that join the chat; the
// preview is built without it.
ChatMessage InferenceSessionNotifier::makeMessage(std::string id, ChatRole role,
                                                  std::vector<models::Block> blocks) {
    ChatMessage m;
    m.id = std::move(id);
    m.conversationId = conversationId_;
    m.seq = nextSeq_++;
    m.role = role;
    m.blocks = std::move(blocks);
    m.createdAt = jsonkit::DateTime::fromSystemTime(clock_->now()).toLocal();
    m.status = models::DeliveryStatus::sent;
    m.arrival = models::MessageArrival::unknown;
    return m;
}

std::string InferenceSessionNotifier::localId(const char* prefix) {
    using namespace std::chrono;
    int64_t micros = duration_cast<microseconds>(clock_->now().time_since_epoch()).count();
    // Two messages in one microsecond (or on a stopped clock) keep apart.
    if (micros <= lastIdMicros_) micros = lastIdMicros_ + 1;
    lastIdMicros_ = micros;
    return prefix + std::to_string(micros);
}

void InferenceSessionNotifier::store(const ChatMessage& message) {
    if (db_) ignoreFailure(db_->upsert(message, owner_));
}

// Whatever list `next` carries is overwritten, so callers take a copy of the state and pass the
// new list separately.
void InferenceSessionNotifier::replaceMessages(std::shared_ptr<const SessionMessages> messages,
                                               InferenceSession next) {
    next.messages = std::move(messages);
    setState(std::move(next));
}

const state::NotifierProviderFamily<InferenceSessionNotifier, InferenceSessionKey>
    inferenceSessionProvider(
        [](state::Ref& ref, const InferenceSessionKey& key) {
            // A profile switch brings another store: the session starts over there.
            auto db = ref.watch(providers::messageDbProvider);
            std::string owner = ref.watch(providers::ownerVelmarinProvider);
            auto clock = ref.read(startup::appClockProvider);
            state::Ref reader = ref;
            // The client is looked up through the copied ref at each send instead of being fixed
            // here, so a changed client does not restart the session.
            auto notifier = std::make_shared<InferenceSessionNotifier>(
                key, [reader]() mutable { return reader.read(inferenceApiClientProvider); },
                std::move(db), std::move(owner), std::move(clock));
            // Only now does a shared_ptr own the notifier, which the restore's weak pointer needs.
            notifier->start();
            return notifier;
        },
        {"inferenceSession", true});

}  // namespace velmarin::inference
