#pragma once

// One MLS client for one device of one account: its signing identity, the
// identity provider and rules of the service, and the sealed state of its
// groups and key packages.

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "credential.h"
#include "group_context.h"
#include "identity_provider.h"
#include "lookups.h"
#include "mls/group.h"
#include "rules.h"
#include "storage.h"

namespace velmarin::mls {

// The longest total lifetime (not_after - not_before) the engine accepts in a
// key-package leaf (RFC 9420, section 7.2). Its own key packages span exactly
// a year; the extra day leaves room for a peer that starts the lifetime a
// little in the past against clock skew.
inline constexpr uint64_t kMaxLeafLifetimeSeconds = kKeyPackageLifetimeSeconds + 24 * 60 * 60;

class EngineError {
public:
    enum class Kind { MessageTooOld, Rules, Storage, Other };

    static EngineError too_old(uint64_t epoch, std::optional<uint64_t> oldest) {
        EngineError e(Kind::MessageTooOld, {});
        e.epoch_ = epoch;
        e.oldest_ = oldest;
        return e;
    }
    static EngineError rules(std::string t) { return {Kind::Rules, std::move(t)}; }
    static EngineError storage(std::string t) { return {Kind::Storage, std::move(t)}; }
    static EngineError other(std::string t) { return {Kind::Other, std::move(t)}; }

    Kind kind() const { return kind_; }
    // MessageTooOld: the message's epoch and the oldest epoch still kept.
    uint64_t message_epoch() const { return epoch_; }
    std::optional<uint64_t> oldest_kept() const { return oldest_; }
    std::string display() const {
        return kind_ == Kind::MessageTooOld
                   ? "this message is older than the keys still on this device"
                   : text_;
    }
    int code() const {
        switch (kind_) {
            case Kind::MessageTooOld:
                return 5;
            case Kind::Rules:
                return 7;
            case Kind::Storage:
                return 8;
            case Kind::Other:
                return 1;
        }
        return 1;
    }

private:
    EngineError(Kind k, std::string t) : kind_(k), text_(std::move(t)) {}
    Kind kind_;
    std::string text_;
    uint64_t epoch_ = 0;
    std::optional<uint64_t> oldest_;
};

template <class T>
using Text = service::Result<T, std::string>;
template <class T>
using Engine = service::Result<T, EngineError>;
struct Unit {};

// The sorted member identities of a group; equal entries all stay.
struct IdentitySet {
    std::vector<Bytes> items;
    std::vector<Bytes> difference_from(const IdentitySet& other) const;
};

// The sender binding of application messages after the v2 cutover.
struct MessageBinding {
    Bytes group_id;
    std::string velmarin;
    Bytes aad() const;
};

struct OpenedMessage {
    Bytes plaintext;
    Bytes identity;
    std::string velmarin;
    uint32_t leaf_index = 0;
};

struct StartedGroup {
    Bytes group_id;
    Bytes welcome;
    Bytes ciphertext;
};

struct CommitOutcome {
    Bytes commit;
    std::optional<Bytes> welcome;
    uint64_t epoch = 0;
    bool self_removed = false;
    std::vector<Bytes> added, removed, members;
};

struct RosterEntry {
    std::string velmarin;
    std::string pin_subject;
    std::optional<std::string> device_id;
    uint32_t index = 0;
    bool own = false;
};

struct GroupMember {
    Bytes identity;
    std::string velmarin;
    uint32_t leaf_index = 0;
};

struct StagedProposal {
    enum class Kind { Add, Remove, Extensions };
    Kind kind = Kind::Add;
    Bytes key_package;
    uint32_t leaf = 0;
    service::GroupExtensions extensions;
};

struct StagedBatch {
    std::vector<StagedProposal> proposals;
    uint64_t epoch = 0;
};

struct HeldCommit {
    PendingCommit pending;
    uint64_t epoch = 0;
    Bytes commit;  // the message as sent, to know it when it comes back
};

Text<Bytes> message_group_id(const Bytes& message);
Text<uint64_t> message_epoch(const Bytes& message);

class MlsEngine {
public:
    static Text<std::unique_ptr<MlsEngine>> from_seed(
        std::string_view velmarin, const std::array<uint8_t, 32>& session_seed,
        const std::array<uint8_t, 32>& root_pubkey, std::string_view delegation_json,
        std::string_view state_dir, const std::array<uint8_t, 32>& state_key, size_t retention = 3);
    ~MlsEngine();
    MlsEngine(const MlsEngine&) = delete;
    MlsEngine& operator=(const MlsEngine&) = delete;

    const Bytes& signature_public_key() const { return public_key_; }

    bool is_v2_cutover() const { return provider_.v2_cutover(); }
    void set_v2_cutover() { provider_.set_v2_cutover(); }
    void set_root_key_lookup(std::shared_ptr<service::RootKeyLookup> l) {
        provider_.set_root_key_lookup(std::move(l));
    }
    void set_revocation_lookup(std::shared_ptr<service::RevocationLookup> l) {
        provider_.set_revocation_lookup(std::move(l));
    }

