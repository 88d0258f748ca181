// libFuzzer target: a member turned hostile. Alice, Bob and Carol share a
// group; the input is content Alice sends (application data, a proposal, a
// commit with its proposals and path) or a GroupInfo with its ratchet tree
// for a Welcome to Dave. The target frames, signs and encrypts it with
// Alice's own keys (as a public or private message, in the current or the
// past epoch; the Welcome under a joiner secret it chose and to Dave's key
// package), so that whatever the input holds passes the signature,
// membership tag and AEAD and reaches the checks of what a member may send.
// Bob (or Dave) must refuse it with Error or end in a consistent group.
//
// Input: kind (1 byte), flags (1 byte), body.
//   kind 0 application, 1 proposal, 2 commit: body is the content
//     (decodeContentBody); for a commit the bytes after it are the
//     confirmation tag.
//   kind 3 Welcome: body is a GroupInfo; the target signs it as Alice,
//     gives it the confirmation tag of its joiner secret and, with flag 4,
//     the tree hash of its own ratchet tree.
//   flags: 1 private message, 2 past epoch, 4 tree hash, 8 a path secret.
// With VELMARIN_MLS_MEMBER_SEEDS=<dir> the target writes seeds there: the
// genuine forms of each kind, made by Alice's own group; with
// VELMARIN_MLS_MEMBER_TRACE set it prints why each input was refused.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <string>

#include "fixed_random.h"
#include "memory_storage.h"
#include "mls/framing.h"
#include "mls/group.h"
#include "mls/key_schedule.h"
#include "mls/ratchet_tree.h"

namespace velmarin::mls {

struct GroupTestAccess {
    static SecretTree& secretTree(Group& g) { return g.secretTree_; }
    static const Bytes& senderData(const Group& g) { return g.secrets_.senderData.bytes(); }
    static const Bytes& membership(const Group& g) { return g.secrets_.membership.bytes(); }
};

namespace {

enum Kind : uint8_t { kApplication = 0, kProposal = 1, kCommit = 2, kWelcome = 3 };
enum Flags : uint8_t { kPrivate = 1, kPastEpoch = 2, kTreeHash = 4, kPathSecret = 8 };

struct World {
    const CipherSuite& cs = CipherSuite::get(kSuiteChaCha20);
    testing::MemoryGroupStorage storage;
    testing::MemoryKeyPackageStorage packages;
    ClientConfig config;
    SignatureKeyPair aliceSig, bobSig, carolSig, daveSig;
    std::optional<Group> alice, alicePast, bob;
    KeyPackageBundle dave;
    KeyPackageBundle eve;  // for adds
    const Bytes joiner = Bytes(32, 0x4a);
    const Bytes pathSecret = Bytes(32, 0x5b);

    KeyPackageBundle package(const std::string& name, const SignatureKeyPair& sig) {
        KeyPackageBundle kp =
            createKeyPackage(cs, Credential::basic(toBytes(name)), sig.priv.bytes(),
                             defaultCapabilities(cs.id()), {}, 1);
        packages.insert(kp.ref, kp.privateData);
        return kp;
    }

    World() {
        fuzzing::useFixedRandom(1);
        aliceSig = cs.generateSignatureKeyPair();
        bobSig = cs.generateSignatureKeyPair();
        carolSig = cs.generateSignatureKeyPair();
        daveSig = cs.generateSignatureKeyPair();
        SignatureKeyPair eveSig = cs.generateSignatureKeyPair();
        config.keyPackages = &packages;
        config.now = [] { return uint64_t{2}; };
        Group a = Group::create(cs, toBytes("fuzz"), Credential::basic(toBytes("alice")), aliceSig,
                                defaultCapabilities(cs.id()), {}, {}, config);
        KeyPackageBundle bobKp = package("bob", bobSig);
        KeyPackageBundle carolKp = package("carol", carolSig);
        dave = package("dave", daveSig);
        eve = package("eve", eveSig);
        CommitBundle c = a.commit(
            {Proposal{AddProposal{bobKp.keyPackage}}, Proposal{AddProposal{carolKp.keyPackage}}});
        a.merge(c.pending);
        ClientConfig bobConfig = config;
        bobConfig.groupStorage = &storage;
        Group b = Group::join(std::get<Welcome>(c.welcome->body), bobSig.priv.bytes(), std::nullopt,
                              bobConfig);
        b.store();
        alicePast = a;
        // One epoch on, so that Bob keeps a record of the one before.
        CommitBundle u = a.commit({}, true);
        a.merge(u.pending);
        Processed p = b.process(u.commit);
        b.merge(std::get<PendingCommit>(p));
        b.store();
        alice = std::move(a);
        bob = std::move(b);
    }

