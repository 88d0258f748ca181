// Every inbound envelope of a group passes through the inbox: welcomes join,
// commits and proposals apply, application messages decrypt, envelopes of
// later epochs wait in memory until the group catches up. Each call answers
// the events to publish and the envelope ids that may be acknowledged.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "app/services/groups/group_engine.h"
#include "app/services/groups/membership_changes.h"
#include "toolkit/async/clock.h"

namespace velmarin::groups {

struct GroupInvited {
    std::string groupRef;
    std::string by;  // empty unless the joined roster confirms the inviter
    friend bool operator==(const GroupInvited&, const GroupInvited&) = default;
};
struct GroupMessageReceived {
    std::string groupRef;
    std::string from;
    std::vector<models::Block> blocks;
    // The envelope's id when its plaintext was kept before the engine's
    // next call; the stored line finishes that record.
    std::string keptEnvelope = {};
    friend bool operator==(const GroupMessageReceived& a, const GroupMessageReceived& b);
};
struct GroupMemberNamed {
    std::string groupRef;
    std::string from;
    std::string name;
    friend bool operator==(const GroupMemberNamed&, const GroupMemberNamed&) = default;
};
struct GroupAvatarReceived {
    std::string groupRef;
    Bytes bytes;
    friend bool operator==(const GroupAvatarReceived&, const GroupAvatarReceived&) = default;
};
struct GroupMembershipChanged {
    std::string groupRef;
    std::vector<MembershipChange> changes;
    friend bool operator==(const GroupMembershipChanged&, const GroupMembershipChanged&) = default;
};
struct GroupRemovedMe {
    std::string groupRef;
    friend bool operator==(const GroupRemovedMe&, const GroupRemovedMe&) = default;
};
struct GroupCatchingUp {
    std::string groupRef;
    friend bool operator==(const GroupCatchingUp&, const GroupCatchingUp&) = default;
};

using GroupEvent =
    std::variant<GroupInvited, GroupMessageReceived, GroupMemberNamed, GroupAvatarReceived,
                 GroupMembershipChanged, GroupRemovedMe, GroupCatchingUp>;
const std::string& groupRefOf(const GroupEvent& event);

struct GroupEnvelope {
    std::string envelopeId;
    std::string envelopeKind;
    Bytes ciphertext;
    std::string sender;  // empty when the host named none
};

struct GroupReceipt {
    std::vector<GroupEvent> events;
    bool acknowledge = false;
    std::vector<std::string> released;
};

struct HeldItem {
    std::string envelopeId;
    std::string envelopeKind;
    Bytes ciphertext;
    std::string sender;
    bool isCommit() const { return envelopeKind == "mls_commit"; }
};

class EpochHold {
public:
    // Beyond this many entries of one group an envelope is not held: it
    // stays unacknowledged at the host.
    static constexpr std::size_t kMaxHeld = 1000;
    static constexpr std::size_t kRejoinCount = 200;
    static constexpr std::chrono::seconds kRejoinAge{600};

    explicit EpochHold(std::shared_ptr<async::Clock> clock = nullptr);
    // False when the group's hold is full.
    bool hold(const std::string& groupRef, int64_t epoch, HeldItem item);
    bool needsRejoin(const std::string& groupRef) const;
    // The items of exactly `epoch`, commits first, then by hold time; every
    // entry at or below it leaves the hold.
    std::vector<HeldItem> release(const std::string& groupRef, int64_t epoch);
    void clear(const std::string& groupRef);
    bool has(const std::string& groupRef) const { return held_.count(groupRef) != 0; }
    std::size_t size(const std::string& groupRef) const;

private:
    struct Held {
        int64_t epoch;
        HeldItem item;
        async::WallTime at;
    };
    std::shared_ptr<async::Clock> clock_;
    std::map<std::string, std::vector<Held>> held_;
};

class GroupInbox {
public:
    explicit GroupInbox(std::shared_ptr<async::Clock> clock = nullptr,
                        std::shared_ptr<HeldCommits> heldCommits = nullptr);
    // Synchronous; a failure acknowledges nothing of this envelope.
    GroupReceipt receive(GroupEngine& engine, const GroupEnvelope& envelope);

    // Called right after a decrypt that carries a message, before the
    // engine's next call writes the state that spent its key: it must make
    // the plaintext durable or throw, and then the engine forgets the
    // decrypt so the envelope can be decrypted again.
    using Keeper = std::function<void(const GroupEnvelope& envelope, const Bytes& groupId,
                                      const Bytes& plaintext)>;
    void setKeeper(Keeper keeper) { keeper_ = std::move(keeper); }

    EpochHold& hold() { return hold_; }
    const std::set<std::string>* leaversOf(const std::string& groupRef) const;

private:
    std::vector<GroupEvent> process(GroupEngine& engine, const Bytes& groupId,
                                    const std::string& groupRef, const GroupEnvelope& envelope);
    std::vector<GroupEvent> application(GroupEngine& engine, const Bytes& groupId,
                                        const std::string& groupRef, const GroupEnvelope& envelope);
    void releaseHeld(GroupEngine& engine, const Bytes& groupId, const std::string& groupRef,
                     GroupReceipt& receipt);

    EpochHold hold_;
    std::shared_ptr<HeldCommits> heldCommits_;
    Keeper keeper_;
    std::map<std::string, std::set<std::string>> leavers_;
};

}  // namespace velmarin::groups
