#pragma once

#include <functional>
#include <memory>
#include <set>

#include "crypto_core/mac.h"
#include "mls/framing.h"
#include "mls/key_schedule.h"
#include "mls/ratchet_tree.h"
#include "mls/treekem.h"

namespace velmarin::mls {

inline constexpr uint64_t kKeyPackageLifetimeSeconds = 365ull * 24 * 60 * 60;

// ---- Hooks the owner of a group supplies -------------------------------

// One past epoch kept for late messages, as opaque bytes. The record holds
// the epoch's secrets, so its buffer is wiped when released.
struct EpochRecord {
    uint64_t epoch = 0;
    SecretBytes data;
};

// Where group state and past-epoch records live. Failures are thrown; they
// reach the caller of the group operation unchanged.
class GroupStorage {
public:
    virtual ~GroupStorage() = default;
    virtual std::optional<SecretBytes> state(const Bytes& groupId) = 0;
    virtual std::optional<SecretBytes> epoch(const Bytes& groupId, uint64_t epochId) = 0;
    virtual std::optional<uint64_t> maxEpochId(const Bytes& groupId) = 0;
    virtual void write(const Bytes& groupId, const SecretBytes& state,
                       const std::vector<EpochRecord>& inserts,
                       const std::vector<EpochRecord>& updates) = 0;
};

// Private key packages by KeyPackageRef.
class KeyPackageStorage {
public:
    virtual ~KeyPackageStorage() = default;
    virtual std::optional<SecretBytes> get(const Bytes& ref) = 0;
    virtual void insert(const Bytes& ref, const SecretBytes& data) = 0;
    virtual void remove(const Bytes& ref) = 0;
};

enum class LeafRole { KeyPackage, TreeMember, Update, Commit };

// Judges every credential the group meets: tree leaves at join, added key
// packages, updated and committed leaves. Refuses by throwing.
class IdentityProvider {
public:
    virtual ~IdentityProvider() = default;
    virtual void validate(const LeafNode& leaf, LeafRole role) = 0;
};

enum class CommitDirection { Committing, Receiving };
enum class ProposalSource { ByValue, Committer, ByReference };

struct ProposalEntry {
    Proposal proposal;
    Sender sender;
    ProposalSource source = ProposalSource::ByValue;
    Bytes reference;  // by-reference entries
};

// Sees the proposals of every commit before it is built or applied. When
// committing it returns the entries to keep (it may drop by-reference ones);
// a refusal is thrown and fails the whole operation.
class ProposalRules {
public:
    virtual ~ProposalRules() = default;
    virtual std::vector<ProposalEntry> filterProposals(CommitDirection direction,
                                                       const Sender& committer,
                                                       const RatchetTree& tree,
                                                       const GroupContext& context,
                                                       std::vector<ProposalEntry> proposals) = 0;
};

struct ClientConfig {
    GroupStorage* groupStorage = nullptr;
    KeyPackageStorage* keyPackages = nullptr;
    IdentityProvider* identity = nullptr;
    ProposalRules* rules = nullptr;
    std::function<uint64_t()> now;  // Unix seconds; the system clock when empty
    std::function<std::optional<Secret>(const Bytes& pskId)> externalPsk;
    bool encryptHandshake = false;  // proposals and commits as private messages
    size_t paddingBlock = 32;       // application plaintexts padded to a multiple
    // The longest total lifetime (not_after - not_before) a key-package leaf
    // may claim; longer ones are refused. RFC 9420 (section 7.2) leaves the
    // bound to the application, so there is none unless one is given.
    std::optional<uint64_t> maxLeafLifetime;
    // The client's signature key, prepared once; a group whose own leaf
    // carries its public key signs with it instead of preparing its own.
    std::shared_ptr<const prim::SigningKey> signingKey;
    // Prepared public keys of the senders met, kept across groups and loads;
    // a group without one keeps its own.
    std::shared_ptr<VerifyingKeyCache> verifyingKeys;
};

// ---- Key packages ---------------------------------------------------------

struct KeyPackageBundle {
    KeyPackage keyPackage;
    Bytes ref;
    Bytes message;            // MLSMessage(KeyPackage)
    SecretBytes privateData;  // for KeyPackageStorage
};

Capabilities defaultCapabilities(uint16_t suite, std::vector<uint16_t> extraExtensions = {});

KeyPackageBundle createKeyPackage(const CipherSuite& cs, const Credential& credential,
                                  const Bytes& signaturePriv, Capabilities capabilities,
                                  std::vector<Extension> leafExtensions, uint64_t now,
                                  uint64_t lifetime = kKeyPackageLifetimeSeconds);
KeyPackageBundle createKeyPackage(const CipherSuite& cs, const Credential& credential,
                                  const prim::SigningKey& signer, Capabilities capabilities,
                                  std::vector<Extension> leafExtensions, uint64_t now,
                                  uint64_t lifetime = kKeyPackageLifetimeSeconds);
Bytes keyPackageRef(const CipherSuite& cs, const KeyPackage& kp);
Bytes proposalRef(const CipherSuite& cs, const AuthenticatedContent& ac);

// Checks a key package as a group of `groupSuite` would before adding it;
// `maxLifetime` as in ClientConfig::maxLeafLifetime.
void validateKeyPackage(const KeyPackage& kp, uint16_t groupSuite, uint64_t now,
                        IdentityProvider* identity,
                        std::optional<uint64_t> maxLifetime = std::nullopt);

// ---- Groups -----------------------------------------------------------------

struct ReceivedApplication {
    uint32_t sender = 0;
    Credential credential;
    Bytes data;
    Bytes authenticatedData;
    uint64_t epoch = 0;
};

struct ReceivedProposal {
    uint32_t sender = 0;
    Proposal proposal;
    Bytes reference;
};

class Group;

// A commit built or received but not applied: the whole next state, merged
// only into the group and epoch it was made from.
struct PendingCommit {
    Bytes groupId;
    uint64_t fromEpoch = 0;
    uint32_t committer = 0;
    bool selfRemoved = false;
    std::vector<uint32_t> addedLeaves;
    std::vector<uint32_t> removedLeaves;
    std::shared_ptr<const Group> next;
};

struct CommitBundle {
    MlsMessage commit;
    std::optional<MlsMessage> welcome;
    PendingCommit pending;
};

using Processed = std::variant<ReceivedApplication, ReceivedProposal, PendingCommit>;

class Group {
public:
    static Group create(const CipherSuite& cs, Bytes groupId, const Credential& credential,
                        const SignatureKeyPair& signature, Capabilities capabilities,
                        std::vector<Extension> leafExtensions,
                        std::vector<Extension> groupContextExtensions, const ClientConfig& config);
    // Joins from a Welcome with a key package found in config.keyPackages; the
    // tree comes from the GroupInfo's ratchet_tree extension unless given.
    static Group join(const Welcome& welcome, const Bytes& signaturePriv,
                      const std::optional<RatchetTreeNodes>& tree, const ClientConfig& config);
    static std::optional<Group> load(const Bytes& groupId, const ClientConfig& config);
    static Group deserialize(const SecretBytes& state, const ClientConfig& config);
    SecretBytes serialize() const;
    // Writes the state and the past-epoch records gathered since the last
    // store; deletes the key package a join used.
    void store();

