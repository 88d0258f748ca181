#!/usr/bin/python3
"""Writes the shell protocol's conformance-vector files.

A test tool, independent of the library: frames and bodies are built here
from the wire rules, not by calling the C++ code. Run from anywhere:

    /usr/bin/python3 vectorgen.py [OUTDIR]   writes the files (default: ../data/vectors)
    /usr/bin/python3 vectorgen.py --check    self-checks, then compares with the
                                             committed files (run by ctest)
"""

import base64
import hashlib
import hmac
import json
import os
import struct
import sys
import tempfile

from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.hazmat.primitives.ciphers.aead import ChaCha20Poly1305

import shellcrypto as sc
import shellnoise

TYPES = [
    "out", "snapshot", "in", "signal", "resize", "ack", "credit", "presence",
    "take_input", "roles", "exit", "host_stopping", "structured",
    "recording_list", "recording_listing", "recording_fetch",
    "recording_header", "recording_chunk", "recording_rewrap", "rekey", "error",
]
CODE = {name: i + 1 for i, name in enumerate(TYPES)}


def b64(data):
    return base64.b64encode(data).decode("ascii")


def body_text(obj):
    # Compact, members sorted at every level, only '"', '\\' and controls
    # escaped (short forms where they exist, else \u00xx lowercase).
    return json.dumps(obj, sort_keys=True, separators=(",", ":"),
                      ensure_ascii=False).encode("utf-8")


def frame(code, body):
    return bytes([code]) + struct.pack(">I", len(body)) + body


def message_frame(msg):
    kind = msg["type"]
    code = CODE[kind]
    if kind == "out":
        body = struct.pack(">Q", msg["offset"]) + base64.b64decode(msg["data"])
    elif kind == "snapshot":
        body = (struct.pack(">QHH", msg["offset"], msg["cols"], msg["rows"])
                + base64.b64decode(msg["data"]))
    elif kind == "in":
        body = base64.b64decode(msg["data"])
    elif kind == "recording_chunk":
        body = (struct.pack(">IQ", msg["segment"], msg["index"])
                + base64.b64decode(msg["sealed"]))
    else:
        body = body_text({k: v for k, v in msg.items() if k != "type"})
    return frame(code, body)


INNER_CASES = [
    {"type": "out", "offset": 0, "data": ""},
    {"type": "out", "offset": 2**64 - 1, "data": b64(b"\x1b[1mhello\r\n")},
    {"type": "snapshot", "offset": 4096, "cols": 80, "rows": 24, "data": b64(b"screen")},
    {"type": "in", "data": ""},
    {"type": "in", "data": b64(b"ls -la\r")},
    {"type": "signal", "signal": "interrupt"},
    {"type": "signal", "signal": "eof"},
    {"type": "resize", "cols": 65535, "rows": 0},
    {"type": "ack", "offset": 123456789},
    {"type": "credit", "bytes": 262144},
    {"type": "presence", "action": "open", "alg": "p256", "sig": b64(bytes(range(64)))},
    {"type": "presence", "action": "attach", "alg": "none"},
    {"type": "take_input"},
    {"type": "roles", "typist": "laptop", "viewers": [
        {"client": "phone", "label": "Phone"}, {"client": "tab", "label": "T\u00e4b"}],
     "reason": "handover"},
    {"type": "roles", "typist": None, "viewers": [], "reason": ""},
    {"type": "exit", "code": 0, "signal": None},
    {"type": "exit", "code": -2147483648, "signal": 2147483647},
    {"type": "host_stopping", "in_seconds": 4294967295},
    {"type": "structured", "body": {"event": "status", "state": "working"}},
    {"type": "structured", "body": {"z": [1, -1, 1.5, "a/b\"\\\n\u0001", None, True],
                                    "a": {"y": {}, "b": []}}},
    # Floats keep their fraction, so a float stays a float across a frame.
    {"type": "structured", "body": {"input": "prompt", "text": "", "attachments": [1.0, 0.1, -2.5]}},
    {"type": "recording_list"},
    {"type": "recording_listing", "recordings": [
        {"recording": "r1", "profile": "default", "startedAt": "2026-12-21T10:00:00Z",
         "segments": 3}]},
    {"type": "recording_fetch", "recording": "r1", "segment": 2, "from_chunk": 17},
    {"type": "recording_header", "recording": "r1", "segment": 0, "header": b64(b"VMSHREC\x00")},
    {"type": "recording_chunk", "segment": 1, "index": 9, "sealed": b64(bytes(44))},
    {"type": "recording_rewrap", "recording": "r1", "segment": 4, "entry": {
        "device": "desk", "enc": b64(bytes(32)), "wrapped": b64(bytes(range(48)))}},
    {"type": "rekey", "switch_at": 1000, "request": True},
    {"type": "error", "code": "busy", "message": "another device types"},
]