    // Key packages.
    Text<std::vector<Bytes>> generate_key_packages(size_t count);
    Text<Bytes> generate_key_package();
    Text<uint64_t> key_package_pool_count();
    Text<std::vector<Bytes>> stored_key_packages();
    Text<size_t> retire_key_packages_without_group_extensions();

    // Application messages.
    Text<Bytes> encrypt(const Bytes& group_id, const Bytes& plaintext, std::string_view sender);
    Engine<OpenedMessage> decrypt_with_sender(const Bytes& group_id, const Bytes& message,
                                              std::string_view sender);
    Engine<Bytes> decrypt(const Bytes& group_id, const Bytes& message, std::string_view sender);

    // Founding.
    Text<Bytes> create_group_with_extensions(service::GroupExtensions extensions);
    Text<StartedGroup> start_group(const Bytes& peer_kp, const Bytes& first_msg,
                                   std::string_view sender);
    Text<StartedGroup> start_group_solo(const Bytes& first_msg, std::string_view sender);

    // Proposals and commits.
    Text<Unit> propose_add(const Bytes& group_id, const Bytes& key_package);
    Text<Unit> propose_remove(const Bytes& group_id, uint32_t leaf);
    Text<Unit> propose_extensions(const Bytes& group_id, service::GroupExtensions extensions);
    Text<Bytes> propose_self_remove(const Bytes& group_id);
    Text<Bytes> propose_update(const Bytes& group_id);
    Text<CommitOutcome> commit_pending(const Bytes& group_id);
    Engine<uint64_t> confirm_commit(const Bytes& group_id);
    Text<uint64_t> abort_commit(const Bytes& group_id);

    // Following other members.
    Engine<CommitOutcome> process_commit(const Bytes& group_id, const Bytes& message);
    Text<Unit> process_proposal(const Bytes& group_id, const Bytes& message);
    Engine<Bytes> process_welcome(const Bytes& welcome);

    // Queries.
    Text<std::vector<RosterEntry>> group_roster(const Bytes& group_id);
    Text<std::vector<GroupMember>> group_members(const Bytes& group_id);
    Text<std::optional<service::GroupExtensions>> group_extensions(const Bytes& group_id);
    std::optional<uint64_t> group_epoch(const Bytes& group_id);
    // Senders' public keys held prepared for verification, across groups.
    size_t prepared_sender_keys() const { return config_.verifyingKeys->size(); }

    // Drops what the last call kept of a group's record (its kept epochs);
    // the C interface calls it when each engine call ends.
    void end_call();
    // A decrypt keeps its group's new record in memory: the message's key is
    // spent on disk only once the caller has stored the message, which it
    // does before its next call other than a decrypt. Every other call of the
    // C interface (and the engine's end) therefore begins by writing those
    // records; the error text when one could not be written (it stays for the
    // next call). Decrypts in a row keep holding them, so a run of messages
    // is stored by the caller and written here once. `abort_commit` on such a
    // group forgets that record instead.
    std::optional<std::string> begin_call();

    struct Hooks;

private:
    MlsEngine();
    Text<Group> load(const Bytes& group_id);
    Text<Bytes> member_identity_bytes(const LeafNode& leaf) const;
    Text<IdentitySet> identity_set(const Group& group) const;
    Bytes expected_aad(const Bytes& group_id, std::string_view sender) const;
    // A new one-to-one group (no group extensions) under a random 32-byte id;
    // throws on failure.
    Group create_one_to_one_group() const;
    // Stores the group a message was made in, then encodes the message.
    Text<Bytes> store_and_encode(Group& group, const MlsMessage& message);
    // Encrypts a new group's first message into `out`, then stores the group;
    // the error text on failure.
    std::optional<std::string> seal_first_and_store(Group& group, const Bytes& first_msg,
                                                    std::string_view sender, StartedGroup& out);
    // A held commit is also sealed to disk, so that after a restart its own
    // commit coming back from the service can still be applied.
    std::optional<std::string> keep_held(const Bytes& group_id, const HeldCommit& held);
    std::optional<HeldCommit> kept_held(const Bytes& group_id);
    void forget_kept(const Bytes& group_id);
    std::optional<EngineError> too_old(const Bytes& group_id, std::optional<uint64_t> msg_epoch,
                                       uint64_t current);

    // The facts of a sender's credential, read once per credential (public
    // data; the cutover flag is part of the key, as it changes the reading).
    Text<service::MemberFacts> sender_facts(const LeafNode& leaf);

    service::VelmarinIdentityProvider provider_;
    std::map<Bytes, service::MemberFacts> sender_facts_;
    std::unique_ptr<Hooks> hooks_;
    ClientConfig config_;
    Credential credential_;
    SignatureKeyPair signature_;
    Bytes public_key_;
    std::map<Bytes, HeldCommit> held_;
    std::map<Bytes, StagedBatch> staged_;
};

}  // namespace velmarin::mls
