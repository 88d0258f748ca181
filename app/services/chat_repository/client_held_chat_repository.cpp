// Construction, conversation management, filing, closing and the streams of
// the device-held repository.
#include "app/services/chat_repository/client_held_chat_repository.h"

#include <algorithm>

#include "app/models/device_join_offer.h"
#include "app/services/chat_repository/client_held_internal.h"
#include "crypto_core/encoding.h"
#include "toolkit/async/error_text.h"

namespace velmarin::data {

namespace clientheld {

std::string errorText(const std::exception& error) {
    return error.what();
}

std::string errorText(const std::exception_ptr& error) {
    return async::errorText(error);
}

// Rethrowing is the way to get the stored exception's type back. The pointer must not be null, as
// rethrow_exception requires an exception; anything but an MlsFfiException gives none.
std::optional<int> mlsCode(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const ffi::MlsFfiException& e) {
        return e.code();
    } catch (...) {
        return std::nullopt;
    }
}

std::string base64Of(const std::vector<uint8_t>& bytes) {
    return crypto::base64Encode(bytes);
}

// Copies the bytes as they are, zero bytes included, and adds no terminator.
std::vector<uint8_t> bytesOf(const std::string& text) {
    return std::vector<uint8_t>(text.begin(), text.end());
}

// The result keeps the input's order but can be shorter, so an index into it need not match the
// same index in members.
std::vector<ffi::MlsMemberIdentity> parseMembers(const std::vector<std::vector<uint8_t>>& members) {
    std::vector<ffi::MlsMemberIdentity> out;
    out.reserve(members.size());
    for (const auto& m : members) {
        try {
            out.push_back(ffi::MlsMemberIdentity::parse(m));
        } catch (const std::exception&) {
            // A member whose identity does not read is nobody we know.
        }
    }
    return out;
}

}  // namespace clientheld

using clientheld::errorText;
using models::ChatMessage;
using models::Conversation;

// Takes over the inputs, fills in a clock and a visibility source where none was given, and then
// wraps the session accessors and the delivery function so that they stop working once the
// repository is closed.
ClientHeldChatRepository::ClientHeldChatRepository(Inputs in)
    : plainRepository_(std::move(in.plainRepository)),
      envelopes_(std::move(in.envelopes)),
      mls_(std::move(in.mls)),
      selfMls_(std::move(in.selfMls)),
      db_(std::move(in.db)),
      directory_(std::move(in.directory)),
      groupLane_(std::move(in.groupLane)),
      cadenceStore_(std::make_shared<crypto::PcsCadenceStore>(in.store)),
      revokedDevices_(std::make_shared<crypto::RevokedDeviceStore>(in.store)),
      deliver_(std::move(in.deliver)),
      receiveStep_(std::move(in.receiveStep)),
      ownVelmarin_(std::move(in.ownVelmarin)),
      ownEnrollmentId_(std::move(in.ownEnrollmentId)),
      visibility_(std::move(in.visibility)),
      clock_(in.clock ? std::move(in.clock) : async::Clock::system()),
      reconnectPolicy_(std::move(in.reconnectRandom)) {
    // Calling an empty std::function throws, so a missing source is replaced by one that reports
    // the foreground.
    if (!visibility_) visibility_ = [] { return startup::AppVisibility::foreground; };
    // Work still under way when the repository closes must not reach what
    // it was built from: those may be gone with the session.
    auto guarded = [this](SessionAccessor inner) -> SessionAccessor {
        // closed_ is read on each call and not when the wrapper is made, so an accessor used after
        // close gives a failed future and never runs inner. A missing accessor fails in the same
        // way, which lets callers handle both as an ordinary failed await.
        return [this, inner = std::move(inner)] {
            if (closed_ || !inner)
                return async::Future<Session>::failedWith(ffi::MlsUnavailable(
                    "the chat repository is closed", ffi::MlsUnavailableKind::other));
            return inner();
        };
    };
    // The bare accessor now lives only inside its wrapper, so no method can reach a session past
    // the closed_ check.
    mls_ = guarded(std::move(mls_));
    selfMls_ = guarded(std::move(selfMls_));
    deliver_ = [this, inner = std::move(deliver_)](std::vector<ChatMessage> messages) {
        if (closed_ || !inner)
            return async::Future<std::vector<ChatMessage>>::failedWith(
                std::runtime_error("the chat repository is closed"));
        return inner(std::move(messages));
    };
}