INNER_MALFORMED = [
    b"\x01\x00\x00\x00",                       # shorter than a frame header
    frame(4, b"{}")[:-1],                      # body cut short
    frame(0, b"{}"),                           # type 0
    frame(22, b"{}"),                          # type beyond the table
    frame(1, bytes(7)),                        # out without its offset
    frame(2, bytes(11)),                       # snapshot without its size
    frame(18, bytes(11)),                      # chunk without segment and index
    frame(6, b""),                             # empty JSON body
    frame(6, b"[1]"),                          # body not an object
    frame(6, b'{"offset":1} x'),               # trailing text after the body
    frame(6, b'{"type":"ack","offset":1}'),    # type named inside the body
    frame(6, b'{"offset":-1}'),                # negative u64
    frame(6, b'{"offset":1.0}'),               # integer written as a float
    frame(5, b'{"cols":65536,"rows":1}'),      # u16 out of range
    frame(4, b'{"signal":"Interrupt"}'),       # enumeration in another case
    frame(4, b'{"signal":0}'),                 # enumeration by position
    frame(8, b'{"action":"open","alg":"p256","sig":"AA"}'),  # base64 without padding
    frame(10, b'{"reason":"","viewers":[{"client":"a"}]}'),  # viewer without label
    frame(6, b'{"offset":1,"extra":0}'),       # member the message does not name
    frame(7, b'{"bytes":1}') + b"\x07",        # a good frame, then a stray byte
]


def inner_file():
    return {
        "description": "Inner frames: the type table, one frame per message and "
                       "byte strings that are not a batch of frames",
        "types": [[i + 1, name] for i, name in enumerate(TYPES)],
        "cases": [{"message": m, "bytes": message_frame(m).hex()} for m in INNER_CASES],
        "malformed": [m.hex() for m in INNER_MALFORMED],
    }


STRUCTURED_BODIES = [
    {"event": "status", "state": "idle"},
    {"event": "status", "state": "waiting_for_approval"},
    {"event": "message", "id": "m1", "role": "assistant", "text": "Done.", "append": True,
     "final": True},
    {"event": "message", "id": "", "role": "user", "text": ""},
    {"event": "thought", "id": "t1", "text": "Reading the tests", "append": True},
    {"event": "tool_call", "id": "c1", "title": "Run tests", "kind": "execute",
     "status": "running", "input": "ctest -j8"},
    {"event": "tool_call", "id": "c2", "title": "Open file", "kind": "read", "status": "pending"},
    {"event": "tool_result", "id": "c1", "text": "ok", "exitCode": 0},
    {"event": "tool_result", "id": "c1", "text": "", "exitCode": -1, "truncated": True},
    {"event": "tool_result", "id": "c3", "text": "killed", "exitCode": 2147483647},
    {"event": "tool_result", "id": "c4", "text": "no code"},
    {"event": "diff", "toolCallId": "c2", "path": "src/a.cpp",
     "unified": "--- a\n+++ b\n@@ -1 +1 @@\n-x\n+y\n", "truncated": True},
    {"event": "plan", "entries": []},
    {"event": "plan", "entries": [{"text": "Write the reader", "status": "completed"},
                                  {"text": "Write the tests", "status": "in_progress"}]},
    {"event": "approval_request", "id": "a1", "title": "Run rm", "detail": "rm -rf build",
     "options": [{"id": "o1", "label": "Allow", "kind": "allow_once"},
                 {"id": "o2", "label": "Always", "kind": "allow_always"},
                 {"id": "o3", "label": "No", "kind": "deny"}]},
    {"event": "approval_request", "id": "a2", "title": "", "detail": "", "options": []},
    {"event": "approval_resolved", "id": "a1", "outcome": "answered"},
    {"event": "approval_resolved", "id": "a2", "outcome": "withdrawn"},
    {"event": "error", "text": "agent crashed"},
    {"input": "prompt", "text": "Fix the build", "attachments": []},
    {"input": "prompt", "text": "See these",
     "attachments": [1, -2, 2.5, "file.txt", None, False, [{"b": 1, "a": [True]}], {}]},
    {"input": "approval_answer", "id": "a1", "option": "o2"},
    {"input": "cancel"},
]

