// Presence and device-key statements, checked against signatures made by an
// independent implementation (python3-cryptography, run at test time).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>

#include "error.h"
#include "json_core/json.h"
#include "presence.h"
#include "support.h"

namespace velmarin::shell {
namespace {

using namespace test;

// Builds the statements on its own and signs them with fresh keys.
const char* kSigner = R"PY(
import hashlib, json, os
from cryptography.hazmat.primitives.asymmetric import ec, ed25519
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric.utils import decode_dss_signature, encode_dss_signature
N = 0xFFFFFFFF00000000FFFFFFFFFFFFFFFFBCE6FAADA7179E84F3B9CAC2FC632551
out = {}
h = os.urandom(32)
out["hash"] = h.hex()
k = ec.generate_private_key(ec.SECP256R1())
pub = k.public_key()
unc = pub.public_bytes(serialization.Encoding.X962, serialization.PublicFormat.UncompressedPoint)
cmp_ = pub.public_bytes(serialization.Encoding.X962, serialization.PublicFormat.CompressedPoint)
out["uncompressed"] = unc.hex()
out["compressed"] = cmp_.hex()
out["compact"] = ("05" + unc[1:33].hex())
for action in ("open", "attach"):
    st = b"velmarin.shell.presence.v1\x00" + h + action.encode()
    sig = k.sign(st, ec.ECDSA(hashes.SHA256()))
    r, s = decode_dss_signature(sig)
    out["sig_" + action] = sig.hex()
    out["twin_" + action] = encode_dss_signature(r, N - s).hex()
    out["r_" + action] = r
    out["s_" + action] = s
# The key with the same x and the other y signs too.
other = ec.derive_private_key(N - k.private_numbers().private_value, ec.SECP256R1())
st = b"velmarin.shell.presence.v1\x00" + h + b"open"
out["other_y_sig"] = other.sign(st, ec.ECDSA(hashes.SHA256())).hex()
# Device keys: the statement built independently, signed with Ed25519.
ik = ed25519.Ed25519PrivateKey.generate()
ipub = ik.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)
dh = os.urandom(32)
for name, device in (("uuid", "123E4567-e89b-12d3-a456-426614174000"), ("name", "laptop")):
    if name == "uuid":
        did = bytes.fromhex(device.replace("-", ""))
    else:
        did = hashlib.sha256(b"velmarin.shell.device-name\x00" + device.encode()).digest()[:16]
    st = b"velmarin.shell.device-keys.v1\x00" + did + dh + b"p256\x00" + unc
    out["dk_" + name] = {"device": device, "statement": st.hex(), "sig": ik.sign(st).hex()}
out["identity"] = ipub.hex()
out["dh"] = dh.hex()
print(json.dumps(out))
)PY";

