#!/usr/bin/env python3
"""Root-transfer envelopes against python3-cryptography, both ways.

Usage: root_transfer_cross_check.py <vector tool>
"""
import os
import subprocess
import sys

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey, X25519PublicKey
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305
from cryptography.hazmat.primitives.kdf.hkdf import HKDF

LABEL = b"plover-fennel-quark-07cyx"


def public(secret):
    key = X25519PrivateKey.from_private_bytes(secret).public_key()
    return key.public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)


def transfer_key(own_secret, peer_public, slot, sender_pk, receiver_pk):
    shared = X25519PrivateKey.from_private_bytes(own_secret).exchange(
        X25519PublicKey.from_public_bytes(peer_public))
    return HKDF(hashes.SHA256(), 32, LABEL, slot + sender_pk + receiver_pk).derive(shared)


def seal(case):
    slot, s_sec, r_sec, nonce, seed = case
    s_pk, r_pk = public(s_sec), public(r_sec)
    key = transfer_key(s_sec, r_pk, slot, s_pk, r_pk)
    body = ChaCha20Poly1305(key).encrypt(nonce, seed, LABEL + b":" + slot)
    return b"\x01" + nonce + body


def unseal(case, envelope):
    slot, s_sec, r_sec = case[0], case[1], case[2]
    assert len(envelope) == 61 and envelope[0] == 1, "unrecognized envelope"
    s_pk, r_pk = public(s_sec), public(r_sec)
    key = transfer_key(r_sec, s_pk, slot, s_pk, r_pk)
    return ChaCha20Poly1305(key).decrypt(envelope[1:13], envelope[13:], LABEL + b":" + slot)


def fixed(n, start):
    return bytes((start + 13 * i) % 256 for i in range(n))


def cases():
    slots = ["slot-1", "rt_0f3a", "Schlüssel-Ø", "槽位-7", "a b", "x" * 200]
    out = []
    for i, slot in enumerate(slots):
        out.append((slot.encode("utf-8"), fixed(32, 1 + i), fixed(32, 101 + i),
                    fixed(12, 201 + i), fixed(32, 51 + i)))
    out.append((b"random", os.urandom(32), os.urandom(32), os.urandom(12), os.urandom(32)))
    return out


def line(case, envelope=b""):
    return " ".join(part.hex() for part in case) + (" " + envelope.hex() if envelope else "")


def run(tool, mode, lines):
    done = subprocess.run([tool, mode], input="\n".join(lines) + "\n", capture_output=True,
                          text=True, check=True)
    return done.stdout.split("\n")[: len(lines)]


def main():
    tool = sys.argv[1]
    all_cases = cases()
    failures = 0
    # Sealed there, opened here; and the envelopes are byte for byte ours.
    sealed_here = run(tool, "seal", [line(c) for c in all_cases])
    for case, hex_envelope in zip(all_cases, sealed_here):
        envelope = bytes.fromhex(hex_envelope)
        if envelope != seal(case):
            print("envelope differs for slot", case[0])
            failures += 1
        if unseal(case, envelope) != case[4]:
            print("python could not open slot", case[0])
            failures += 1
    opened_here = run(tool, "open", [line(c, seal(c)) for c in all_cases])
    for case, seed in zip(all_cases, opened_here):
        if seed != case[4].hex():
            print("could not open python's envelope for slot", case[0], seed)
            failures += 1
    # A python envelope opened for another slot must fail here.
    tampered = [line((b"other",) + c[1:], seal(c)) for c in all_cases]
    for result in run(tool, "open", tampered):
        if result != "FAIL authentication failed":
            print("opened for the wrong slot:", result)
            failures += 1
    print("cross-check:", len(all_cases), "cases,", failures, "failures")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
