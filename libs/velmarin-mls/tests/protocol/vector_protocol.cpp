#include "vector_protocol.h"

#include "mls/framing.h"
#include "mls/key_schedule.h"
#include "mls/messages.h"

namespace velmarin::mls::vectors {

using nlohmann::json;

namespace {

template <typename T>
const T& bodyAs(const MlsMessage& m, const char* what) {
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
    auto sameContent = [&](const FramedContent& got, const FramedContent& want, const char* what) {
        expect(got.contentType == want.contentType && got.applicationData == want.applicationData &&
                   got.proposal == want.proposal && got.commit == want.commit &&
                   got.sender == want.sender,
               std::string(what) + ": content differs");
    };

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
            if (k.type == ContentType::Commit) signedAc.auth.confirmationTag = Bytes(32, 7);
            auto pm = protectPublic(cs, signedAc, gc, membership);
            Bytes wire = encodeToBytes(MlsMessage{kProtocolVersionMls10, pm});
            MlsMessage back = decodeAll(wire, decodeMlsMessage);
            auto ac2 = unprotectPublic(cs, bodyAs<PublicMessage>(back, k.pub), gc, membership);
            expect(verifyContent(cs, ac2, gc, sigPub), std::string(k.pub) + ": own signature");
        } else {
            bool refused = false;
            try {
                signContent(cs, WireFormat::PublicMessage, want, gc, sigPriv);
            } catch (const Error&) {
                refused = true;
            }
            expect(refused, "application data protected as a public message");
        }
        {
            SecretTree tree(cs, encryption, 2);
            MlsMessage m = decodeAll(hx(v, k.priv), decodeMlsMessage);
            auto ac = unprotectPrivate(cs, bodyAs<PrivateMessage>(m, k.priv), tree, senderData);
            expect(verifyContent(cs, ac, gc, sigPub), std::string(k.priv) + ": signature");
            sameContent(ac.content, want, k.priv);
        }
        {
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

void checkTreeKem(const CipherSuite&, const json&) {
    fail("todo");
}
void checkWelcome(const CipherSuite&, const json&) {
    fail("todo");
}
void checkPassiveClient(const CipherSuite&, const json&) {
    fail("todo");
}

}  // namespace velmarin::mls::vectors