// Does nothing more if close has already run, since close returns at once the second time.
ClientHeldChatRepository::~ClientHeldChatRepository() {
    close();
}

models::DateTime ClientHeldChatRepository::nowUtc() const {
    return models::DateTime::fromSystemTime(clock_->now());
}

bool ClientHeldChatRepository::isOwn(const std::string& address) const {
    return models::isOwnVelmarin(address, ownVelmarin_);
}

// Gives the key under which the directory files a group. After the cutover each conversation has
// its own key; before it the target address is the key, so two conversations with the same target
// share one.
std::string ClientHeldChatRepository::groupScope(crypto::MlsSession& session,
                                                 const std::string& conversationId,
                                                 const std::string& target) const {
    if (session.v2Cutover()) return crypto::MlsGroupDirectory::conversationScope(conversationId);
    return target;
}

// Overwrites what was cached for the id, so the latest answer from the plain repository wins.
void ClientHeldChatRepository::cacheConversation(const Conversation& c) {
    targets_[c.id] = c.targetVelmarin;
    kinds_[c.id] = c.counterpartyKind;
}

// A cached target is returned without a request; a miss fetches the conversation once and caches
// it for later calls. A failed fetch reaches the caller and leaves the cache as it was.
async::Future<std::string> ClientHeldChatRepository::targetVelmarin(std::string conversationId) {
    // Not used by name: it lives in the coroutine's frame and keeps the repository alive while the
    // call is suspended. The other coroutines here do the same, so the repository must be owned by
    // a shared_ptr.
    auto self = shared_from_this();
    if (auto it = targets_.find(conversationId); it != targets_.end()) co_return it->second;
    auto fetching = plainRepository_->getConversation(conversationId);
    const Conversation c = co_await fetching;
    cacheConversation(c);
    co_return c.targetVelmarin;
}

// ---- Conversation management --------------------------------------------------

async::Future<Conversation> ClientHeldChatRepository::createNewVelmarinConversation(
    std::string address) {
    auto self = shared_from_this();
    auto creating = plainRepository_->createNewVelmarinConversation(std::move(address));
    Conversation c = co_await creating;
    // Caching at creation lets a later targetVelmarin call answer without asking the plain
    // repository again.
    cacheConversation(c);
    co_return c;
}

// The requested agent is ignored; the conversation is opened with "operator" whatever the caller
// passes.
async::Future<Conversation> ClientHeldChatRepository::createNewAgentConversation(std::string) {
    auto self = shared_from_this();
    auto creating = plainRepository_->createNewAgentConversation("operator");
    Conversation c = co_await creating;
    cacheConversation(c);
    co_return c;
}

async::Future<Conversation> ClientHeldChatRepository::createConversation(std::string target) {
    auto self = shared_from_this();
    auto creating = plainRepository_->createConversation(std::move(target));
    Conversation c = co_await creating;
    cacheConversation(c);
    co_return c;
}

async::Future<Conversation> ClientHeldChatRepository::ensureSelfConversation() {
    auto self = shared_from_this();
    auto creating = plainRepository_->ensureSelfConversation();
    Conversation c = co_await creating;
    cacheConversation(c);
    co_return c;
}

// As in createNewAgentConversation, the argument has no effect.
async::Future<models::AgentDescriptor> ClientHeldChatRepository::getAgent(std::string) {
    return plainRepository_->getAgent("operator");
}

async::Future<ConversationList> ClientHeldChatRepository::getConversations() {
    auto self = shared_from_this();
    auto listing = plainRepository_->getConversations();
    ConversationList list = co_await listing;
    // One listing fills the cache for all the conversations in it, which spares targetVelmarin a
    // fetch for each.
    for (const auto& c : list.conversations)
        cacheConversation(c);
    co_return list;
}

async::Future<models::ReportOutcome> ClientHeldChatRepository::fileReport(
    std::string address, std::optional<std::string> messageId, std::string note,
    std::string reason) {
    return plainRepository_->fileReport(std::move(address), std::move(messageId), std::move(note),
                                        std::move(reason));
}

async::Future<std::vector<models::BlockedSender>> ClientHeldChatRepository::blockSender(
    std::string address) {
    return plainRepository_->blockSender(std::move(address));
}

async::Future<std::vector<models::BlockedSender>> ClientHeldChatRepository::unblockSender(
    std::string address) {
    return plainRepository_->unblockSender(std::move(address));
}