STRUCTURED_INVALID = [
    [], "status", None, {}, 7,
    {"text": "neither event nor input"},
    {"event": "Status", "state": "idle"},
    {"event": "unknown", "state": "idle"},
    {"event": 1},
    {"event": {"status": None}, "state": "idle"},
    {"event": "status"},
    {"event": "status", "state": "busy"},
    {"event": "status", "state": 1},
    {"event": "status", "state": {"working": None, "idle": None}},
    {"event": "status", "state": {"working": 1}},
    {"event": "message", "id": "m", "text": "no role"},
    {"event": "message", "id": "m", "role": "user", "text": "t", "append": None},
    {"event": "tool_result", "id": "r", "text": "", "exitCode": 2147483648},
    {"event": "tool_result", "id": "r", "text": "", "exitCode": -2147483649},
    {"event": "tool_result", "id": "r", "text": "", "exitCode": 1.5},
    {"event": "tool_result", "id": "r", "text": "", "exitCode": 1.0},
    {"event": "tool_result", "id": "r", "text": "", "exitCode": "0"},
    {"event": "tool_call", "id": "c", "title": "t", "kind": "read", "status": "done",
     "input": None},
    {"event": "plan"},
    {"event": "plan", "entries": None},
    {"event": "plan", "entries": [["only text"]]},
    {"event": "plan", "entries": [["text", "pending", "extra"]]},
    {"event": "plan", "entries": ["text"]},
    {"event": "approval_request", "id": "a", "title": "t", "detail": "d",
     "options": [{"id": "o", "label": "l"}]},
    {"event": "approval_resolved", "id": "a", "outcome": "cancelled"},
    {"event": "error"},
    {"input": "prompt"},
    {"input": "prompt", "text": "t", "attachments": None},
    {"input": "prompt", "text": "t", "attachments": {}},
    {"input": "approval_answer", "id": "a"},
    {"input": "Cancel"},
    {"input": None},
]

STRUCTURED_TOLERATED = [
    {"event": "status", "state": {"working": None}},
    {"event": "status", "state": {"ended": {}}},
    {"event": "status", "state": "idle", "input": "ignored"},
    {"event": "message", "id": "m", "role": "user", "text": "t", "append": False,
     "final": False},
    {"event": "thought", "id": "t", "text": "x", "extra": [1, 2]},
    {"event": "tool_call", "id": "c", "title": "t", "kind": "edit", "status": "done",
     "input": ""},
    {"event": "tool_result", "id": "r", "text": "", "exitCode": None, "truncated": False},
    {"event": "plan", "entries": [["Write it", "pending"]]},
    {"event": "approval_request", "id": "a", "title": "t", "detail": "d",
     "options": [["o", "Allow", "allow_once"],
                 {"id": "p", "label": "No", "kind": "deny", "hint": "unknown member"}]},
    {"input": "prompt", "text": "no attachments"},
    {"input": "cancel", "reason": "user pressed escape", "id": 3},
    {"event": "error", "text": "both tags", "input": "prompt"},
]


def structured_file():
    return {
        "schema": "velmarin.shell.structured.v1",
        "description": "Agent events and inputs: canonical bodies that round-trip, "
                       "bodies that must be refused and bodies accepted in a "
                       "non-canonical form",
        "bodies": STRUCTURED_BODIES,
        "invalid": STRUCTURED_INVALID,
        "tolerated": STRUCTURED_TOLERATED,
    }


