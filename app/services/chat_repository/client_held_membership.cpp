// Membership of conversation groups: commits, sibling devices, agent
// assignments, rejoins and revoked leaves.
#include <algorithm>

#include "app/services/chat_repository/client_held_chat_repository.h"
#include "app/services/chat_repository/client_held_internal.h"
#include "app/storage/device_id_store.h"
#include "app/storage/identity_bytes.h"

namespace velmarin::data {

using clientheld::base64Of;
using clientheld::errorText;
using clientheld::parseMembers;
using Bytes = std::vector<uint8_t>;
using namespace std::chrono_literals;

namespace {

// Siblings not seen for longer than this are not seated.
constexpr auto kObjectorWindow = std::chrono::seconds(1209600);

}  // namespace

// ---- Commits ------------------------------------------------------------------------

async::Future<std::optional<int64_t>> ClientHeldChatRepository::publishCommit(
    Session session, std::string conversationId, GroupId groupId, ProposalBuilder builder) {
    // Commits to the same group queue on one SerialChain, found by the base64 form of the group
    // id, so two proposals are not built on the same epoch from this device. Groups with different
    // ids have different chains and do not wait for each other.
    auto self = shared_from_this();
    const std::string key = base64Of(groupId);
    auto& slot = commitChains_[key];
    if (!slot) slot = std::make_shared<async::SerialChain>();
    // Takes its own reference to the chain. While this call is suspended other calls may insert
    // into or erase from commitChains_, so the reference held in slot must not be used after the
    // await, and the copy also serves for the identity check at the end.
    std::shared_ptr<async::SerialChain> chain = slot;
    auto running = chain->run([self, session, conversationId, groupId, builder] {
        return self->publishCommitNow(session, conversationId, groupId, builder);
    });
    // The failure is set aside rather than thrown on at once, so that the chain's entry is tidied
    // up on the failing path too before the caller sees the error.
    std::exception_ptr failure;
    std::optional<int64_t> epoch;
    try {
        epoch = co_await running;
    } catch (...) {
        failure = std::current_exception();
    }
    // The entry is dropped only when it still holds this very chain and nothing is running or
    // waiting on it. Erasing a busy chain would let the next caller make a second one for the same
    // group, and two commits could then be staged side by side.
    if (auto it = commitChains_.find(key);
        it != commitChains_.end() && it->second == chain && chain->idle().isReady())
        commitChains_.erase(it);
    if (failure) std::rethrow_exception(failure);
    co_return epoch;
}

// Used on failure paths where another exception is already in hand. An error from the abort is
// swallowed so that the first cause is the one that gets logged or rethrown.
void ClientHeldChatRepository::abortQuietly(crypto::MlsSession& session, const GroupId& groupId) {
    try {
        session.abortCommit(groupId);
    } catch (...) {
    }
}

// Builds the commit, posts it, and confirms it locally once the post has succeeded. Returns the
// new epoch after confirming, or nullopt when another commit came first or the sequencer did not
// answer; other failures are thrown. Must run inside the group's chain, which publishCommit sees
// to, because between building and confirming the group has a staged commit.
async::Future<std::optional<int64_t>> ClientHeldChatRepository::publishCommitNow(
    Session session, std::string conversationId, GroupId groupId, ProposalBuilder builder) {
    auto self = shared_from_this();
    // Members added by an earlier commit get their Welcome before this one.
    auto owed = postPendingWelcomes(groupId);
    // A Welcome that still cannot be posted is logged inside that call and stays stored, so it
    // does not hold up this commit. A failure to read the pending list does come through and ends
    // the attempt before anything is staged.
    co_await owed;
    // Read before the commit is built, as this is the epoch the commit starts from. It is sent
    // along as commitFromEpoch and named in the log line if the race is lost.
    const int64_t before = session->groupEpoch(groupId);
    auto building = buildCommit(session, groupId, builder);
    const ffi::MlsCommitOutcome outcome = co_await building;
    EnvelopeSendOptions options;
    options.commitFromEpoch = before;
    options.commitGroup = EnvelopeApi::commitGroupTag(groupId);
    std::exception_ptr failure;
    try {
        auto posting = envelopes_->sendConversationEnvelope(conversationId, outcome.commit,
                                                            "mls_commit", std::nullopt, options);
        (void)co_await posting;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The staged commit is given up before the kind of failure is looked at, so the nullopt
        // returns and the rethrow below all go through the same abort and the group can take a
        // fresh commit later.
        abortQuietly(*session, groupId);
        try {
            std::rethrow_exception(failure);
        } catch (const EpochConflict& conflict) {
            const int64_t accepted = conflict.acceptedFromEpoch();
            const int64_t current = session->groupEpoch(groupId);
            const std::string line =
                "commit for " + conversationId + " lost the race at epoch " +
                std::to_string(before) + "; the operator has accepted through " +
                std::to_string(accepted) + "; this device is at " + std::to_string(current);
            // Tells whether this device has yet to apply the commit that won. With before 7,
            // accepted 7 and current 7, the winner's step out of epoch 7 is still missing here, so
            // the conversation is flagged. With accepted 7 and current 8 it has been applied
            // meanwhile, and the flag is cleared.
            if (accepted >= current) {
                log_.info(line + " — catching up before re-proposing");
                flagReestablishment(conversationId);
            } else {
                log_.info(line + " — already level");
                clearReestablishment(conversationId);
            }
            // A lost race is an ordinary result and not an error. Proposals made for the old tree
            // are of no use now, so callers get nullopt and leave the work to a later pass, which
            // builds it again from the current tree.
            co_return std::nullopt;
        } catch (const SequencerUnavailable&) {
            log_.info("commit for " + conversationId +
                      " deferred: its commit order did not answer; nothing is staged, the next "
                      "pass retries");
            co_return std::nullopt;
        } catch (const std::exception& e) {
            log_.warning("commit for " + conversationId + " not published: " + errorText(e));
            // Other errors go up to the caller. addMissingSiblingsOnce depends on this: a throw
            // from a batched add is what makes it try the siblings one at a time.
            throw;
        }
    }
    // Confirming comes after the post has returned. Done earlier, a refused commit would leave
    // this device in an epoch that no other member reaches.
    const int64_t epoch = session->confirmCommit(groupId);
    clearReestablishment(conversationId);
    if (outcome.welcome && !outcome.welcome->empty()) {
        // Kept until the host takes it: the new members are in the tree
        // already and have no other way in.
        PendingEnvelope owed;
        owed.kind = PendingKind::welcome;
        // This random id is both the key of the stored record and the idempotency key of the post.
        // postPendingWelcomes sends the same id again, so a repeat after a lost reply can be
        // recognised as the same Welcome.
        owed.id = crypto::randomUuidV4();
        owed.conversationId = conversationId;
        owed.announcedConversationId = conversationId;
        owed.envelopeKind = "mls_welcome";
        owed.groupId = groupId;
        owed.receivedAt = nowUtc();
        owed.epoch = epoch;
        owed.body = *outcome.welcome;
        // Stored before the first attempt to post. If the process ends between the two steps, the
        // record is still there for postPendingWelcomes to pick up.
        auto keeping = db_->putPending(owed);
        co_await keeping;
        try {
            EnvelopeSendOptions welcomeOptions;
            welcomeOptions.idempotencyKey = owed.id;
            auto posting = envelopes_->sendConversationEnvelope(
                conversationId, owed.body, "mls_welcome", std::nullopt, welcomeOptions);
            (void)co_await posting;
            // Deleted once the post has returned without an error. If the delete itself fails, the
            // record remains and the Welcome is posted once more under the same idempotency key.
            auto done = db_->deletePending(owed.id);
            co_await done;
        } catch (const std::exception& e) {
            // Failing to post the Welcome does not undo the commit, which is already accepted and
            // confirmed. The method therefore still returns the epoch, and callers count the add
            // as done.
            log_.warning("the Welcome of " + conversationId + " at epoch " + std::to_string(epoch) +
                         " was not posted (" + errorText(e) +
                         "); it is posted again before the next commit");
        }
    }
    co_return epoch;
}

// Posts stored Welcomes again, for one group when groupId is given and for all conversation groups
// otherwise. Each entry has its own try block, so one that fails is kept for later and does not
// hold back those after it.
async::Future<void> ClientHeldChatRepository::postPendingWelcomes(std::optional<GroupId> groupId) {
    auto self = shared_from_this();
    auto listing = db_->pendingOfKind(PendingKind::welcome);
    const auto owed = co_await listing;
    for (const auto& w : owed) {
        // Multi-member groups post their own through the groups client.
        if (w.envelopeKind == "group_welcome" || w.envelopeKind == "group_commit") continue;
        if (groupId && w.groupId != *groupId) continue;
        // Checked before each entry because the repository may be closed while an earlier post is
        // awaited. Entries not reached stay in the store.
        if (closed_) co_return;
        try {
            EnvelopeSendOptions options;
            options.idempotencyKey = w.id;
            auto posting = envelopes_->sendConversationEnvelope(
                w.conversationId, w.body, "mls_welcome", std::nullopt, options);
            (void)co_await posting;
            auto done = db_->deletePending(w.id);
            co_await done;
            log_.info("the Welcome of " + w.conversationId + " at epoch " +
                      std::to_string(w.epoch.value_or(0)) + " was posted after all");
        } catch (const std::exception& e) {
            log_.warning("the Welcome of " + w.conversationId +
                         " is still not posted: " + errorText(e));
        }
    }
}

// Runs the builder's proposals and turns them into one staged commit, trying again when the engine
// refuses while key lookups are still settling. On success the commit is left staged for
// publishCommitNow to confirm or abort; on failure it is aborted here before the error is thrown.
async::Future<ffi::MlsCommitOutcome> ClientHeldChatRepository::buildCommit(
    Session session, GroupId groupId, ProposalBuilder builder) {
    auto self = shared_from_this();
    std::exception_ptr failure;
    try {
        auto proposing = builder(session);
        co_await proposing;
        auto learning = session->learnLeaves(groupId);
        co_await learning;
        // At most four tries to commit. The builder runs once before the loop and again after each
        // refusal that is retried, so up to four times in all. Builders must therefore bear
        // repetition: they work the tree out afresh and assign their counters instead of adding to
        // them.
        for (int attempt = 1;; ++attempt) {
            std::exception_ptr refused;
            try {
                co_return session->commitPending(groupId);
            } catch (const ffi::MlsFfiException&) {
                // Kept in a variable because co_await is not allowed inside a catch handler, and
                // the lookups have to be awaited before the next try.
                refused = std::current_exception();
            }
            if (attempt >= 4) std::rethrow_exception(refused);
            auto settling = session->settleLookups();
            // A false result means another try is not worthwhile, so the engine's refusal is
            // passed on as the real cause. After true, the proposals are made again before the
            // next commitPending.
            if (!co_await settling) std::rethrow_exception(refused);
            auto again = builder(session);
            co_await again;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Whatever step failed, proposals may already be waiting in the group. They are dropped here
    // so that the next commit in the chain does not start with them.
    abortQuietly(*session, groupId);
    std::rethrow_exception(failure);
}

// Listeners receive the whole set, and only when it really changed: flagging a conversation that
// is already in the set sends nothing. A closed stream is not written to, while the set itself is
// still updated.
void ClientHeldChatRepository::flagReestablishment(const std::string& conversationId) {
    if (reestablish_.insert(conversationId).second && !reestablishChanges_.isClosed())
        reestablishChanges_.add(reestablish_);
}

// Clears both marks, since a conversation whose group is level again has no need of a rejoin
// either. Each stream is told only if its own set lost the entry, so calling this after each
// successful commit costs listeners nothing.
void ClientHeldChatRepository::clearReestablishment(const std::string& conversationId) {
    if (reestablish_.erase(conversationId) > 0 && !reestablishChanges_.isClosed())
        reestablishChanges_.add(reestablish_);
    if (rejoinRequested_.erase(conversationId) > 0 && !rejoinChanges_.isClosed())
        rejoinChanges_.add(rejoinRequested_);
}

void ClientHeldChatRepository::flagRejoinRequested(const std::string& conversationId) {
    if (rejoinRequested_.insert(conversationId).second && !rejoinChanges_.isClosed())
        rejoinChanges_.add(rejoinRequested_);
}

// ---- Siblings -------------------------------------------------------------------------

async::Future<int64_t> ClientHeldChatRepository::addMissingSiblings(bool force) {
    // The work is handed to siblingAdd_, which is a member of this object, so it holds the
    // repository weakly and does not prolong its life. If the repository is gone when the work
    // starts, the result is 0.
    std::weak_ptr<ClientHeldChatRepository> weak = weak_from_this();
    return siblingAdd_.run([weak, force]() -> async::Future<int64_t> {
        auto self = weak.lock();
        if (!self) return async::Future<int64_t>::ready(0);
        return self->addMissingSiblingsOnce(force);
    });
}

// One pass over the conversations that gives missing sibling devices a leaf, and returns how many
// were added. Errors are caught at three levels: for a single sibling, for a conversation and for
// the whole pass. The count reached so far is returned even when the pass is cut short.
async::Future<int64_t> ClientHeldChatRepository::addMissingSiblingsOnce(bool force) {
    auto self = shared_from_this();
    const auto started = now();
    // Unforced calls within 60 seconds of the last start return 0: after a pass at second 0, a
    // call at second 59 is skipped and one at second 60 goes ahead. The time is stored before the
    // work begins, so a pass that fails or is forced also starts a new interval.
    if (!force && lastSiblingCheck_ && started - *lastSiblingCheck_ < 60s) co_return 0;
    lastSiblingCheck_ = started;
    int64_t count = 0;
    try {
        auto waiting = mls_();
        Session session = co_await waiting;
        if (!session->v2Cutover()) co_return 0;
        auto checking = rejoinAfterReEnrollment(session);
        co_await checking;
        auto listing = envelopes_->listSiblingDevices();
        const auto devices = co_await listing;
        // With fewer than two rows there is no sibling beside this device, so the conversations
        // need not be read at all.
        if (devices.size() < 2) {
            noteSingleRowListing(devices);
            co_return 0;
        }
        // The result also contains this device's own row. siblingsMissingFromGroup needs it to
        // learn the own device id, and the log line below takes it off again with size() - 1.
        const auto candidates = leafCandidates(devices, started);
        auto conversations = getConversations();
        const auto list = co_await conversations;
        for (const auto& c : list.conversations) {
            if (closed_) break;
            try {
                auto looking = directory_->groupFor(
                    ownVelmarin_, crypto::MlsGroupDirectory::conversationScope(c.id));
                const auto group = co_await looking;
                if (!group) continue;
                const auto members = parseMembers(session->groupMembers(*group));
                const auto missing =
                    siblingsMissingFromGroup(members, ownVelmarin_, ownEnrollmentId_, candidates);
                if (missing.empty()) continue;
                log_.info(c.id + ": " + std::to_string(missing.size()) + " of " +
                          std::to_string(candidates.size() - 1) +
                          " sibling(s) missing from the group at epoch " +
                          std::to_string(session->groupEpoch(*group)));
                // Carries the failure out of the catch handler, as the adds that follow it have to
                // be awaited and that cannot be done inside a handler.
                std::optional<std::string> batchFailure;
                try {
                    auto adding = addSiblingsInOneCommit(session, c.id, *group, missing);
                    count += co_await adding;
                } catch (const std::exception& e) {
                    // For a single sibling the one-by-one path would only repeat the same commit,
                    // so the error goes straight to the handler of this conversation.
                    if (missing.size() == 1) throw;
                    batchFailure = errorText(e);
                }
                if (!batchFailure) continue;
                log_.info(c.id + ": the batched add failed (" + *batchFailure + ") — adding " +
                          std::to_string(missing.size()) + " siblings one at a time");
                // One package that cannot be added makes the whole batch fail. Added singly, with
                // three missing and one of them bad, the other two still get their leaves and
                // count rises by 2. Each add is then a commit of its own and uses up an epoch.
                for (const auto& enrollment : missing) {
                    try {
                        auto adding = addSiblingsInOneCommit(session, c.id, *group, {enrollment});
                        count += co_await adding;
                    } catch (const std::exception& e) {
                        log_.warning(c.id + ": adding sibling " + enrollment +
                                     " failed: " + errorText(e));
                    }
                }
            } catch (const std::exception& e) {
                log_.warning("adding siblings to " + c.id + " failed: " + errorText(e));
            }
        }
    } catch (const std::exception& e) {
        log_.fine(std::string("sibling check skipped: ") + errorText(e));
    }
    co_return count;
}

// Filters the device listing down to rows that may hold a leaf through the sibling pass. The time
// is passed in, so all rows are measured against the start of the same pass.
std::vector<SiblingDevice> ClientHeldChatRepository::leafCandidates(
    const std::vector<SiblingDevice>& listing, async::WallTime at) {
    std::vector<SiblingDevice> out;
    for (const auto& row : listing) {
        // Kept before the other tests are made, whatever its class or last-seen time, because the
        // comparison with the group cannot be done without the own row.
        if (row.id == ownEnrollmentId_) {
            out.push_back(row);
            continue;
        }
        // Agent devices are seated by runAssignmentPass, conversation by conversation. Letting
        // them through here would put them in the groups of all conversations.
        if (row.deviceClass == "agent") continue;
        if (!row.deviceId) {
            // The set remembers which enrollments were already reported, so the message appears
            // once for each and not on every pass.
            if (siblingsWithoutDeviceId_.insert(row.id).second) {
                log_.info("sibling " + row.id +
                          " has no device_id and can never hold a leaf — it enrolled before the "
                          "delegation carried one");
            }
            continue;
        }
        // A row without a last-seen time counts as recent. The window of 1209600 seconds is 14
        // days, limit included: a sibling seen 13 days before the pass is kept, one seen 15 days
        // before it is left out.
        if (!row.lastSeen || at - row.lastSeen->toSystemTime() <=
                                 std::chrono::duration_cast<async::Duration>(kObjectorWindow)) {
            out.push_back(row);
            continue;
        }
        log_.fine("sibling " + row.id + " last seen " + row.lastSeen->toIso8601() +
                  " — outside the objector window, not a leaf to add");
    }
    return out;
}

// Compares by device id but returns enrollment ids, because key packages are fetched by
// enrollment. With candidates e1 on d1 (this device), e2 on d2 and e3 on d3, and leaves for d1 and
// d2, the result is e3.
std::vector<std::string> ClientHeldChatRepository::siblingsMissingFromGroup(
    const std::vector<ffi::MlsMemberIdentity>& members, const std::string& ownVelmarin,
    const std::string& ownEnrollmentId, const std::vector<SiblingDevice>& candidates) {
    std::optional<std::string> ownDevice;
    for (const auto& c : candidates)
        if (c.id == ownEnrollmentId) ownDevice = c.deviceId;
    // Without an own device id it cannot be told whether this device is in the group, so nothing
    // is reported as missing.
    if (!ownDevice) return {};
    std::set<std::string> seated;
    // The velmarin is compared as well as the device id, so a leaf of the other party does not
    // make a sibling look seated.
    for (const auto& m : members)
        if (models::isOwnVelmarin(m.velmarin, ownVelmarin) && m.deviceId)
            seated.insert(*m.deviceId);
    // A device without a leaf of its own cannot commit to the group. Returning nothing keeps the
    // caller from building a commit that is bound to fail; such a device has to be let back in by
    // another member.
    if (!seated.count(*ownDevice)) return {};
    std::vector<std::string> missing;
    for (const auto& c : candidates) {
        if (c.id == ownEnrollmentId || !c.deviceId) continue;
        if (!seated.count(*c.deviceId)) missing.push_back(c.id);
    }
    return missing;
}

void ClientHeldChatRepository::noteSingleRowListing(const std::vector<SiblingDevice>& listing) {
    // Logged once in the life of this object. A listing whose own row carries a principal says
    // nothing and leaves the mark unset, since a single row is then simply a user with one device.
    if (singleRowNoted_) return;
    for (const auto& row : listing) {
        if (row.id != ownEnrollmentId_) continue;
        if (row.principalId) return;
        singleRowNoted_ = true;
        log_.info(
            "the enrollment listing shows only this device and it carries no principal: the "
            "operator scopes this device to itself, so no sibling can be seated from here");
        return;
    }
}

// Adds the given siblings, and removes revoked own leaves on the same occasion, in one commit.
// Returns the number of packages added, or 0 when there was none to add or the commit was not
// published.
async::Future<int64_t> ClientHeldChatRepository::addSiblingsInOneCommit(
    Session session, std::string conversationId, GroupId groupId,
    std::vector<std::string> enrollmentIds) {
    auto self = shared_from_this();
    std::vector<Bytes> packages;
    for (const auto& enrollment : enrollmentIds) {
        auto fetching = envelopes_->fetchSiblingKeyPackage(ownVelmarin_, enrollment);
        if (auto kp = co_await fetching) {
            packages.push_back(std::move(*kp));
        } else {
            // A sibling without a package is left out and the others go on. With three asked for
            // and one package lacking, the commit adds two and the method returns 2.
            log_.info(conversationId + ": sibling " + enrollment +
                      " has no key package left — added on a later pass");
        }
    }
    if (packages.empty()) co_return 0;
    auto learning = session->learnPackages(packages);
    (void)co_await learning;
    // Shared between the builder, which runs later inside the group's chain, and the log line
    // after the commit. The builder assigns to it, so a second run replaces the count instead of
    // doubling it.
    auto removed = std::make_shared<std::size_t>(0);
    std::weak_ptr<ClientHeldChatRepository> weak = self;
    auto publishing = publishCommit(
        session, conversationId, groupId, [weak, groupId, packages, removed](Session s) {
            // The coroutine is a lambda without captures that gets its values as parameters.
            // Parameters are copied into the coroutine frame, whereas captures live in the closure
            // object, which may be destroyed while the coroutine is suspended. Keep this form for
            // any builder that awaits.
            return
                [](std::weak_ptr<ClientHeldChatRepository> w, Session s, GroupId g,
                   std::vector<Bytes> kps, std::shared_ptr<std::size_t> r) -> async::Future<void> {
                    auto repo = w.lock();
                    if (!repo) co_return;
                    // Looked up inside the builder, so the leaf indexes belong to the tree this
                    // commit is built on. Commits queued ahead in the chain may have moved or
                    // removed leaves since the call was made.
                    auto finding = repo->revokedLeavesIn(s, g);
                    const auto revoked = co_await finding;
                    *r = revoked.size();
                    for (uint32_t leaf : revoked)
                        s->proposeRemove(g, leaf);
                    for (const auto& kp : kps)
                        s->proposeAdd(g, kp);
                }(weak, s, groupId, packages, removed);
        });
    const auto epoch = co_await publishing;
    // Nothing was published, so the siblings are still missing from the group and a later pass
    // finds them again.
    if (!epoch) {
        log_.info(conversationId + ": sibling commit lost the epoch race");
        co_return 0;
    }
    std::string line = "added " + std::to_string(packages.size()) + " sibling device(s) to " +
                       conversationId + " at epoch " + std::to_string(*epoch);
    if (*removed > 0) line += ", removing " + std::to_string(*removed) + " revoked";
    log_.info(line);
    co_return static_cast<int64_t>(packages.size());
}

// A newly enrolled sibling may not have its key package ready at once, so the add is tried after
// growing waits. Not counting the passes themselves, tries come at 3, 8, 18, 38 and 78 seconds,
// and the first one that adds a device ends the series.
async::Future<int64_t> ClientHeldChatRepository::welcomeNewSibling() {
    auto self = shared_from_this();
    // While one series of tries is running, further calls return 0 at once and leave the work to
    // it.
    if (welcomingSibling_) co_return 0;
    welcomingSibling_ = true;
    std::exception_ptr failure;
    int64_t added = 0;
    try {
        for (const int seconds : {3, 5, 10, 20, 40}) {
            auto waiting = async::delay(*clock_, std::chrono::seconds(seconds));
            co_await waiting;
            if (closed_) break;
            // Forced, because most of these waits are shorter than the 60 seconds within which an
            // unforced pass would be skipped.
            auto pass = addMissingSiblings(true);
            added = co_await pass;
            if (added > 0) break;
        }
    } catch (...) {
        failure = std::current_exception();
    }
    // Lowered on the failing path too, which is why the exception is held back until here. If the
    // flag stayed up, each later call would return 0 without trying.
    welcomingSibling_ = false;
    if (failure) std::rethrow_exception(failure);
    co_return closed_ ? 0 : added;
}

async::Future<std::set<std::string>> ClientHeldChatRepository::noteSiblingRevoked(
    std::string deviceId) {
    auto self = shared_from_this();
    // The device is recorded as revoked before the sweep begins, so the sweep finds its leaves
    // from the local list without having to ask for its status. An empty id records nothing but
    // still starts a sweep.
    if (!deviceId.empty()) {
        auto revoking = revokedDevices_->revoke(ownVelmarin_, deviceId);
        co_await revoking;
    }
    auto sweeping = sweepRevokedLeaves();
    co_return co_await sweeping;
}

// ---- Agent assignments ------------------------------------------------------------------

async::Future<std::vector<AgentAssignment>> ClientHeldChatRepository::assignmentsOf(
    std::string conversationId) {
    auto self = shared_from_this();
    auto listing = envelopes_->listConversationAssignments(conversationId);
    auto assignments = co_await listing;
    // Reading the list also gets overdue work going: a due add or removal starts a pass in the
    // background. The caller is not kept waiting, so the returned list shows the state before that
    // pass.
    const bool due = std::any_of(assignments.begin(), assignments.end(), [](const auto& a) {
        return a.commitDue && (a.isPendingAdd() || a.isEnded());
    });
    if (due) async::detach(scheduleAssignmentPass(), "assignment pass");
    co_return assignments;
}

async::Future<AgentAssignment> ClientHeldChatRepository::assignToAgent(std::string conversationId,
                                                                       std::string enrollmentId) {
    auto self = shared_from_this();
    auto assigning = envelopes_->assignToAgent(std::move(conversationId), std::move(enrollmentId));
    auto assignment = co_await assigning;
    // Runs detached, after the operator has stored the assignment. The returned assignment
    // therefore does not mean that the agent already holds a leaf.
    async::detach(scheduleAssignmentPass(), "assignment pass");
    co_return assignment;
}

async::Future<void> ClientHeldChatRepository::takeBackFromAgent(std::string conversationId,
                                                                std::string assignmentId) {
    auto self = shared_from_this();
    auto ending = envelopes_->unassign(std::move(conversationId), std::move(assignmentId));
    co_await ending;
    // The assignment has to be ended first: the pass goes by the operator's list and takes the
    // leaf out when it finds the assignment ended with a commit due.
    async::detach(scheduleAssignmentPass(), "assignment pass");
}

// Keeps a single loop of passes running. The flag is raised first, so a loop already under way
// sees it and makes another pass, and the caller gets that loop's future.
async::Future<void> ClientHeldChatRepository::scheduleAssignmentPass() {
    assignmentPassWanted_ = true;
    if (assignmentPass_) return *assignmentPass_;
    auto loop = loopAssignmentPass();
    // A loop that finished without suspending is not stored. Otherwise assignmentPass_ would hold
    // a completed future, and later calls could take it for a running loop.
    if (loop.isReady()) return loop;
    assignmentPass_ = loop;
    std::weak_ptr<ClientHeldChatRepository> weak = weak_from_this();
    loop.onComplete([weak, loop] {
        auto self = weak.lock();
        if (!self) return;
        // Forgets the loop only if it is still the stored one, so a late callback cannot wipe out
        // a newer loop.
        if (self->assignmentPass_ && self->assignmentPass_->sameAs(loop))
            self->assignmentPass_.reset();
        // Catches a request that arrived after the loop had last looked at the flag but before its
        // future was cleared here. Without this check that request would wait until someone else
        // scheduled a pass.
        if (self->assignmentPassWanted_ && !self->closed_)
            async::detach(self->scheduleAssignmentPass(), "assignment pass");
    });
    return loop;
}

async::Future<void> ClientHeldChatRepository::loopAssignmentPass() {
    auto self = shared_from_this();
    while (assignmentPassWanted_ && !closed_) {
        // Lowered before the pass and not after it, so a request made during the pass leads to one
        // more round. Several requests during the same pass are met by that one round.
        assignmentPassWanted_ = false;
        auto pass = runAssignmentPass();
        (void)co_await pass;
    }
}

// Brings the group trees in line with the operator's open assignments. A pending add without a
// leaf gets an add commit, an ended one with a leaf gets a removal, and where the tree is already
// right only the report is sent. The result counts commits published, not reports.
async::Future<int64_t> ClientHeldChatRepository::runAssignmentPass() {
    auto self = shared_from_this();
    int64_t count = 0;
    try {
        auto waiting = mls_();
        Session session = co_await waiting;
        if (!session->v2Cutover()) co_return 0;
        auto listing = envelopes_->listOpenAssignments();
        const auto assignments = co_await listing;
        for (const auto& a : assignments) {
            if (!a.commitDue || !(a.isPendingAdd() || a.isEnded())) continue;
            if (closed_) break;
            try {
                auto resolving = targetVelmarin(a.conversationId);
                const std::string target = co_await resolving;
                auto looking = directory_->groupFor(ownVelmarin_,
                                                    groupScope(*session, a.conversationId, target));
                const auto group = co_await looking;
                if (!group) continue;
                auto finding = agentLeaf(session, *group, a.deviceId);
                const auto leaf = co_await finding;
                if (a.isPendingAdd()) {
                    // The leaf can be there already, for instance when an earlier commit went
                    // through but its report failed. Reporting the current epoch settles the
                    // assignment without adding the device twice.
                    if (leaf) {
                        auto reporting = report(a, true, session->groupEpoch(*group));
                        co_await reporting;
                        continue;
                    }
                    auto fetching =
                        envelopes_->fetchSiblingKeyPackage(ownVelmarin_, a.enrollmentId);
                    const auto kp = co_await fetching;
                    if (!kp) {
                        log_.info(a.conversationId + ": assigned agent " + a.enrollmentId +
                                  " has no key package yet — added on a later pass");
                        // The assignment is left as it is, unreported, so a later pass finds it
                        // still due.
                        continue;
                    }
                    auto learning = session->learnPackages({*kp});
                    (void)co_await learning;
                    auto publishing = publishCommit(session, a.conversationId, *group,
                                                    [g = *group, package = *kp](Session s) {
                                                        s->proposeAdd(g, package);
                                                        return async::Future<void>::ready();
                                                    });
                    const auto epoch = co_await publishing;
                    // Without a published commit there is nothing to report. The assignment stays
                    // due at the operator and is taken up again by a later pass.
                    if (!epoch) continue;
                    auto reporting = report(a, true, *epoch);
                    co_await reporting;
                    ++count;
                    continue;
                }
                if (!leaf) {
                    auto reporting = report(a, false, session->groupEpoch(*group));
                    co_await reporting;
                    continue;
                }
                std::weak_ptr<ClientHeldChatRepository> weak = self;
                auto publishing = publishCommit(
                    session, a.conversationId, *group,
                    [weak, g = *group, device = a.deviceId](Session s) {
                        return [](std::weak_ptr<ClientHeldChatRepository> w, Session s, GroupId g,
                                  std::optional<std::string> d) -> async::Future<void> {
                            auto repo = w.lock();
                            if (!repo) co_return;
                            // The leaf found before queuing only showed that a commit was needed.
                            // Its index is looked up again here, as commits ahead in the chain may
                            // have changed the tree; if the agent has gone meanwhile, no removal
                            // is proposed.
                            auto finding = repo->agentLeaf(s, g, d);
                            if (auto still = co_await finding) s->proposeRemove(g, *still);
                        }(weak, s, g, device);
                    });
                const auto epoch = co_await publishing;
                if (!epoch) continue;
                auto reporting = report(a, false, *epoch);
                co_await reporting;
                ++count;
            } catch (const std::exception& e) {
                // A failure ends the work on this assignment alone. The loop goes on, so one
                // unreachable conversation does not keep the rest from being settled.
                log_.warning("assignment " + a.id + " on " + a.conversationId +
                             " not settled: " + errorText(e));
            }
        }
    } catch (const std::exception& e) {
        log_.fine(std::string("assignment pass skipped: ") + errorText(e));
    }
    co_return count;
}

async::Future<std::optional<uint32_t>> ClientHeldChatRepository::agentLeaf(
    Session session, GroupId groupId, std::optional<std::string> deviceId) {
    // This check has to come first: two empty optionals compare equal, so without it a missing
    // device id would match the first own leaf that carries none, and the wrong leaf could be
    // removed.
    if (!deviceId) return async::Future<std::optional<uint32_t>>::ready(std::nullopt);
    for (const auto& e : parseRoster(session->groupRosterJson(groupId))) {
        if (isOwn(e.velmarin) && e.deviceId == deviceId)
            return async::Future<std::optional<uint32_t>>::ready(e.index);
    }
    return async::Future<std::optional<uint32_t>>::ready(std::nullopt);
}

async::Future<void> ClientHeldChatRepository::report(AgentAssignment assignment, bool added,
                                                     int64_t epoch) {
    auto self = shared_from_this();
    auto posting =
        envelopes_->reportAssignmentCommit(assignment.conversationId, assignment.id, added, epoch);
    // Errors are left to the caller. If the commit succeeded and this report fails, the next pass
    // sees the tree already as wanted and merely reports again.
    co_await posting;
    log_.info(assignment.conversationId + ": agent " + assignment.enrollmentId +
              (added ? " added" : " removed") + " at epoch " + std::to_string(epoch));
}

// ---- Rejoins --------------------------------------------------------------------------

async::Future<void> ClientHeldChatRepository::requestRejoin(std::string conversationId) {
    auto self = shared_from_this();
    // Marked before the request is posted, and the mark stays if posting fails. It goes away in
    // clearReestablishment, for instance when a commit of this device is confirmed.
    flagRejoinRequested(conversationId);
    try {
        auto posting = envelopes_->requestRejoin(conversationId);
        (void)co_await posting;
    } catch (const std::exception& e) {
        log_.warning("rejoin request for " + conversationId + " failed: " + errorText(e));
    }
}

async::Future<void> ClientHeldChatRepository::rejoinAfterReEnrollment(Session session) {
    auto self = shared_from_this();
    if (reEnrollmentChecked_) co_return;
    // Set before the first await, so a second caller that arrives while this check is suspended
    // does not ask for the same rejoins again. The handler at the end lowers it so that a failed
    // check is repeated.
    reEnrollmentChecked_ = true;
    if (!session->v2Cutover()) co_return;
    try {
        auto reading = directory_->keyPackagesPublishedBy(ownVelmarin_);
        const auto previous = co_await reading;
        // Differing ids mean that the stored groups come from an earlier enrollment of this
        // device. If no earlier publisher is recorded, or it is the present one, there is nothing
        // to ask for.
        if (!previous || *previous == ownEnrollmentId_) co_return;
        int count = 0;
        auto listing = getConversations();
        const auto list = co_await listing;
        for (const auto& c : list.conversations) {
            auto looking = directory_->groupFor(ownVelmarin_,
                                                crypto::MlsGroupDirectory::conversationScope(c.id));
            // Conversations without a stored group are passed over, since there is no former seat
            // to get back.
            if (!co_await looking) continue;
            auto asking = requestRejoin(c.id);
            co_await asking;
            ++count;
        }
        log_.info("this device was enrolled as " + *previous + " before and is " +
                  ownEnrollmentId_ +
                  " now, holding groups from that enrollment — asked to be re-seated in " +
                  std::to_string(count) + " conversation(s)");
    } catch (const std::exception& e) {
        reEnrollmentChecked_ = false;
        log_.warning(std::string("re-enrollment check failed: ") + errorText(e));
    }
}

async::Future<std::optional<Bytes>> ClientHeldChatRepository::fetchRequesterKeyPackage(
    RejoinRequested event) {
    auto self = shared_from_this();
    // An enrollment id leads to the package of that very device among the own siblings. Without
    // one, the sender's address is all there is to go by.
    if (event.enrollmentId) {
        auto fetching = envelopes_->fetchSiblingKeyPackage(ownVelmarin_, *event.enrollmentId);
        co_return co_await fetching;
    }
    try {
        auto fetching = envelopes_->fetchPeerKeyPackage(event.senderAddress.value_or(""));
        co_return co_await fetching;
    } catch (const EnvelopeApiException& e) {
        // Status 404 is taken to mean that there is no package and becomes nullopt, which lets the
        // caller leave the request for the replay. Other statuses are real failures and are thrown
        // on.
        if (e.status() != 404) throw;
    }
    co_return std::nullopt;
}

// Re-seats one of the user's own devices, or hands the request to answerPeerRejoin. The ack
// decides what becomes of the event: it is sent when the request was answered or is not for this
// device to answer. Where a later try could succeed, as with a missing group, a missing package, a
// lost race or an error, the method returns without it.
async::Future<void> ClientHeldChatRepository::answerRejoinRequest(RejoinRequested event) {
    auto self = shared_from_this();
    const auto& sender = event.senderAddress;
    const std::string& conversationId = event.conversationId;
    // Another user's request needs a device id to be handled as a peer rejoin. Without one it
    // falls to the next test, where it is acknowledged unanswered, just like a request with no
    // sender.
    if (sender && !isOwn(*sender) && event.deviceId) {
        auto answering = answerPeerRejoin(event, *sender, *event.deviceId);
        co_await answering;
        co_return;
    }
    if (!sender || !isOwn(*sender)) {
        log_.info("rejoin request for " + conversationId + " from " + sender.value_or("nobody") +
                  " is not ours to answer (FR-25)");
        auto acking = ack(conversationId, event.envelopeId);
        co_await acking;
        co_return;
    }
    auto classifying = isUnassignedAgent(event);
    if (co_await classifying) {
        log_.info("rejoin request for " + conversationId + " from agent device " +
                  event.enrollmentId.value_or("") + " — not assigned to it, not answered");
        auto acking = ack(conversationId, event.envelopeId);
        co_await acking;
        co_return;
    }
    const std::string requester = event.enrollmentId.value_or(*sender);
    try {
        auto waiting = mls_();
        Session session = co_await waiting;
        auto resolving = targetVelmarin(conversationId);
        const std::string target = co_await resolving;
        auto looking =
            directory_->groupFor(ownVelmarin_, groupScope(*session, conversationId, target));
        const auto group = co_await looking;
        if (!group) {
            log_.info("rejoin request for " + conversationId +
                      ": no group on this device to re-add into");
            co_return;
        }
        std::optional<std::string> requesterDevice;
        // The device id is asked for by enrollment, the same key the package is fetched by, so the
        // leaves removed and the package added go back to one enrollment. If there is none, no
        // leaf is treated as stale and the device is just added.
        if (event.enrollmentId) {
            auto asking = envelopes_->deviceIdOfEnrollment(*event.enrollmentId);
            requesterDevice = co_await asking;
        }
        auto fetching = fetchRequesterKeyPackage(event);
        const auto kp = co_await fetching;
        if (!kp) {
            log_.info("rejoin request for " + conversationId + " from " + requester +
                      " has no key package to answer with — left for the replay");
            co_return;
        }
        auto learning = session->learnPackages({*kp});
        (void)co_await learning;
        auto removed = std::make_shared<std::size_t>(0);
        std::weak_ptr<ClientHeldChatRepository> weak = self;
        auto publishing = publishCommit(
            session, conversationId, *group,
            [weak, g = *group, package = *kp, who = *sender, requesterDevice, removed](Session s) {
                return [](std::weak_ptr<ClientHeldChatRepository> w, Session s, GroupId g,
                          Bytes package, std::string who, std::optional<std::string> device,
                          std::shared_ptr<std::size_t> r) -> async::Future<void> {
                    auto repo = w.lock();
                    if (!repo) co_return;
                    // Read from the roster inside the builder, so that the old leaves are those of
                    // the tree being committed to, even if other commits ran first.
                    auto stale =
                        staleLeavesForRejoin(parseRoster(s->groupRosterJson(g)), who, device);
                    auto finding = repo->revokedLeavesIn(s, g);
                    const auto revoked = co_await finding;
                    // The set merges both lists, because a leaf may be stale and revoked at once
                    // and must be proposed for removal only once. With stale 3 and revoked 3 and
                    // 5, leaves 3 and 5 are removed and the count is 2.
                    std::set<uint32_t> all(stale.begin(), stale.end());
                    all.insert(revoked.begin(), revoked.end());
                    *r = all.size();
                    for (uint32_t leaf : all)
                        s->proposeRemove(g, leaf);
                    // Removals and the new leaf go into the same commit, so the members do not
                    // pass through an epoch in which the device is missing or seated twice.
                    s->proposeAdd(g, package);
                }(weak, s, g, package, who, requesterDevice, removed);
            });
        const auto epoch = co_await publishing;
        if (!epoch) {
            log_.info("rejoin answer for " + conversationId + " lost the epoch race");
            co_return;
        }
        // Sent after the commit is published. In the other order, a failure in between would lose
        // the request while the device was still outside.
        auto acking = ack(conversationId, event.envelopeId);
        co_await acking;
        log_.info("answered rejoin for " + conversationId + ": removed " +
                  std::to_string(*removed) + " stale leaf/leaves and re-added " + requester +
                  " at epoch " + std::to_string(*epoch));
    } catch (const std::exception& e) {
        log_.warning("answering rejoin for " + conversationId + " failed: " + errorText(e));
    }
}

// Answers a rejoin from the other party of the conversation. It adds the device but does not
// remove any leaf of that party; the removals proposed here concern revoked devices of this user.
// Acks follow the same rule as in answerRejoinRequest.
async::Future<void> ClientHeldChatRepository::answerPeerRejoin(RejoinRequested event,
                                                               std::string sender,
                                                               std::string deviceId) {
    auto self = shared_from_this();
    const std::string& conversationId = event.conversationId;
    try {
        auto resolving = targetVelmarin(conversationId);
        const std::string target = co_await resolving;
        // The sender has to be the counterparty of this conversation. Without this test, anyone
        // able to send a request could be added to the group.
        if (!models::isOwnVelmarin(target, sender)) {
            log_.info("rejoin request for " + conversationId + " from " + sender +
                      ", which is not its counterparty — not answered");
            auto acking = ack(conversationId, event.envelopeId);
            co_await acking;
            co_return;
        }
        auto waiting = mls_();
        Session session = co_await waiting;
        auto looking =
            directory_->groupFor(ownVelmarin_, groupScope(*session, conversationId, target));
        const auto group = co_await looking;
        if (!group) {
            log_.info("rejoin request for " + conversationId + " from " + sender +
                      ": no group on this device to re-add into");
            co_return;
        }
        for (const auto& m : parseMembers(session->groupMembers(*group))) {
            // Re-seating this device would mean removing a leaf that belongs to someone else, so
            // the request is acknowledged and left to that user's own devices.
            if (models::isOwnVelmarin(m.velmarin, sender) && m.deviceId == deviceId) {
                log_.info("rejoin request for " + conversationId + " from " + sender +
                          ": that device already holds a leaf, which only its own velmarin may "
                          "replace — not answered here");
                auto acking = ack(conversationId, event.envelopeId);
                co_await acking;
                co_return;
            }
        }
        auto priming = session->rootKeys()->prime(sender);
        (void)co_await priming;
        auto fetching = envelopes_->fetchPeerDeviceKeyPackage(sender, deviceId);
        const auto kp = co_await fetching;
        if (!kp) {
            log_.info("rejoin request for " + conversationId + " from " + sender +
                      " has no key package to answer with — left for the replay");
            co_return;
        }
        // An agent is seated by its owner's devices, which know whether it
        // is still assigned; a credential that names no class (a device's
        // own session) is answered as before.
        if (const auto identity = crypto::KeyPackageIdentity::parse(*kp);
            identity && identity->deviceKind == "agent") {
            log_.info("rejoin request for " + conversationId + " from an agent device of " +
                      sender + " — only its owner's devices answer it");
            auto acking = ack(conversationId, event.envelopeId);
            co_await acking;
            co_return;
        }
        auto learning = session->learnPackages({*kp});
        (void)co_await learning;
        auto removed = std::make_shared<std::size_t>(0);
        std::weak_ptr<ClientHeldChatRepository> weak = self;
        auto publishing = publishCommit(
            session, conversationId, *group, [weak, g = *group, package = *kp, removed](Session s) {
                return [](std::weak_ptr<ClientHeldChatRepository> w, Session s, GroupId g,
                          Bytes package, std::shared_ptr<std::size_t> r) -> async::Future<void> {
                    auto repo = w.lock();
                    if (!repo) co_return;
                    auto finding = repo->revokedLeavesIn(s, g);
                    const auto revoked = co_await finding;
                    *r = revoked.size();
                    // These are leaves of this user's own devices, as revokedLeavesIn skips those
                    // of other velmarins.
                    for (uint32_t leaf : revoked)
                        s->proposeRemove(g, leaf);
                    s->proposeAdd(g, package);
                }(weak, s, g, package, removed);
            });
        const auto epoch = co_await publishing;
        if (!epoch) {
            log_.info("rejoin answer for " + conversationId + " lost the epoch race");
            co_return;
        }
        auto acking = ack(conversationId, event.envelopeId);
        co_await acking;
        std::string line = "answered a rejoin from " + sender + " for " + conversationId +
                           ": added its device at epoch " + std::to_string(*epoch);
        if (*removed > 0) line += ", removing " + std::to_string(*removed) + " revoked leaf/leaves";
        log_.info(line);
    } catch (const std::exception& e) {
        log_.warning("answering a rejoin from " + sender + " for " + conversationId +
                     " failed: " + errorText(e));
    }
}

std::vector<ClientHeldChatRepository::RosterEntry> ClientHeldChatRepository::parseRoster(
    const std::string& json) {
    return crypto::readRosterLeaves(json);
}

// Finds the leaves a returning device left behind: same velmarin and same device id. A device with
// several old leaves has all of them listed, so none stays in the tree after the rejoin.
std::vector<uint32_t> ClientHeldChatRepository::staleLeavesForRejoin(
    const std::vector<RosterEntry>& entries, const std::string& address,
    const std::optional<std::string>& deviceId) {
    std::vector<uint32_t> out;
    // Has to precede the loop, since an empty id would compare equal to leaves that carry none and
    // would mark them all as stale.
    if (!deviceId) return out;
    for (const auto& e : entries)
        if (models::isOwnVelmarin(e.velmarin, address) && e.deviceId == deviceId)
            out.push_back(e.index);
    return out;
}

// Lists the leaves of this user's revoked devices in one group. The local list is consulted first,
// and the status source is asked only about devices not found there, so known revocations cost no
// lookup. Leaves without a device id cannot be judged and are skipped.
async::Future<std::vector<uint32_t>> ClientHeldChatRepository::revokedLeavesIn(Session session,
                                                                               GroupId groupId) {
    auto self = shared_from_this();
    std::vector<uint32_t> out;
    const auto known = revokedDevices_->revokedFor(ownVelmarin_);
    for (const auto& e : parseRoster(session->groupRosterJson(groupId))) {
        if (!isOwn(e.velmarin) || !e.deviceId) continue;
        if (std::find(known.begin(), known.end(), *e.deviceId) != known.end()) {
            out.push_back(e.index);
            continue;
        }
        if (!session->revocations()) continue;
        auto asking = session->revocations()->status(*e.deviceId, ownVelmarin_);
        const auto active = co_await asking;
        // The answer has three states. False means revoked, and the leaf is listed; true means
        // active; no value means the status could not be told, and the leaf stays, so a failed
        // lookup does not put out a working device.
        if (active && !*active) {
            // Recorded locally as well, so later calls for this or another group find the device
            // without asking again.
            auto recording = revokedDevices_->revoke(ownVelmarin_, *e.deviceId);
            co_await recording;
            out.push_back(e.index);
        }
    }
    co_return out;
}

// Goes through the conversations, commits the removal of revoked own leaves and returns the scopes
// where that is still owed. The early returns also give an empty set, so an empty result does not
// prove that a sweep took place.
async::Future<std::set<std::string>> ClientHeldChatRepository::sweepRevokedLeaves() {
    auto self = shared_from_this();
    std::set<std::string> pending;
    auto loading = revokedDevices_->load(ownVelmarin_);
    const auto revoked = co_await loading;
    Session session;
    try {
        auto waiting = mls_();
        session = co_await waiting;
    } catch (const std::exception& e) {
        log_.warning(std::string("revocation sweep skipped — no MLS session: ") + errorText(e));
        co_return pending;
    }
    if (!session->v2Cutover()) co_return pending;
    // With no device on the local list and no source to ask, no leaf could be found revoked, so
    // the conversations are not read.
    if (revoked.empty() && !session->revocations()) co_return pending;
    auto listing = getConversations();
    const auto list = co_await listing;
    for (const auto& c : list.conversations) {
        const std::string scope = crypto::MlsGroupDirectory::conversationScope(c.id);
        try {
            auto looking = directory_->groupFor(ownVelmarin_, scope);
            const auto group = co_await looking;
            if (!group) continue;
            // A first look, made before queuing, so that groups with nothing to remove get no
            // commit. The builder below looks again and goes by what it finds in the tree at its
            // turn.
            auto finding = revokedLeavesIn(session, *group);
            const auto found = co_await finding;
            if (found.empty()) continue;
            auto removed = std::make_shared<std::size_t>(0);
            std::weak_ptr<ClientHeldChatRepository> weak = self;
            auto publishing =
                publishCommit(session, c.id, *group, [weak, g = *group, removed](Session s) {
                    return [](std::weak_ptr<ClientHeldChatRepository> w, Session s, GroupId g,
                              std::shared_ptr<std::size_t> r) -> async::Future<void> {
                        auto repo = w.lock();
                        if (!repo) co_return;
                        auto finding = repo->revokedLeavesIn(s, g);
                        const auto now = co_await finding;
                        *r = now.size();
                        for (uint32_t leaf : now)
                            s->proposeRemove(g, leaf);
                    }(weak, s, g, removed);
                });
            const auto epoch = co_await publishing;
            if (!epoch) {
                // The commit was not published, so the revoked leaf is still in the group. The
                // scope is returned to the caller as unfinished, and the loop moves on to the next
                // conversation.
                pending.insert(scope);
                continue;
            }
            log_.info("removed " + std::to_string(*removed) + " revoked leaf/leaves from " + c.id +
                      " at epoch " + std::to_string(*epoch));
        } catch (const std::exception& e) {
            log_.warning("revocation sweep for " + c.id + " failed: " + errorText(e));
            // An error may come before or after the revoked leaves were found, so the scope counts
            // as unfinished either way.
            pending.insert(scope);
        }
    }
    if (!pending.empty()) {
        log_.warning("revocation removal still pending for " + std::to_string(pending.size()) +
                     " conversation(s) — retried on the next start");
    }
    co_return pending;
}

}  // namespace velmarin::data