// Passes the script to the shell inside single quotes, which keep its backslashes and double
// quotes as they are. The script must therefore not contain a single quote itself, not even in a
// comment, or the argument would end there.
json::Json runSigner() {
    std::string cmd = "/usr/bin/python3 -c '";
    cmd += kSigner;
    cmd += "'";
    FILE* f = popen(cmd.c_str(), "r");
    EXPECT_NE(f, nullptr);
    std::string text;
    char buf[4096];
    size_t n;
    // Reads until end of file, since the JSON may arrive in several pieces. The check of f skips
    // the loop when popen failed.
    while (f && (n = fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    if (f) {
        // pclose waits for the child and returns its exit status, so a Python error, such as a
        // missing cryptography module, shows up here.
        EXPECT_EQ(pclose(f), 0);
    }
    return json::Json::parse(text);
}

// The static runs Python once per process, on first use, and the tests share the result. Keys and
// hash are new in every run, so tests can compare values with each other but not with fixed bytes.
const json::Json& signer() {
    static json::Json v = runSigner();
    return v;
}

// The export takes lengths for the key, action and signature but none for the hash, so hash has to
// hold 32 bytes. In these tests 0 means verified, 3 a key or signature that is refused, and 1 a
// bad argument.
int32_t verify(const Bytes& key, const Bytes& hash, const std::string& action, const Bytes& sig) {
    return velmarin_shell_presence_verify(key.data(), static_cast<int64_t>(key.size()), hash.data(),
                                          u8(action), len(action), sig.data(),
                                          static_cast<int64_t>(sig.size()));
}

Bytes h(const json::Json& v) {
    return unhex(v.get<std::string>());
}

TEST(Presence, StatementBytes) {
    uint8_t hash[32];
    for (int i = 0; i < 32; ++i)
        hash[i] = static_cast<uint8_t>(i);
    struct Case {
        std::string action;
        int32_t status;
        size_t size;
    };
    // The sizes are 27 bytes of prefix, 32 of hash and the action: 59 + 4 = 63 for "open" and 59 +
    // 6 = 65 for "attach". The action must match exactly; a capital letter or a trailing space is
    // refused and leaves no bytes.
    const Case cases[] = {{"open", 0, 63}, {"attach", 0, 65}, {"resume", 1, 0},
                          {"Open", 1, 0},  {"open ", 1, 0},   {"", 1, 0}};
    for (const auto& c : cases) {
        ShellBuf out{};
        EXPECT_EQ(velmarin_shell_presence_message(hash, u8(c.action), len(c.action), &out),
                  c.status)
            << c.action;
        Bytes b = take(out);
        EXPECT_EQ(b.size(), c.size);
        if (c.status == 0) {
            // The length 27 is given explicitly because the prefix ends in a NUL. Built from the
            // bare literal, the expected string would stop at 26 characters.
            EXPECT_EQ(std::string(b.begin(), b.begin() + 27),
                      std::string("velmarin.shell.presence.v1\0", 27));
            EXPECT_EQ(std::memcmp(b.data() + 27, hash, 32), 0);
        }
    }
    ShellBuf out{};
    EXPECT_EQ(velmarin_shell_presence_message(nullptr, u8("open"), 4, &out), 1);
    EXPECT_EQ(velmarin_shell_presence_message(hash, u8("open"), 4, nullptr), 1);
    // The byte 0xff never occurs in UTF-8, so this action is refused as text before it could name
    // anything.
    EXPECT_EQ(velmarin_shell_presence_message(hash, u8("\xff"), 1, &out), 1);
}

TEST(Presence, VerifiesIndependentSignaturesInEveryKeyForm) {
    const auto& s = signer();
    const Bytes hash = h(s["hash"]);
    for (const char* form : {"uncompressed", "compressed", "compact"}) {
        SCOPED_TRACE(form);
        const Bytes key = h(s[form]);
        for (const std::string a : {"open", "attach"}) {
            EXPECT_EQ(verify(key, hash, a, h(s["sig_" + a])), 0);
            // The twin is (r, N - s), which satisfies the ECDSA equation whenever (r, s) does. One
            // statement thus has two accepted signatures, and signature bytes cannot serve as a
            // unique identifier.
            EXPECT_EQ(verify(key, hash, a, h(s["twin_" + a])), 0);  // no low-s rule
        }
        // The action is part of the signed bytes, so a signature for "open" does not carry over to
        // "attach".
        EXPECT_EQ(verify(key, hash, "attach", h(s["sig_open"])), 3);
        Bytes other = hash;
        other[0] ^= 1;
        EXPECT_EQ(verify(key, other, "open", h(s["sig_open"])), 3);
        // The action is judged before the signature: an unknown one gives 1, not 3, though the
        // signature is genuine for "open".
        EXPECT_EQ(verify(key, hash, "resume", h(s["sig_open"])), 1);
        EXPECT_EQ(verify(key, hash, "close", h(s["sig_open"])), 1);
    }
    // The compact form names x only: a signature under either point with
    // that x verifies; the full forms keep their own y.
    EXPECT_EQ(verify(h(s["compact"]), hash, "open", h(s["other_y_sig"])), 0);
    // The other private key is N - d, whose public point is the negation of the first: same x,
    // opposite y. The uncompressed form states y and the compressed form its parity, so both tell
    // the two points apart.
    EXPECT_EQ(verify(h(s["uncompressed"]), hash, "open", h(s["other_y_sig"])), 3);
    EXPECT_EQ(verify(h(s["compressed"]), hash, "open", h(s["other_y_sig"])), 3);
}

// Starts from a key and signature that verify for "open" and changes one thing at a time, so a
// refusal can be traced to that change.
TEST(Presence, RefusesBadKeysAndSignatureForms) {
    const auto& s = signer();
    const Bytes hash = h(s["hash"]);
    const Bytes key = h(s["compressed"]);
    const Bytes sig = h(s["sig_open"]);
    Bytes unc = h(s["uncompressed"]);
    auto withTag = [](Bytes b, uint8_t t) {
        b[0] = t;
        return b;
    };
    Bytes offCurve = unc;
    // An uncompressed key has 1 tag byte, 32 of x and 32 of y, so index 64 is the last byte of y.
    // Changing it alone takes the point off the curve.
    offCurve[64] ^= 1;
    // The tag fixes the length: 0x04 needs 65 bytes, and 0x02 and 0x05 need 33, so "04 short" and
    // "02 long" have the wrong length for their tag. The last entry has an x of 2^256 - 1, which
    // is above the field prime.
    const std::vector<std::pair<const char*, Bytes>> badKeys = {
        {"empty", {}},
        {"identity", {0x00}},
        {"hybrid 06", withTag(unc, 0x06)},
        {"hybrid 07", withTag(unc, 0x07)},
        {"04 short", Bytes(unc.begin(), unc.begin() + 33)},
        {"02 long", withTag(unc, 0x02)},
        {"off curve", offCurve},
        {"x not on curve", withTag(Bytes(33, 0xff), 0x05)},
    };
    for (const auto& [what, k] : badKeys) {
        EXPECT_EQ(verify(k, hash, "open", sig), 3) << what;
        EXPECT_EQ(verify(k, hash, "resume", sig), 3) << what;  // the key is reported first
    }
    // DER forms.
    auto der = [](Bytes r, Bytes s2) {
        // The second byte is a placeholder for the length, filled in once both integers are
        // appended. One length byte is enough below 128; the longest case here, with an r of 33
        // bytes, has 38 bytes of content.
        Bytes out{0x30, 0};
        for (const Bytes* v : {&r, &s2}) {
            out.push_back(0x02);
            out.push_back(static_cast<uint8_t>(v->size()));
            append(out, v->data(), v->size());
        }
        // For r = 1 and s = 0 the result is 30 06 02 01 01 02 01 00: eight bytes in all, less the
        // two of tag and length, gives 6.
        out[1] = static_cast<uint8_t>(out.size() - 2);
        return out;
    };
    // The order of the P-256 group. Valid r and s run from 1 to n - 1, so r = n is the first value
    // that is too large.
    const Bytes n = unhex("ffffffff00000000ffffffffffffffffbce6faada7179e84f3b9cac2fc632551");
    // DER integers are signed. n starts with 0xff, so without a leading zero byte it would read as
    // negative and be refused for that instead of for its range.
    auto withZero = [](Bytes b) {
        b.insert(b.begin(), 0x00);
        return b;
    };
    Bytes extra = sig;
    extra.push_back(0);
    Bytes longForm = sig;
    // Turns 30 len into 30 81 len, the long form of the same length. BER allows that, but DER
    // demands the short form below 128.
    longForm.insert(longForm.begin() + 1, 0x81);
    const std::vector<std::pair<const char*, Bytes>> badSigs = {
        {"extra byte", extra},
        {"s zero", der({0x01}, {0x00})},
        {"r zero", der({0x00}, {0x01})},
        {"r = n", der(withZero(n), {0x01})},
        {"negative r", der({0x80}, {0x01})},
        {"non-minimal", der({0x00, 0x01}, {0x01})},
        {"long length", longForm},
        {"empty", {}},
        {"64 raw bytes", Bytes(64, 1)},
    };
    for (const auto& [what, b] : badSigs) {
        EXPECT_EQ(verify(key, hash, "open", b), 3) << what;
    }
    // With a good key the unknown action is what gets reported. The loop over bad keys got 3 for
    // the same action, which fixes the order: key, then action, then signature.
    EXPECT_EQ(verify(key, hash, "resume", sig), 1);
    // A null pointer with a non-zero length is a bad argument, 1, and not a bad key, 3.
    EXPECT_EQ(velmarin_shell_presence_verify(nullptr, 3, hash.data(), u8("open"), 4, sig.data(),
                                             static_cast<int64_t>(sig.size())),
              1);
    EXPECT_EQ(velmarin_shell_presence_verify(key.data(), 33, nullptr, u8("open"), 4, sig.data(),
                                             static_cast<int64_t>(sig.size())),
              1);
}

// The value of pp selects the presence member: "key" writes the signer's uncompressed key in
// base64, an empty string leaves the member out, and anything else goes in as raw JSON, such as
// null. The text in extra is also raw and has to bring its own leading comma. Nothing is escaped,
// so device and alg must be plain text.
std::string keysJson(const std::string& device, const std::string& alg, const std::string& pp,
                     const std::string& extra = "") {
    const auto& s = signer();
    auto b64 = [](const Bytes& b) {
        // Encoded here, not by the library under test.
        static const char* a = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
        std::string t;
        size_t i = 0;
        // Packs three bytes into 24 bits and writes them as four groups of six. A 32-byte key
        // makes ten full rounds and leaves two bytes, so it ends in three letters and one "=", 44
        // characters in all.
        for (; i + 2 < b.size(); i += 3) {
            uint32_t v = (b[i] << 16) | (b[i + 1] << 8) | b[i + 2];
            for (int k = 18; k >= 0; k -= 6)
                t.push_back(a[(v >> k) & 63]);
        }
        // What is left is padded with zero bits: one byte gives two letters and "==", two bytes
        // give three letters and "=".
        if (b.size() - i == 1) {
            uint32_t v = b[i] << 16;
            t += {a[v >> 18], a[(v >> 12) & 63], '=', '='};
        } else if (b.size() - i == 2) {
            uint32_t v = (b[i] << 16) | (b[i + 1] << 8);
            t += {a[v >> 18], a[(v >> 12) & 63], a[(v >> 6) & 63], '='};
        }
        return t;
    };
    std::string presence = pp == "key" ? "\"" + b64(h(s["uncompressed"])) + "\"" : pp;
    return R"({"device":")" + device + R"(","principal":"alice","identityPublic":")" +
           b64(h(s["identity"])) + R"(","dhPublic":")" + b64(h(s["dh"])) + R"(","presenceAlg":")" +
           alg + "\"" + (presence.empty() ? "" : ",\"presencePublic\":" + presence) + extra + "}";
}

// The buffer is taken only on status 0; a refusal comes back with empty bytes.
std::pair<int32_t, Bytes> signedBytes(const std::string& json) {
    ShellBuf out{};
    int32_t st = velmarin_shell_device_keys_signed_bytes(u8(json), len(json), &out);
    return {st, st == 0 ? take(out) : Bytes{}};
}

TEST(DeviceKeys, SignedBytesMatchTheIndependentBuilder) {
    const auto& s = signer();
    for (const char* name : {"dk_uuid", "dk_name"}) {
        const auto& dk = s[name];
        auto [st, bytes] = signedBytes(keysJson(dk["device"], "p256", "key"));
        ASSERT_EQ(st, 0) << name;
        EXPECT_EQ(tohex(bytes), dk["statement"].get<std::string>()) << name;
        // The signature covers the rebuilt statement and not the JSON text, so the reader has to
        // recover each signed field exactly for it to verify.
        DeviceKeys k = readDeviceKeysJson(keysJson(dk["device"], "p256", "key"));
        EXPECT_NO_THROW(verifyDeviceKeys(k, h(dk["sig"])));
        Bytes bad = h(dk["sig"]);
        // Byte 5 lies in the first half of the Ed25519 signature, the encoded point R.
        bad[5] ^= 1;
        EXPECT_THROW(verifyDeviceKeys(k, bad), ShellError);
    }
    // Upper- and lower-case UUIDs give the same id; without hyphens it is hashed.
    EXPECT_EQ(deriveDeviceId("123e4567-E89B-12d3-a456-426614174000"),
              deriveDeviceId("123E4567-e89b-12D3-A456-426614174000"));
    EXPECT_NE(deriveDeviceId("123e4567e89b12d3a456426614174000"),
              deriveDeviceId("123e4567-e89b-12d3-a456-426614174000"));
    // This text has the 36 characters of a UUID and its hyphens in place, but ends in a hyphen
    // where a digit belongs. It must not get the id of the real UUID.
    EXPECT_NE(deriveDeviceId("123e4567-e89b-12d3-a456-42661417400-"),
              deriveDeviceId("123e4567-e89b-12d3-a456-426614174000"));
    // "none" with null or empty key: 83 bytes either way.
    auto [st1, none1] = signedBytes(keysJson("d", "none", "null"));
    auto [st2, none2] = signedBytes(keysJson("d", "none", "\"\""));
    auto [st3, none3] = signedBytes(keysJson("d", "none", ""));
    EXPECT_EQ(st1 + st2 + st3, 0);
    // The sum is 30 bytes of prefix with its NUL, 16 of device id, 32 of DH key and 5 for "none"
    // with its NUL. No key bytes follow, so null, empty and left out cannot be told apart in the
    // statement.
    EXPECT_EQ(none1.size(), 83u);
    EXPECT_EQ(none1, none2);
    EXPECT_EQ(none1, none3);
    EXPECT_EQ(std::string(none1.end() - 5, none1.end()), std::string("none\0", 5));
    // The principal is not part of the statement.
    std::string other = keysJson("d", "none", "null");
    other.replace(other.find("alice"), 5, "bob");
    EXPECT_EQ(signedBytes(other).second, none1);
}

TEST(DeviceKeys, ReaderRefusals) {
    const auto& s = signer();
    (void)s;
    std::string good = keysJson("d", "p256", "key");
    struct Case {
        const char* what;
        std::string json;
        int32_t status;
    };
    std::string unpadded = good;
    // The 32-byte identity key ends in a single "=", and the search text finds exactly that one.
    // Erasing one character leaves the rest of the JSON intact, so only the padding is at fault.
    unpadded.erase(unpadded.find("=\",\"dhPublic"), 1);
    // Members must be known and not repeated, the algorithm name is case-sensitive, and base64
    // needs its padding and exactly 32 bytes. Two other shapes are accepted: the algorithm as an
    // object with a null value, and the whole record as an array in field order, where the
    // presence key at the end may be left off. That is why five elements pass while four and seven
    // do not.
    const Case cases[] = {
        {"good", good, 0},
        {"extra key", keysJson("d", "p256", "key", ",\"x\":1"), 1},
        {"sig member", keysJson("d", "p256", "key", ",\"sig\":\"AA==\""), 1},
        {"repeated key", keysJson("d", "p256", "key", ",\"principal\":\"x\""), 1},
        {"P256", keysJson("d", "P256", "key"), 1},
        {"alg as object",
         R"({"device":"d","principal":"p","identityPublic":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","dhPublic":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","presenceAlg":{"none":null}})",
         0},
        {"unpadded key", unpadded, 1},
        {"31-byte dh",
         R"({"device":"d","principal":"p","identityPublic":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","dhPublic":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA==","presenceAlg":"none"})",
         1},
        {"33-byte dh",
         R"({"device":"d","principal":"p","identityPublic":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","dhPublic":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA","presenceAlg":"none"})",
         1},
        {"array of five",
         R"(["d","p","AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","none"])",
         0},
        {"array of four",
         R"(["d","p","AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA="])",
         1},
        {"array of seven",
         R"(["d","p","AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","none",null,1])",
         1},
        {"trailing text", good + "x", 1},
        {"missing principal",
         R"({"device":"d","identityPublic":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","dhPublic":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","presenceAlg":"none"})",
         1},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(signedBytes(c.json).first, c.status) << c.what;
    }
    ShellBuf out{};
    EXPECT_EQ(velmarin_shell_device_keys_signed_bytes(u8(good), len(good), nullptr), 1);
    // A null pointer with a length of 2 must be refused before anything is read through it.
    EXPECT_EQ(velmarin_shell_device_keys_signed_bytes(nullptr, 2, &out), 1);
}

TEST(DeviceKeys, VerificationRules) {
    const auto& s = signer();
    const auto& dk = s["dk_name"];
    const Bytes sig = h(dk["sig"]);
    // Takes the keys by value and returns the error text, or "ok". Every refusal must map to
    // status 3, so the text is what tells the rules apart.
    auto failText = [&](DeviceKeys k, const Bytes& sg) {
        try {
            verifyDeviceKeys(k, sg);
            return std::string("ok");
        } catch (const ShellError& e) {
            EXPECT_EQ(statusOf(e.kind), 3);
            return std::string(e.text);
        }
    };
    DeviceKeys good = readDeviceKeysJson(keysJson(dk["device"], "p256", "key"));
    EXPECT_EQ(failText(good, sig), "ok");
    DeviceKeys k = good;
    k.presenceAlg = PresenceAlg::None;
    // The signature no longer fits the changed keys either, yet the text names the mismatch
    // between algorithm and key. That rule is therefore applied before the signature check.
    EXPECT_EQ(failText(k, sig), "none with a presence key");
    // An optional that holds zero bytes still counts as a key here. Only an optional without a
    // value means that there is none.
    k.presencePublic = Bytes{};
    EXPECT_EQ(failText(k, sig), "none with a presence key");
    k = good;
    k.presencePublic.reset();
    EXPECT_EQ(failText(k, sig), "p256 without a key");
    k = good;
    k.presencePublic = Bytes{0x06, 1, 2};
    EXPECT_EQ(failText(k, sig), "presence key malformed");
    k = good;
    k.identityPublic.fill(0xff);  // y above p: not an encoding of a point
    // The encoding is little-endian, so these bytes give 2^255 - 1 with the sign bit clear, 18
    // more than the field prime 2^255 - 19.
    k.identityPublic[31] = 0x7f;
    EXPECT_EQ(failText(k, sig), "identity key malformed");
    // A signature of 63 bytes is refused for its length, with a different text from one of 64
    // bytes that fails to verify.
    EXPECT_EQ(failText(good, Bytes(sig.begin(), sig.end() - 1)), "signature malformed");
    // A small-order identity key is refused even though it decodes.
    k = good;
    k.identityPublic.fill(0);
    // This encodes y = 1, the neutral point. With it the key term vanishes from the Ed25519
    // equation, so a signature would no longer be tied to the message.
    k.identityPublic[0] = 1;
    EXPECT_EQ(failText(k, sig), "signature does not verify");
    // S + L is the same signature with a non-canonical S.
    Bytes bigS = sig;
    // The order of the Ed25519 base point, in little-endian bytes like S itself, which fills bytes
    // 32 to 63 of the signature.
    const Bytes L = unhex("edd3f55c1a631258d69cf7a2def9de1400000000000000000000000000000010");
    unsigned carry = 0;
    // Adds byte by byte from the lowest: 0x20 + 0xed = 0x10d stores 0x0d and carries 1. Both
    // numbers are below 2^253, so the sum fits in 32 bytes and no carry is lost.
    for (int i = 0; i < 32; ++i) {
        unsigned v = bigS[32 + i] + L[i] + carry;
        bigS[32 + i] = static_cast<uint8_t>(v);
        carry = v >> 8;
    }
    // S has to be below L, otherwise one statement would have a second valid signature. Presence
    // signatures follow another rule: there the twin is accepted.
    EXPECT_EQ(failText(good, bigS), "signature does not verify");
}

}  // namespace
}  // namespace velmarin::shell
