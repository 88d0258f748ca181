/*
 * Defines the data carried by MLS (RFC 9420) messages as plain structs, and declares the functions
 * that turn them into bytes and back. An MlsMessage holds one of its body types; handshake and
 * application content travels as FramedContent, which is signed together with its wire format and
 * then sent publicly or encrypted. Ratchet tree nodes, proposals and commits are built from the
 * same structs. Where a kind field selects among members, the struct does not enforce the match,
 * so code that fills one in has to set both. Several wire numbers are computed from the order of
 * std::variant alternatives, so that order is part of the format.
 */
#pragma once

#include <optional>
#include <variant>

#include "mls/codec.h"

namespace velmarin::mls {

inline constexpr uint16_t kProtocolVersionMls10 = 1;

// Selects which one of FramedContent's applicationData, proposal and commit is in use, and whether
// a confirmation tag goes with the signature.
enum class ContentType : uint8_t { Application = 1, Proposal = 2, Commit = 3 };
enum class SenderType : uint8_t {
    Member = 1,
    External = 2,
    NewMemberProposal = 3,
    NewMemberCommit = 4
};
// These numbers must follow the order of the alternatives in MlsMessage::body, since wireFormat()
// casts the variant index plus one: Welcome sits at index 2 and so gives 3.
enum class WireFormat : uint16_t {
    PublicMessage = 1,
    PrivateMessage = 2,
    Welcome = 3,
    GroupInfo = 4,
    KeyPackage = 5
};
// Tells which source-dependent field of a LeafNode counts. The tree's parent hash check, for one,
// accepts a leaf's parentHash only when the source is Commit.
enum class LeafNodeSource : uint8_t { KeyPackage = 1, Update = 2, Commit = 3 };

inline constexpr uint16_t kCredentialBasic = 1;
inline constexpr uint16_t kCredentialX509 = 2;

inline constexpr uint16_t kExtApplicationId = 1;
inline constexpr uint16_t kExtRatchetTree = 2;
inline constexpr uint16_t kExtRequiredCapabilities = 3;
inline constexpr uint16_t kExtExternalPub = 4;
inline constexpr uint16_t kExtExternalSenders = 5;

// Numbered in the order of the alternatives in Proposal::value, from which type() is computed; a
// new kind has to be added at the same place in both.
inline constexpr uint16_t kProposalAdd = 1;
inline constexpr uint16_t kProposalUpdate = 2;
inline constexpr uint16_t kProposalRemove = 3;
inline constexpr uint16_t kProposalPsk = 4;
inline constexpr uint16_t kProposalReInit = 5;
inline constexpr uint16_t kProposalExternalInit = 6;
inline constexpr uint16_t kProposalGroupContextExtensions = 7;

// The type picks between identity and certificates. Equality compares both fields, so a leftover
// value in the one not in use makes two credentials differ.
struct Credential {
    uint16_t type = kCredentialBasic;
    Bytes identity;                   // basic
    std::vector<Bytes> certificates;  // x509
    bool operator==(const Credential&) const = default;
    static Credential basic(Bytes id) { return Credential{kCredentialBasic, std::move(id), {}}; }
};

// Equality depends on the order and repetition of the entries. The tree's credential counts, by
// contrast, take a type once per leaf however often the leaf lists it.
struct Capabilities {
    std::vector<uint16_t> versions;
    std::vector<uint16_t> cipherSuites;
    std::vector<uint16_t> extensions;
    std::vector<uint16_t> proposals;
    std::vector<uint16_t> credentials;
    bool operator==(const Capabilities&) const = default;
};

struct Lifetime {
    uint64_t notBefore = 0;
    uint64_t notAfter = 0;
    bool operator==(const Lifetime&) const = default;
};

struct Extension {
    uint16_t type = 0;
    Bytes data;
    bool operator==(const Extension&) const = default;
};

const Extension* findExtension(const std::vector<Extension>& exts, uint16_t type);

// The signature covers leafNodeTbs(), which also takes the group id and the leaf's index, so
// checking one needs to know where the leaf sits. Both public keys are entered in the tree's key
// index.
struct LeafNode {
    Bytes encryptionKey;
    Bytes signatureKey;
    Credential credential;
    Capabilities capabilities;
    LeafNodeSource source = LeafNodeSource::KeyPackage;
    Lifetime lifetime;  // key_package
    Bytes parentHash;   // commit
    std::vector<Extension> extensions;
    Bytes signature;
    bool operator==(const LeafNode&) const = default;
};

struct ParentNode {
    Bytes encryptionKey;
    Bytes parentHash;
    // Leaf indices, not node indices: leaf 3 is listed as 3, though it is stored at node 6.
    std::vector<uint32_t> unmergedLeaves;
    bool operator==(const ParentNode&) const = default;
};

struct Node {
    // LeafNode has to stay first, because isLeaf() tests for index 0. Asking for the other kind
    // through leaf() or parent() throws std::bad_variant_access.
    std::variant<LeafNode, ParentNode> value;
    bool isLeaf() const { return value.index() == 0; }
    const LeafNode& leaf() const { return std::get<LeafNode>(value); }
    LeafNode& leaf() { return std::get<LeafNode>(value); }
    const ParentNode& parent() const { return std::get<ParentNode>(value); }
    ParentNode& parent() { return std::get<ParentNode>(value); }
    // Both branches are const lvalues of one type, so this yields a reference into the node and
    // copies nothing; it must not outlive a change of value.
    const Bytes& encryptionKey() const {
        return isLeaf() ? leaf().encryptionKey : parent().encryptionKey;
    }
    bool operator==(const Node&) const = default;
};

// Signed twice over: leafNode carries its own signature, and the outer one covers keyPackageTbs().
struct KeyPackage {
    uint16_t version = kProtocolVersionMls10;
    uint16_t cipherSuite = 0;
    Bytes initKey;
    LeafNode leafNode;
    std::vector<Extension> extensions;
    Bytes signature;
    bool operator==(const KeyPackage&) const = default;
};

struct HpkeCiphertext {
    Bytes kemOutput;
    Bytes ciphertext;
    bool operator==(const HpkeCiphertext&) const = default;
};

// In MLS the ciphertexts stand in the order of the copath child's resolution, one for each node in
// it.
struct UpdatePathNode {
    Bytes encryptionKey;
    std::vector<HpkeCiphertext> encryptedPathSecret;
    bool operator==(const UpdatePathNode&) const = default;
};

struct UpdatePath {
    LeafNode leafNode;
    // Matched by position with RatchetTree::filteredDirectPath() of the committer, lowest parent
    // first; applyPathKeys() refuses a list of another length.
    std::vector<UpdatePathNode> nodes;
    bool operator==(const UpdatePath&) const = default;
};

enum class PskType : uint8_t { External = 1, Resumption = 2 };
enum class ResumptionPskUsage : uint8_t { Application = 1, ReInit = 2, Branch = 3 };

// An External id uses pskId; a Resumption id uses usage, pskGroupId and pskEpoch. The nonce
// belongs to both.
struct PreSharedKeyId {
    PskType type = PskType::External;
    Bytes pskId;  // external
    ResumptionPskUsage usage = ResumptionPskUsage::Application;
    Bytes pskGroupId;
    uint64_t pskEpoch = 0;
    Bytes pskNonce;
    bool operator==(const PreSharedKeyId&) const = default;
};

struct AddProposal {
    KeyPackage keyPackage;
    bool operator==(const AddProposal&) const = default;
};
struct UpdateProposal {
    LeafNode leafNode;
    bool operator==(const UpdateProposal&) const = default;
};
struct RemoveProposal {
    // The leaf index of the member to remove.
    uint32_t removed = 0;
    bool operator==(const RemoveProposal&) const = default;
};
struct PreSharedKeyProposal {
    PreSharedKeyId psk;
    bool operator==(const PreSharedKeyProposal&) const = default;
};
struct ReInitProposal {
    Bytes groupId;
    uint16_t version = kProtocolVersionMls10;
    uint16_t cipherSuite = 0;
    std::vector<Extension> extensions;
    bool operator==(const ReInitProposal&) const = default;
};
struct ExternalInitProposal {
    Bytes kemOutput;
    bool operator==(const ExternalInitProposal&) const = default;
};
struct GroupContextExtensionsProposal {
    std::vector<Extension> extensions;
    bool operator==(const GroupContextExtensionsProposal&) const = default;
};

struct Proposal {
    std::variant<AddProposal, UpdateProposal, RemoveProposal, PreSharedKeyProposal, ReInitProposal,
                 ExternalInitProposal, GroupContextExtensionsProposal>
        value;
    // RemoveProposal is at index 2 and so gives 3, which is kProposalRemove. Reordering the
    // variant would change the numbers without any compile error.
    uint16_t type() const { return static_cast<uint16_t>(value.index() + 1); }
    bool operator==(const Proposal&) const = default;
};

struct ProposalOrRef {
    // Exactly one is set.
    std::optional<Proposal> proposal;
    // Has no optional around it, so empty bytes are the only way to show that it is unset.
    Bytes reference;
    bool operator==(const ProposalOrRef&) const = default;
};

struct Commit {
    std::vector<ProposalOrRef> proposals;
    // MLS lets a commit leave the path out only when its proposals are all of kinds that need
    // none, such as Add; a commit with no proposals must have one.
    std::optional<UpdatePath> path;
    bool operator==(const Commit&) const = default;
};

struct Sender {
    SenderType type = SenderType::Member;
    uint32_t index = 0;  // leaf index (member) or sender index (external)
    bool operator==(const Sender&) const = default;
};

// Only the member named by contentType is meaningful, and nothing clears the other two when the
// type changes.
struct FramedContent {
    Bytes groupId;
    uint64_t epoch = 0;
    Sender sender;
    Bytes authenticatedData;
    ContentType contentType = ContentType::Application;
    Bytes applicationData;
    std::optional<Proposal> proposal;
    std::optional<Commit> commit;
    bool operator==(const FramedContent&) const = default;
};

struct FramedContentAuthData {
    Bytes signature;
    Bytes confirmationTag;  // commits only
    bool operator==(const FramedContentAuthData&) const = default;
};

struct GroupContext {
    uint16_t version = kProtocolVersionMls10;
    uint16_t cipherSuite = 0;
    Bytes groupId;
    uint64_t epoch = 0;
    Bytes treeHash;
    Bytes confirmedTranscriptHash;
    std::vector<Extension> extensions;
    bool operator==(const GroupContext&) const = default;
};

// Keeps the wire format next to the content because the signature covers it: the same content
// signed for a PublicMessage does not verify as a PrivateMessage.
struct AuthenticatedContent {
    WireFormat wireFormat = WireFormat::PublicMessage;
    FramedContent content;
    FramedContentAuthData auth;
    bool operator==(const AuthenticatedContent&) const = default;
};

struct PublicMessage {
    FramedContent content;
    FramedContentAuthData auth;
    Bytes membershipTag;  // member senders only
    bool operator==(const PublicMessage&) const = default;
};

// The group id, epoch and content type stay readable so that a receiver can find the keys; who
// sent the message is encrypted apart from the content.
struct PrivateMessage {
    Bytes groupId;
    uint64_t epoch = 0;
    ContentType contentType = ContentType::Application;
    Bytes authenticatedData;
    Bytes encryptedSenderData;
    Bytes ciphertext;
    bool operator==(const PrivateMessage&) const = default;
};

struct GroupInfo {
    GroupContext groupContext;
    std::vector<Extension> extensions;
    Bytes confirmationTag;
    // The leaf index of the member whose key made the signature over groupInfoTbs().
    uint32_t signer = 0;
    Bytes signature;
    bool operator==(const GroupInfo&) const = default;
};

// The plaintext that is sealed for one new member as an EncryptedGroupSecrets. It declares no
// operator==.
struct GroupSecrets {
    Secret joinerSecret;
    std::optional<Secret> pathSecret;
    std::vector<PreSharedKeyId> psks;
};

struct EncryptedGroupSecrets {
    Bytes newMember;
    HpkeCiphertext encryptedGroupSecrets;
    bool operator==(const EncryptedGroupSecrets&) const = default;
};

struct Welcome {
    uint16_t cipherSuite = 0;
    std::vector<EncryptedGroupSecrets> secrets;
    Bytes encryptedGroupInfo;
    bool operator==(const Welcome&) const = default;
};

struct MlsMessage {
    uint16_t version = kProtocolVersionMls10;
    std::variant<PublicMessage, PrivateMessage, Welcome, GroupInfo, KeyPackage> body;
    WireFormat wireFormat() const { return static_cast<WireFormat>(body.index() + 1); }
    bool operator==(const MlsMessage&) const = default;
};

using RatchetTreeNodes = std::vector<std::optional<Node>>;

// Encoders and strict decoders, one pair per structure.
#define VELMARIN_MLS_CODEC(T)           \
    void encode(Writer& w, const T& v); \
    T decode##T(Reader& r);
// The type name is pasted into decodeCredential and so on, while encode is one overloaded name,
// which lets encodeToBytes() work for each of them. FramedContentAuthData is not in the list
// because its coders need the content type as well.
VELMARIN_MLS_CODEC(Credential)
VELMARIN_MLS_CODEC(Capabilities)
VELMARIN_MLS_CODEC(Extension)
VELMARIN_MLS_CODEC(LeafNode)
VELMARIN_MLS_CODEC(ParentNode)
VELMARIN_MLS_CODEC(Node)
VELMARIN_MLS_CODEC(KeyPackage)
VELMARIN_MLS_CODEC(HpkeCiphertext)
VELMARIN_MLS_CODEC(UpdatePathNode)
VELMARIN_MLS_CODEC(UpdatePath)
VELMARIN_MLS_CODEC(PreSharedKeyId)
VELMARIN_MLS_CODEC(AddProposal)
VELMARIN_MLS_CODEC(UpdateProposal)
VELMARIN_MLS_CODEC(RemoveProposal)
VELMARIN_MLS_CODEC(PreSharedKeyProposal)
VELMARIN_MLS_CODEC(ReInitProposal)
VELMARIN_MLS_CODEC(ExternalInitProposal)
VELMARIN_MLS_CODEC(GroupContextExtensionsProposal)
VELMARIN_MLS_CODEC(Proposal)
VELMARIN_MLS_CODEC(ProposalOrRef)
VELMARIN_MLS_CODEC(Commit)
VELMARIN_MLS_CODEC(Sender)
VELMARIN_MLS_CODEC(FramedContent)
VELMARIN_MLS_CODEC(GroupContext)
VELMARIN_MLS_CODEC(AuthenticatedContent)
VELMARIN_MLS_CODEC(PublicMessage)
VELMARIN_MLS_CODEC(PrivateMessage)
VELMARIN_MLS_CODEC(GroupInfo)
VELMARIN_MLS_CODEC(GroupSecrets)
VELMARIN_MLS_CODEC(EncryptedGroupSecrets)
VELMARIN_MLS_CODEC(Welcome)
VELMARIN_MLS_CODEC(MlsMessage)
#undef VELMARIN_MLS_CODEC

// The content of the content's type alone: application data, a proposal or a
// commit (also the start of a private message's plaintext).
void encodeContentBody(Writer& w, const FramedContent& v);
// Fills in an existing struct rather than returning one: v.contentType must already be set, since
// the body itself does not say what it is.
void decodeContentBody(Reader& r, FramedContent& v);
// The type decides whether the confirmation tag is written; the reader must be given the same one
// or it goes out of step with the bytes.
void encodeAuthData(Writer& w, const FramedContentAuthData& v, ContentType type);
FramedContentAuthData decodeFramedContentAuthData(Reader& r, ContentType type);
void encodeExtensions(Writer& w, const std::vector<Extension>& v);
std::vector<Extension> decodeExtensions(Reader& r);
void encodeRatchetTree(Writer& w, const RatchetTreeNodes& nodes);
RatchetTreeNodes decodeRatchetTree(Reader& r);

// Room to reserve before encoding, so a message of application data is
// written without the buffer growing step by step.
template <typename T>
size_t encodedSizeHint(const T&) {
    return 0;
}
// Being no template, this overload wins over the one above for an MlsMessage.
inline size_t encodedSizeHint(const MlsMessage& m) {
    const auto* pm = std::get_if<PrivateMessage>(&m.body);
    // Parts of 16, 0, 28 and 1000 bytes give 1076. It is a hint only and does not limit what gets
    // written.
    return pm ? 32 + pm->groupId.size() + pm->authenticatedData.size() +
                    pm->encryptedSenderData.size() + pm->ciphertext.size()
              : 0;
}

template <typename T>
Bytes encodeToBytes(const T& v) {
    Writer w(encodedSizeHint(v));
    encode(w, v);
    return w.take();
}

// The signed parts of a few structures.
Bytes leafNodeTbs(const LeafNode& leaf, const Bytes& groupId, uint32_t leafIndex);
Bytes keyPackageTbs(const KeyPackage& kp);
Bytes groupInfoTbs(const GroupInfo& gi);
// The context is a pointer because only some senders sign over it: in MLS, members and new members
// who join by their own commit.
Bytes framedContentTbs(WireFormat wf, const FramedContent& content, const GroupContext* context);
void encodeFramedContentTbs(Writer& w, WireFormat wf, const FramedContent& content,
                            const GroupContext* context);

}  // namespace velmarin::mls