async::Future<std::vector<models::BlockedSender>> ClientHeldChatRepository::getBlockedSenders() {
    return plainRepository_->getBlockedSenders();
}

async::Future<Conversation> ClientHeldChatRepository::setConversationHidden(
    std::string conversationId, bool hidden) {
    return plainRepository_->setConversationHidden(std::move(conversationId), hidden);
}

async::Future<void> ClientHeldChatRepository::deleteConversation(std::string conversationId) {
    auto self = shared_from_this();
    auto deleting = plainRepository_->deleteConversation(conversationId);
    // The plain repository deletes first. If that fails, the exception leaves here and the local
    // group, messages and cache entry stay untouched.
    co_await deleting;
    auto forgetting = forgetConversation(conversationId);
    co_await forgetting;
}

async::Future<std::vector<ChatMessage>> ClientHeldChatRepository::getMessages(
    std::string conversationId, std::optional<int64_t> afterSeq) {
    auto self = shared_from_this();
    auto principal = isPrincipalLane(conversationId);
    // A principal lane is read from the plain repository, while other conversations are read from
    // the local database.
    if (co_await principal) {
        auto reading = plainRepository_->getMessages(conversationId, afterSeq);
        co_return co_await reading;
    }
    auto page = db_->getLatestPage(conversationId);
    std::vector<ChatMessage> messages = co_await page;
    if (!afterSeq) co_return messages;
    std::vector<ChatMessage> after;
    // The bound is exclusive: with afterSeq 7, a message of seq 7 is left out and one of seq 8 is
    // kept.
    for (auto& m : messages)
        if (m.seq > *afterSeq) after.push_back(std::move(m));
    co_return after;
}

// Answers whether the directory knows a group for the conversation. The session is needed first,
// because groupScope asks it which kind of key applies. Any standard exception on the way, also
// the one a closed repository gives, is logged and read as false, so false can mean "unknown" too.
async::Future<bool> ClientHeldChatRepository::holdsGroupOf(std::string conversationId) {
    auto self = shared_from_this();
    try {
        auto waiting = mls_();
        Session session = co_await waiting;
        auto resolving = targetVelmarin(conversationId);
        const std::string target = co_await resolving;
        auto looking =
            directory_->groupFor(ownVelmarin_, groupScope(*session, conversationId, target));
        const auto group = co_await looking;
        co_return group.has_value();
    } catch (const std::exception& e) {
        log_.fine(conversationId + ": group lookup failed: " + errorText(e));
    }
    co_return false;
}

async::Future<ConversationAgents> ClientHeldChatRepository::agentsOf(std::string conversationId) {
    return envelopes_->listConversationAgents(std::move(conversationId));
}

async::Future<std::optional<std::vector<AgentSessionView>>>
ClientHeldChatRepository::agentSessions() {
    return envelopes_->listAgentSessions();
}

async::Future<std::string> ClientHeldChatRepository::openAgentSession(std::string sessionName) {
    auto self = shared_from_this();
    auto opening = envelopes_->openAgentSessionConversation(std::move(sessionName));
    std::string conversationId = co_await opening;
    // Detached so that the caller gets the id without waiting for the pass, and a failure of the
    // pass does not fail the opening.
    async::detach(scheduleAssignmentPass(), "assignment pass");
    co_return conversationId;
}

// ---- Filing and forgetting --------------------------------------------------------

async::Future<std::string> ClientHeldChatRepository::fileBy(Session session,
                                                            InboundEnvelope envelope) {
    auto self = shared_from_this();
    // The conversation the envelope itself claims. It is the fallback for each case below in which
    // the group cannot name a better one.
    const std::string announced = envelope.conversationId;
    // Before the cutover a group is keyed by target and so names no conversation. A welcome
    // carries its group only in encrypted form, so there is no group id to read from it here.
    if (!session->v2Cutover() || envelope.envelopeKind == "mls_welcome") co_return announced;
    GroupId group;
    try {
        group = session->messageGroupId(envelope.ciphertext);
    } catch (const ffi::MlsFfiException& e) {
        log_.fine("envelope " + envelope.envelopeId + " names no group in its framing (" +
                  e.message() + "); filing by the asserted conversation");
        co_return announced;
    }
    auto scoping = directory_->scopeForGroup(ownVelmarin_, group);
    const auto scope = co_await scoping;
    // Two steps can come up empty: the group may have no scope in the directory, or the scope may
    // not stand for a conversation. Both leave owner without a value.
    const auto owner =
        scope ? crypto::MlsGroupDirectory::conversationOfScope(*scope) : std::nullopt;
    if (!owner) co_return announced;
    auto deleted = directory_->isDeletedConversation(ownVelmarin_, *owner);
    // A deleted conversation does not take the envelope, even though its group is still known.
    if (co_await deleted) co_return announced;
    // If an envelope is announced on A but its group belongs to B, the mismatch is logged and B is
    // returned.
    if (*owner != announced) {
        log_.warning("envelope " + envelope.envelopeId + " was announced on conversation " +
                     announced + " but its group belongs to " + *owner + "; filing by the group");
    }
    co_return *owner;
}

