#pragma once

#include "mls/crypto.h"
#include "mls/key_schedule.h"
#include "mls/messages.h"

namespace velmarin::mls {

// Signs `content` as sent in `wf` under `context`.
AuthenticatedContent signContent(const CipherSuite& cs, WireFormat wf, FramedContent content,
                                 const GroupContext& context, const prim::SigningKey& signer);
AuthenticatedContent signContent(const CipherSuite& cs, WireFormat wf, FramedContent content,
                                 const GroupContext& context, const Bytes& signaturePriv);
bool verifyContent(const CipherSuite& cs, const AuthenticatedContent& ac,
                   const GroupContext& context, const Bytes& signaturePub);
bool verifyContent(const CipherSuite& cs, const AuthenticatedContent& ac,
                   const GroupContext& context, const prim::VerifyingKey& signer);

// PublicMessage framing. Application data is never sent in the clear.
PublicMessage protectPublic(const CipherSuite& cs, const AuthenticatedContent& ac,
                            const GroupContext& context, const Bytes& membershipKey);
// Checks the membership tag of member senders; the caller checks the signature.
AuthenticatedContent unprotectPublic(const CipherSuite& cs, const PublicMessage& pm,
                                     const GroupContext& context, const Bytes& membershipKey);

// PrivateMessage framing, with the sender's next key from `tree`; the
// plaintext is zero-padded to a multiple of `padTo` bytes.
PrivateMessage protectPrivate(const CipherSuite& cs, const AuthenticatedContent& ac,
                              SecretTree& tree, const Bytes& senderDataSecret, size_t padTo = 32);
// Seals an encoded content body (content, auth data and padding) as
// `header`'s ciphertext under the sender's next key from `tree`.
PrivateMessage sealPrivatePlaintext(const CipherSuite& cs, PrivateMessage header, uint32_t sender,
                                    const Bytes& plaintext, SecretTree& tree,
                                    const Bytes& senderDataSecret);
// The same with the sender data secret prepared (kept by a group for its epoch).
PrivateMessage protectPrivate(const CipherSuite& cs, const AuthenticatedContent& ac,
                              SecretTree& tree, const prim::HmacKey& senderDataSecret,
                              size_t padTo);
PrivateMessage sealPrivatePlaintext(const CipherSuite& cs, PrivateMessage header, uint32_t sender,
                                    const Bytes& plaintext, SecretTree& tree,
                                    const prim::HmacKey& senderDataSecret);
// Decrypts sender data and content; the caller checks the sender and signature.
// With `consume` false the key stays in the tree until the caller has
// authenticated the content and calls consumeKeyOf().
AuthenticatedContent unprotectPrivate(const CipherSuite& cs, const PrivateMessage& pm,
                                      SecretTree& tree, const Bytes& senderDataSecret,
                                      bool consume = true, uint32_t* generationOut = nullptr);
AuthenticatedContent unprotectPrivate(const CipherSuite& cs, const PrivateMessage& pm,
                                      SecretTree& tree, const prim::HmacKey& senderDataSecret,
                                      bool consume, uint32_t* generationOut);
void consumeKeyOf(SecretTree& tree, const AuthenticatedContent& ac, uint32_t generation);

}  // namespace velmarin::mls