def segment_file(seed, session, segment, recipients, chunks):
    rng = sc.SeedStream(seed)
    content_key = rng.take(32)
    info = b"velmarin.shell.recording.v1\x00" + session.encode() + b"\x1f" + struct.pack(">I", segment)
    entries = []
    for device, secret in recipients:
        enc, wrapped = sc.hpke_seal(rng.take(32), sc.x25519_public(secret), info,
                                    device.encode(), content_key)
        entries.append({"device": device, "enc": b64(enc), "wrapped": b64(wrapped)})
    header = json.dumps({"version": 1, "session": session, "segment": segment,
                         "recipients": entries},
                        separators=(",", ":"), ensure_ascii=False).encode("utf-8")
    out = b"VMSHREC\x01" + struct.pack(">I", len(header)) + header
    for i, chunk in enumerate(chunks):
        final = 1 if i == len(chunks) - 1 else 0
        nonce = rng.take(24)
        sealed = sc.xchacha_seal(content_key, nonce, chunk, struct.pack(">QB", i, final))
        out += struct.pack(">I", 24 + len(sealed)) + nonce + sealed
    return out


def secret(tag):
    return hashlib.sha256(b"device secret " + tag.encode()).digest()


def recording_case(name, seed, session, segment, recipients, outsider, chunks):
    return {
        "name": name,
        "seed": seed.hex(),
        "session": session,
        "segment": segment,
        "recipients": [{"device": d, "secret": k.hex()} for d, k in recipients],
        "outsider": {"device": outsider[0], "secret": outsider[1].hex()},
        "chunks": [c.hex() for c in chunks],
        "file": segment_file(seed, session, segment, recipients, chunks).hex(),
    }


def recording_file():
    desk, phone, tablet = ("desk", secret("desk")), ("phone", secret("phone")), ("tablet", secret("tablet"))
    cases = [
        recording_case("one recipient, one chunk", b"seed one", "s-1", 0, [desk],
                       tablet, [b"$ echo hello\r\nhello\r\n"]),
        recording_case("empty seed, empty final chunk", b"", "s-2", 1, [phone],
                       ("phone", secret("someone else")), [b"output", b""]),
        recording_case("three recipients, chunks of several sizes", bytes(range(40)),
                       "session \"quoted\"\n\u00e9", 4294967295, [desk, phone, tablet],
                       ("laptop", secret("laptop")),
                       [bytes(range(256)) * 4, b"", b"x" * 65536, b"tail"]),
    ]
    # The same case as an array of values, recipients in both forms.
    c = recording_case("array form", b"\xff" * 32, "s-4", 7, [desk, phone],
                       ("Desk", secret("desk")), [b"a" * 100])
    array_case = [c["name"], c["seed"], c["session"], c["segment"],
                  [c["recipients"][0], [c["recipients"][1]["device"], c["recipients"][1]["secret"]]],
                  [c["outsider"]["device"], c["outsider"]["secret"]], c["chunks"], c["file"]]
    cases.append(array_case)
    return {
        "description": "Session recording segments built from a seed: every recipient "
                       "opens them, an outsider cannot",
        "cases": cases,
    }


def record_seal(key, seq, pt):
    nonce = b"\0\0\0\0" + struct.pack("<Q", seq)
    return struct.pack(">Q", seq) + ChaCha20Poly1305(key).encrypt(nonce, pt, b"")


def rekey(key):
    return ChaCha20Poly1305(key).encrypt(b"\0\0\0\0" + b"\xff" * 8, bytes(32), b"")[:32]