    // Alice's content, framed as she would send it, with its own body.
    MlsMessage frame(Group sender, ContentType type, const Bytes& body, uint8_t flags) {
        FramedContent fc;
        fc.groupId = sender.groupId();
        fc.epoch = sender.epoch();
        fc.sender = Sender{SenderType::Member, sender.ownLeaf()};
        fc.contentType = type;
        Reader r(body);
        decodeContentBody(r, fc);
        const WireFormat wf =
            flags & kPrivate ? WireFormat::PrivateMessage : WireFormat::PublicMessage;
        AuthenticatedContent ac;
        ac.wireFormat = wf;
        ac.content = std::move(fc);
        ac.auth.signature = cs.signWithLabel(aliceSig.priv.bytes(), "FramedContentTBS",
                                             framedContentTbs(wf, ac.content, &sender.context()));
        if (type == ContentType::Commit)
            ac.auth.confirmationTag = r.empty() ? Bytes(cs.hashLength(), 0)
                                                : Bytes(r.position(), r.position() + r.remaining());
        if (wf == WireFormat::PublicMessage)
            return MlsMessage{
                kProtocolVersionMls10,
                protectPublic(cs, ac, sender.context(), GroupTestAccess::membership(sender))};
        return MlsMessage{kProtocolVersionMls10,
                          protectPrivate(cs, ac, GroupTestAccess::secretTree(sender),
                                         GroupTestAccess::senderData(sender), 32)};
    }

    // A Welcome to Dave around `gi`, signed by Alice, with the confirmation
    // tag of the target's joiner secret.
    MlsMessage welcome(GroupInfo gi, uint8_t flags) {
        if (flags & kTreeHash)
            if (const Extension* e = findExtension(gi.extensions, kExtRatchetTree)) {
                try {
                    gi.groupContext.treeHash =
                        RatchetTree::fromNodes(cs, decodeAll(e->data, decodeRatchetTree))
                            .rootTreeHash();
                } catch (const Error&) {
                }
            }
        const Secret psk = pskSecret(cs, {});
        EpochSecrets secrets =
            deriveEpochSecrets(cs, joiner, psk.bytes(), encodeToBytes(gi.groupContext));
        gi.confirmationTag =
            cs.mac(secrets.confirmation.bytes(), gi.groupContext.confirmedTranscriptHash);
        gi.signature = cs.signWithLabel(aliceSig.priv.bytes(), "GroupInfoTBS", groupInfoTbs(gi));
        Bytes key, nonce;
        welcomeKeyAndNonce(cs, welcomeSecretOf(cs, joiner, psk.bytes()).bytes(), key, nonce);
        Welcome w;
        w.cipherSuite = cs.id();
        w.encryptedGroupInfo = cs.seal(key, nonce, {}, encodeToBytes(gi));
        GroupSecrets gs;
        gs.joinerSecret = Secret(joiner);
        if (flags & kPathSecret) gs.pathSecret = Secret(pathSecret);
        auto ct = cs.encryptWithLabel(dave.keyPackage.initKey, "Welcome", w.encryptedGroupInfo,
                                      encodeToBytes(gs));
        w.secrets.push_back(
            EncryptedGroupSecrets{dave.ref, HpkeCiphertext{ct.kemOutput, ct.ciphertext}});
        return MlsMessage{kProtocolVersionMls10, std::move(w)};
    }

