/*
 * Takes envelopes from the host and turns them into group events, with a receipt saying what may
 * be acknowledged. An envelope's epoch is compared with the engine's: older ones are read if
 * possible or dropped, later ones wait in the `EpochHold`, and current ones are processed. After a
 * welcome or a current envelope, held items whose epoch has come are run through the same
 * processing. Proposals leave a note of their sender, which the next commit uses to work out how
 * the membership changed.
 */
#include "app/services/groups/group_inbox.h"

#include <algorithm>
#include <stdexcept>

#include "app/ffi/mls_bindings.h"
#include "app/services/groups/group_log.h"

namespace velmarin::groups {

namespace {

GroupSnapshot snapshotOf(GroupEngine& engine, const Bytes& groupId) {
    auto extensions = engine.extensions(groupId);
    // A logic error, so `isHandledFailure` treats it as a fault in the program and not as a bad
    // message.
    if (!extensions) throw std::logic_error("group has no group extensions");
    return {std::move(*extensions), engine.roster(groupId)};
}

}  // namespace

// Blocks are compared by their JSON form. The envelope id that `application` adds as the last
// field plays no part, so a kept and an unkept copy of a message are equal.
bool operator==(const GroupMessageReceived& a, const GroupMessageReceived& b) {
    if (a.groupRef != b.groupRef || a.from != b.from || a.blocks.size() != b.blocks.size())
        return false;
    for (std::size_t i = 0; i < a.blocks.size(); ++i)
        if (a.blocks[i].toJson() != b.blocks[i].toJson()) return false;
    return true;
}

// Each alternative of the variant must have a `groupRef`. The reference points into `event`, so do
// not call this on a temporary and keep the result.
const std::string& groupRefOf(const GroupEvent& event) {
    return std::visit([](const auto& e) -> const std::string& { return e.groupRef; }, event);
}

EpochHold::EpochHold(std::shared_ptr<async::Clock> clock)
    : clock_(clock ? std::move(clock) : async::Clock::system()) {}

bool EpochHold::hold(const std::string& groupRef, int64_t epoch, HeldItem item) {
    auto& list = held_[groupRef];
    // The duplicate check comes before the size check, so an envelope offered again counts as held
    // even when the list is full.
    for (const auto& h : list)
        if (h.item.envelopeId == item.envelopeId) return true;
    if (list.size() >= kMaxHeld) return false;
    list.push_back({epoch, std::move(item), clock_->now()});
    return true;
}

bool EpochHold::needsRejoin(const std::string& groupRef) const {
    auto it = held_.find(groupRef);
    if (it == held_.end() || it->second.empty()) return false;
    // Either enough held items or one old enough is a sign that the missing commit may not come.
    // The age is that of the earliest arrival, found by scanning the whole list.
    if (it->second.size() >= kRejoinCount) return true;
    auto earliest = it->second.front().at;
    for (const auto& h : it->second)
        earliest = std::min(earliest, h.at);
    return clock_->now() - earliest >= kRejoinAge;
}

std::vector<HeldItem> EpochHold::release(const std::string& groupRef, int64_t epoch) {
    auto it = held_.find(groupRef);
    if (it == held_.end()) return {};
    std::vector<Held> taken;
    std::vector<Held> kept;
    for (auto& h : it->second) {
        // Items of a lower epoch go into neither list and are dropped. With epochs 4, 5 and 7
        // held, releasing 5 returns the second, keeps the third and forgets the first.
        if (h.epoch == epoch)
            taken.push_back(std::move(h));
        else if (h.epoch > epoch)
            kept.push_back(std::move(h));
    }
    if (kept.empty())
        held_.erase(it);
    else
        it->second = std::move(kept);
    // Commits come first, then the rest by arrival time; the stable sort keeps insertion order
    // where times are equal.
    std::stable_sort(taken.begin(), taken.end(), [](const Held& a, const Held& b) {
        if (a.item.isCommit() != b.item.isCommit()) return a.item.isCommit();
        return a.at < b.at;
    });
    std::vector<HeldItem> out;
    for (auto& h : taken)
        out.push_back(std::move(h.item));
    return out;
}

void EpochHold::clear(const std::string& groupRef) {
    held_.erase(groupRef);
}

std::size_t EpochHold::size(const std::string& groupRef) const {
    auto it = held_.find(groupRef);
    return it == held_.end() ? 0 : it->second.size();
}

GroupInbox::GroupInbox(std::shared_ptr<async::Clock> clock,
                       std::shared_ptr<HeldCommits> heldCommits)
    : hold_(std::move(clock)), heldCommits_(std::move(heldCommits)) {}

// Null when nothing was recorded for the group. The set can also be empty, once a commit has
// reported the last leaver in it.
const std::set<std::string>* GroupInbox::leaversOf(const std::string& groupRef) const {
    auto it = leavers_.find(groupRef);
    return it == leavers_.end() ? nullptr : &it->second;
}

GroupReceipt GroupInbox::receive(GroupEngine& engine, const GroupEnvelope& envelope) {
    GroupReceipt receipt;
    if (envelope.envelopeKind == "mls_welcome") {
        const Bytes groupId = engine.processWelcome(envelope.ciphertext);
        const std::string ref = groupRefOf(groupId);
        // The host names the inviter; keep it only when the group shows a
        // device of that address besides this one.
        std::string by;
        if (!envelope.sender.empty()) {
            for (const auto& leaf : engine.roster(groupId)) {
                if (leaf.address == envelope.sender && !leaf.own) {
                    by = envelope.sender;
                    break;
                }
            }
        }
        receipt.events.emplace_back(GroupInvited{ref, by});
        // Messages can arrive before the welcome that makes them readable; they were held under
        // this reference and can be tried now.
        releaseHeld(engine, groupId, ref, receipt);
        receipt.acknowledge = true;
        return receipt;
    }
    const Bytes groupId = engine.messageGroupId(envelope.ciphertext);
    const int64_t messageEpoch = engine.messageEpoch(envelope.ciphertext);
    const std::string ref = groupRefOf(groupId);
    // Stays -1 when the engine cannot give an epoch, for example because the group is not joined
    // yet. A message of epoch 0 or higher then counts as later than the current one and is held.
    int64_t current = -1;
    try {
        current = engine.epoch(groupId);
    } catch (...) {
        if (!isHandledFailure(std::current_exception())) throw;
    }
    if (messageEpoch < current) {
        // Set before the attempt to decrypt: a past-epoch message that the engine refuses will not
        // become readable later, so the host need not keep it.
        receipt.acknowledge = true;
        if (envelope.envelopeKind == "mls_commit") {
            groupLogger().fine("commit " + envelope.envelopeId + " of past epoch " +
                               std::to_string(messageEpoch) + " dropped; " + ref + " is at " +
                               std::to_string(current));
            return receipt;
        }
        // The engine keeps earlier epochs' secrets: a message sent just
        // before a commit still reads.
        try {
            receipt.events = application(engine, groupId, ref, envelope);
        } catch (const ffi::MlsFfiException& e) {
            groupLogger().info("envelope " + envelope.envelopeId + " of past epoch " +
                               std::to_string(messageEpoch) + " in " + ref +
                               " dropped: " + e.what());
        }
        return receipt;
    }
    if (messageEpoch > current) {
        // This branch does not set `acknowledge`: the hold lives in memory, and the host's copy
        // remains the lasting one.
        HeldItem item{envelope.envelopeId, envelope.envelopeKind, envelope.ciphertext,
                      envelope.sender};
        if (!hold_.hold(ref, messageEpoch, std::move(item))) {
            groupLogger().warning("hold of " + ref + " is full; envelope " + envelope.envelopeId +
                                  " stays with the host");
        }
        if (hold_.needsRejoin(ref)) receipt.events.emplace_back(GroupCatchingUp{ref});
        return receipt;
    }
    receipt.events = process(engine, groupId, ref, envelope);
    releaseHeld(engine, groupId, ref, receipt);
    // Set last, so an exception from `process` leaves the envelope unacknowledged.
    receipt.acknowledge = true;
    return receipt;
}

std::vector<GroupEvent> GroupInbox::process(GroupEngine& engine, const Bytes& groupId,
                                            const std::string& ref, const GroupEnvelope& envelope) {
    std::vector<GroupEvent> events;
    if (envelope.envelopeKind == "mls_commit") {
        if (heldCommits_) {
            // A held commit matters only while the group is still at the epoch it was built from.
            // `settle` erases the entry `held` points to, so the pointer must not be used after
            // either call below.
            if (const auto* held = heldCommits_->find(ref);
                held && held->fromEpoch == engine.epoch(groupId)) {
                if (held->commit == envelope.ciphertext) {
                    // Our own commit came back: the host took it.
                    heldCommits_->settle(ref, engine, HeldCommits::Settled::confirmed);
                    return events;
                }
                // Another commit won this epoch, so ours is aborted before the winning one is
                // processed.
                heldCommits_->settle(ref, engine, HeldCommits::Settled::aborted);
            }
        }
        // Taken before `processCommit`, since the engine reports only the present state and the
        // changes are found by comparing the two.
        const GroupSnapshot before = snapshotOf(engine, groupId);
        if (engine.processCommit(groupId, envelope.ciphertext)) {
            leavers_.erase(ref);
            hold_.clear(ref);
            events.emplace_back(GroupRemovedMe{ref});
            return events;
        }
        const GroupSnapshot after = snapshotOf(engine, groupId);
        static const std::set<std::string> none;
        auto it = leavers_.find(ref);
        // The newer snapshot goes first. The recorded leavers are passed along, and those then
        // reported as `PersonLeft` are struck off so that a later commit does not count them
        // again.
        auto changes =
            deriveMembershipChanges(after, before, it == leavers_.end() ? none : it->second);
        if (it != leavers_.end()) {
            for (const auto& c : changes)
                if (const auto* left = std::get_if<PersonLeft>(&c)) it->second.erase(left->who);
        }
        if (!changes.empty()) events.emplace_back(GroupMembershipChanged{ref, std::move(changes)});
        return events;
    }
    // Envelopes that are not commits are tried as proposals first; a refusal means the bytes are
    // read as an application message.
    if (engine.tryProcessProposal(groupId, envelope.ciphertext)) {
        leavers_[ref].insert(envelope.sender);
        return events;
    }
    return application(engine, groupId, ref, envelope);
}

std::vector<GroupEvent> GroupInbox::application(GroupEngine& engine, const Bytes& groupId,
                                                const std::string& ref,
                                                const GroupEnvelope& envelope) {
    const Bytes plaintext = engine.decrypt(groupId, envelope.ciphertext, envelope.sender);
    const GroupPayload payload = GroupPayload::decode(plaintext);
    const bool kept = keeper_ && !payload.blocks.empty();
    if (kept) {
        // Before any other engine call: that call writes the spent key.
        std::exception_ptr failure;
        try {
            keeper_(envelope, groupId, plaintext);
        } catch (...) {
            failure = std::current_exception();
        }
        // If storing the plaintext failed, `abortCommit` is used to make the engine give up the
        // decrypt, so the envelope can be read when it is offered again. An error in that step is
        // only logged; the caller gets the keeper's own failure.
        if (failure) {
            try {
                engine.abortCommit(groupId);
            } catch (...) {
                groupLogger().warning(
                    "envelope " + envelope.envelopeId +
                    ": the engine kept its decrypt: " + failureText(std::current_exception()));
            }
            std::rethrow_exception(failure);
        }
    }
    const auto extensions = engine.extensions(groupId);
    const auto picture =
        payload.verifiedAvatar(extensions ? extensions->profile.avatarSha256 : std::nullopt);
    std::vector<GroupEvent> events;
    // One payload can give up to three events. The picture and the name come before the message,
    // so a receiver handling them in order knows the new name first.
    if (picture) events.emplace_back(GroupAvatarReceived{ref, *picture});
    if (payload.memberName)
        events.emplace_back(GroupMemberNamed{ref, envelope.sender, *payload.memberName});
    if (!payload.blocks.empty())
        events.emplace_back(GroupMessageReceived{ref, envelope.sender, payload.blocks,
                                                 kept ? envelope.envelopeId : std::string()});
    return events;
}

void GroupInbox::releaseHeld(GroupEngine& engine, const Bytes& groupId, const std::string& ref,
                             GroupReceipt& receipt) {
    // Each round can move the epoch on. At epoch 4 with a commit of 4 and a message of 5 held, the
    // first round applies the commit and the second releases the message. `release` removes what
    // it returns, so the loop ends when the hold is empty or only later epochs remain.
    while (hold_.has(ref)) {
        const int64_t epoch = engine.epoch(groupId);
        auto items = hold_.release(ref, epoch);
        if (items.empty()) return;
        for (auto& item : items) {
            GroupEnvelope released{item.envelopeId, item.envelopeKind, item.ciphertext,
                                   item.sender};
            // Each on its own: a failing one stays with the host and is
            // offered again; the others keep their events.
            try {
                auto events = process(engine, groupId, ref, released);
                // Recorded only after `process` returned, so a failed item is never listed as
                // released. It has already left the hold, so the next offer goes through `receive`
                // afresh.
                receipt.released.push_back(item.envelopeId);
                for (auto& e : events)
                    receipt.events.push_back(std::move(e));
            } catch (...) {
                groupLogger().warning("held envelope " + item.envelopeId + " of " + ref +
                                      " failed; left for the host to offer again: " +
                                      failureText(std::current_exception()));
            }
        }
    }
}

}  // namespace velmarin::groups