def record_file():
    k1 = hashlib.sha256(b"record key one").digest()
    k2 = bytes(32)
    seals = []
    for key, seq, pt in [(k1, 0, b""), (k1, 1, b"\x05\x00\x00\x00\x02{}"),
                         (k2, 2**64 - 3, b"last usable sequence"),
                         (k1, 1000, bytes(range(256)) * 8)]:
        seals.append({"key": key.hex(), "nonce": seq, "plaintext": pt.hex(),
                      "record": record_seal(key, seq, pt).hex()})
    # One case as an array of values, its key in uppercase digits.
    seals.append([k2.hex().upper(), 7, "77", record_seal(k2, 7, b"\x77").hex()])
    rekeys = [{"key": k.hex(), "next": rekey(k).hex()} for k in (k1, k2, rekey(k1))]
    rekeys.append([k1.hex(), rekey(k1).hex()])
    K = k1.hex()
    windows = [
        {"name": "a repeated sequence", "key": K, "arrivals": [[4, 0], [4, 0]],
         "expect": ["ok", "replay"]},
        {"name": "late records inside and beyond the window", "key": K,
         "arrivals": [[2000, 0], [977, 0], [976, 0]], "expect": ["ok", "ok", "replay"]},
        {"name": "a switch found without its announcement", "key": K,
         "arrivals": [[5, 1]], "expect": ["ok"]},
        {"name": "a newer key at sequence 0", "key": K, "arrivals": [[0, 1]], "expect": ["auth"]},
        {"name": "two key steps ahead", "key": K, "arrivals": [[5, 2]], "expect": ["auth"]},
        {"name": "sequences that are never used", "key": K,
         "arrivals": [[2**64 - 2, 0], [2**64 - 1, 3]],
         "expect": ["shell_record_rejected", "shell_record_rejected"]},
        {"name": "an announced switch at 10", "key": K, "announcements": [[1, 10]],
         "arrivals": [[3, 0], [12, 1], [5, 0], [11, 0]], "expect": ["ok", "ok", "ok", "auth"]},
        {"name": "an announcement at 0 changes nothing", "key": K, "announcements": [[0, 0]],
         "arrivals": [[0, 0], [1, 0]], "expect": ["ok", "ok"]},
        {"name": "two announcements at one arrival, one past the end", "key": K,
         "announcements": [[1, 10], [1, 20], [9, 30]],
         "arrivals": [[1, 0], [15, 1], [25, 2], [26, 0]],
         "expect": ["ok", "ok", "ok", "auth"]},
        ["array form", K, [[1, 0], [1, 0]], [], ["ok", "replay"]],
    ]
    return {
        "description": "Shell records: sealed bytes for a key and sequence, one key step, "
                       "and what a receiver makes of records that repeat, come late or "
                       "arrive under the next key",
        "seal": seals, "rekey": rekeys, "window": windows,
    }


def sign_p256(key, data):
    # Deterministic signatures (RFC 6979) keep a second run's files unchanged
    # where python3-cryptography offers them.
    try:
        algorithm = ec.ECDSA(hashes.SHA256(), deterministic_signing=True)
    except TypeError:
        algorithm = ec.ECDSA(hashes.SHA256())
    return key.sign(data, algorithm)


def p256_key(tag):
    d = int.from_bytes(hashlib.sha256(b"presence key " + tag).digest(), "big") % (2**255)
    return ec.derive_private_key(d + 1, ec.SECP256R1())


def sec1(key, form):
    pub = key.public_key()
    if form == "compressed":
        return pub.public_bytes(serialization.Encoding.X962,
                                serialization.PublicFormat.CompressedPoint)
    raw = pub.public_bytes(serialization.Encoding.X962,
                           serialization.PublicFormat.UncompressedPoint)
    return raw if form == "uncompressed" else b"\x05" + raw[1:33]


def presence_statement(hash32, action):
    return b"velmarin.shell.presence.v1\x00" + hash32 + action.encode()


def unlock_case(name, key_bytes, hash32, action, sig, expect):
    return {"name": name, "presencePublic": key_bytes.hex(), "handshakeHash": hash32.hex(),
            "action": action, "sig": sig.hex(), "expect": expect}


def device_id(device):
    t = device.encode()
    if (len(t) == 36 and all(t[i:i + 1] == b"-" for i in (8, 13, 18, 23))
            and all(chr(c) in "0123456789abcdefABCDEF"
                    for i, c in enumerate(t) if i not in (8, 13, 18, 23))):
        return bytes.fromhex(device.replace("-", ""))
    return hashlib.sha256(b"velmarin.shell.device-name\x00" + t).digest()[:16]


def device_keys_statement(device, dh, alg, presence):
    return (b"velmarin.shell.device-keys.v1\x00" + device_id(device) + dh + alg.encode()
            + b"\x00" + (presence or b""))


