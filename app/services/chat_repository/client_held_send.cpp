// Sending a message, live updates, and founding a conversation's group.
#include <algorithm>

#include "app/data/api/lane_payload.h"
#include "app/models/reply_ref.h"
#include "app/models/share_padding.h"
#include "app/services/chat_repository/client_held_chat_repository.h"
#include "app/services/chat_repository/client_held_internal.h"
#include "app/storage/device_id_store.h"
#include "toolkit/async/combinators.h"

namespace velmarin::data {

using clientheld::bytesOf;
using clientheld::errorText;
using models::Block;
using models::ChatMessage;
using Bytes = std::vector<uint8_t>;

namespace {

// A group founded with this carries nothing anyone sees: receivers drop pads.
const Bytes kFoundingPadding = bytesOf(R"([{"type":"pad","n":0,"z":""}])");

// Takes the duration of the first audio burst and ignores later ones: a text block followed by
// bursts of 1800 and 900 ms gives 1800. An empty result also matters, since sendEncrypted picks
// the envelope kind by it.
std::optional<int64_t> burstDuration(const std::vector<Block>& blocks) {
    for (const auto& b : blocks)
        if (const auto* burst = b.as<models::AudioBurstBlock>()) return burst->durationMs;
    return std::nullopt;
}

}  // namespace

// Answers from kinds_, filling it on a miss first from the stored conversation and then by
// resolving the target. A conversation whose kind stays unknown counts as not principal, which
// steers sendMessage to the encrypted path and never to the plain one.
async::Future<bool> ClientHeldChatRepository::isPrincipalLane(std::string conversationId) {
    auto self = shared_from_this();
    if (!kinds_.count(conversationId)) {
        auto loading = db_->loadConversation(conversationId);
        auto stored = co_await loading;
        if (stored) {
            cacheConversation(*stored);
        } else {
            try {
                auto resolving = targetVelmarin(conversationId);
                (void)co_await resolving;
            } catch (const std::exception&) {
                co_return false;
            }
        }
    }
    auto it = kinds_.find(conversationId);
    // An entry can exist with no kind in it, so both the lookup and the optional are tested before
    // the dereference.
    if (it == kinds_.end() || !it->second) co_return false;
    const std::string& kind = *it->second;
    co_return kind == "principal" || kind == "surface" || kind == "home";
}

// Bounds the wait for the engine by mlsTimeout_, so that a send ends in an error the caller can
// show instead of hanging. Only the timeout is translated to stateBusy; other errors from mls_()
// pass through unchanged.
async::Future<ClientHeldChatRepository::Session> ClientHeldChatRepository::mlsForSend() {
    auto self = shared_from_this();
    auto waiting = async::withTimeout(*clock_, mls_(), mlsTimeout_);
    try {
        co_return co_await waiting;
    } catch (const async::TimeoutError&) {
    }
    throw ffi::MlsUnavailable(
        "the encryption engine is not ready yet: another engine on this device holds its state",
        ffi::MlsUnavailableKind::stateBusy);
}

// Chooses between the plain repository and the encrypted path. The choice is made before anything
// is stored or sent, and errors from either path reach the caller.
async::Future<ChatMessage> ClientHeldChatRepository::sendMessage(std::string conversationId,
                                                                 std::vector<Block> blocks,
                                                                 SendMessageOptions options) {
    auto self = shared_from_this();
    auto principal = isPrincipalLane(conversationId);
    if (co_await principal) {
        // The principal lane is not end-to-end encrypted, so a location share is refused here
        // before its blocks are handed to the plain repository.
        if (location::carriesShare(blocks)) throw ShareNotEndToEnd();
        // Only the role and the idempotency key are carried over; a replyTo in the options does
        // not reach the plain lane.
        SendMessageOptions plain;
        plain.role = options.role;
        plain.idempotencyKey = options.idempotencyKey;
        auto sending = plainRepository_->sendMessage(conversationId, std::move(blocks), plain);
        co_return co_await sending;
    }
    auto sending = sendEncrypted(std::move(conversationId), std::move(blocks), std::move(options));
    co_return co_await sending;
}

// Stores the message locally as sending, delivers it, then stores it again as sent or failed.
// Everything that can refuse the send early (target, engine, own conversation before the cutover)
// runs before the first store, so such a refusal leaves no local row behind.
async::Future<ChatMessage> ClientHeldChatRepository::sendEncrypted(std::string conversationId,
                                                                   std::vector<Block> blocks,
                                                                   SendMessageOptions options) {
    auto self = shared_from_this();
    const bool share = location::carriesShare(blocks);
    // Fitted before both the payload and the local row are built, so the sender's copy holds the
    // same blocks that are encoded for the peer.
    if (share) blocks = location::fitShare(blocks);
    auto resolving = targetVelmarin(conversationId);
    const std::string target = co_await resolving;
    auto obtaining = mlsForSend();
    Session session = co_await obtaining;
    auto anchoring = ensureEngineAnchor(session);
    co_await anchoring;
    const bool cutover = session->v2Cutover();
    if (isOwn(target) && !cutover) throw SelfConversationUnsupported();
    // Before the cutover the self thread is founded from packages published under kSelfVelmarin,
    // so they have to be uploaded before establishGroup fetches them.
    if (target == crypto::MlsSession::kSelfVelmarin && !cutover) {
        auto publishing = ensureSelfKeyPackagesPublished();
        co_await publishing;
    }

    Bytes payload;
    std::optional<std::string> ref;
    std::optional<models::ReplyRef> replyTo;
    // A share is padded to a bucket, so its ciphertext length tells less about its content. It
    // carries no message reference and no reply, and both stay empty in the stored row as well.
    if (share) {
        payload = bytesOf(location::encodeShare(location::padToBucket(blocks)));
    } else {
        ref = models::mintMessageRef();
        replyTo = options.replyTo;
        payload = bytesOf(LanePayload::encode(blocks, *ref, replyTo));
    }
    const std::optional<int64_t> duration = burstDuration(blocks);
    const std::string kind = duration ? "audio_burst" : "mls_application";

    // Reading the high-water mark and inserting the row happen under one lock. Otherwise two sends
    // could both read 41 and both store 42. The lock is released before delivery, so a slow
    // network does not hold up other writers.
    auto writing = withSeqLock([self, conversationId, blocks, ref, replyTo,
                                role = options.role]() -> async::Future<ChatMessage> {
        // The inner lambda captures nothing and takes its values as parameters, because a
        // coroutine copies parameters into its frame but reaches captures through the lambda
        // object, which may be gone after the first suspension.
        return [](std::shared_ptr<ClientHeldChatRepository> repo, std::string id,
                  std::vector<Block> content, std::optional<std::string> messageRef,
                  std::optional<models::ReplyRef> reply,
                  models::ChatRole chatRole) -> async::Future<ChatMessage> {
            auto marking = repo->db_->highWaterMark(id);
            const auto mark = co_await marking;
            // An empty conversation has no mark and counts as 0, so its first message gets seq 1.
            const int64_t high = mark.value_or(0);
            ChatMessage m;
            m.id = crypto::randomUuidV4();
            m.conversationId = id;
            m.seq = high + 1;
            m.role = chatRole;
            m.blocks = std::move(content);
            m.createdAt = repo->nowUtc();
            m.status = models::DeliveryStatus::sending;
            m.arrival = models::MessageArrival::unknown;
            m.ref = std::move(messageRef);
            m.replyTo = std::move(reply);
            m.fromVelmarin = repo->ownVelmarin_;
            auto storing = repo->db_->upsert(m, repo->ownVelmarin_);
            co_await storing;
            co_return m;
        }(self, conversationId, blocks, ref, replyTo, role);
    });
    const ChatMessage local = co_await writing;

    const std::string scope = groupScope(*session, conversationId, target);
    // C++ does not allow co_await inside a catch handler, so the error is kept here and the failed
    // state is written after the handler has ended.
    std::exception_ptr failure;
    try {
        auto delivering =
            deliverInGroup(session, conversationId, target, scope, payload, kind, duration);
        co_await delivering;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Stays as the user left it: shown failed, never sent again by itself.
        try {
            auto marking =
                db_->upsert(local.copyWith(models::DeliveryStatus::failed), ownVelmarin_);
            co_await marking;
        } catch (const std::exception& e) {
            // Only logged, so that the caller receives the delivery error and not this secondary
            // one.
            log_.warning(conversationId + ": a failed send was not marked failed: " + errorText(e));
        }
        std::rethrow_exception(failure);
    }
    // Copied from the local row, so id and seq stay the same and the upsert updates that row.
    ChatMessage sent = local.copyWith(models::DeliveryStatus::sent);
    auto storing = db_->upsert(sent, ownVelmarin_);
    co_await storing;
    // Upkeep runs detached: the message is already delivered and stored, and the caller need not
    // wait for it.
    async::detach(afterGroupTraffic(session, conversationId, scope), "group traffic upkeep");
    co_return sent;
}

// Takes one of three routes: send into the recorded group, join a founding already in flight and
// then send, or found the group. The payload goes out once on each route, either inside the
// founding or through sendApplication.
async::Future<void> ClientHeldChatRepository::deliverInGroup(Session session,
                                                             std::string conversationId,
                                                             std::string target, std::string scope,
                                                             Bytes payload, std::string kind,
                                                             std::optional<int64_t> duration) {
    auto self = shared_from_this();
    auto looking = directory_->groupFor(ownVelmarin_, scope);
    std::optional<GroupId> group = co_await looking;
    if (group) {
        // Awaited before encrypting, because an MLS member can read only what is encrypted after
        // it was added.
        auto siblings = addMissingSiblings(false);
        co_await siblings;
        auto sending =
            sendApplication(session, conversationId, *group, payload, kind, duration, std::nullopt);
        co_await sending;
        checkAssignmentsAfterSend(conversationId);
        co_return;
    }
    if (foundings_.inFlight(scope)) {
        // The founding seen by inFlight is joined and the empty lambda is not meant to run. That
        // holds because nothing suspends between the check and run(); a co_await placed between
        // them could let the founding finish first.
        auto joining = foundings_.run(scope, [] { return async::Future<GroupId>(); });
        const GroupId founded = co_await joining;
        // The founding carried the other sender's payload or padding, so this sender still has to
        // send its own.
        auto sending = sendApplication(session, conversationId, founded, payload, kind, duration,
                                       std::nullopt);
        co_await sending;
        co_return;
    }
    // Decided and registered in one step, so that a second sender joins
    // this founding; the founding itself looks once more, since a group may
    // have been recorded while this sender read the directory.
    auto carried = std::make_shared<bool>(false);
    // Both flags are shared with the founding coroutine, which sets them while this one is
    // suspended. They stay false when the group turns out to be recorded already, and then the
    // payload takes the ordinary sendApplication at the end.
    auto agentWaited = std::make_shared<bool>(false);
    auto founding = foundings_.run(scope, [self, session, conversationId, target, scope, payload,
                                           kind, duration, carried, agentWaited] {
        return [](std::shared_ptr<ClientHeldChatRepository> repo, Session s, std::string id,
                  std::string to, std::string sc, Bytes first, std::string k,
                  std::optional<int64_t> d, std::shared_ptr<bool> travelled,
                  std::shared_ptr<bool> waited) -> async::Future<GroupId> {
            auto again = repo->directory_->groupFor(repo->ownVelmarin_, sc);
            if (auto recorded = co_await again) co_return *recorded;
            // A waiting agent changes what the group is founded with. The first ciphertext is
            // encrypted before the agent is a member, so the agent could never read it; padding
            // goes there instead and the real message follows later.
            auto asking = repo->agentWaitsToJoin(id);
            *waited = co_await asking;
            auto establishing = *waited ? repo->establishGroup(s, id, to, kFoundingPadding,
                                                               std::nullopt, "mls_application")
                                        : repo->establishGroup(s, id, to, first, d, k);
            GroupId founded = co_await establishing;
            *travelled = !*waited;
            co_return founded;
        }(self, session, conversationId, target, scope, payload, kind, duration, carried,
                                                agentWaited);
    });
    const GroupId founded = co_await founding;
    // The message has gone out with the founding, so sibling and assignment passes run behind it
    // and the send returns without waiting for them.
    if (*carried) {
        // The callback holds a weak pointer, so the pending pass does not by itself keep the
        // repository alive, and a closed repository starts no new assignment pass.
        std::weak_ptr<ClientHeldChatRepository> weak = self;
        auto pass = addMissingSiblings(true);
        pass.onComplete([weak] {
            if (auto repo = weak.lock(); repo && !repo->closed_)
                async::detach(repo->scheduleAssignmentPass(), "assignment pass");
        });
        co_return;
    }
    // Here the passes are awaited, in contrast to the branch above: the siblings and the waiting
    // agent should be members before the real message is encrypted below.
    if (*agentWaited) {
        auto siblings = addMissingSiblings(true);
        co_await siblings;
        auto assigning = scheduleAssignmentPass();
        co_await assigning;
    }
    auto sending =
        sendApplication(session, conversationId, founded, payload, kind, duration, std::nullopt);
    co_await sending;
}

// Encrypts for an existing group and posts the envelope to the conversation as a whole, without a
// target. Nothing is stored locally; sendEncrypted keeps the row, and live updates have none.
async::Future<void> ClientHeldChatRepository::sendApplication(
    Session session, std::string conversationId, GroupId groupId, Bytes plaintext, std::string kind,
    std::optional<int64_t> durationMs, std::optional<std::string> delivery) {
    auto self = shared_from_this();
    // Past the cutover the sender's own velmarin is bound into the message; before it the plain
    // encrypt call is used. establishGroup makes the same choice for founding messages.
    const Bytes ciphertext = session->v2Cutover()
                                 ? session->encryptBound(groupId, plaintext, ownVelmarin_)
                                 : session->encrypt(groupId, plaintext);
    EnvelopeSendOptions options;
    options.durationMs = durationMs;
    options.delivery = std::move(delivery);
    auto posting = envelopes_->sendConversationEnvelope(conversationId, ciphertext, kind,
                                                        std::nullopt, options);
    (void)co_await posting;
}

// Sends a position update that leaves no trace in the local database. It returns false when the
// conversation has no group yet, because an ephemeral update never founds one. Only the update
// phase is accepted; other phases throw before any lookup.
async::Future<bool> ClientHeldChatRepository::sendLiveUpdate(std::string conversationId,
                                                             models::LiveShareBlock block,
                                                             bool quiet) {
    auto self = shared_from_this();
    if (block.phase() != models::LivePhase::update)
        throw std::invalid_argument("only updates are ephemeral");
    auto principal = isPrincipalLane(conversationId);
    if (co_await principal) throw ShareNotEndToEnd();
    auto resolving = targetVelmarin(conversationId);
    const std::string target = co_await resolving;
    auto waiting = mls_();
    Session session = co_await waiting;
    auto looking = directory_->groupFor(ownVelmarin_, groupScope(*session, conversationId, target));
    const auto group = co_await looking;
    if (!group) co_return false;
    // Padded and encoded like a stored share, so both kinds of share reach the receiver in one
    // format.
    const Bytes plaintext = bytesOf(location::encodeShare(location::padToBucket({Block(block)})));
    auto sending =
        sendApplication(session, conversationId, *group, plaintext, "mls_application", std::nullopt,
                        quiet ? std::optional<std::string>("quiet") : std::nullopt);
    co_await sending;
    co_return true;
}

// Reads the assignments at most once a minute per conversation: with sends at 0, 20 and 70
// seconds, the first and the last cause a read. The time is noted before the read, so a failed
// read also waits out the minute.
void ClientHeldChatRepository::checkAssignmentsAfterSend(std::string conversationId) {
    auto it = assignmentChecks_.find(conversationId);
    if (it != assignmentChecks_.end() && now() - it->second < std::chrono::seconds(60)) return;
    assignmentChecks_[conversationId] = now();
    auto reading = assignmentsOf(conversationId);
    std::weak_ptr<ClientHeldChatRepository> weak = weak_from_this();
    // The send does not wait for this read. The callback only reports an error, and only while the
    // repository still exists.
    reading.onComplete([weak, reading, conversationId] {
        auto self = weak.lock();
        if (self && reading.hasError())
            self->log_.fine(conversationId +
                            ": assignments not read: " + errorText(reading.error()));
    });
}

// True when at least one assignment is a pending add. If the list cannot be read the answer is
// false, so a lookup failure does not block the send; the group is then founded with the real
// message.
async::Future<bool> ClientHeldChatRepository::agentWaitsToJoin(std::string conversationId) {
    auto self = shared_from_this();
    try {
        auto listing = envelopes_->listConversationAssignments(conversationId);
        const auto assignments = co_await listing;
        co_return std::any_of(assignments.begin(), assignments.end(),
                              [](const auto& a) { return a.isPendingAdd(); });
    } catch (const std::exception& e) {
        log_.fine(conversationId + ": assignments not read: " + errorText(e));
    }
    co_return false;
}

// ---- Founding ------------------------------------------------------------------------

async::Future<ClientHeldChatRepository::GroupId> ClientHeldChatRepository::establishGroup(
    Session session, std::string conversationId, std::string target, Bytes plaintext,
    std::optional<int64_t> durationMs, std::string kind) {
    // Gathers key packages, founds the group in the way the package count and the cutover call
    // for, posts the Welcome and the first ciphertext, and records the group last.
    auto self = shared_from_this();
    const bool ownThread = target == crypto::MlsSession::kSelfVelmarin || isOwn(target);
    const bool cutover = session->v2Cutover();
    // The peer's root keys are primed before its packages are used to found the group. The owner's
    // own thread skips this step.
    if (!ownThread) {
        auto priming = session->rootKeys()->prime(target);
        (void)co_await priming;
    }
    std::vector<Bytes> packages;
    // Past the cutover the owner's thread starts with at most one sibling, so it never reaches the
    // branch for several packages. No sibling package leaves the list empty, and the group is
    // founded solo.
    if (ownThread && cutover) {
        auto choosing = fetchSiblingKeyPackage();
        if (auto kp = co_await choosing) {
            packages.push_back(std::move(*kp));
            log_.info("establishing the owner's thread " + conversationId +
                      " with one sibling leaf; the rest are added behind it");
        }
    } else {
        auto fetching = envelopes_->fetchPeerKeyPackages(target);
        packages = co_await fetching;
    }

    const auto solo = [&]() -> async::Future<ffi::MlsStartedGroup> {
        return session->verifying([session, plaintext, own = ownVelmarin_] {
            return session->startGroupSolo(plaintext, own);
        });
    };
    ffi::MlsStartedGroup founded;
    try {
        // No package means solo. Past the cutover, two or more go to foundWithEveryDevice and a
        // single one to startGroupBound. Before the cutover only the first package is used, even
        // if three were fetched.
        if (packages.empty()) {
            auto starting = solo();
            founded = co_await starting;
        } else if (cutover && packages.size() > 1) {
            auto starting = foundWithEveryDevice(session, conversationId, packages, plaintext);
            founded = co_await starting;
        } else if (cutover) {
            // Holds the refusal text past the handler, since the solo founding has to be awaited
            // outside it. For a peer the refusal is rethrown: a solo group would leave the peer
            // out, while siblings can be added to the owner's thread later.
            std::optional<std::string> refused;
            try {
                auto starting =
                    session->verifying([session, kp = packages[0], plaintext, own = ownVelmarin_] {
                        return session->startGroupBound(kp, plaintext, own);
                    });
                founded = co_await starting;
            } catch (const ffi::MlsFfiException& e) {
                if (!ownThread) throw;
                refused = e.message();
            }
            if (refused) {
                log_.warning("the sibling package for the owner's thread " + conversationId +
                             " was refused (" + *refused +
                             ") — founding it with this device alone; siblings are added behind "
                             "it");
                auto starting = solo();
                founded = co_await starting;
            }
        } else {
            auto starting = session->verifying([session, kp = packages[0], plaintext] {
                return session->startGroup(kp, plaintext);
            });
            founded = co_await starting;
        }
    } catch (const ffi::MlsFfiException& e) {
        if (cutover) {
            log_.severe("cannot establish a group for conversation " + conversationId +
                        " past the MLS v2 cutover: " + e.message());
        }
        throw;
    }
    // The Welcome goes first, because a new member needs it to obtain the keys for the ciphertext
    // that follows. A founding without a Welcome posts only the ciphertext.
    if (!founded.welcome.empty()) {
        auto posting = envelopes_->sendConversationEnvelope(conversationId, founded.welcome,
                                                            "mls_welcome", target);
        (void)co_await posting;
    }
    EnvelopeSendOptions options;
    options.durationMs = durationMs;
    auto posting = envelopes_->sendConversationEnvelope(conversationId, founded.ciphertext, kind,
                                                        target, options);
    (void)co_await posting;
    // Recorded only after both posts succeeded. If one throws, the directory still shows no group
    // and the next send founds a new one. The scope is built as in sendEncrypted, so later lookups
    // find this entry.
    auto recording = directory_->record(ownVelmarin_, groupScope(*session, conversationId, target),
                                        founded.groupId);
    co_return co_await recording;
}

// Tries the candidate devices in order and returns the first package obtained, skipping this
// device itself. An empty result is a normal outcome and leads to a solo founding. Envelope API
// errors give the same result; other exceptions reach the caller.
async::Future<std::optional<Bytes>> ClientHeldChatRepository::fetchSiblingKeyPackage() {
    auto self = shared_from_this();
    try {
        auto listing = envelopes_->listSiblingDevices();
        const auto devices = co_await listing;
        std::vector<SiblingDevice> candidates;
        for (const auto& d : leafCandidates(devices, now()))
            if (d.id != ownEnrollmentId_) candidates.push_back(d);
        for (const auto& c : candidates) {
            auto fetching = envelopes_->fetchSiblingKeyPackage(ownVelmarin_, c.id);
            if (auto kp = co_await fetching) co_return kp;
            log_.info("sibling " + c.id +
                      " has no key package left — not the leaf the owner's thread is founded with");
        }
        // Separates two causes in the log: no eligible sibling at all, or siblings whose packages
        // have run out.
        if (candidates.empty()) {
            log_.info(
                "no sibling seen inside the objector window — establishing the owner's thread "
                "with a single leaf");
        } else {
            log_.info("no sibling key package for " + ownVelmarin_ +
                      " — establishing the owner's thread with a single leaf");
        }
    } catch (const EnvelopeApiException& e) {
        log_.warning("choosing a sibling leaf for the owner's thread failed (" + errorText(e) +
                     ") — establishing with this device alone; siblings are added by the next "
                     "pass");
    }
    co_return std::nullopt;
}

namespace {

// Names a device for the log as velmarin/device, for example "abc/phone", or as "abc" when the
// identity has no device id.
std::string identityText(const crypto::PackageVerdict& v) {
    if (!v.identity) return "an unreadable package";
    return v.identity->deviceId ? v.identity->velmarin + "/" + *v.identity->deviceId
                                : v.identity->velmarin;
}

}  // namespace

// Falls back in three steps: all packages in one commit, then only the admitted ones, then single
// packages in order until one works. With three packages of which the second is refused, it tries
// all three, then the first and third together, then each alone. Only MlsFfiException moves it to
// the next step; other errors end the founding.
async::Future<ffi::MlsStartedGroup> ClientHeldChatRepository::foundWithEveryDevice(
    Session session, std::string conversationId, std::vector<Bytes> packages, Bytes plaintext) {
    auto self = shared_from_this();
    // The verdicts are ignored on this first pass. They are requested again below only if the
    // joint founding is refused.
    auto learning = session->learnPackages(packages);
    (void)co_await learning;
    std::optional<std::string> refusal;
    try {
        auto founding = foundInOneCommit(session, conversationId, packages, plaintext);
        co_return co_await founding;
    } catch (const ffi::MlsFfiException& e) {
        refusal = e.message();
    }
    const std::size_t n = packages.size();
    log_.warning("founding " + conversationId + " with " + std::to_string(n) +
                 " devices of the peer was refused (" + *refusal + ") — asking about each device");
    auto asking = session->learnPackages(packages);
    const auto verdicts = co_await asking;
    // One unreadable package is enough to skip the filtered attempt and go straight to trying
    // packages singly.
    const bool unreadable = std::any_of(verdicts.begin(), verdicts.end(), [](const auto& v) {
        return v.refusal == crypto::PackageRefusal::unreadable;
    });
    if (!unreadable) {
        std::vector<Bytes> admitted;
        for (const auto& v : verdicts)
            if (!v.refusal) admitted.push_back(v.keyPackage);
        if (!admitted.empty()) {
            for (const auto& v : verdicts) {
                if (v.refusal)
                    log_.warning("founding " + conversationId + " without " + identityText(v) +
                                 ": " + std::string(crypto::reasonOf(*v.refusal)));
            }
            std::optional<std::string> again;
            try {
                // A single admitted package needs no joint commit and goes directly through
                // startGroupBound.
                if (admitted.size() > 1) {
                    auto founding = foundInOneCommit(session, conversationId, admitted, plaintext);
                    co_return co_await founding;
                }
                auto starting =
                    session->verifying([session, kp = admitted[0], plaintext, own = ownVelmarin_] {
                        return session->startGroupBound(kp, plaintext, own);
                    });
                co_return co_await starting;
            } catch (const ffi::MlsFfiException& e) {
                again = e.message();
            }
            log_.warning("founding " + conversationId + " with the " +
                         std::to_string(admitted.size()) + " of " + std::to_string(n) +
                         " devices the lookups admit was refused too (" + *again + ")");
        } else {
            // No package was admitted, so each verdict carries a refusal and the dereference below
            // is valid.
            for (const auto& v : verdicts)
                log_.warning("founding " + conversationId + ": " + identityText(v) +
                             " is refused: " + std::string(crypto::reasonOf(*v.refusal)));
        }
    }
    log_.warning("founding " + conversationId + " with the first package the engine accepts");
    std::exception_ptr last;
    // The verdicts are not consulted here; the engine accepts or refuses each package itself. The
    // resulting group holds one device of the peer.
    for (const auto& kp : packages) {
        try {
            auto starting = session->verifying([session, kp, plaintext, own = ownVelmarin_] {
                return session->startGroupBound(kp, plaintext, own);
            });
            co_return co_await starting;
        } catch (const ffi::MlsFfiException&) {
            last = std::current_exception();
        }
    }
    // establishGroup calls this with at least two packages, so when the loop runs out, the last
    // refusal has been stored. An empty list would leave nothing to rethrow.
    std::rethrow_exception(last);
}

// Creates a group with this device alone, proposes an add for each package and commits them
// together, so that one Welcome serves all of the devices. Nothing is posted here; establishGroup
// sends what is returned.
async::Future<ffi::MlsStartedGroup> ClientHeldChatRepository::foundInOneCommit(
    Session session, std::string conversationId, std::vector<Bytes> packages, Bytes plaintext) {
    auto self = shared_from_this();
    // The solo founding needs some plaintext, so it gets a single zero byte. Its ciphertext is
    // dropped and only the group id is used.
    auto creating = session->verifying(
        [session, own = ownVelmarin_] { return session->startGroupSolo(Bytes{0}, own); });
    const auto created = co_await creating;
    const GroupId group = created.groupId;
    ffi::MlsCommitOutcome outcome;
    std::exception_ptr failure;
    try {
        auto committing = session->verifying([session, group, packages] {
            for (const auto& kp : packages)
                session->proposeAdd(group, kp);
            return session->commitPending(group);
        });
        outcome = co_await committing;
    } catch (...) {
        failure = std::current_exception();
    }
    // The half-built group is aborted before the error goes on, because the caller may retry with
    // a fresh group and this one was never recorded.
    if (failure) {
        abortQuietly(*session, group);
        std::rethrow_exception(failure);
    }
    // Without a Welcome the added devices could not enter the group. Throwing MlsFfiException, and
    // not another type, lets foundWithEveryDevice go on to its next step.
    if (!outcome.welcome || outcome.welcome->empty()) {
        abortQuietly(*session, group);
        throw ffi::MlsFfiException("founding commit carried no Welcome");
    }
    // The commit has to be confirmed before encrypting. It moves the group to the epoch the
    // Welcome admits members to, and a message encrypted in the earlier epoch would be unreadable
    // to them.
    session->confirmCommit(group);
    Bytes ciphertext = session->encryptBound(group, plaintext, ownVelmarin_);
    log_.info("founded " + conversationId + " with " + std::to_string(packages.size()) +
              " devices of the peer in one commit");
    co_return ffi::MlsStartedGroup{group, *outcome.welcome, std::move(ciphertext)};
}

}  // namespace velmarin::data
