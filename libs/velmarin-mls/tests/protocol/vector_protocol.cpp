/*
 * Runs recorded MLS test cases through whole protocol steps: message protection, tree paths,
 * welcomes, and a client that joins a group and follows its commits. A check decodes the hex
 * fields of one JSON case, feeds them to the library and compares the outcome with the recorded
 * values. The message and tree checks also produce output of their own, encode it, decode it and
 * read it back, so the sending side is exercised too. Nothing is carried over from one case to
 * another.
 */
#include "vector_protocol.h"

#include "memory_storage.h"
#include "mls/framing.h"
#include "mls/group.h"
#include "mls/key_schedule.h"
#include "mls/messages.h"
#include "mls/ratchet_tree.h"
#include "mls/treekem.h"

namespace velmarin::mls::vectors {

using nlohmann::json;

namespace {

template <typename T>
const T& bodyAs(const MlsMessage& m, const char* what) {
    // The result points into m, so the message must outlive it. The variant yields null for
    // another body type, and fail must not return then, or the last line would dereference null.
    const T* b = std::get_if<T>(&m.body);
    if (!b) fail(std::string(what) + ": unexpected wire format");
    return *b;
}

}  // namespace

void checkMessageProtection(const CipherSuite& cs, const json& v) {
    GroupContext gc;
    gc.cipherSuite = cs.id();
    gc.groupId = hx(v, "group_id");
    gc.epoch = v.at("epoch").get<uint64_t>();
    gc.treeHash = hx(v, "tree_hash");
    gc.confirmedTranscriptHash = hx(v, "confirmed_transcript_hash");
    Bytes sigPriv = hx(v, "signature_priv"), sigPub = hx(v, "signature_pub");
    Bytes membership = hx(v, "membership_key"), senderData = hx(v, "sender_data_secret");
    Bytes encryption = hx(v, "encryption_secret");

    // Builds the content a case should decode to. Only the body matching the type is set, and the
    // sender is leaf 1, the index the vector messages must carry as well.
    auto framed = [&](ContentType t, const Bytes& raw) {
        FramedContent c;
        c.groupId = gc.groupId;
        c.epoch = gc.epoch;
        c.sender = Sender{SenderType::Member, 1};
        c.contentType = t;
        if (t == ContentType::Application) c.applicationData = raw;
        if (t == ContentType::Proposal) c.proposal = decodeAll(raw, decodeProposal);
        if (t == ContentType::Commit) c.commit = decodeAll(raw, decodeCommit);
        return c;
    };
    // All three bodies are compared whatever the type is, so a message that carries an unexpected
    // second body differs too.
    auto sameContent = [&](const FramedContent& got, const FramedContent& want, const char* what) {
        expect(got.contentType == want.contentType && got.applicationData == want.applicationData &&
                   got.proposal == want.proposal && got.commit == want.commit &&
                   got.sender == want.sender,
               std::string(what) + ": content differs");
    };

    // Holds the JSON field names of one content type. A null pub marks the type that has no public
    // form and selects the refusal test below.
    struct Kind {
        const char* raw;
        const char* pub;
        const char* priv;
        ContentType type;
    };
    for (const Kind& k :
         {Kind{"proposal", "proposal_pub", "proposal_priv", ContentType::Proposal},
          Kind{"commit", "commit_pub", "commit_priv", ContentType::Commit},
          Kind{"application", nullptr, "application_priv", ContentType::Application}}) {
        Bytes raw = hx(v, k.raw);
        FramedContent want = framed(k.type, raw);
        if (k.pub) {
            MlsMessage m = decodeAll(hx(v, k.pub), decodeMlsMessage);
            auto ac = unprotectPublic(cs, bodyAs<PublicMessage>(m, k.pub), gc, membership);
            expect(verifyContent(cs, ac, gc, sigPub), std::string(k.pub) + ": signature");
            sameContent(ac.content, want, k.pub);
            FramedContent mine = want;
            if (k.type == ContentType::Commit) {
                // Any tag will do here; the message is only checked for framing.
            }
            auto signedAc = signContent(cs, WireFormat::PublicMessage, mine, gc, sigPriv);
            // The signature does not cover the confirmation tag, so it can be set after signing.
            // It must be there before protection, because the membership tag does cover it.
            if (k.type == ContentType::Commit) signedAc.auth.confirmationTag = Bytes(32, 7);
            auto pm = protectPublic(cs, signedAc, gc, membership);
            Bytes wire = encodeToBytes(MlsMessage{kProtocolVersionMls10, pm});
            MlsMessage back = decodeAll(wire, decodeMlsMessage);
            auto ac2 = unprotectPublic(cs, bodyAs<PublicMessage>(back, k.pub), gc, membership);
            expect(verifyContent(cs, ac2, gc, sigPub), std::string(k.pub) + ": own signature");
        } else {
            // MLS forbids application data in a public message, so signing has to throw. The flag
            // keeps the verdict outside the try block, where a failure raised by expect cannot be
            // mistaken for the refusal.
            bool refused = false;
            try {
                signContent(cs, WireFormat::PublicMessage, want, gc, sigPriv);
            } catch (const Error&) {
                refused = true;
            }
            expect(refused, "application data protected as a public message");
        }
        {
            // Two leaves are enough to hold sender 1. The tree is new for every message because
            // decrypting uses up ratchet keys.
            SecretTree tree(cs, encryption, 2);
            MlsMessage m = decodeAll(hx(v, k.priv), decodeMlsMessage);
            auto ac = unprotectPrivate(cs, bodyAs<PrivateMessage>(m, k.priv), tree, senderData);
            expect(verifyContent(cs, ac, gc, sigPub), std::string(k.priv) + ": signature");
            sameContent(ac.content, want, k.priv);
        }
        {
            // Sender and receiver get separate trees from the same secret. With one shared tree,
            // sending would already have consumed the key that the receiver needs.
            SecretTree sendTree(cs, encryption, 2), recvTree(cs, encryption, 2);
            auto signedAc = signContent(cs, WireFormat::PrivateMessage, want, gc, sigPriv);
            if (k.type == ContentType::Commit) signedAc.auth.confirmationTag = Bytes(32, 7);
            auto pm = protectPrivate(cs, signedAc, sendTree, senderData);
            Bytes wire = encodeToBytes(MlsMessage{kProtocolVersionMls10, pm});
            MlsMessage back = decodeAll(wire, decodeMlsMessage);
            auto ac =
                unprotectPrivate(cs, bodyAs<PrivateMessage>(back, k.priv), recvTree, senderData);
            expect(verifyContent(cs, ac, gc, sigPub), std::string(k.priv) + ": own signature");
            sameContent(ac.content, want, k.priv);
        }
    }
}

void checkTreeKem(const CipherSuite& cs, const json& v) {
    RatchetTree tree =
        RatchetTree::fromNodes(cs, decodeAll(hx(v, "ratchet_tree"), decodeRatchetTree));
    Bytes groupId = hx(v, "group_id");
    GroupContext gc;
    gc.cipherSuite = cs.id();
    gc.groupId = groupId;
    gc.epoch = v.at("epoch").get<uint64_t>();
    gc.confirmedTranscriptHash = hx(v, "confirmed_transcript_hash");
    // The path secrets are encrypted under a context holding the hash of the tree after the path
    // is applied. That hash differs per path, so it is a parameter, and createUpdatePath takes
    // this function as a callback.
    auto contextFor = [&](const Bytes& treeHash) {
        GroupContext c = gc;
        c.treeHash = treeHash;
        return encodeToBytes(c);
    };

    // Outer key is the leaf index, inner key the node index in the tree array.
    std::map<uint32_t, PrivateKeys> privs;
    std::map<uint32_t, Bytes> sigPrivs;
    for (const json& lp : v.at("leaves_private")) {
        uint32_t index = lp.at("index").get<uint32_t>();
        PrivateKeys& keys = privs[index];
        Bytes encPriv = hx(lp, "encryption_priv");
        const LeafNode* leaf = tree.leaf(index);
        // A blank leaf gives null and fails here before its key is read.
        expect(leaf && cs.hpkePublicKey(encPriv) == leaf->encryptionKey, "leaf private key");
        // Leaves occupy the even node indexes, so leaf 3 is stored under node 6.
        keys[2 * index] = Secret(encPriv);
        sigPrivs[index] = hx(lp, "signature_priv");
        for (const json& ps : lp.at("path_secrets")) {
            uint32_t node = ps.at("node").get<uint32_t>();
            HpkeKeyPair kp = nodeKeyPair(cs, hx(ps, "path_secret"));
            // The range test comes first, then the blank test, so an index past the end or an
            // empty node fails the case without being dereferenced.
            expect(node < tree.nodeCount() && tree.node(node) &&
                       tree.node(node)->encryptionKey() == kp.pub,
                   "path secret of node " + std::to_string(node));
            keys[node] = std::move(kp.priv);
        }
    }

    for (const json& up : v.at("update_paths")) {
        uint32_t sender = up.at("sender").get<uint32_t>();
        UpdatePath path = decodeAll(hx(up, "update_path"), decodeUpdatePath);
        // Paths are alternatives from the same starting tree, not a sequence, so each one is
        // merged into a fresh copy.
        RatchetTree merged = tree;
        mergeUpdatePath(cs, merged, sender, path, groupId);
        Bytes context = contextFor(merged.rootTreeHash());
        const json& secrets = up.at("path_secrets");
        for (auto& [j, keys] : privs) {
            if (j == sender) continue;
            DecryptedPath d = decryptUpdatePath(cs, merged, sender, path, j, keys, context, {});
            // The array is indexed by leaf number. The sender's own slot is skipped above and
            // never read as a string.
            expectEq(d.pathSecret.bytes(), fromHex(secrets.at(j).get<std::string>()),
                     "path secret for leaf " + std::to_string(j));
            expectEq(d.commitSecret.bytes(), hx(up, "commit_secret"), "commit secret");
        }
        expectEq(merged.rootTreeHash(), hx(up, "tree_hash_after"), "tree_hash_after");

        RatchetTree mine = tree;
        CreatedPath created = createUpdatePath(cs, mine, sender, *tree.leaf(sender),
                                               sigPrivs.at(sender), groupId, contextFor, {});
        Bytes wire = encodeToBytes(created.path);
        UpdatePath back = decodeAll(wire, decodeUpdatePath);
        RatchetTree theirs = tree;
        mergeUpdatePath(cs, theirs, sender, back, groupId);
        // The tree theirs is built only from the decoded bytes, so equal root hashes show that the
        // encoded path carries everything the creator applied to mine.
        expectEq(theirs.rootTreeHash(), mine.rootTreeHash(), "tree after own path");
        Bytes ownContext = contextFor(theirs.rootTreeHash());
        for (auto& [j, keys] : privs) {
            if (j == sender) continue;
            DecryptedPath d = decryptUpdatePath(cs, theirs, sender, back, j, keys, ownContext, {});
            // The vector has no value for a path created here, so the creator's commit secret is
            // the reference for the other leaves.
            expectEq(d.commitSecret.bytes(), created.commitSecret.bytes(), "own commit secret");
        }
    }
}

void checkWelcome(const CipherSuite& cs, const json& v) {
    MlsMessage kpm = decodeAll(hx(v, "key_package"), decodeMlsMessage);
    const KeyPackage& kp = bodyAs<KeyPackage>(kpm, "key_package");
    MlsMessage wm = decodeAll(hx(v, "welcome"), decodeMlsMessage);
    const Welcome& w = bodyAs<Welcome>(wm, "welcome");
    Bytes ref = keyPackageRef(cs, kp);
    const EncryptedGroupSecrets* mine = nullptr;
    for (const auto& s : w.secrets)
        if (s.newMember == ref) mine = &s;
    expect(mine != nullptr, "no entry for the key package");
    // The encrypted group info serves as the context of this decryption, so the secrets open only
    // together with the group info they were sent with.
    Bytes gsBytes = cs.decryptWithLabel(hx(v, "init_priv"), "Welcome", w.encryptedGroupInfo,
                                        mine->encryptedGroupSecrets.kemOutput,
                                        mine->encryptedGroupSecrets.ciphertext);
    GroupSecrets gs = decodeAll(gsBytes, decodeGroupSecrets);
    Secret welcomeSecret = welcomeSecretOf(cs, gs.joinerSecret.bytes(), {});
    Bytes key, nonce;
    welcomeKeyAndNonce(cs, welcomeSecret.bytes(), key, nonce);
    GroupInfo gi = decodeAll(cs.open(key, nonce, {}, w.encryptedGroupInfo), decodeGroupInfo);
    expect(cs.verifyWithLabel(hx(v, "signer_pub"), "GroupInfoTBS", groupInfoTbs(gi), gi.signature),
           "group info signature");
    EpochSecrets es =
        deriveEpochSecrets(cs, gs.joinerSecret.bytes(), {}, encodeToBytes(gi.groupContext));
    // The confirmation key depends on both the joiner secret and the encoded group context, so a
    // mistake in either one shows up as a different tag.
    expectEq(cs.mac(es.confirmation.bytes(), gi.groupContext.confirmedTranscriptHash),
             gi.confirmationTag, "confirmation tag");
}

void checkPassiveClient(const CipherSuite& cs, const json& v) {
    Bytes kpBytes = hx(v, "key_package");
    KeyPackage kp;
    // The key package may come wrapped in an MLS message or bare. An Error from the first reading
    // leads to the second, whose own failure is not caught.
    try {
        kp = bodyAs<KeyPackage>(decodeAll(kpBytes, decodeMlsMessage), "key_package");
    } catch (const Error&) {
        kp = decodeAll(kpBytes, decodeKeyPackage);
    }
    Bytes sigPriv = hx(v, "signature_priv"), encPriv = hx(v, "encryption_priv");
    Bytes initPriv = hx(v, "init_priv");
    // Checking the three key pairs first makes a mismatched key show up here by name instead of as
    // a failed join.
    expectEq(cs.signaturePublicKey(sigPriv), kp.leafNode.signatureKey, "signature key");
    expectEq(cs.hpkePublicKey(encPriv), kp.leafNode.encryptionKey, "encryption key");
    expectEq(cs.hpkePublicKey(initPriv), kp.initKey, "init key");

    testing::MemoryKeyPackageStorage packages;
    Writer pub;
    encode(pub, kp);
    // The stored entry is the encoded key package, then the init key, then the leaf encryption
    // key. Both keys are plain bytes, so these calls would not reveal a swapped order.
    SecretWriter priv;
    priv.raw(pub.bytes());
    priv.opaque(initPriv);
    priv.opaque(encPriv);
    packages.insert(keyPackageRef(cs, kp), priv.bytes());

    std::map<Bytes, Bytes> psks;
    if (v.contains("external_psks"))
        for (const json& p : v.at("external_psks"))
            psks[hx(p, "psk_id")] = hx(p, "psk");
    ClientConfig config;
    config.keyPackages = &packages;
    config.now = [] { return uint64_t{0}; };  // the generator's lifetimes are not ours to judge
    // An unknown id gives nullopt, which stays distinct from a known key. The lambda refers to
    // psks, which must live as long as the group may call it.
    config.externalPsk = [&](const Bytes& id) -> std::optional<Secret> {
        auto it = psks.find(id);
        if (it == psks.end()) return std::nullopt;
        return Secret(it->second);
    };

    MlsMessage wm = decodeAll(hx(v, "welcome"), decodeMlsMessage);
    // Stays empty when the field is absent or null; the join then has to find the tree in the
    // welcome itself.
    std::optional<RatchetTreeNodes> tree;
    if (v.contains("ratchet_tree") && !v.at("ratchet_tree").is_null())
        tree = decodeAll(hx(v, "ratchet_tree"), decodeRatchetTree);
    Group g = Group::join(bodyAs<Welcome>(wm, "welcome"), sigPriv, tree, config);
    expectEq(g.epochAuthenticator(), hx(v, "initial_epoch_authenticator"),
             "initial epoch authenticator");
    size_t n = 0;
    for (const json& e : v.at("epochs")) {
        std::string at = " in epoch entry " + std::to_string(n++);
        // Proposals go in before the commit, since a commit may refer to them by hash instead of
        // carrying them.
        for (const json& p : e.at("proposals")) {
            Processed r = g.process(decodeAll(fromHex(p.get<std::string>()), decodeMlsMessage));
            expect(std::holds_alternative<ReceivedProposal>(r), "not a proposal" + at);
        }
        Processed r = g.process(decodeAll(hx(e, "commit"), decodeMlsMessage));
        // The pointer refers into r, so r has to stay unchanged until the merge is done.
        const PendingCommit* pc = std::get_if<PendingCommit>(&r);
        expect(pc != nullptr, "not a commit" + at);
        // Processing yields only a pending commit; the authenticator is compared after merging,
        // when the group has entered the new epoch.
        g.merge(*pc);
        expectEq(g.epochAuthenticator(), hx(e, "epoch_authenticator"), "epoch authenticator" + at);
    }
}

}  // namespace velmarin::mls::vectors