def keys_case(name, identity, device, alg, presence, kind, expect, tamper=False,
              array_keys=False):
    ident_pub = identity.public_key().public_bytes(serialization.Encoding.Raw,
                                                   serialization.PublicFormat.Raw)
    dh = sc.x25519_public(hashlib.sha256(b"dh " + device.encode()).digest())
    statement = device_keys_statement(device, dh, alg, presence)
    sig = identity.sign(statement)
    if tamper:
        sig = bytes([sig[0] ^ 1]) + sig[1:]
    keys = {"device": device, "principal": "@ana:velmarin.example",
            "identityPublic": b64(ident_pub), "dhPublic": b64(dh), "presenceAlg": alg}
    if presence is not None:
        keys["presencePublic"] = b64(presence)
    return {"name": name, "keys": keys, "signedBytes": statement.hex(), "sig": sig.hex(),
            "verifiedKind": kind, "expect": expect}


def presence_file():
    key = p256_key(b"one")
    other = p256_key(b"two")
    hash32 = hashlib.sha256(b"handshake hash").digest()
    sig_open = sign_p256(key, presence_statement(hash32, "open"))
    sig_attach = sign_p256(key, presence_statement(hash32, "attach"))
    unlock = [
        unlock_case("open, compressed key", sec1(key, "compressed"), hash32, "open", sig_open, "ok"),
        unlock_case("attach, uncompressed key", sec1(key, "uncompressed"), hash32, "attach",
                    sig_attach, "ok"),
        unlock_case("open, compact key", sec1(key, "compact"), hash32, "open", sig_open, "ok"),
        unlock_case("a signature for attach used for open", sec1(key, "compressed"), hash32,
                    "open", sig_attach, "shell_presence_required"),
        unlock_case("another device's key", sec1(other, "compressed"), hash32, "open", sig_open,
                    "shell_presence_required"),
        unlock_case("another handshake", sec1(key, "compressed"), bytes(32), "open", sig_open,
                    "shell_presence_required"),
        unlock_case("the identity point", b"\x00", hash32, "open", sig_open,
                    "shell_presence_required"),
        unlock_case("a signature with bytes after it", sec1(key, "compressed"), hash32, "open",
                    sig_open + b"\x00", "shell_presence_required"),
        unlock_case("a resume asks for no unlock", sec1(key, "compressed"), hash32, "resume",
                    sig_open, "shell_invalid_input"),
    ]
    # An action in its object form, the case as an array of values.
    unlock.append(["object action", sec1(key, "uncompressed").hex(), hash32.hex(),
                   {"open": None}, sig_open.hex(), "ok"])
    identity = Ed25519PrivateKey.from_private_bytes(hashlib.sha256(b"identity").digest())
    pkey = sec1(key, "compressed")
    device_keys = [
        keys_case("a laptop with a presence key", identity, "laptop", "p256", pkey, "desktop",
                  "unlock"),
        keys_case("a command-line device without one", identity,
                  "0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0", "none", None, "cli", "not_required"),
        keys_case("an upper-case device id", identity,
                  "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0", "none", None, "cli", "not_required"),
        keys_case("no presence key, not a command-line device", identity, "tablet", "none",
                  None, "CLI", "shell_presence_required"),
        keys_case("p256 without a key", identity, "phone", "p256", None, "desktop",
                  "shell_presence_required"),
        keys_case("none with a key", identity, "phone", "none", pkey, "cli",
                  "shell_presence_required"),
        keys_case("a tampered signature", identity, "laptop", "p256", pkey, "desktop",
                  "shell_presence_required", tamper=True),
        keys_case("a malformed presence key", identity, "laptop", "p256", b"\x04" + bytes(64),
                  "desktop", "shell_presence_required"),
    ]
    return {
        "description": "Presence statements that unlock a shell session and signed "
                       "device-key statements with the rule that says whether a device "
                       "must unlock",
        "unlock": unlock,
        "deviceKeys": device_keys,
    }


def prologue_bytes(p):
    out = b"velmarin.shell.e2e.v1\x00"
    for k in ("velmarin", "machineId", "sessionId", "profileId"):
        out += p[k].encode() + b"\x1f"
    return out + p["action"].encode()


def compact(obj):
    return json.dumps(obj, separators=(",", ":"), ensure_ascii=False).encode("utf-8")


def device_payload(hello):
    return compact({k: hello[k] for k in ("device", "cols", "rows", "clientVersion")
                    if hello.get(k) is not None})


