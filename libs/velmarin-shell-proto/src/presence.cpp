/*
 * Checks two kinds of signature: an ECDSA P-256 presence proof over a hash and an action, and an
 * Ed25519 signature over a device's key record. Each verifier rebuilds the signed statement byte
 * for byte from its arguments, so any change to a label, separator or field order invalidates
 * existing signatures. Key records come from JSON through readDeviceKeysJson, which checks their
 * form; verifyDeviceKeys then checks that the fields agree and that the signature holds. Both
 * verifiers use presenceKeyPoints to judge a presence key. They return normally on success and
 * report refusals through fail, which the code after it relies on not to return.
 */
#include "presence.h"

#include <cstring>

#include "crypto.h"
#include "error.h"
#include "json_core/strict.h"
#include "json_text.h"

namespace velmarin::shell {
namespace {

// The order n of the P-256 group, big-endian.
constexpr uint8_t kP256Order[32] = {
    0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
    0xBC, 0xE6, 0xFA, 0xAD, 0xA7, 0x17, 0x9E, 0x84, 0xF3, 0xB9, 0xCA, 0xC2, 0xFC, 0x63, 0x25, 0x51};

// One DER INTEGER holding a value in 1..n-1, as 32 big-endian bytes.
bool readDerScalar(const uint8_t*& p, const uint8_t* end, uint8_t out[32]) {
    // Needs the tag and length bytes. On success p ends just past the value, so the next call
    // continues from there.
    if (end - p < 2 || p[0] != 0x02) {
        return false;
    }
    size_t len = p[1];
    p += 2;
    // At most 32 value bytes plus one leading zero. The limit also rules out long-form lengths,
    // and the check against end comes before any value byte is read.
    if (len == 0 || len > 33 || static_cast<size_t>(end - p) < len) {
        return false;
    }
    if (p[0] & 0x80) {
        return false;  // negative
    }
    // A leading zero is allowed just where the next byte has its top bit set. 00 80 passes, but 00
    // 7F is refused because 7F alone means the same; a lone 00 gets through here and fails the
    // zero test below.
    if (len > 1 && p[0] == 0x00 && !(p[1] & 0x80)) {
        return false;  // not minimal
    }
    const uint8_t* v = p;
    size_t vlen = len;
    if (vlen == 33) {
        if (v[0] != 0x00) {
            return false;
        }
        ++v;
        --vlen;
    }
    // Right-aligns the value: a single byte 05 ends up in out[31], with zeros before it.
    std::memset(out, 0, 32);
    std::memcpy(out + 32 - vlen, v, vlen);
    p += len;
    static const uint8_t zero[32] = {};
    // Both buffers are big-endian and equally long, so memcmp orders them as numbers.
    return std::memcmp(out, zero, 32) != 0 && std::memcmp(out, kP256Order, 32) < 0;
}

bool parseDerSignature(const Bytes& sig, uint8_t r[32], uint8_t s[32]) {
    // A short-form length is enough, as two scalars take at most 2 * 35 = 70 bytes. It must match
    // the buffer exactly, and p == end below refuses extra bytes after s.
    if (sig.size() < 2 || sig[0] != 0x30 || sig[1] >= 0x80 || sig[1] != sig.size() - 2) {
        return false;
    }
    const uint8_t* p = sig.data() + 2;
    const uint8_t* end = sig.data() + sig.size();
    return readDerScalar(p, end, r) && readDerScalar(p, end, s) && p == end;
}

}  // namespace

// Label, zero byte and hash have fixed lengths, 26 + 1 + 32 = 59 bytes, so the action name can
// follow without a length of its own.
Bytes presenceStatement(const uint8_t hash[32], PrologueAction action) {
    Bytes out;
    append(out, "velmarin.shell.presence.v1");
    out.push_back(0x00);
    append(out, hash, 32);
    append(out, nameOf(action));
    return out;
}

// Returns the points a key may stand for: one for the compressed and uncompressed forms, two for
// the compact form. An empty result means a wrong tag, a wrong length or a point that is not
// valid, and callers treat it as malformed.
std::vector<Bytes> presenceKeyPoints(const Bytes& key) {
    std::vector<Bytes> out;
    if (key.empty()) {
        return out;
    }
    const uint8_t tag = key[0];
    if ((tag == 0x02 || tag == 0x03) && key.size() == 33) {
        if (crypto::p256PointValid(key)) {
            out.push_back(key);
        }
    } else if (tag == 0x04 && key.size() == 65) {
        if (crypto::p256PointValid(key)) {
            out.push_back(key);
        }
    } else if (tag == 0x05 && key.size() == 33) {
        // The compact form names x only; both points with that x are
        // candidates, and a signature that verifies under either is good.
        for (uint8_t t : {uint8_t{0x02}, uint8_t{0x03}}) {
            Bytes c = key;
            c[0] = t;
            if (crypto::p256PointValid(c)) {
                out.push_back(std::move(c));
            }
        }
    }
    return out;
}

void verifyPresence(const Bytes& key, const uint8_t hash[32], PrologueAction action,
                    const Bytes& sig) {
    auto points = presenceKeyPoints(key);
    if (points.empty()) {
        fail(Kind::Presence, "presence key malformed");
    }
    uint8_t r[32], s[32];
    if (!parseDerSignature(sig, r, s)) {
        fail(Kind::Presence, "signature malformed");
    }
    // Tested after the key and signature have been parsed, so a resume with a malformed key is
    // reported as Presence, not InvalidInput.
    if (action == PrologueAction::Resume) {
        fail(Kind::InvalidInput, "a resume asks for no unlock");
    }
    Bytes statement = presenceStatement(hash, action);
    for (const auto& p : points) {
        if (crypto::ecdsaP256Verify(p, statement.data(), statement.size(), r, s)) {
            return;
        }
    }
    fail(Kind::Presence, "signature does not verify");
}

DeviceKeys readDeviceKeysValue(const Json& v) {
    auto f = gatherFields(
        v, {"device", "principal", "identityPublic", "dhPublic", "presenceAlg", "presencePublic"},
        false, 0, 5);
    DeviceKeys k;
    k.device = readString(required(f[0]));
    k.principal = readString(required(f[1]));
    readKey32(required(f[2]), k.identityPublic.data());
    readKey32(required(f[3]), k.dhPublic.data());
    // The index from readEnum is cast directly, so the names must stay in the order of
    // PresenceAlg: P256, then None.
    k.presenceAlg = static_cast<PresenceAlg>(readEnum(required(f[4]), {"p256", "none"}));
    // The key is optional whatever the algorithm; verifyDeviceKeys decides whether the two fit
    // together.
    if (present(f[5])) {
        k.presencePublic = readBytes(*f[5]);
    }
    return k;
}

DeviceKeys readDeviceKeysJson(std::string_view text) {
    auto v = json::parseStrict(text);
    if (!v) {
        fail(Kind::InvalidInput, "unreadable JSON");
    }
    // Turns the internal Refused into the same InvalidInput kind used for unparsable text.
    try {
        return readDeviceKeysValue(*v);
    } catch (const Refused& r) {
        fail(Kind::InvalidInput, r.why);
    }
}

// A device name in UUID form gives its own 16 bytes, in upper or lower case alike. Other names
// give the first 16 bytes of SHA-256 over a label, a zero byte and the name.
std::array<uint8_t, 16> deriveDeviceId(std::string_view d) {
    std::array<uint8_t, 16> id{};
    auto hexv = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    bool uuid = d.size() == 36;
    // The length test comes first, so d[i] stays in range, and the loop ends at the first wrong
    // character. 36 characters are 32 hex digits and 4 hyphens.
    for (size_t i = 0; uuid && i < 36; ++i) {
        const bool hyphenAt = i == 8 || i == 13 || i == 18 || i == 23;
        uuid = hyphenAt ? d[i] == '-' : hexv(d[i]) >= 0;
    }
    if (uuid) {
        size_t o = 0;
        int hi = -1;
        for (char c : d) {
            if (c == '-') {
                continue;
            }
            // hi holds the first digit of a pair, or -1 between pairs. For "3f" it becomes 3, then
            // the byte 0x3f is stored; 32 digits fill id exactly.
            if (hi < 0) {
                hi = hexv(c);
            } else {
                id[o++] = static_cast<uint8_t>((hi << 4) | hexv(c));
                hi = -1;
            }
        }
        return id;
    }
    Bytes in;
    append(in, "velmarin.shell.device-name");
    in.push_back(0x00);
    append(in, d);
    uint8_t digest[32];
    crypto::sha256(in.data(), in.size(), digest);
    std::memcpy(id.data(), digest, 16);
    return id;
}

Bytes buildDeviceKeysStatement(const DeviceKeys& k) {
    Bytes out;
    append(out, "velmarin.shell.device-keys.v1");
    out.push_back(0x00);
    auto id = deriveDeviceId(k.device);
    append(out, id.data(), id.size());
    append(out, k.dhPublic.data(), 32);
    append(out, nameOf(k.presenceAlg));
    // The algorithm name varies in length, so a zero byte marks where it ends and the optional key
    // begins.
    out.push_back(0x00);
    if (k.presencePublic) {
        append(out, k.presencePublic->data(), k.presencePublic->size());
    }
    return out;
}

void verifyDeviceKeys(const DeviceKeys& k, const Bytes& sig) {
    if (k.presenceAlg == PresenceAlg::None && k.presencePublic) {
        fail(Kind::DeviceKeys, "none with a presence key");
    }
    if (k.presenceAlg == PresenceAlg::P256) {
        if (!k.presencePublic) {
            fail(Kind::DeviceKeys, "p256 without a key");
        }
        if (presenceKeyPoints(*k.presencePublic).empty()) {
            fail(Kind::DeviceKeys, "presence key malformed");
        }
    }
    if (!crypto::ed25519KeyValid(k.identityPublic.data())) {
        fail(Kind::DeviceKeys, "identity key malformed");
    }
    // The verify call takes a bare pointer with no length, so the size has to be checked before
    // it.
    if (sig.size() != 64) {
        fail(Kind::DeviceKeys, "signature malformed");
    }
    Bytes st = buildDeviceKeysStatement(k);
    if (!crypto::ed25519VerifyStrict(k.identityPublic.data(), st.data(), st.size(), sig.data())) {
        fail(Kind::DeviceKeys, "signature does not verify");
    }
}

}  // namespace velmarin::shell
