/*
 * Turns framed content into signed public and private messages and back. Sending signs the content
 * first, then protectPublic adds a membership tag, or protectPrivate encodes, pads and encrypts it
 * under a key from the secret tree. Receiving runs the other way: an unprotect call yields an
 * AuthenticatedContent whose signature is still unchecked, and verifyContent checks it against the
 * sender's key. The secret tree is the state shared by private messages, and its keys are taken
 * per sender, ratchet and generation. The wire format is part of what is signed, so it has to be
 * chosen before signing.
 */
#include "mls/framing.h"

#include <cstring>

#include "crypto_core/mac.h"
#include "mls/codec.h"

namespace velmarin::mls {

namespace {

// The signature's SignContent over the content's TBS, encoded once into one
// buffer.
Bytes tbsSignContent(WireFormat wf, const FramedContent& content, const GroupContext& context) {
    // The reserve is a size hint. The bytes must equal what verifyWithLabel builds from
    // framedContentTbs, because the verifyContent overload for a raw public key checks these
    // signatures by that route.
    return CipherSuite::signContentOf(
        "FramedContentTBS",
        512 + content.groupId.size() + content.authenticatedData.size() +
            content.applicationData.size(),
        [&](Writer& w) { encodeFramedContentTbs(w, wf, content, &context); });
}

}  // namespace

AuthenticatedContent signContent(const CipherSuite& cs, WireFormat wf, FramedContent content,
                                 const GroupContext& context, const prim::SigningKey& signer) {
    if (wf == WireFormat::PublicMessage && content.contentType == ContentType::Application)
        fail("application data must not be sent as a public message");
    AuthenticatedContent ac;
    ac.wireFormat = wf;
    // From here on the content is read through ac.content; the parameter has been moved from.
    ac.content = std::move(content);
    ac.auth.signature = cs.signLabelled(signer, tbsSignContent(wf, ac.content, context));
    return ac;
}

AuthenticatedContent signContent(const CipherSuite& cs, WireFormat wf, FramedContent content,
                                 const GroupContext& context, const Bytes& signaturePriv) {
    // Prepares the private key for this one signature; a caller that signs repeatedly should keep
    // the prepared key.
    return signContent(cs, wf, std::move(content), context, *cs.prepareSignatureKey(signaturePriv));
}

bool verifyContent(const CipherSuite& cs, const AuthenticatedContent& ac,
                   const GroupContext& context, const Bytes& signaturePub) {
    // Encodes the TBS on its own and copies it behind the label, where the overload below writes
    // both into one buffer; the two must accept the same signatures.
    return cs.verifyWithLabel(signaturePub, "FramedContentTBS",
                              framedContentTbs(ac.wireFormat, ac.content, &context),
                              ac.auth.signature);
}

bool verifyContent(const CipherSuite& cs, const AuthenticatedContent& ac,
                   const GroupContext& context, const prim::VerifyingKey& signer) {
    return cs.verifyLabelled(signer, tbsSignContent(ac.wireFormat, ac.content, context),
                             ac.auth.signature);
}

static Bytes membershipTag(const CipherSuite& cs, const AuthenticatedContent& ac,
                           const GroupContext& context, const Bytes& membershipKey) {
    // The MAC input is the TBS followed by the signature data, so the tag also binds the
    // signature. It therefore has to be computed after signing.
    Writer w;
    w.raw(framedContentTbs(WireFormat::PublicMessage, ac.content, &context));
    encodeAuthData(w, ac.auth, ac.content.contentType);
    return cs.mac(membershipKey, w.bytes());
}

PublicMessage protectPublic(const CipherSuite& cs, const AuthenticatedContent& ac,
                            const GroupContext& context, const Bytes& membershipKey) {
    // The signature covers the wire format, so content signed as a private message would fail
    // verification if sent this way.
    if (ac.wireFormat != WireFormat::PublicMessage) fail("content signed for another wire format");
    if (ac.content.contentType == ContentType::Application)
        fail("application data must not be sent as a public message");
    PublicMessage pm;
    pm.content = ac.content;
    pm.auth = ac.auth;
    // For other sender types the tag stays empty, and membershipKey is not used.
    if (ac.content.sender.type == SenderType::Member)
        pm.membershipTag = membershipTag(cs, ac, context, membershipKey);
    return pm;
}

AuthenticatedContent unprotectPublic(const CipherSuite& cs, const PublicMessage& pm,
                                     const GroupContext& context, const Bytes& membershipKey) {
    if (pm.content.contentType == ContentType::Application)
        fail("application data in a public message");
    AuthenticatedContent ac{WireFormat::PublicMessage, pm.content, pm.auth};
    // A missing or short tag fails as well, since constantTimeEqual returns false on unequal
    // sizes. The signature is left to verifyContent.
    if (pm.content.sender.type == SenderType::Member &&
        !constantTimeEqual(membershipTag(cs, ac, context, membershipKey), pm.membershipTag))
        fail("membership tag mismatch");
    return ac;
}

namespace {

// An AAD of a private message, on the stack unless its group id and
// authenticated data are long.
class Aad {
public:
    // Points into this object or its heap_, so the Aad must outlive the use; a temporary inside a
    // call's arguments lasts until that call returns.
    crypto::ByteSpan span() const { return {data_, size_}; }