def host_payload(hello, ticket):
    out = {k: hello[k] for k in ("hostVersion", "profileHash") if hello.get(k) is not None}
    out["resumeTicket"] = b64(ticket)
    return compact(out)


def handshake_case(name, prologue, dev_s, host_s, dev_e, host_e, ticket, psk, dhello,
                   hhello, records):
    pattern = "IKpsk2" if psk else "IK"
    pro = prologue_bytes(prologue)
    init = shellnoise.Handshake(pattern, True, pro, dev_s, dev_e, sc.x25519_public(host_s), psk)
    resp = shellnoise.Handshake(pattern, False, pro, host_s, host_e, None, psk)
    msg1 = init.write(device_payload(dhello))
    resp.read(msg1)
    msg2 = resp.write(host_payload(hhello, ticket))
    init.read(msg2)
    k1, k2 = init.split()
    prk = hmac.new(init.h, k1 + k2, hashlib.sha256).digest()
    resume = hmac.new(prk, b"velmarin.shell.resume.v1\x01", hashlib.sha256).digest()
    seq = {"device": 0, "host": 0}
    recs = []
    for sender, pt in records:
        key = k1 if sender == "device" else k2
        recs.append({"from": sender, "plaintext": pt.hex(),
                     "record": record_seal(key, seq[sender], pt).hex()})
        seq[sender] += 1
    case = {"name": name, "pattern": pattern, "prologue": prologue,
            "prologueBytes": pro.hex(), "deviceStaticSecret": dev_s.hex(),
            "hostStaticSecret": host_s.hex(), "deviceEphemeralSecret": dev_e.hex(),
            "hostEphemeralSecret": host_e.hex(), "ticketId": ticket.hex(),
            "deviceHello": dhello, "hostHello": hhello, "msg1": msg1.hex(), "msg2": msg2.hex(),
            "handshakeHash": init.h.hex(), "resumeSecret": resume.hex(), "records": recs}
    if psk:
        case["psk"] = psk.hex()
    return case, resume, msg1


def handshake_file():
    d = lambda tag: hashlib.sha256(b"handshake " + tag).digest()
    dev_s, host_s = d(b"device static"), d(b"host static")
    base = {"velmarin": "velmarin.example", "machineId": "build-box", "sessionId": "s-42",
            "profileId": "default"}
    opened, resume1, _ = handshake_case(
        "open a new session", dict(base, action="open"), dev_s, host_s, d(b"de1"), d(b"he1"),
        d(b"t1")[:16], None, {"device": "laptop", "cols": 120, "rows": 40,
                              "clientVersion": "1.4.0"},
        {"hostVersion": "0.9.1", "profileHash": "ab12"},
        [("device", b"\x05\x00\x00\x00\x15" + b'{"cols":120,"rows":40}'),
         ("host", b"\x01" + struct.pack(">I", 10) + bytes(8) + b"$ "),
         ("device", b""), ("device", b"ls\r")])
    attached, _, _ = handshake_case(
        "attach to a running session", dict(base, action="attach", sessionId="s-43"), dev_s,
        host_s, d(b"de2"), d(b"he2"), d(b"t2")[:16], None, {"device": "phone"}, {},
        [("host", b"hello")])
    resumed, _, _ = handshake_case(
        "resume with the secret of the first channel", dict(base, action="resume"), dev_s,
        host_s, d(b"de3"), d(b"he3"), d(b"t3")[:16], resume1, {"device": "laptop"},
        {"hostVersion": "0.9.1", "resumeTicket": "replaced by the drawn ticket"},
        [("device", b"\x06\x00\x00\x00\x0c{\"offset\":9}"), ("host", b"ok")])
    # The record list of one case in array form.
    attached["records"] = [[r["from"], r["plaintext"], r["record"]] for r in attached["records"]]

    def refusal(name, prologue, msg1, code, psk=None, expected=None, host_e=d(b"hr")):
        r = {"name": name, "prologue": prologue, "hostStaticSecret": host_s.hex(),
             "expectedDeviceStatic": (expected or sc.x25519_public(dev_s)).hex(),
             "hostEphemeralSecret": host_e.hex(), "msg1": msg1.hex(), "code": code}
        if psk is not None:
            r["psk"] = psk.hex()
        return r

    def first_message(prologue, payload=None, psk=None, device=dev_s):
        pattern = "IKpsk2" if psk else "IK"
        init = shellnoise.Handshake(pattern, True, prologue_bytes(prologue), device, d(b"dr"),
                                    sc.x25519_public(host_s), psk)
        return init.write(payload if payload is not None else device_payload({"device": "x"}))

    op = dict(base, action="open")
    rs = dict(base, action="resume")
    good = first_message(op)
    refusals = [
        refusal("a resume without its secret", rs, first_message(rs, psk=resume1),
                "shell_resume_expired"),
        refusal("a secret offered for an open", op, good, "shell_invalid_input", psk=resume1),
        refusal("another device's static key", op, first_message(op, device=d(b"other")),
                "shell_handshake_failed"),
        refusal("the device is not the one expected", op, good, "shell_handshake_failed",
                expected=sc.x25519_public(d(b"other"))),
        refusal("another prologue", dict(op, sessionId="s-99"), good, "shell_handshake_failed"),
        refusal("a cut first message", op, good[:-1], "shell_handshake_failed"),
        refusal("an empty first message", op, b"", "shell_handshake_failed"),
        refusal("a payload that is not a device hello", op, first_message(op, b"[1]"),
                "shell_handshake_failed"),
        refusal("an empty prologue field", dict(op, machineId=""), good, "shell_invalid_input"),
        refusal("a separator byte in a prologue field", dict(op, profileId="a\u001fb"), good,
                "shell_invalid_input"),
    ]
    # One refusal in array form, psk given as null.
    r = refusals[2]
    refusals.append([r["name"] + " (array form)", r["prologue"], r["hostStaticSecret"],
                     r["expectedDeviceStatic"], r["hostEphemeralSecret"], None, r["msg1"],
                     r["code"]])
    return {
        "description": "Shell handshakes played by both ends with fixed randomness: a new "
                       "session, an attach and a resume, the records that follow, and first "
                       "messages the host must refuse",
        "cases": [opened, attached, resumed],
        "refusals": refusals,
    }