// Erases the local traces in a fixed order: the directory entry, the stored messages, the cached
// target, then the announcement. Listeners therefore hear of the deletion only once storage is
// done, and an exception in either storage step skips everything after it.
async::Future<void> ClientHeldChatRepository::forgetConversation(std::string conversationId) {
    auto self = shared_from_this();
    auto forgetting = directory_->forgetConversation(ownVelmarin_, conversationId);
    co_await forgetting;
    auto removing = db_->removeConversation(conversationId);
    co_await removing;
    targets_.erase(conversationId);
    log_.info("conversation " + conversationId + " deleted; forgotten here");
    // close may have run while the storage steps were suspended, so the controller is checked
    // before use.
    if (!deletions_.isClosed()) deletions_.add(conversationId);
}

// True only when the requester is listed as an agent device and holds no live assignment to this
// very conversation. A missing enrollment id or a failed listing gives false, so an uncertain case
// is never reported as an unassigned agent.
async::Future<bool> ClientHeldChatRepository::isUnassignedAgent(RejoinRequested event) {
    auto self = shared_from_this();
    if (!event.enrollmentId) co_return false;
    try {
        auto listing = envelopes_->listSiblingDevices();
        const auto devices = co_await listing;
        const bool agent = std::any_of(devices.begin(), devices.end(), [&](const auto& d) {
            return d.id == *event.enrollmentId && d.deviceClass == "agent";
        });
        // Leaving here spares the second request for devices of another class.
        if (!agent) co_return false;
        auto open = envelopes_->listOpenAssignments();
        const auto assignments = co_await open;
        // All three conditions must hold in one assignment: an agent that is live on conversation
        // A but asks to rejoin B still counts as unassigned.
        co_return std::none_of(assignments.begin(), assignments.end(), [&](const auto& a) {
            return a.isLive() && a.enrollmentId == *event.enrollmentId &&
                   a.conversationId == event.conversationId;
        });
    } catch (const std::exception& e) {
        log_.fine(std::string("rejoin requester class unknown: ") + errorText(e));
    }
    co_return false;
}

// ---- Streams ------------------------------------------------------------------------

namespace {

// The set as it is now, then every snapshot the broadcast carries.
async::Stream<std::set<std::string>> replayThen(std::set<std::string> current,
                                                async::Stream<std::set<std::string>> changes) {
    async::StreamController<std::set<std::string>> out;
    // The subscription comes into being only when somebody listens, yet the cancel handler needs
    // it too. Both handlers share this slot, which the first fills and the second cancels.
    auto forward = std::make_shared<async::Subscription>();
    out.setOnListenWith([current, changes, forward](auto controller) mutable {
        // Sent before the changes are listened to, so the snapshot is the first item the listener
        // gets.
        controller.add(current);
        *forward = changes.listen(
            [controller](const std::set<std::string>& s) mutable {
                if (!controller.isClosed()) controller.add(s);
            },
            {}, [controller]() mutable { controller.close(); });
    });
    // Without this the source would go on feeding a stream whose listener has left.
    out.setOnCancel([forward] { forward->cancel(); });
    return out.stream();
}

}  // namespace

async::Stream<std::set<std::string>> ClientHeldChatRepository::reestablishmentNeeded() const {
    return replayThen(reestablish_, reestablishChanges_.stream());
}

async::Stream<std::set<std::string>> ClientHeldChatRepository::rejoinRequested() const {
    return replayThen(rejoinRequested_, rejoinChanges_.stream());
}