    // SenderDataAAD, and with the authenticated data PrivateContentAAD.
    Aad(const Bytes& groupId, uint64_t epoch, ContentType type, const Bytes* authenticatedData) {
        // An upper bound with 4 bytes for each length prefix. With authenticated data, the group
        // id and that data fit on the stack up to 111 bytes together, since 4 + 8 + 1 + 4 = 17 of
        // the 128 are taken.
        const size_t most =
            4 + groupId.size() + 8 + 1 + (authenticatedData ? 4 + authenticatedData->size() : 0);
        if (most > sizeof local_) {
            heap_.resize(most);
            data_ = heap_.data();
        }
        // Order and widths are part of the format: group id, epoch as eight big-endian bytes, one
        // byte of content type. Any difference between the two sides makes decryption fail.
        opaque(groupId);
        for (int i = 7; i >= 0; --i)
            data_[size_++] = static_cast<uint8_t>(epoch >> (8 * i));
        data_[size_++] = static_cast<uint8_t>(type);
        if (authenticatedData) opaque(*authenticatedData);
    }
    // The bytes may live inside the object.
    Aad(const Aad&) = delete;
    Aad& operator=(const Aad&) = delete;

private:
    void opaque(const Bytes& b) {
        const size_t n = b.size();
        size_ += putVarint(data_ + size_, n);
        // An empty vector may have a null data pointer, which memcpy must not be given.
        if (n) std::memcpy(data_ + size_, b.data(), n);
        size_ += n;
    }
    uint8_t local_[128];
    Bytes heap_;
    // Set before the constructor body runs, which redirects it to heap_ when the bound exceeds
    // local_.
    uint8_t* data_ = local_;
    size_t size_ = 0;
};

Aad senderDataAad(const Bytes& groupId, uint64_t epoch, ContentType type) {
    // The object is built directly in the caller's place, so the deleted copy constructor is not
    // needed and data_ keeps pointing at its own local_.
    return Aad(groupId, epoch, type, nullptr);
}

Aad contentAad(const PrivateMessage& pm) {
    return Aad(pm.groupId, pm.epoch, pm.contentType, &pm.authenticatedData);
}

// The sender data's key and nonce, from one preparing of its secret, on the
// stack and wiped when they go.
struct SenderDataKeys {
    // Sized for the longest key; a suite with 16-byte keys fills just the first half, and keySpan
    // cuts to keyLength.
    uint8_t key[32];
    uint8_t nonce[12];
    size_t keyLength;
    SenderDataKeys(const CipherSuite& cs, const prim::HmacKey& prepared, const Bytes& ciphertext)
        : keyLength(cs.keyLength()) {
        // The sample is the first 32 bytes of the message ciphertext, or all of it when shorter.
        // The ciphertext must therefore be final before these keys are derived, and both sides get
        // the same keys from the same bytes.
        const crypto::ByteSpan sample(ciphertext.data(),
                                      std::min(ciphertext.size(), cs.hashLength()));
        cs.expandWithLabelInto(prepared, "key", sample, key, keyLength);
        cs.expandWithLabelInto(prepared, "nonce", sample, nonce, sizeof nonce);
    }
    ~SenderDataKeys() {
        secureZero(key, sizeof key);
        secureZero(nonce, sizeof nonce);
    }
    crypto::ByteSpan keySpan() const { return {key, keyLength}; }
    crypto::ByteSpan nonceSpan() const { return {nonce, sizeof nonce}; }
};

RatchetType ratchetFor(ContentType t) {
    // Everything but application data shares the handshake ratchet. Sender and receiver must
    // choose alike, or they look up different keys.
    return t == ContentType::Application ? RatchetType::Application : RatchetType::Handshake;
}

}  // namespace

PrivateMessage protectPrivate(const CipherSuite& cs, const AuthenticatedContent& ac,
                              SecretTree& tree, const Bytes& senderDataSecret, size_t padTo) {
    return protectPrivate(cs, ac, tree, prim::HmacKey(senderDataSecret), padTo);
}

PrivateMessage protectPrivate(const CipherSuite& cs, const AuthenticatedContent& ac,
                              SecretTree& tree, const prim::HmacKey& senderDataSecret,
                              size_t padTo) {
    if (ac.wireFormat != WireFormat::PrivateMessage) fail("content signed for another wire format");
    // The sender index picks the ratchet below, and the receiving side rebuilds the sender as a
    // Member.
    if (ac.content.sender.type != SenderType::Member) fail("only members send private messages");
    const FramedContent& c = ac.content;
    PrivateMessage pm;
    // These header fields are authenticated as AAD, so they must be filled in before the sealing
    // call.
    pm.groupId = c.groupId;
    pm.epoch = c.epoch;
    pm.contentType = c.contentType;
    pm.authenticatedData = c.authenticatedData;

    // Reserved for the whole padded body, so no reallocation leaves a copy of
    // application data behind.
    Writer body(c.applicationData.size() + ac.auth.signature.size() +
                ac.auth.confirmationTag.size() + 16 + padTo);
    encodeContentBody(body, c);
    encodeAuthData(body, ac.auth, c.contentType);
    Bytes plain = body.take();
    // Rounds up to a multiple of padTo with zeros: 100 bytes at padTo 64 become 128, and 128 stay
    // 128. Values 0 and 1 mean no padding, which also keeps 0 out of the division.
    if (padTo > 1) plain.resize((plain.size() + padTo - 1) / padTo * padTo, 0);
    pm = sealPrivatePlaintext(cs, std::move(pm), c.sender.index, plain, tree, senderDataSecret);
    secureZero(plain.data(), plain.capacity());
    return pm;
}

PrivateMessage sealPrivatePlaintext(const CipherSuite& cs, PrivateMessage pm, uint32_t sender,
                                    const Bytes& plaintext, SecretTree& tree,
                                    const Bytes& senderDataSecret) {
    // The plaintext is sealed as given, so it must already hold the encoded body, the signature
    // data and any padding.
    return sealPrivatePlaintext(cs, std::move(pm), sender, plaintext, tree,
                                prim::HmacKey(senderDataSecret));
}

PrivateMessage sealPrivatePlaintext(const CipherSuite& cs, PrivateMessage pm, uint32_t sender,
                                    const Bytes& plaintext, SecretTree& tree,
                                    const prim::HmacKey& senderDataSecret) {
    // The generation that comes with the key goes into the sender data below; the receiver needs
    // it to find the same key.
    KeyAndNonce kn = tree.next(sender, ratchetFor(pm.contentType));
    uint8_t guard[4];
    prim::reuseGuard(guard);
    uint8_t nonce[12];
    if (kn.nonce.size() != sizeof nonce) fail("bad nonce length");
    std::memcpy(nonce, kn.nonce.data(), sizeof nonce);
    // Mixes the fresh guard into the first four nonce bytes, so that even a key and nonce used
    // twice would most likely meet a different final nonce. The receiver undoes it with the same
    // XOR: 5a ^ 0f = 55, and 55 ^ 0f = 5a.
    for (int i = 0; i < 4; ++i)
        nonce[i] ^= guard[i];
    pm.ciphertext = cs.seal(kn.key.bytes(), nonce, contentAad(pm).span(), plaintext);
    secureZero(nonce, sizeof nonce);

    // Leaf index, generation and guard, four bytes each, the numbers big-endian: sender 5 at
    // generation 258 starts 00 00 00 05 00 00 01 02. unprotectPrivate reads them in this order.
    const uint8_t sd[12] = {static_cast<uint8_t>(sender >> 24),
                            static_cast<uint8_t>(sender >> 16),
                            static_cast<uint8_t>(sender >> 8),
                            static_cast<uint8_t>(sender),
                            static_cast<uint8_t>(kn.generation >> 24),
                            static_cast<uint8_t>(kn.generation >> 16),
                            static_cast<uint8_t>(kn.generation >> 8),
                            static_cast<uint8_t>(kn.generation),
                            guard[0],
                            guard[1],
                            guard[2],
                            guard[3]};
    // Can't move above the seal of the body, because these keys are derived from pm.ciphertext.
    const SenderDataKeys sdKeys(cs, senderDataSecret, pm.ciphertext);
    pm.encryptedSenderData =
        cs.seal(sdKeys.keySpan(), sdKeys.nonceSpan(),
                senderDataAad(pm.groupId, pm.epoch, pm.contentType).span(), sd);
    return pm;
}

void consumeKeyOf(SecretTree& tree, const AuthenticatedContent& ac, uint32_t generation) {
    // Completes an unprotectPrivate call made with consume false. The generation is not stored in
    // ac, so pass the one reported through generationOut.
    tree.consume(ac.content.sender.index, ratchetFor(ac.content.contentType), generation);
}

AuthenticatedContent unprotectPrivate(const CipherSuite& cs, const PrivateMessage& pm,
                                      SecretTree& tree, const Bytes& senderDataSecret, bool consume,
                                      uint32_t* generationOut) {
    return unprotectPrivate(cs, pm, tree, prim::HmacKey(senderDataSecret), consume, generationOut);
}

AuthenticatedContent unprotectPrivate(const CipherSuite& cs, const PrivateMessage& pm,
                                      SecretTree& tree, const prim::HmacKey& senderDataSecret,
                                      bool consume, uint32_t* generationOut) {
    // The sender data is opened first, as it names the leaf, generation and guard without which
    // the body's key and nonce can't be found.
    const SenderDataKeys sdKeys(cs, senderDataSecret, pm.ciphertext);
    Bytes sd =
        cs.open(sdKeys.keySpan(), sdKeys.nonceSpan(),
                senderDataAad(pm.groupId, pm.epoch, pm.contentType).span(), pm.encryptedSenderData);
    Reader sr(sd);
    uint32_t leaf = sr.u32();
    uint32_t generation = sr.u32();
    uint8_t guard[4];
    for (uint8_t& g : guard)
        g = sr.u8();
    sr.finish();

    // The key is looked up here and consumed at the end, so a message that fails to open or decode
    // throws before its generation is marked as used.
    KeyAndNonce kn = tree.peek(leaf, ratchetFor(pm.contentType), generation);
    uint8_t nonce[12];
    if (kn.nonce.size() != sizeof nonce) fail("bad nonce length");
    std::memcpy(nonce, kn.nonce.data(), sizeof nonce);
    for (int i = 0; i < 4; ++i)
        nonce[i] ^= guard[i];
    Bytes plain = cs.open(kn.key.bytes(), nonce, contentAad(pm).span(), pm.ciphertext);
    secureZero(nonce, sizeof nonce);
    // Wipes the plaintext on every way out, including a throw while decoding. Declared after
    // `plain`, it is destroyed first, while the buffer still exists.
    struct Wipe {
        Bytes& b;
        ~Wipe() { secureZero(b.data(), b.size()); }
    } wipePlain{plain};

    AuthenticatedContent ac;
    ac.wireFormat = WireFormat::PrivateMessage;
    FramedContent& c = ac.content;
    c.groupId = pm.groupId;
    c.epoch = pm.epoch;
    // The leaf comes from the decrypted sender data. It says whose signature key to use, and the
    // signature itself is still to be checked with verifyContent.
    c.sender = Sender{SenderType::Member, leaf};
    c.authenticatedData = pm.authenticatedData;
    c.contentType = pm.contentType;
    Reader r(plain);
    decodeContentBody(r, c);
    ac.auth = decodeFramedContentAuthData(r, pm.contentType);
    // What follows the signature data must be zeros, of any length, so the receiver needn't know
    // the sender's padTo.
    while (!r.empty())
        if (r.u8() != 0) fail("non-zero padding");
    if (consume) tree.consume(leaf, ratchetFor(pm.contentType), generation);
    // Written on success alone; after a throw the caller's variable is unchanged. Null means the
    // generation isn't wanted.
    if (generationOut) *generationOut = generation;
    return ac;
}

}  // namespace velmarin::mls
