/*
 * Stores incoming messages and keeps the desktop notifications, the badge and the summary in step
 * with what is unread. MessageDelivery::run inserts a batch into the database, passes the new
 * messages of conversations not on screen to ConversationNotifier, and then publishes the new ones
 * as news. The notifier keeps a NotificationState per conversation in its store, and its four
 * public operations change or redraw from that state. They run as jobs on one chain, because each
 * job loads, changes and saves state across several suspensions and would otherwise overwrite
 * another's counts.
 */
#include "app/push/conversation_notifier.h"

#include <algorithm>
#include <set>

#include "app/models/text.h"
#include "toolkit/log/logger.h"

namespace velmarin::push {
namespace {

const log::Logger kLog("velmarin.notifications");

constexpr std::size_t kSenderNameUnits = 8;

// One undecryptable block is enough, even beside readable ones; lineFor then gives the message no
// line.
bool hasUndecryptable(const models::ChatMessage& m) {
    return std::any_of(m.blocks.begin(), m.blocks.end(),
                       [](const models::Block& b) { return b.is<models::UndecryptableBlock>(); });
}

}  // namespace

ConversationNotifier::ConversationNotifier(std::shared_ptr<NotificationRenderer> renderer,
                                           std::shared_ptr<NotificationStateStore> store,
                                           Lookup lookup, PrefsReader prefs,
                                           std::string fallbackTitle, std::string requestText,
                                           std::shared_ptr<async::Clock> clock)
    : renderer_(std::move(renderer)),
      store_(std::move(store)),
      lookup_(std::move(lookup)),
      prefs_(std::move(prefs)),
      fallbackTitle_(std::move(fallbackTitle)),
      requestText_(std::move(requestText)),
      clock_(std::move(clock)) {}

std::string ConversationNotifier::displayTitle(const std::optional<models::Conversation>& c,
                                               const std::string& fallback) {
    // The order matters: a title that is set wins over the counterparty kind, and the address is
    // used only when neither applies.
    if (!c) return fallback;
    if (c->title) return *c->title;
    if (c->counterpartyKind == "agent") return "Operator";
    if (c->counterpartyKind == "home") return "Home";
    if (c->counterpartyKind == "group") return "Group";
    return c->targetVelmarin;
}

NotificationChannelKind ConversationNotifier::channelFor(
    const std::optional<models::Conversation>& c) {
    // A conversation that could not be looked up is treated as ordinary messages.
    if (!c) return NotificationChannelKind::messages;
    if (c->isAgent || c->counterpartyKind == "agent" || c->counterpartyKind == "surface")
        return NotificationChannelKind::agents;
    return NotificationChannelKind::messages;
}

DateTime ConversationNotifier::now() const {
    return DateTime::fromSystemTime(clock_->now()).toLocal();
}

// A job's exception ends here as a log entry, so one failed update does not reach the caller. The
// entry names only the exception type, which keeps the exception's own text out of the log.
async::Future<void> ConversationNotifier::enqueue(std::function<async::Future<void>()> job) {
    return chain_.append(std::move(job), [](std::exception_ptr error) {
        kLog.warning("notification update failed (" + log::exceptionTypeName(error) + ")");
    });
}

// An empty batch queues nothing, so it does not refresh the badge either; syncBadge does that. The
// lambda holds a shared pointer to the notifier, which keeps it alive until the queued job has
// run.
async::Future<void> ConversationNotifier::onMessages(std::vector<models::ChatMessage> messages) {
    if (messages.empty()) return async::Future<void>::ready();
    auto self = shared_from_this();
    return enqueue([self, messages] { return messagesJob(self, messages); });
}

async::Future<void> ConversationNotifier::onRead(std::string conversationId) {
    auto self = shared_from_this();
    return enqueue([self, conversationId] { return readJob(self, conversationId); });
}

async::Future<void> ConversationNotifier::refreshAll() {
    auto self = shared_from_this();
    return enqueue([self] { return refreshJob(self); });
}

async::Future<void> ConversationNotifier::syncBadge() {
    auto self = shared_from_this();
    return enqueue([self] { return badgeJob(self); });
}

// A failed lookup counts as an unknown conversation, so the notification is still drawn, under the
// fallback title. The call to lookup_ sits inside the try as well, which also covers an exception
// thrown before a future is returned.
async::Future<std::optional<models::Conversation>> ConversationNotifier::lookUp(std::string id) {
    try {
        async::Future<std::optional<models::Conversation>> found = lookup_(std::move(id));
        std::optional<models::Conversation> conversation = co_await found;
        co_return conversation;
    } catch (...) {
        co_return std::nullopt;
    }
}

// Builds the line shown for a message, or nothing when it has an undecryptable block or its text
// is blank. messagesJob still counts a message without a line as unread.
std::optional<NotificationLine> ConversationNotifier::lineFor(
    const models::ChatMessage& message, const std::optional<models::Conversation>& c) const {
    if (hasUndecryptable(message)) return std::nullopt;
    // For a request the fixed text replaces the preview, so the notification does not show what
    // the requester wrote.
    std::string text = c && c->isRequest() ? requestText_ : message.textPreview();
    if (models::trimWhiteSpace(text).empty()) return std::nullopt;
    NotificationLine line;
    line.messageId = message.id;
    // A known sender is shown by the first eight UTF-16 units of the principal id. Messages
    // without one share the id "counterpart", so notificationOf counts them as a single sender.
    if (message.senderPrincipalId) {
        line.senderId = *message.senderPrincipalId;
        line.senderName = std::string(models::utf16Prefix(line.senderId, kSenderNameUnits));
    } else {
        line.senderId = "counterpart";
        line.senderName = displayTitle(c, fallbackTitle_);
    }
    line.text = std::move(text);
    line.at = message.createdAt;
    return line;
}

ConversationNotification ConversationNotifier::notificationOf(
    const NotificationState& state, const std::optional<models::Conversation>& c) const {
    ConversationNotification n;
    n.conversationId = state.conversationId;
    n.title = displayTitle(c, fallbackTitle_);
    // Names are shown only when the kept lines have at least two different sender ids. Three lines
    // from "a", "a" and "b" give a set of two and turn them on; once the "b" line has been pushed
    // out, they are off again.
    std::set<std::string> senders;
    for (const auto& line : state.lines)
        senders.insert(line.senderId);
    n.showSenders = senders.size() > 1;
    n.channel = channelFor(c);
    n.lines = state.lines;
    n.unread = state.unread;
    return n;
}

// Counts conversations, not messages: unread counts of 3, 0 and 1 give 2. Muted conversations are
// included, unlike in activeCount.
int64_t ConversationNotifier::unreadConversations(const std::vector<NotificationState>& states) {
    return std::count_if(states.begin(), states.end(),
                         [](const NotificationState& s) { return s.unread > 0; });
}

// The number handed to the summary: conversations that have lines to show and are not muted. One
// whose messages were all undecryptable has unread messages but no lines, so it adds to the badge
// and not to this.
int64_t ConversationNotifier::activeCount(const std::vector<NotificationState>& states,
                                          const NotificationPrefs& prefs, const DateTime& now) {
    if (!prefs.enabled) return 0;
    return std::count_if(states.begin(), states.end(), [&](const NotificationState& s) {
        return !s.lines.empty() && !prefs.isMuted(s.conversationId, now);
    });
}

// Works in two passes: every message is first written into its conversation's stored state, then
// the badge, the changed notifications and the summary are drawn from the states read back.
// Preferences and time are read once, so the whole batch is judged by the same mute settings.
async::Future<void> ConversationNotifier::messagesJob(std::shared_ptr<ConversationNotifier> self,
                                                      std::vector<models::ChatMessage> messages) {
    async::Future<NotificationPrefs> reading = self->prefs_();
    const NotificationPrefs prefs = co_await reading;
    const DateTime now = self->now();
    // Each conversation is looked up once per job, and an unknown one is remembered too, so ten
    // messages of one chat cost one lookup.
    Cache cache;
    std::vector<std::string> toDraw;
    for (const auto& message : messages) {
        const std::string& id = message.conversationId;
        auto cached = cache.find(id);
        if (cached == cache.end()) {
            async::Future<std::optional<models::Conversation>> finding = self->lookUp(id);
            std::optional<models::Conversation> found = co_await finding;
            cached = cache.emplace(id, std::move(found)).first;
        }
        const std::optional<models::Conversation>& conversation = cached->second;
        async::Future<std::optional<NotificationState>> loading = self->store_->load(id);
        std::optional<NotificationState> stored = co_await loading;
        NotificationState state = stored ? std::move(*stored) : NotificationState{id, {}, 0};
        state.conversationId = id;
        const auto line = self->lineFor(message, conversation);
        // Muting holds back the line, not the unread count. Messages that arrive while muted
        // therefore do not appear as lines after the mute ends.
        const bool suppressed = !prefs.enabled || prefs.isMuted(id, now);
        const bool appended = line && !suppressed;
        if (appended) {
            state.lines.push_back(*line);
            // Lines are appended in arrival order, so the oldest stand at the front; with eight
            // lines the first is erased and the newest seven stay.
            if (state.lines.size() > kMaxLines)
                state.lines.erase(state.lines.begin(),
                                  state.lines.end() - static_cast<std::ptrdiff_t>(kMaxLines));
        }
        state.unread += 1;
        // The save has to finish before the next message is handled: a second message of the same
        // conversation loads this state again and adds to it.
        async::Future<void> saving = self->store_->save(state);
        co_await saving;
        // A conversation is drawn once per batch however many lines it gained, in the order in
        // which the first lines arrived.
        if (appended && std::find(toDraw.begin(), toDraw.end(), id) == toDraw.end())
            toDraw.push_back(id);
    }
    async::Future<std::vector<NotificationState>> listing = self->store_->all();
    const std::vector<NotificationState> states = co_await listing;
    self->renderer_->setBadge(unreadConversations(states));
    for (const auto& id : toDraw) {
        auto it = std::find_if(states.begin(), states.end(),
                               [&](const NotificationState& s) { return s.conversationId == id; });
        // Each id in toDraw was saved above, so its state is expected in the listing. The
        // exception ends the job in enqueue's handler, before the remaining notifications and the
        // summary are drawn.
        if (it == states.end()) throw std::runtime_error("notification state not read back");
        async::Future<void> drawing =
            self->renderer_->show(self->notificationOf(*it, cache[id]), prefs, true);
        co_await drawing;
    }
    async::Future<void> summary = self->renderer_->showSummary(activeCount(states, prefs, now));
    co_await summary;
}

// The state is removed first, so the recount in badgeJob no longer includes this conversation.
async::Future<void> ConversationNotifier::readJob(std::shared_ptr<ConversationNotifier> self,
                                                  std::string conversationId) {
    async::Future<void> removing = self->store_->remove(conversationId);
    co_await removing;
    async::Future<void> cancelling = self->renderer_->cancel(conversationId);
    co_await cancelling;
    // badgeJob is awaited directly. Going through syncBadge would queue it behind this very job,
    // and each would wait for the other.
    async::Future<void> syncing = badgeJob(self);
    co_await syncing;
}

// Applies the current preferences to the stored states, for instance after a mute. Muted
// conversations lose their notification but keep their state, so their lines can be drawn again by
// a later refresh.
async::Future<void> ConversationNotifier::refreshJob(std::shared_ptr<ConversationNotifier> self) {
    async::Future<NotificationPrefs> reading = self->prefs_();
    const NotificationPrefs prefs = co_await reading;
    const DateTime now = self->now();
    async::Future<std::vector<NotificationState>> listing = self->store_->all();
    const std::vector<NotificationState> states = co_await listing;
    self->renderer_->setBadge(unreadConversations(states));
    for (const auto& state : states) {
        if (!prefs.enabled || prefs.isMuted(state.conversationId, now)) {
            async::Future<void> cancelling = self->renderer_->cancel(state.conversationId);
            co_await cancelling;
        } else if (!state.lines.empty()) {
            async::Future<std::optional<models::Conversation>> finding =
                self->lookUp(state.conversationId);
            const std::optional<models::Conversation> conversation = co_await finding;
            async::Future<void> drawing =
                self->renderer_->show(self->notificationOf(state, conversation), prefs, false);
            co_await drawing;
        }
    }
    async::Future<void> summary = self->renderer_->showSummary(activeCount(states, prefs, now));
    co_await summary;
}

async::Future<void> ConversationNotifier::badgeJob(std::shared_ptr<ConversationNotifier> self) {
    async::Future<NotificationPrefs> reading = self->prefs_();
    const NotificationPrefs prefs = co_await reading;
    async::Future<std::vector<NotificationState>> listing = self->store_->all();
    const std::vector<NotificationState> states = co_await listing;
    self->renderer_->setBadge(unreadConversations(states));
    async::Future<void> summary =
        self->renderer_->showSummary(activeCount(states, prefs, self->now()));
    co_await summary;
}

MessageDelivery::MessageDelivery(std::shared_ptr<data::MessageDb> db,
                                 std::shared_ptr<ConversationNotifier> notifier, std::string owner,
                                 ActiveReader activeConversation,
                                 std::shared_ptr<DeliveryNews> news)
    : db_(std::move(db)),
      notifier_(std::move(notifier)),
      owner_(std::move(owner)),
      active_(std::move(activeConversation)),
      news_(std::move(news)) {}

// The members are passed by value to a static coroutine, so a delivery in progress does not depend
// on this object staying alive.
async::Future<std::vector<models::ChatMessage>> MessageDelivery::deliver(
    std::vector<models::ChatMessage> messages, DeliverOptions options) {
    return run(db_, notifier_, owner_, active_, news_, std::move(messages), options);
}

async::Future<std::vector<models::ChatMessage>> MessageDelivery::run(
    std::shared_ptr<data::MessageDb> db, std::shared_ptr<ConversationNotifier> notifier,
    std::string owner, ActiveReader active, std::shared_ptr<DeliveryNews> news,
    std::vector<models::ChatMessage> messages, DeliverOptions options) {
    if (messages.empty()) co_return std::vector<models::ChatMessage>{};
    // An empty owner means that no session is authenticated. Nothing is stored then, and the
    // caller gets an exception or an empty list depending on mustStore.
    if (owner.empty()) {
        if (options.mustStore) throw MessageNotStored("no session is authenticated");
        co_return std::vector<models::ChatMessage>{};
    }
    if (options.mustStore) {
        async::Future<bool> opening = db->ensureOpen();
        const bool open = co_await opening;
        if (!open) throw MessageNotStored("the message database is unavailable");
    }
    async::Future<std::vector<models::ChatMessage>> storing =
        db->insertNew(std::move(messages), owner);
    std::vector<models::ChatMessage> fresh = co_await storing;
    if (options.notify && notifier) {
        const std::optional<std::string> onScreen = active ? active() : std::nullopt;
        std::vector<models::ChatMessage> elsewhere;
        for (const auto& m : fresh) {
            // With no conversation on screen onScreen is empty and differs from every id, so all
            // fresh messages are passed on.
            if (m.conversationId != onScreen) elsewhere.push_back(m);
        }
        async::Future<void> notifying = notifier->onMessages(std::move(elsewhere));
        co_await notifying;
    }
    // Comes after the wait for the notifier, so listeners that read unread counts find them
    // updated. It includes the messages of the conversation on screen.
    if (news) news->addFresh(fresh);
    co_return fresh;
}

async::Future<void> MessageDelivery::conversationOpened(std::string conversationId) {
    if (!notifier_) {
        if (news_) news_->addRead(conversationId);
        return async::Future<void>::ready();
    }
    auto news = news_;
    auto reading = notifier_->onRead(conversationId);
    // The read news waits until the notifier's job has run, so listeners do not still find the old
    // unread state. The callback captures the news object and not this, because the delivery
    // object may be gone by then.
    reading.onComplete([news, conversationId] {
        if (news) news->addRead(conversationId);
    });
    return reading;
}

}  // namespace velmarin::push