async::Stream<models::StreamEvent> ClientHeldChatRepository::subscribeToEvents(
    std::string conversationId, std::optional<int64_t> afterSeq) {
    // Started at the call and not at the first listen, so envelopes can begin to arrive before the
    // stream has a listener.
    startEnvelopePump();
    async::StreamController<models::StreamEvent> out;
    // The stream can outlive the repository. A weak pointer keeps it from prolonging the
    // repository's life, and a listener who comes too late gets a closed stream.
    std::weak_ptr<ClientHeldChatRepository> weak = weak_from_this();
    auto relay = std::make_shared<async::Subscription>();
    out.setOnListenWith([weak, conversationId, afterSeq, relay](auto controller) {
        auto self = weak.lock();
        if (!self) {
            controller.close();
            return;
        }
        auto deciding = self->isPrincipalLane(conversationId);
        // The lane is known only after a lookup, so the source is chosen in this callback. It
        // captures deciding itself in order to read the result from it.
        deciding.onComplete([weak, deciding, conversationId, afterSeq, relay,
                             controller]() mutable {
            auto repository = weak.lock();
            // Either side may have gone during the lookup; without this check a source would be
            // attached for nobody.
            if (!repository || controller.isClosed()) return;
            // A failed lookup counts as not principal and leads to the local messages.
            const bool principal = deciding.hasValue() && *deciding.peek();
            async::Stream<models::StreamEvent> source;
            if (principal) {
                // Events of a principal lane pass through unchanged, errors and the end of the
                // stream included.
                source = repository->plainRepository_->subscribeToEvents(conversationId, afterSeq);
                *relay = source.listen(
                    [controller](const models::StreamEvent& e) mutable {
                        if (!controller.isClosed()) controller.add(e);
                    },
                    [controller](std::exception_ptr e) mutable {
                        if (!controller.isClosed()) controller.addError(e);
                    },
                    [controller]() mutable { controller.close(); });
                return;
            }
            *relay = repository->messages_.stream().listen(
                [controller, conversationId](const ChatMessage& m) mutable {
                    // messages_ is shared by the conversations of this repository, so each
                    // subscriber picks out its own.
                    if (m.conversationId != conversationId || controller.isClosed()) return;
                    // A finished message is replayed as the sequence a streamed one would give.
                    // With two blocks that makes six events: the message start, a start and a stop
                    // for each block, and the message stop with its seq.
                    models::MessageStartEvent start;
                    start.id = m.id;
                    start.role = m.role;
                    start.ref = m.ref;
                    start.replyTo = m.replyTo;
                    start.fromVelmarin = m.fromVelmarin;
                    controller.add(start);
                    for (const auto& b : m.blocks) {
                        controller.add(models::BlockStartEvent{b});
                        controller.add(models::BlockStopEvent{});
                    }
                    controller.add(models::MessageStopEvent{m.id, m.seq});
                },
                {}, [controller]() mutable { controller.close(); });
        });
    });
    out.setOnCancel([relay] { relay->cancel(); });
    return out.stream();
}

async::Future<std::optional<int64_t>> ClientHeldChatRepository::highWaterCursor() {
    return db_->envelopeCursor(ownEnrollmentId_);
}

// ---- Closing ------------------------------------------------------------------------

void ClientHeldChatRepository::close() {
    if (closed_) return;
    // Set before anything is torn down, so the guarded accessors already refuse new work and a
    // nested call to close returns at once.
    closed_ = true;
    reconnectTimer_.cancel();
    // The timers are cancelled while held_ still owns the entries, so no retry is left to fire for
    // an entry that is gone.
    for (auto& [id, held] : held_)
        held->retryTimer.cancel();
    held_.clear();
    upkeepTimer_.cancel();
    // Moved into a local so that the member is already empty by the time cancel runs below.
    auto subscription = std::move(ownerSubscription_);
    ownerSubscription_.reset();
    // Closing these controllers also ends the streams handed out earlier: the relays in
    // subscribeToEvents and replayThen close their own controllers when the source is done.
    messages_.close();
    liveShares_.close();
    requestStates_.close();
    deletions_.close();
    reestablishChanges_.close();
    rejoinChanges_.close();
    if (plainRepository_) plainRepository_->close();
    // Cancelling a subscription is synchronous here, so the envelope client
    // closes right after it either way.
    if (subscription) subscription->cancel();
    if (envelopes_) envelopes_->close();
}

}  // namespace velmarin::data