    const CipherSuite& suite() const { return *cs_; }
    const Bytes& groupId() const { return ctx_.groupId; }
    uint64_t epoch() const { return ctx_.epoch; }
    const GroupContext& context() const { return ctx_; }
    const RatchetTree& tree() const { return tree_; }
    uint32_t ownLeaf() const { return ownLeaf_; }
    bool active() const { return active_; }
    const Bytes& epochAuthenticator() const { return secrets_.epochAuthenticator.bytes(); }
    Bytes exporter(std::string_view label, const Bytes& context, size_t length) const;
    const std::vector<ProposalEntry>& pendingProposals() const { return pending_; }

    // Sending.
    MlsMessage encrypt(const Bytes& data, const Bytes& authenticatedData = {});
    MlsMessage proposeUpdate();
    MlsMessage proposeRemove(uint32_t leaf);
    MlsMessage proposeAdd(const KeyPackage& kp);

    // Builds a commit of `proposals` (by value) and of every stored proposal
    // the rules keep, without changing this group.
    CommitBundle commit(std::vector<Proposal> proposals, bool forcePath = false);

    // Receiving: commits come back unapplied.
    Processed process(const MlsMessage& message);

    // Applies a commit built or received against this group at its epoch.
    void merge(const PendingCommit& pending);

