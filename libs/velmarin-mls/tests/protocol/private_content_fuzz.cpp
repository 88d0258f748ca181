// libFuzzer target: the readers of a private message's content behind its
// authentication tag. Arbitrary plaintext is sealed under a secret tree that
// both ends derive from one known secret and opened again, so the content,
// authentication-data and padding readers see it. Input: content type byte,
// authenticated-data length byte, authenticated data, plaintext.
#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "mls/framing.h"

using namespace velmarin::mls;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    static const CipherSuite& cs = CipherSuite::get(kSuiteChaCha20);
    static const Bytes encryptionSecret(32, 0x3a), senderDataSecret(32, 0x4b);
    static const ContentType types[] = {ContentType::Application, ContentType::Proposal,
                                        ContentType::Commit};
    const size_t aadLen = data[1];
    if (size - 2 < aadLen) return 0;
    PrivateMessage header;
    header.groupId = toBytes("fuzz");
    header.epoch = 7;
    header.contentType = types[data[0] % 3];
    header.authenticatedData.assign(data + 2, data + 2 + aadLen);
    const Bytes plain(data + 2 + aadLen, data + size);
    SecretTree sender(cs, encryptionSecret, 4), receiver(cs, encryptionSecret, 4);
    PrivateMessage sealed = sealPrivatePlaintext(cs, header, 2, plain, sender, senderDataSecret);
    try {
        AuthenticatedContent ac = unprotectPrivate(cs, sealed, receiver, senderDataSecret);
        // One encoding per value: the content re-encodes to the plaintext
        // before its zero padding.
        Writer w;
        encodeContentBody(w, ac.content);
        encodeAuthData(w, ac.auth, ac.content.contentType);
        const Bytes& again = w.bytes();
        if (again.size() > plain.size() || !std::equal(again.begin(), again.end(), plain.begin()))
            std::abort();
    } catch (const Error&) {
    }
    return 0;
}
