// The presence and device-key family: unlock statements and signed
// device-key statements with the rule that decides whether a device must
// unlock.
#include <string>
#include <utility>
#include <vector>

#include "json_text.h"
#include "presence.h"
#include "vectors.h"

namespace velmarin::shell::vectors {

namespace {

// The hex fields are kept as text here and decoded only in the run loop; the shape pass checks no
// more than that they are strings.
struct UnlockCase {
    std::string presencePublic;
    std::string handshakeHash;
    PrologueAction action = PrologueAction::Open;
    std::string sig;
    std::string expect;
};

struct KeysCase {
    DeviceKeys keys;
    std::string signedBytes;
    std::string sig;
    std::string verifiedKind;
    std::string expect;
};

// The result of readEnum is cast straight to PrologueAction, so the order of the names must match
// the enumerators' values. An unknown action is turned into Shape and so ends up reported as a
// malformed vector file.
PrologueAction readAction(const Json& v) {
    try {
        return static_cast<PrologueAction>(readEnum(v, {"open", "attach", "resume"}));
    } catch (const Refused&) {
        throw Shape{};
    }
}

}  // namespace

// Reads the whole file before checking any case, so a malformed entry at the end is reported
// before any mismatch near the start. Returns the number of cases checked.
uint64_t runPresence(const Json& top) {
    std::vector<UnlockCase> unlocks;
    std::vector<KeysCase> keys;
    try {
        auto f = recordFields(top, {"description", "unlock", "deviceKeys"}, false);
        shapeString(f[0]);
        for (const auto& c : shapeArray(f[1])) {
            auto m = recordFields(
                c, {"name", "presencePublic", "handshakeHash", "action", "sig", "expect"}, true);
            shapeString(m[0]);
            unlocks.push_back({shapeString(m[1]), shapeString(m[2]), readAction(*m[3]),
                               shapeString(m[4]), shapeString(m[5])});
        }
        for (const auto& c : shapeArray(f[2])) {
            auto m = recordFields(
                c, {"name", "keys", "signedBytes", "sig", "verifiedKind", "expect"}, true);
            shapeString(m[0]);
            if (!m[1]->is_object()) {
                throw Shape{};
            }
            KeysCase k;
            try {
                k.keys = readDeviceKeysValue(*m[1]);
            } catch (const Refused&) {
                throw Shape{};
            }
            k.signedBytes = shapeString(m[2]);
            k.sig = shapeString(m[3]);
            k.verifiedKind = shapeString(m[4]);
            k.expect = shapeString(m[5]);
            keys.push_back(std::move(k));
        }
    } catch (const Shape&) {
        fail(Kind::InvalidInput, "vector shape");
    }

    for (const auto& u : unlocks) {
        Bytes key = decodeHex(u.presencePublic);
        Bytes hash = decodeHex(u.handshakeHash);
        // verifyPresence gets the hash as a bare pointer without a length, so the size has to be
        // settled here. The check sits outside the try below: a wrong length ends the run and is
        // never compared with expect.
        if (hash.size() != 32) {
            fail(Kind::InvalidInput, "expected 32 bytes");
        }
        Bytes sig = decodeHex(u.sig);
        std::string got = "ok";
        try {
            verifyPresence(key, hash.data(), u.action, sig);
        } catch (const ShellError& e) {
            got = std::string(statusName(e.kind));
        }
        if (got != u.expect) {
            checkFailed("unlock outcome");
        }
    }
    for (const auto& k : keys) {
        // Comparing the rebuilt statement first tells a difference in encoding apart from a
        // signature that does not verify.
        if (encodeHex(buildDeviceKeysStatement(k.keys)) != k.signedBytes) {
            checkFailed("device keys signed bytes");
        }
        Bytes sig = decodeHex(k.sig);
        std::string got;
        try {
            verifyDeviceKeys(k.keys, sig);
            const bool hasKey = k.keys.presencePublic.has_value();
            // Reached only once the signature has verified. With algorithm None, "not_required"
            // needs both no presence key and kind "cli"; None with a key gives
            // "shell_presence_required" even for "cli". With another algorithm the kind is not
            // consulted and the key alone decides.
            if (k.keys.presenceAlg == PresenceAlg::None) {
                got =
                    !hasKey && k.verifiedKind == "cli" ? "not_required" : "shell_presence_required";
            } else {
                got = hasKey ? "unlock" : "shell_presence_required";
            }
        } catch (const ShellError& e) {
            got = std::string(statusName(e.kind));
        }
        if (got != k.expect) {
            checkFailed("device keys outcome");
        }
    }
    return unlocks.size() + keys.size();
}

}  // namespace velmarin::shell::vectors
