/*
 * Converts the MLS structures to and from their wire bytes, with an encode and a decode function
 * that must name the same fields in the same order. Larger structures call the functions of the
 * smaller ones, from credentials and leaf nodes up to MlsMessage, and variants are chosen by a tag
 * read before the body. Decoders refuse unknown tags through fail(), since the layout after such a
 * tag is unknown. The functions ending in Tbs build the bytes to be signed; for leaf nodes, key
 * packages and group infos they share a body helper with the encoder, so signed and sent fields
 * stay in step.
 */
#include "mls/messages.h"

namespace velmarin::mls {

namespace {

void u16List(Writer& w, const std::vector<uint16_t>& v) {
    w.list(v, [](Writer& x, uint16_t e) { x.u16(e); });
}

std::vector<uint16_t> decodeU16List(Reader& r) {
    return r.list<uint16_t>([](Reader& x) { return x.u16(); });
}

ContentType decodeContentType(Reader& r) {
    uint8_t t = r.u8();
    // Checked before the cast, so the switches over ContentType, which have no default, see just
    // the values they handle.
    if (t < 1 || t > 3) fail("unknown content type " + std::to_string(t));
    return static_cast<ContentType>(t);
}

}  // namespace

// Returns the first match, or null if there is none. The pointer refers into the caller's vector
// and is valid only until that vector is changed or destroyed.
const Extension* findExtension(const std::vector<Extension>& exts, uint16_t type) {
    for (const auto& e : exts)
        if (e.type == type) return &e;
    return nullptr;
}

// The type selects which field is written; the other is ignored even if set. An unknown type fails
// here too, so nothing is produced that decodeCredential() would refuse.
void encode(Writer& w, const Credential& v) {
    w.u16(v.type);
    if (v.type == kCredentialBasic) {
        w.opaque(v.identity);
    } else if (v.type == kCredentialX509) {
        w.list(v.certificates, [](Writer& x, const Bytes& c) { x.opaque(c); });
    } else {
        fail("unknown credential type");
    }
}

Credential decodeCredential(Reader& r) {
    Credential c;
    c.type = r.u16();
    if (c.type == kCredentialBasic) {
        c.identity = r.opaque();
    } else if (c.type == kCredentialX509) {
        c.certificates = r.list<Bytes>([](Reader& x) { return x.opaque(); });
    } else {
        fail("unknown credential type " + std::to_string(c.type));
    }
    return c;
}

// Five lists of the same shape with no tags between them. Swapping two on one side would still
// decode without an error, but with the values in the wrong fields.
void encode(Writer& w, const Capabilities& v) {
    u16List(w, v.versions);
    u16List(w, v.cipherSuites);
    u16List(w, v.extensions);
    u16List(w, v.proposals);
    u16List(w, v.credentials);
}

Capabilities decodeCapabilities(Reader& r) {
    Capabilities c;
    c.versions = decodeU16List(r);
    c.cipherSuites = decodeU16List(r);
    c.extensions = decodeU16List(r);
    c.proposals = decodeU16List(r);
    c.credentials = decodeU16List(r);
    return c;
}

// The data stays opaque bytes, so an extension of a type this code does not know survives decoding
// and encoding unchanged. That matters because extensions are part of signed structures.
void encode(Writer& w, const Extension& v) {
    w.u16(v.type);
    w.opaque(v.data);
}

Extension decodeExtension(Reader& r) {
    Extension e;
    e.type = r.u16();
    e.data = r.opaque();
    return e;
}

void encodeExtensions(Writer& w, const std::vector<Extension>& v) {
    w.list(v, [](Writer& x, const Extension& e) { encode(x, e); });
}

std::vector<Extension> decodeExtensions(Reader& r) {
    return r.list<Extension>(decodeExtension);
}

// The part of a leaf node that its signature covers. encode() appends the signature, and
// leafNodeTbs() appends the group binding instead, so a field added here is both sent and signed.
static void encodeLeafNodeBody(Writer& w, const LeafNode& v) {
    w.opaque(v.encryptionKey);
    w.opaque(v.signatureKey);
    encode(w, v.credential);
    encode(w, v.capabilities);
    // The source is written ahead of the fields that depend on it: a lifetime of two 64-bit times,
    // a parent hash, or nothing for an update. The decoder needs it to know which of them follows.
    w.u8(static_cast<uint8_t>(v.source));
    switch (v.source) {
        case LeafNodeSource::KeyPackage:
            w.u64(v.lifetime.notBefore);
            w.u64(v.lifetime.notAfter);
            break;
        case LeafNodeSource::Update:
            break;
        case LeafNodeSource::Commit:
            w.opaque(v.parentHash);
            break;
    }
    encodeExtensions(w, v.extensions);
}

void encode(Writer& w, const LeafNode& v) {
    encodeLeafNodeBody(w, v);
    w.opaque(v.signature);
}

LeafNode decodeLeafNode(Reader& r) {
    LeafNode n;
    n.encryptionKey = r.opaque();
    n.signatureKey = r.opaque();
    n.credential = decodeCredential(r);
    n.capabilities = decodeCapabilities(r);
    uint8_t src = r.u8();
    if (src < 1 || src > 3) fail("unknown leaf node source " + std::to_string(src));
    n.source = static_cast<LeafNodeSource>(src);
    // For an update nothing is read, and the lifetime and parent hash keep their defaults. Code
    // using them should look at `source` first.
    if (n.source == LeafNodeSource::KeyPackage) {
        n.lifetime.notBefore = r.u64();
        n.lifetime.notAfter = r.u64();
    } else if (n.source == LeafNodeSource::Commit) {
        n.parentHash = r.opaque();
    }
    n.extensions = decodeExtensions(r);
    n.signature = r.opaque();
    return n;
}

// A key package's leaf is signed before it belongs to a group, so groupId and leafIndex are
// ignored for it. For the other sources they are signed as well, and the same leaf placed in
// another group or at another index no longer verifies.
Bytes leafNodeTbs(const LeafNode& leaf, const Bytes& groupId, uint32_t leafIndex) {
    Writer w;
    encodeLeafNodeBody(w, leaf);
    if (leaf.source != LeafNodeSource::KeyPackage) {
        w.opaque(groupId);
        w.u32(leafIndex);
    }
    return w.take();
}

void encode(Writer& w, const ParentNode& v) {
    w.opaque(v.encryptionKey);
    w.opaque(v.parentHash);
    w.list(v.unmergedLeaves, [](Writer& x, uint32_t l) { x.u32(l); });
}

ParentNode decodeParentNode(Reader& r) {
    ParentNode p;
    p.encryptionKey = r.opaque();
    p.parentHash = r.opaque();
    p.unmergedLeaves = r.list<uint32_t>([](Reader& x) { return x.u32(); });
    return p;
}

// The tag is 1 for a leaf and 2 for a parent, matching the literals in decodeNode().
void encode(Writer& w, const Node& v) {
    if (v.isLeaf()) {
        w.u8(1);
        encode(w, v.leaf());
    } else {
        w.u8(2);
        encode(w, v.parent());
    }
}

Node decodeNode(Reader& r) {
    uint8_t t = r.u8();
    if (t == 1) return Node{decodeLeafNode(r)};
    if (t == 2) return Node{decodeParentNode(r)};
    fail("unknown node type " + std::to_string(t));
}

// A blank node is written as an absent optional rather than left out, because a node's place in
// the list is its index in the tree. Seven slots with two blanks still give seven entries.
void encodeRatchetTree(Writer& w, const RatchetTreeNodes& nodes) {
    w.list(nodes, [](Writer& x, const std::optional<Node>& n) {
        x.optional(n, [](Writer& y, const Node& m) { encode(y, m); });
    });
}

RatchetTreeNodes decodeRatchetTree(Reader& r) {
    return r.list<std::optional<Node>>(
        [](Reader& x) { return x.optional<Node>([](Reader& y) { return decodeNode(y); }); });
}

// Contains the whole leaf node including the leaf's own signature. The leaf must therefore be
// signed before keyPackageTbs() is called, or the outer signature covers stale bytes.
static void encodeKeyPackageBody(Writer& w, const KeyPackage& v) {
    w.u16(v.version);
    w.u16(v.cipherSuite);
    w.opaque(v.initKey);
    encode(w, v.leafNode);
    encodeExtensions(w, v.extensions);
}

void encode(Writer& w, const KeyPackage& v) {
    encodeKeyPackageBody(w, v);
    w.opaque(v.signature);
}

KeyPackage decodeKeyPackage(Reader& r) {
    KeyPackage k;
    k.version = r.u16();
    k.cipherSuite = r.u16();
    k.initKey = r.opaque();
    k.leafNode = decodeLeafNode(r);
    k.extensions = decodeExtensions(r);
    k.signature = r.opaque();
    return k;
}

Bytes keyPackageTbs(const KeyPackage& kp) {
    Writer w;
    encodeKeyPackageBody(w, kp);
    return w.take();
}

void encode(Writer& w, const HpkeCiphertext& v) {
    w.opaque(v.kemOutput);
    w.opaque(v.ciphertext);
}

HpkeCiphertext decodeHpkeCiphertext(Reader& r) {
    HpkeCiphertext c;
    c.kemOutput = r.opaque();
    c.ciphertext = r.opaque();
    return c;
}

// The ciphertexts carry no recipient, so their order in the list is what tells a receiver which
// one is meant for it and must be preserved.
void encode(Writer& w, const UpdatePathNode& v) {
    w.opaque(v.encryptionKey);
    w.list(v.encryptedPathSecret, [](Writer& x, const HpkeCiphertext& c) { encode(x, c); });
}

UpdatePathNode decodeUpdatePathNode(Reader& r) {
    UpdatePathNode n;
    n.encryptionKey = r.opaque();
    n.encryptedPathSecret = r.list<HpkeCiphertext>(decodeHpkeCiphertext);
    return n;
}

void encode(Writer& w, const UpdatePath& v) {
    encode(w, v.leafNode);
    w.list(v.nodes, [](Writer& x, const UpdatePathNode& n) { encode(x, n); });
}

UpdatePath decodeUpdatePath(Reader& r) {
    UpdatePath p;
    p.leafNode = decodeLeafNode(r);
    p.nodes = r.list<UpdatePathNode>(decodeUpdatePathNode);
    return p;
}

// The bytes written here are also part of the label in pskSecret(), so a change of layout alters
// the derived epoch secrets and not just the message format.
void encode(Writer& w, const PreSharedKeyId& v) {
    w.u8(static_cast<uint8_t>(v.type));
    // Anything other than External takes the resumption layout, with usage, group id and epoch.
    // The nonce follows in both cases.
    if (v.type == PskType::External) {
        w.opaque(v.pskId);
    } else {
        w.u8(static_cast<uint8_t>(v.usage));
        w.opaque(v.pskGroupId);
        w.u64(v.pskEpoch);
    }
    w.opaque(v.pskNonce);
}

PreSharedKeyId decodePreSharedKeyId(Reader& r) {
    PreSharedKeyId p;
    uint8_t t = r.u8();
    // The encoder writes the enum's numeric value while this side compares with 1 and 2, so
    // PskType must keep those values for the two to agree.
    if (t == 1) {
        p.type = PskType::External;
        p.pskId = r.opaque();
    } else if (t == 2) {
        p.type = PskType::Resumption;
        uint8_t u = r.u8();
        // A usage outside 1 to 3 is refused before the cast, so the enum holds a value in its
        // range.
        if (u < 1 || u > 3) fail("unknown resumption PSK usage " + std::to_string(u));
        p.usage = static_cast<ResumptionPskUsage>(u);
        p.pskGroupId = r.opaque();
        p.pskEpoch = r.u64();
    } else {
        fail("unknown PSK type " + std::to_string(t));
    }
    p.pskNonce = r.opaque();
    return p;
}

void encode(Writer& w, const AddProposal& v) {
    encode(w, v.keyPackage);
}
AddProposal decodeAddProposal(Reader& r) {
    return AddProposal{decodeKeyPackage(r)};
}
void encode(Writer& w, const UpdateProposal& v) {
    encode(w, v.leafNode);
}
UpdateProposal decodeUpdateProposal(Reader& r) {
    return UpdateProposal{decodeLeafNode(r)};
}
void encode(Writer& w, const RemoveProposal& v) {
    w.u32(v.removed);
}
RemoveProposal decodeRemoveProposal(Reader& r) {
    return RemoveProposal{r.u32()};
}
void encode(Writer& w, const PreSharedKeyProposal& v) {
    encode(w, v.psk);
}
PreSharedKeyProposal decodePreSharedKeyProposal(Reader& r) {
    return PreSharedKeyProposal{decodePreSharedKeyId(r)};
}

void encode(Writer& w, const ReInitProposal& v) {
    w.opaque(v.groupId);
    w.u16(v.version);
    w.u16(v.cipherSuite);
    encodeExtensions(w, v.extensions);
}

ReInitProposal decodeReInitProposal(Reader& r) {
    ReInitProposal p;
    p.groupId = r.opaque();
    p.version = r.u16();
    p.cipherSuite = r.u16();
    p.extensions = decodeExtensions(r);
    return p;
}

void encode(Writer& w, const ExternalInitProposal& v) {
    w.opaque(v.kemOutput);
}
ExternalInitProposal decodeExternalInitProposal(Reader& r) {
    return ExternalInitProposal{r.opaque()};
}
void encode(Writer& w, const GroupContextExtensionsProposal& v) {
    encodeExtensions(w, v.extensions);
}
GroupContextExtensionsProposal decodeGroupContextExtensionsProposal(Reader& r) {
    return GroupContextExtensionsProposal{decodeExtensions(r)};
}

// The type number is followed directly by the body, whose encoder is chosen by the alternative the
// variant holds. type() must name that same alternative, or the decoder will read the body with
// the wrong layout.
void encode(Writer& w, const Proposal& v) {
    w.u16(v.type());
    std::visit([&](const auto& p) { encode(w, p); }, v.value);
}

Proposal decodeProposal(Reader& r) {
    uint16_t t = r.u16();
    switch (t) {
        case kProposalAdd:
            return Proposal{decodeAddProposal(r)};
        case kProposalUpdate:
            return Proposal{decodeUpdateProposal(r)};
        case kProposalRemove:
            return Proposal{decodeRemoveProposal(r)};
        case kProposalPsk:
            return Proposal{decodePreSharedKeyProposal(r)};
        case kProposalReInit:
            return Proposal{decodeReInitProposal(r)};
        case kProposalExternalInit:
            return Proposal{decodeExternalInitProposal(r)};
        case kProposalGroupContextExtensions:
            return Proposal{decodeGroupContextExtensionsProposal(r)};
        default:
            // A proposal has no length prefix, so one of unknown type cannot be skipped and the
            // rest of the input could not be located.
            fail("unknown proposal type " + std::to_string(t));
    }
}

// A proposal that is present wins, and the reference is written only when there is none. A Remove
// sent by value takes 7 bytes: 1 for the tag, 2 for the type and 4 for the index.
void encode(Writer& w, const ProposalOrRef& v) {
    if (v.proposal) {
        w.u8(1);
        encode(w, *v.proposal);
    } else {
        w.u8(2);
        w.opaque(v.reference);
    }
}

// Fills exactly one of the two fields, so callers can tell the cases apart by testing `proposal`.
ProposalOrRef decodeProposalOrRef(Reader& r) {
    uint8_t t = r.u8();
    ProposalOrRef p;
    if (t == 1) {
        p.proposal = decodeProposal(r);
    } else if (t == 2) {
        p.reference = r.opaque();
    } else {
        fail("unknown proposal-or-reference type " + std::to_string(t));
    }
    return p;
}

// The order of the proposals is kept as given. The path is preceded by a presence flag, so a
// commit without one differs from one whose path has no nodes.
void encode(Writer& w, const Commit& v) {
    w.list(v.proposals, [](Writer& x, const ProposalOrRef& p) { encode(x, p); });
    w.optional(v.path, [](Writer& x, const UpdatePath& p) { encode(x, p); });
}

Commit decodeCommit(Reader& r) {
    Commit c;
    c.proposals = r.list<ProposalOrRef>(decodeProposalOrRef);
    c.path = r.optional<UpdatePath>(decodeUpdatePath);
    return c;
}

void encode(Writer& w, const Sender& v) {
    w.u8(static_cast<uint8_t>(v.type));
    // Only these two sender types carry an index: a member at index 3 takes 5 bytes, a new
    // member's sender just the type byte. decodeSender() tests the same two types and otherwise
    // leaves the default index.
    if (v.type == SenderType::Member || v.type == SenderType::External) w.u32(v.index);
}

Sender decodeSender(Reader& r) {
    Sender s;
    uint8_t t = r.u8();
    if (t < 1 || t > 4) fail("unknown sender type " + std::to_string(t));
    s.type = static_cast<SenderType>(t);
    if (s.type == SenderType::Member || s.type == SenderType::External) s.index = r.u32();
    return s;
}

void encode(Writer& w, const FramedContent& v) {
    w.opaque(v.groupId);
    w.u64(v.epoch);
    encode(w, v.sender);
    w.opaque(v.authenticatedData);
    // The content type comes right before the body and the body itself has no tag, so the type
    // must be written first for the decoder to pick a branch.
    w.u8(static_cast<uint8_t>(v.contentType));
    encodeContentBody(w, v);
}

// Writes the field that matches contentType and ignores the others. For proposals and commits that
// optional must be filled; value() throws if it is empty.
void encodeContentBody(Writer& w, const FramedContent& v) {
    switch (v.contentType) {
        case ContentType::Application:
            w.opaque(v.applicationData);
            break;
        case ContentType::Proposal:
            encode(w, v.proposal.value());
            break;
        case ContentType::Commit:
            encode(w, v.commit.value());
            break;
    }
}

// The caller must have set c.contentType, as it is not read from the input here. Fields belonging
// to other content types are left as they were.
void decodeContentBody(Reader& r, FramedContent& c) {
    switch (c.contentType) {
        case ContentType::Application:
            c.applicationData = r.opaque();
            break;
        case ContentType::Proposal:
            c.proposal = decodeProposal(r);
            break;
        case ContentType::Commit:
            c.commit = decodeCommit(r);
            break;
    }
}

FramedContent decodeFramedContent(Reader& r) {
    FramedContent c;
    c.groupId = r.opaque();
    c.epoch = r.u64();
    c.sender = decodeSender(r);
    c.authenticatedData = r.opaque();
    c.contentType = decodeContentType(r);
    decodeContentBody(r, c);
    return c;
}

// The content type is passed in because the auth data does not record it. The confirmation tag is
// written for commits alone, and a tag set on other content is dropped.
void encodeAuthData(Writer& w, const FramedContentAuthData& v, ContentType t) {
    w.opaque(v.signature);
    if (t == ContentType::Commit) w.opaque(v.confirmationTag);
}

// `type` must be that of the content just decoded. With the wrong one, a commit's tag would be
// left unread, or bytes that follow would be taken for a tag.
FramedContentAuthData decodeFramedContentAuthData(Reader& r, ContentType type) {
    FramedContentAuthData a;
    a.signature = r.opaque();
    if (type == ContentType::Commit) a.confirmationTag = r.opaque();
    return a;
}

// These bytes go into signatures through encodeFramedContentTbs(), so members have to produce them
// identically, down to the order of the extensions.
void encode(Writer& w, const GroupContext& v) {
    w.u16(v.version);
    w.u16(v.cipherSuite);
    w.opaque(v.groupId);
    w.u64(v.epoch);
    w.opaque(v.treeHash);
    w.opaque(v.confirmedTranscriptHash);
    encodeExtensions(w, v.extensions);
}

GroupContext decodeGroupContext(Reader& r) {
    GroupContext g;
    g.version = r.u16();
    g.cipherSuite = r.u16();
    g.groupId = r.opaque();
    g.epoch = r.u64();
    g.treeHash = r.opaque();
    g.confirmedTranscriptHash = r.opaque();
    g.extensions = decodeExtensions(r);
    return g;
}

static WireFormat decodeWireFormat(Reader& r) {
    uint16_t t = r.u16();
    // Limits the value to the five formats that the switch in decodeMlsMessage() handles without a
    // default.
    if (t < 1 || t > 5) fail("unknown wire format " + std::to_string(t));
    return static_cast<WireFormat>(t);
}

void encode(Writer& w, const AuthenticatedContent& v) {
    w.u16(static_cast<uint16_t>(v.wireFormat));
    encode(w, v.content);
    encodeAuthData(w, v.auth, v.content.contentType);
}

AuthenticatedContent decodeAuthenticatedContent(Reader& r) {
    AuthenticatedContent a;
    a.wireFormat = decodeWireFormat(r);
    a.content = decodeFramedContent(r);
    // Has to follow the content, whose type decides whether a confirmation tag is present.
    a.auth = decodeFramedContentAuthData(r, a.content.contentType);
    return a;
}

Bytes framedContentTbs(WireFormat wf, const FramedContent& content, const GroupContext* context) {
    // Reserved for the content and a group context, so it seldom grows.
    Writer w(512 + content.groupId.size() + content.authenticatedData.size() +
             content.applicationData.size());
    encodeFramedContentTbs(w, wf, content, context);
    return w.take();
}

// Signs the wire format along with the content, so a signature made for a public message does not
// verify for the same content in a private one.
void encodeFramedContentTbs(Writer& w, WireFormat wf, const FramedContent& content,
                            const GroupContext* context) {
    w.u16(kProtocolVersionMls10);
    w.u16(static_cast<uint16_t>(wf));
    encode(w, content);
    // Members and new members joining by commit sign the group context too, tying the signature to
    // the group's current state. For other senders a context that is passed in is ignored, so
    // signer and verifier agree either way.
    if (content.sender.type == SenderType::Member ||
        content.sender.type == SenderType::NewMemberCommit) {
        // Failing here keeps a signature from being made or checked over bytes that lack the
        // context.
        if (!context) fail("group context needed to sign this content");
        encode(w, *context);
    }
}

void encode(Writer& w, const PublicMessage& v) {
    encode(w, v.content);
    encodeAuthData(w, v.auth, v.content.contentType);
    // The membership tag is present for member senders only. decodePublicMessage() makes the same
    // test on the sender it has just read, so the two conditions must change together.
    if (v.content.sender.type == SenderType::Member) w.opaque(v.membershipTag);
}

PublicMessage decodePublicMessage(Reader& r) {
    PublicMessage m;
    m.content = decodeFramedContent(r);
    m.auth = decodeFramedContentAuthData(r, m.content.contentType);
    if (m.content.sender.type == SenderType::Member) m.membershipTag = r.opaque();
    return m;
}

// The sender appears only inside encryptedSenderData. Group id, epoch and content type stay
// readable, as a receiver needs them to find the keys before it can decrypt.
void encode(Writer& w, const PrivateMessage& v) {
    w.opaque(v.groupId);
    w.u64(v.epoch);
    w.u8(static_cast<uint8_t>(v.contentType));
    w.opaque(v.authenticatedData);
    w.opaque(v.encryptedSenderData);
    w.opaque(v.ciphertext);
}

PrivateMessage decodePrivateMessage(Reader& r) {
    PrivateMessage m;
    m.groupId = r.opaque();
    m.epoch = r.u64();
    m.contentType = decodeContentType(r);
    m.authenticatedData = r.opaque();
    m.encryptedSenderData = r.opaque();
    m.ciphertext = r.opaque();
    return m;
}

// The signer's index is in the body and thus covered by the signature, which encode() adds after
// it. groupInfoTbs() returns exactly these bytes.
static void encodeGroupInfoBody(Writer& w, const GroupInfo& v) {
    encode(w, v.groupContext);
    encodeExtensions(w, v.extensions);
    w.opaque(v.confirmationTag);
    w.u32(v.signer);
}

void encode(Writer& w, const GroupInfo& v) {
    encodeGroupInfoBody(w, v);
    w.opaque(v.signature);
}

GroupInfo decodeGroupInfo(Reader& r) {
    GroupInfo g;
    g.groupContext = decodeGroupContext(r);
    g.extensions = decodeExtensions(r);
    g.confirmationTag = r.opaque();
    g.signer = r.u32();
    g.signature = r.opaque();
    return g;
}

Bytes groupInfoTbs(const GroupInfo& gi) {
    Writer w;
    encodeGroupInfoBody(w, gi);
    return w.take();
}

// The PSKs are listed by id, without their values, so a new member must already hold them to
// compute the joiner's side of the key schedule. An absent path secret is marked by its presence
// flag.
void encode(Writer& w, const GroupSecrets& v) {
    w.opaque(v.joinerSecret);
    w.optional(v.pathSecret, [](Writer& x, const Secret& s) { x.opaque(s); });
    w.list(v.psks, [](Writer& x, const PreSharedKeyId& p) { encode(x, p); });
}

GroupSecrets decodeGroupSecrets(Reader& r) {
    GroupSecrets g;
    g.joinerSecret = Secret(r.opaque());
    g.pathSecret = r.optional<Secret>([](Reader& x) { return Secret(x.opaque()); });
    g.psks = r.list<PreSharedKeyId>(decodePreSharedKeyId);
    return g;
}

// newMember stays outside the ciphertext so that a recipient can find its own entry in a Welcome
// without trying to decrypt each one.
void encode(Writer& w, const EncryptedGroupSecrets& v) {
    w.opaque(v.newMember);
    encode(w, v.encryptedGroupSecrets);
}

EncryptedGroupSecrets decodeEncryptedGroupSecrets(Reader& r) {
    EncryptedGroupSecrets e;
    e.newMember = r.opaque();
    e.encryptedGroupSecrets = decodeHpkeCiphertext(r);
    return e;
}

// Each entry in `secrets` is encrypted on its own, while the group info is encrypted once and
// shared by the recipients.
void encode(Writer& w, const Welcome& v) {
    w.u16(v.cipherSuite);
    w.list(v.secrets, [](Writer& x, const EncryptedGroupSecrets& e) { encode(x, e); });
    w.opaque(v.encryptedGroupInfo);
}

Welcome decodeWelcome(Reader& r) {
    Welcome m;
    m.cipherSuite = r.u16();
    m.secrets = r.list<EncryptedGroupSecrets>(decodeEncryptedGroupSecrets);
    m.encryptedGroupInfo = r.opaque();
    return m;
}

void encode(Writer& w, const MlsMessage& v) {
    w.u16(v.version);
    // Taken from the body through wireFormat() rather than from a stored field; it must match the
    // alternative that std::visit encodes next.
    w.u16(static_cast<uint16_t>(v.wireFormat()));
    std::visit([&](const auto& b) { encode(w, b); }, v.body);
}

MlsMessage decodeMlsMessage(Reader& r) {
    MlsMessage m;
    m.version = r.u16();
    // Tested before anything else is read, since another version could lay out the remaining bytes
    // differently.
    if (m.version != kProtocolVersionMls10)
        fail("unsupported protocol version " + std::to_string(m.version));
    switch (decodeWireFormat(r)) {
        case WireFormat::PublicMessage:
            m.body = decodePublicMessage(r);
            break;
        case WireFormat::PrivateMessage:
            m.body = decodePrivateMessage(r);
            break;
        case WireFormat::Welcome:
            m.body = decodeWelcome(r);
            break;
        case WireFormat::GroupInfo:
            m.body = decodeGroupInfo(r);
            break;
        case WireFormat::KeyPackage:
            m.body = decodeKeyPackage(r);
            break;
    }
    return m;
}

}  // namespace velmarin::mls