    void setConfig(const ClientConfig& config) { config_ = config; }

private:
    // Tests and fuzzers that act as a member turned hostile: they frame, sign
    // and encrypt content of their own with the member's keys.
    friend struct GroupTestAccess;
    Group() = default;
    struct Applied;
    uint64_t now() const;
    // The prepared signature key: the client's when it matches the own leaf,
    // else one made from the stored private key on first use.
    const prim::SigningKey& signer() const;
    AuthenticatedContent frameAndSign(FramedContent content, WireFormat wf) const;
    // The content's signature under `signatureKey`, through the prepared keys.
    bool signatureValid(const AuthenticatedContent& ac, const GroupContext& context,
                        const Bytes& signatureKey) const;
    MlsMessage sendHandshake(FramedContent content);
    MlsMessage sendProposal(const Proposal& p);
    void validateLeaf(const LeafNode& leaf, LeafNodeSource source, uint32_t index,
                      std::optional<uint32_t> replacing, LeafRole role) const;
    struct ProposalCheck {
        std::set<uint32_t> touched;
        std::set<Bytes> newKeys;
        std::set<Bytes> pskIds;
        int extensionChanges = 0;
    };
    void checkProposal(const ProposalEntry& e, uint32_t committer, ProposalCheck& st) const;
    void checkProposalList(const std::vector<ProposalEntry>& list, uint32_t committer) const;
    Applied applyProposals(const std::vector<ProposalEntry>& list, uint32_t committer);
    PendingCommit stageCommit(const AuthenticatedContent& ac);
    // A copy of this group without its unsaved epoch records and used key
    // package, the start of a next state.
    Group copyWithoutUnsaved();
    Processed processPastEpoch(const PrivateMessage& pm);
    EpochRecord currentEpochRecord() const;
    Secret pskSecretFor(const std::vector<PreSharedKeyId>& ids) const;
    void enterEpoch(const Bytes& joinerSecret, const Bytes& pskSecret);
    void prunePrivateKeys();
    void keepResumption();
    static constexpr size_t kKeptResumptionSecrets = 64;

    const CipherSuite* cs_ = nullptr;
    ClientConfig config_;
    GroupContext ctx_;
    RatchetTree tree_;
    Bytes interimTranscriptHash_;
    Bytes confirmationTag_;
    uint32_t ownLeaf_ = 0;
    bool active_ = true;
    Secret signaturePriv_;
    mutable std::shared_ptr<const prim::SigningKey> signer_;
    mutable std::shared_ptr<VerifyingKeyCache> verifiers_;
    // The ratchet tree's encoding in the stored state, for the tree whose
    // hash the group context carries: application messages leave the tree
    // alone, so storing after one writes these bytes again without encoding.
    struct EncodedTree {
        Bytes treeHash;
        Bytes bytes;
    };
    mutable std::shared_ptr<const EncodedTree> encodedTree_;
    // The epoch's sender data secret prepared for its two derivations per
    // message, with the secret it was prepared from.
    struct PreparedSenderData {
        Secret secret;
        prim::HmacKey key;
    };
    mutable std::shared_ptr<const PreparedSenderData> senderDataKey_;
    const prim::HmacKey& senderDataKey() const;
    PrivateKeys privateKeys_;
    EpochSecrets secrets_;
    SecretTree secretTree_;
    std::vector<ProposalEntry> pending_;
    std::map<Bytes, Secret> pendingUpdateKeys_;  // own Update proposals: public -> private
    std::vector<EpochRecord> epochInserts_;
    std::vector<EpochRecord> epochUpdates_;
    Bytes usedKeyPackage_;
    std::map<uint64_t, Secret> pastResumption_;  // resumption PSKs of earlier epochs
};

}  // namespace velmarin::mls