    void writeSeeds(const std::string& dir) {
        int n = 0;
        const auto write = [&](uint8_t kind, uint8_t flags, const Bytes& body) {
            Bytes input{kind, flags};
            input.insert(input.end(), body.begin(), body.end());
            std::ofstream(dir + "/seed-" + std::to_string(n++), std::ios::binary)
                .write(reinterpret_cast<const char*>(input.data()),
                       static_cast<std::streamsize>(input.size()));
        };
        const auto body = [](const FramedContent& fc) {
            Writer w;
            encodeContentBody(w, fc);
            return w.take();
        };
        FramedContent text;
        text.applicationData = toBytes("a message from alice");
        for (uint8_t flags : {uint8_t{kPrivate}, uint8_t{kPrivate | kPastEpoch}})
            write(kApplication, flags, body(text));
        // Alice's handshake messages go out in the clear: their content is
        // read off the public message.
        const auto contentOf = [](const MlsMessage& m) {
            return std::get<PublicMessage>(m.body).content;
        };
        for (Group* g : {&*alice, &*alicePast}) {
            const uint8_t epoch = g == &*alice ? 0 : kPastEpoch;
            Group copy = *g;
            std::vector<Bytes> proposals = {body(contentOf(copy.proposeUpdate())),
                                            body(contentOf(copy.proposeRemove(2))),
                                            body(contentOf(copy.proposeAdd(eve.keyPackage)))};
            for (const Bytes& p : proposals)
                for (uint8_t flags : {uint8_t{0}, uint8_t{kPrivate}})
                    write(kProposal, flags | epoch, p);
            const std::vector<std::pair<std::vector<Proposal>, bool>> commits = {
                {{}, true},
                {{Proposal{RemoveProposal{2}}}, false},
                {{Proposal{AddProposal{eve.keyPackage}}}, true},
                {{Proposal{RemoveProposal{1}}, Proposal{AddProposal{eve.keyPackage}}}, true},
            };
            for (const auto& [list, path] : commits) {
                Group c = *g;
                CommitBundle bundle = c.commit(list, path);
                const auto& pm = std::get<PublicMessage>(bundle.commit.body);
                Bytes b = body(pm.content);
                b.insert(b.end(), pm.auth.confirmationTag.begin(), pm.auth.confirmationTag.end());
                for (uint8_t flags : {uint8_t{0}, uint8_t{kPrivate}})
                    write(kCommit, flags | epoch, b);
            }
        }
        // The GroupInfo Alice would send Dave with an add of him.
        Group c = *alice;
        CommitBundle add = c.commit({Proposal{AddProposal{dave.keyPackage}}}, true);
        GroupInfo gi;
        gi.groupContext = add.pending.next->context();
        Writer tw;
        encodeRatchetTree(tw, add.pending.next->tree().toNodes());
        gi.extensions.push_back(Extension{kExtRatchetTree, tw.take()});
        gi.signer = alice->ownLeaf();
        for (uint8_t flags : {uint8_t{0}, uint8_t{kTreeHash}, uint8_t{kTreeHash | kPathSecret}})
            write(kWelcome, flags, encodeToBytes(gi));
    }
};

World& world() {
    static World w;
    return w;
}

}  // namespace
}  // namespace velmarin::mls

using namespace velmarin::mls;

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    World& w = world();
    if (const char* dir = std::getenv("VELMARIN_MLS_MEMBER_SEEDS")) w.writeSeeds(dir);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    World& w = world();
    // Every input starts the same sequence of random numbers.
    fuzzing::useFixedRandom(2);
    const uint8_t kind = data[0] % 4;
    const uint8_t flags = data[1];
    const Bytes body(data + 2, data + size);
    try {
        if (kind == kWelcome) {
            GroupInfo gi = decodeAll(body, decodeGroupInfo);
            MlsMessage m = w.welcome(std::move(gi), flags);
            Group dave = Group::join(std::get<Welcome>(m.body), w.daveSig.priv.bytes(),
                                     std::nullopt, w.config);
            Group::deserialize(dave.serialize(), w.config);
            return 0;
        }
        const Group& sender = flags & kPastEpoch ? *w.alicePast : *w.alice;
        const ContentType type = kind == kApplication ? ContentType::Application
                                 : kind == kProposal  ? ContentType::Proposal
                                                      : ContentType::Commit;
        const MlsMessage m = w.frame(sender, type, body, flags);
        Group bob = *w.bob;
        Processed p = bob.process(m);
        if (auto* pc = std::get_if<PendingCommit>(&p)) bob.merge(*pc);
        Group::deserialize(bob.serialize(), w.config);
    } catch (const Error& e) {
        // What refused the input, for a developer replaying one.
        static const bool trace = std::getenv("VELMARIN_MLS_MEMBER_TRACE") != nullptr;
        if (trace) std::fprintf(stderr, "refused: %s\n", e.what());
    }
    return 0;
}
