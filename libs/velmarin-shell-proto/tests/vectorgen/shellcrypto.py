"""HChaCha20, XChaCha20-Poly1305, HPKE base mode and the recording seed
stream, written for the vector generator and checked against public
vectors by selftest()."""

import hashlib
import hmac
import struct

from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
from cryptography.hazmat.primitives import serialization

MASK = 0xFFFFFFFF


def _rotl(v, n):
    return ((v << n) & MASK) | (v >> (32 - n))


def _quarter(s, a, b, c, d):
    s[a] = (s[a] + s[b]) & MASK; s[d] = _rotl(s[d] ^ s[a], 16)
    s[c] = (s[c] + s[d]) & MASK; s[b] = _rotl(s[b] ^ s[c], 12)
    s[a] = (s[a] + s[b]) & MASK; s[d] = _rotl(s[d] ^ s[a], 8)
    s[c] = (s[c] + s[d]) & MASK; s[b] = _rotl(s[b] ^ s[c], 7)


def hchacha20(key, nonce16):
    s = [0x61707865, 0x3320646e, 0x79622d32, 0x6b206574]
    s += list(struct.unpack("<8I", key)) + list(struct.unpack("<4I", nonce16))
    for _ in range(10):
        _quarter(s, 0, 4, 8, 12); _quarter(s, 1, 5, 9, 13)
        _quarter(s, 2, 6, 10, 14); _quarter(s, 3, 7, 11, 15)
        _quarter(s, 0, 5, 10, 15); _quarter(s, 1, 6, 11, 12)
        _quarter(s, 2, 7, 8, 13); _quarter(s, 3, 4, 9, 14)
    return struct.pack("<8I", *(s[0:4] + s[12:16]))


def xchacha_seal(key, nonce24, plaintext, aad):
    sub = hchacha20(key, nonce24[:16])
    return ChaCha20Poly1305(sub).encrypt(b"\0\0\0\0" + nonce24[16:], plaintext, aad)


def x25519_public(secret):
    return X25519PrivateKey.from_private_bytes(secret).public_key().public_bytes(
        serialization.Encoding.Raw, serialization.PublicFormat.Raw)


def x25519(secret, public):
    return X25519PrivateKey.from_private_bytes(secret).exchange(
        X25519PublicKey.from_public_bytes(public))


def _extract(salt, ikm):
    return hmac.new(salt or bytes(32), ikm, hashlib.sha256).digest()


def _expand(prk, info, n):
    out, block, i = b"", b"", 1
    while len(out) < n:
        block = hmac.new(prk, block + info + bytes([i]), hashlib.sha256).digest()
        out += block
        i += 1
    return out[:n]


KEM_SUITE = b"KEM" + struct.pack(">H", 0x0020)
HPKE_SUITE = b"HPKE" + struct.pack(">HHH", 0x0020, 0x0001, 0x0003)


def _lextract(suite, salt, label, ikm):
    return _extract(salt, b"HPKE-v1" + suite + label + ikm)


def _lexpand(suite, prk, label, info, n):
    return _expand(prk, struct.pack(">H", n) + b"HPKE-v1" + suite + label + info, n)


def derive_keypair(ikm):
    prk = _lextract(KEM_SUITE, b"", b"dkp_prk", ikm)
    sk = _lexpand(KEM_SUITE, prk, b"sk", b"", 32)
    return sk, x25519_public(sk)


def hpke_setup(ikm_e, pk_r, info):
    """(enc, shared_secret, key, base_nonce) of a base-mode sender."""
    sk_e, enc = derive_keypair(ikm_e)
    dh = x25519(sk_e, pk_r)
    if dh == bytes(32):
        raise ValueError("small-order recipient key")
    prk = _lextract(KEM_SUITE, b"", b"eae_prk", dh)
    shared = _lexpand(KEM_SUITE, prk, b"shared_secret", enc + pk_r, 32)
    ctx = (b"\x00" + _lextract(HPKE_SUITE, b"", b"psk_id_hash", b"")
           + _lextract(HPKE_SUITE, b"", b"info_hash", info))
    secret = _lextract(HPKE_SUITE, shared, b"secret", b"")
    key = _lexpand(HPKE_SUITE, secret, b"key", ctx, 32)
    nonce = _lexpand(HPKE_SUITE, secret, b"base_nonce", ctx, 12)
    return enc, shared, key, nonce


def hpke_seal(ikm_e, pk_r, info, aad, pt):
    enc, _, key, nonce = hpke_setup(ikm_e, pk_r, info)
    return enc, ChaCha20Poly1305(key).encrypt(nonce, pt, aad)


class SeedStream:
    """SHA-256(seed || counter as u64 big-endian) blocks, read in order."""

    def __init__(self, seed):
        self.seed, self.block, self.buf = seed, 0, b""

    def take(self, n):
        while len(self.buf) < n:
            self.buf += hashlib.sha256(self.seed + struct.pack(">Q", self.block)).digest()
            self.block += 1
        out, self.buf = self.buf[:n], self.buf[n:]
        return out


def selftest():
    h = bytes.fromhex
    # XChaCha draft: HChaCha20 block function and the AEAD example.
    assert hchacha20(bytes(range(32)), h("000000090000004a0000000031415927")) == h(
        "82413b4227b27bfed30e42508a877d73a0f9e4d58a74a853c12ec41326d3ecdc")
    pt = (b"Ladies and Gentlemen of the class of '99: If I could offer you only one tip "
          b"for the future, sunscreen would be it.")
    sealed = xchacha_seal(bytes(range(0x80, 0xa0)), bytes(range(0x40, 0x58)), pt,
                          h("50515253c0c1c2c3c4c5c6c7"))
    assert sealed.hex() == (
        "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb"
        "731c7f1b0b4aa6440bf3a82f4eda7e39ae64c6708c54c216cb96b72e1213b452"
        "2f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f76b2383565d3fff9"
        "21f9664c97637da9768812f615c68b13b52e" "c0875924c1c7987947deafd8780acf49")
    # RFC 9180 Appendix A.2.1: DHKEM(X25519), HKDF-SHA256, ChaCha20-Poly1305, base.
    sk_r, pk_r = derive_keypair(h("1ac01f181fdf9f352797655161c58b75c656a6cc2716dcb66372da835542e1df"))
    assert sk_r == h("8057991eef8f1f1af18f4a9491d16a1ce333f695d4db8e38da75975c4478e0fb")
    assert pk_r == h("4310ee97d88cc1f088a5576c77ab0cf5c3ac797f3d95139c6c84b5429c59662a")
    info = h("4f6465206f6e2061204772656369616e2055726e")
    ikm_e = h("909a9b35d3dc4713a5e72a4da274b55d3d3821a37e5d099e74a647db583a904b")
    enc, shared, key, nonce = hpke_setup(ikm_e, pk_r, info)
    assert enc == h("1afa08d3dec047a643885163f1180476fa7ddb54c6a8029ea33f95796bf2ac4a")
    assert shared == h("0bbe78490412b4bbea4812666f7916932b828bba79942424abb65244930d69a7")
    assert key == h("ad2744de8e17f4ebba575b3f5f5a8fa1f69c2a07f6e7500bc60ca6e3e3ec1c91")
    assert nonce == h("5c4d98150661b848853b547f")
    _, ct = hpke_seal(ikm_e, pk_r, info, h("436f756e742d30"),
                      h("4265617574792069732074727574682c20747275746820626561757479"))
    assert ct == h("1c5250d8034ec2b784ba2cfd69dbdb8af406cfe3ff938e131f0def8c8b60b4db"
                   "21993c62ce81883d2dd1b51a28")
