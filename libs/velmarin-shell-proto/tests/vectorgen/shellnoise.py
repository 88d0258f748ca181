"""Noise IK and IKpsk2 over 25519, ChaChaPoly and BLAKE2s for the vector
generator, checked against the public Noise vectors by selftest()."""

import hashlib
import hmac
import json
import struct

from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305

import shellcrypto as sc

HASHLEN = 32


def _hmac(key, data):
    return hmac.new(key, data, hashlib.blake2s).digest()


def _hkdf(ck, ikm, n):
    temp = _hmac(ck, ikm)
    o1 = _hmac(temp, b"\x01")
    o2 = _hmac(temp, o1 + b"\x02")
    if n == 2:
        return o1, o2
    return o1, o2, _hmac(temp, o2 + b"\x03")


def _nonce(n):
    return b"\0\0\0\0" + struct.pack("<Q", n)


class Cipher:
    def __init__(self, k=None):
        self.k, self.n = k, 0

    def encrypt(self, ad, pt):
        if self.k is None:
            return pt
        out = ChaCha20Poly1305(self.k).encrypt(_nonce(self.n), pt, ad)
        self.n += 1
        return out

    def decrypt(self, ad, ct):
        if self.k is None:
            return ct
        out = ChaCha20Poly1305(self.k).decrypt(_nonce(self.n), ct, ad)
        self.n += 1
        return out


PATTERNS = {
    "IK": [["e", "es", "s", "ss"], ["e", "ee", "se"]],
    "IKpsk2": [["e", "es", "s", "ss"], ["e", "ee", "se", "psk"]],
}


class Handshake:
    def __init__(self, pattern, initiator, prologue, s, e, rs=None, psk=None):
        name = ("Noise_%s_25519_ChaChaPoly_BLAKE2s" % pattern).encode()
        self.h = name + bytes(HASHLEN - len(name)) if len(name) <= HASHLEN else hashlib.blake2s(name).digest()
        self.ck = self.h
        self.cipher = Cipher()
        self.psk_mode = "psk" in pattern
        self.messages = PATTERNS[pattern]
        self.initiator, self.s, self.e_secret, self.rs, self.psk = initiator, s, e, rs, psk
        self.re = None
        self.e = None
        self.index = 0
        self._mix_hash(prologue)
        # IK: the responder's static key is known before the first message.
        self._mix_hash(rs if initiator else sc.x25519_public(s))

    def _mix_hash(self, data):
        self.h = hashlib.blake2s(self.h + data).digest()

    def _mix_key(self, ikm):
        self.ck, k = _hkdf(self.ck, ikm, 2)
        self.cipher = Cipher(k)

    def _mix_key_and_hash(self, ikm):
        self.ck, th, k = _hkdf(self.ck, ikm, 3)
        self._mix_hash(th)
        self.cipher = Cipher(k)

    def _enc(self, pt):
        ct = self.cipher.encrypt(self.h, pt)
        self._mix_hash(ct)
        return ct

    def _dec(self, ct):
        pt = self.cipher.decrypt(self.h, ct)
        self._mix_hash(ct)
        return pt

    def _dh(self, token):
        a, b = token[0], token[1]
        if not self.initiator:
            a, b = b, a
        local = self.e_secret if a == "e" else self.s
        remote = self.re if b == "e" else self.rs
        self._mix_key(sc.x25519(local, remote))

    def write(self, payload):
        out = b""
        for t in self.messages[self.index]:
            if t == "e":
                self.e = sc.x25519_public(self.e_secret)
                out += self.e
                self._mix_hash(self.e)
                if self.psk_mode:
                    self._mix_key(self.e)
            elif t == "s":
                out += self._enc(sc.x25519_public(self.s))
            elif t == "psk":
                self._mix_key_and_hash(self.psk)
            else:
                self._dh(t)
        out += self._enc(payload)
        self.index += 1
        return out

    def read(self, msg):
        for t in self.messages[self.index]:
            if t == "e":
                self.re, msg = msg[:32], msg[32:]
                self._mix_hash(self.re)
                if self.psk_mode:
                    self._mix_key(self.re)
            elif t == "s":
                n = 48 if self.cipher.k is not None else 32
                self.rs, msg = self._dec(msg[:n]), msg[n:]
            elif t == "psk":
                self._mix_key_and_hash(self.psk)
            else:
                self._dh(t)
        self.index += 1
        return self._dec(msg)

    def split(self):
        return _hkdf(self.ck, b"", 2)


def selftest(path):
    with open(path) as f:
        vectors = json.load(f)["vectors"]
    h = bytes.fromhex
    checked = 0
    for v in vectors:
        name = v["protocol_name"]
        pattern = name.split("_")[1]
        if pattern not in PATTERNS:
            continue
        psk = h(v["init_psks"][0]) if v.get("init_psks") else None
        init = Handshake(pattern, True, h(v["init_prologue"]), h(v["init_static"]),
                         h(v["init_ephemeral"]), h(v["init_remote_static"]), psk)
        resp = Handshake(pattern, False, h(v["resp_prologue"]), h(v["resp_static"]),
                         h(v["resp_ephemeral"]), None, psk)
        # resp only needs its own static key before message 1.
        m = v["messages"]
        c1 = init.write(h(m[0]["payload"]))
        assert c1 == h(m[0]["ciphertext"]), name
        assert resp.read(c1) == h(m[0]["payload"]), name
        c2 = resp.write(h(m[1]["payload"]))
        assert c2 == h(m[1]["ciphertext"]), name
        assert init.read(c2) == h(m[1]["payload"]), name
        assert init.h == resp.h == h(v["handshake_hash"]), name
        i1, i2 = init.split()
        send, recv = Cipher(i1), Cipher(i2)
        for k, msg in enumerate(m[2:]):
            c = (send if k % 2 == 0 else recv).encrypt(b"", h(msg["payload"]))
            assert c == h(msg["ciphertext"]), name
        checked += 1
    assert checked >= 2, "no IK vectors found"