def write(outdir, name, value):
    path = os.path.join(outdir, name)
    with open(path, "w", encoding="utf-8") as f:
        json.dump(value, f, indent=1, ensure_ascii=False)
        f.write("\n")


def noise_vectors_path():
    if os.environ.get("VELMARIN_NOISE_VECTORS"):
        return os.environ["VELMARIN_NOISE_VECTORS"]
    vectors = os.environ.get("VELMARIN_VECTORS_DIR") or os.path.join(
        os.path.dirname(os.path.abspath(__file__)), "..", "..", "..", "..", "..", "shared",
        "vectors")
    return os.path.join(vectors, "noise-25519-chachapoly-blake2s.json")


FILES = [
    ("inner.json", inner_file), ("structured.json", structured_file),
    ("recording.json", recording_file), ("record.json", record_file),
    ("presence.json", presence_file), ("handshake.json", handshake_file),
]
# Its P-256 signatures may be randomized, so a new run need not match.
UNSTABLE = {"presence.json"}


def main():
    check = len(sys.argv) > 1 and sys.argv[1] == "--check"
    committed = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "data",
                             "vectors")
    noise = noise_vectors_path()
    if not os.path.exists(noise):
        print("VECTORS ABSENT: " + noise)
        return 0
    sc.selftest()
    shellnoise.selftest(noise)
    if not check:
        outdir = sys.argv[1] if len(sys.argv) > 1 else committed
        for name, build in FILES:
            write(outdir, name, build())
        return 0
    # --check: the committed files are what this program writes.
    with tempfile.TemporaryDirectory() as outdir:
        stale = []
        for name, build in FILES:
            write(outdir, name, build())
            if name in UNSTABLE:
                continue
            with open(os.path.join(outdir, name), "rb") as a, \
                    open(os.path.join(committed, name), "rb") as b:
                if a.read() != b.read():
                    stale.append(name)
    if stale:
        print("committed vector files differ from the generator: " + ", ".join(stale))
        return 1
    print("generator self-checks pass and the committed files match")
    return 0


if __name__ == "__main__":
    sys.exit(main())
