// The record and window family: sealed bytes, one key step, and the receive
// side's verdicts while keys change and records repeat or come late.
#include <string>
#include <utility>
#include <vector>

#include "crypto.h"
#include "noise/noise.h"
#include "record.h"
#include "vectors.h"

namespace velmarin::shell::vectors {

namespace {

struct SealCase {
    std::string key;
    uint64_t nonce = 0;
    std::string plaintext;
    std::string record;
};

struct RekeyCase {
    std::string key;
    std::string next;
};

// An arrival is a pair of sequence and number of key steps. An announcement is a pair of arrival
// index and switch sequence. expect holds one outcome for each arrival.
struct WindowCase {
    std::string key;
    std::vector<std::pair<uint64_t, uint64_t>> arrivals;
    std::vector<std::pair<uint64_t, uint64_t>> announcements;
    std::vector<std::string> expect;
};

// The type test comes before the conversion, so a negative number or a fraction is refused and
// never converted to some other value.
uint64_t shapeU64(const Json& v, uint64_t max = UINT64_MAX) {
    if (!v.is_number_unsigned() || v.get<uint64_t>() > max) {
        throw Shape{};
    }
    return v.get<uint64_t>();
}

// Only the second member takes the caller's limit; the first may use the full 64-bit range.
std::vector<std::pair<uint64_t, uint64_t>> pairs(const Json* v, uint64_t secondMax) {
    std::vector<std::pair<uint64_t, uint64_t>> out;
    for (const auto& p : shapeArray(v)) {
        if (!p.is_array() || p.size() != 2) {
            throw Shape{};
        }
        out.emplace_back(shapeU64(p[0]), shapeU64(p[1], secondMax));
    }
    return out;
}

// Key32 reads 32 bytes from a bare pointer, so the length must be checked before it is built.
Key32 key32(const std::string& hex) {
    SecretBytes b(decodeHex(hex));
    if (b.v.size() != 32) {
        fail(Kind::InvalidInput, "expected 32 bytes");
    }
    return Key32(b.v.data());
}

// Builds a record at any sequence without a sending Channel, which lets the window cases repeat or
// reorder sequences freely. The layout is the 8-byte sequence, then n bytes of ciphertext, then a
// 16-byte tag, so one byte of plaintext gives 25 bytes. The nonce comes from the same sequence as
// the header, and the receiver has to arrive at the same one.
Bytes sealAt(const Key32& key, uint64_t seq, const uint8_t* pt, size_t n) {
    Bytes rec;
    putU64(rec, seq);
    rec.resize(8 + n + 16);
    uint8_t nonce[12];
    noise::chachaNonce(seq, nonce);
    crypto::ChachaKey(key.data()).seal(nonce, pt, n, rec.data() + 8);
    return rec;
}

// The receive side of a newly established channel.
void freshReceiver(Channel& c, const Key32& key) {
    // The one generation starts at sequence 0 and counts as announced, so no rekey notice is
    // needed before the first record.
    c.generations.emplace_back(key, 0, true);
}

// Only these two refusals have short names in the vectors; other kinds are compared by their
// status name.
std::string outcomeOf(Kind k) {
    switch (k) {
        case Kind::RecordAuth:
            return "auth";
        case Kind::RecordReplay:
            return "replay";
        default:
            return std::string(statusName(k));
    }
}

}  // namespace

uint64_t runRecord(const Json& top) {
    std::vector<SealCase> seals;
    std::vector<RekeyCase> rekeys;
    std::vector<WindowCase> windows;
    try {
        auto f = recordFields(top, {"description", "seal", "rekey", "window"}, false);
        shapeString(f[0]);
        for (const auto& c : shapeArray(f[1])) {
            auto m = recordFields(c, {"key", "nonce", "plaintext", "record"}, true);
            seals.push_back(
                {shapeString(m[0]), shapeU64(*m[1]), shapeString(m[2]), shapeString(m[3])});
        }
        for (const auto& c : shapeArray(f[2])) {
            auto m = recordFields(c, {"key", "next"}, true);
            rekeys.push_back({shapeString(m[0]), shapeString(m[1])});
        }
        for (const auto& c : shapeArray(f[3])) {
            auto m = recordFields(c, {"name", "key", "arrivals", "announcements", "expect"}, true,
                                  {"announcements"});
            shapeString(m[0]);
            WindowCase w;
            w.key = shapeString(m[1]);
            // The second member later becomes the count of a key derivation loop, hence the
            // tighter limit.
            w.arrivals = pairs(m[2], UINT32_MAX);
            // announcements is the one optional field; when it is absent the pointer is null and
            // the list stays empty.
            if (m[3] != nullptr) {
                w.announcements = pairs(m[3], UINT64_MAX);
            }
            for (const auto& e : shapeArray(m[4])) {
                w.expect.push_back(shapeString(&e));
            }
            windows.push_back(std::move(w));
        }
    } catch (const Shape&) {
        fail(Kind::InvalidInput, "vector shape");
    }

    for (const auto& s : seals) {
        Key32 key = key32(s.key);
        Bytes pt = decodeHex(s.plaintext);
        Bytes rec = sealAt(key, s.nonce, pt.data(), pt.size());
        if (encodeHex(rec) != s.record) {
            checkFailed("seal record");
        }
        // A new receiver for each case keeps the replay window of one case from affecting the
        // next, even when both use the same key and sequence.
        Channel rx;
        freshReceiver(rx, key);
        Opened o = openRecord(rx, rec.data(), rec.size());
        if (encodeHex(o.plaintext) != s.plaintext) {
            checkFailed("seal plaintext");
        }
    }
    for (const auto& r : rekeys) {
        Key32 key = key32(r.key);
        Key32 next;
        noise::rekeyKey(key.data(), next.data());
        if (encodeHex(next.data(), next.size()) != r.next) {
            checkFailed("rekey");
        }
    }
    for (const auto& w : windows) {
        Key32 key = key32(w.key);
        Channel rx;
        freshReceiver(rx, key);
        // The loop below indexes expect by arrival, so the two lists must have equal length first.
        if (w.arrivals.size() != w.expect.size()) {
            checkFailed("window case shape");
        }
        for (size_t i = 0; i < w.arrivals.size(); ++i) {
            // Announcements for index i take effect before arrival i is opened. The pair (2, 8)
            // calls notePeerRekey(rx, 8) after arrivals 0 and 1 and before arrival 2. Several with
            // the same index run in listed order.
            for (const auto& [at, switchAt] : w.announcements) {
                if (at == i) {
                    notePeerRekey(rx, switchAt);
                }
            }
            const auto [seq, steps] = w.arrivals[i];
            // Each arrival starts again from the case's base key, so its step count is absolute: 0
            // seals under the base key and 2 under the key two derivations on, whatever earlier
            // arrivals used.
            Key32 sender = key;
            for (uint64_t k = 0; k < steps; ++k) {
                Key32 next;
                noise::rekeyKey(sender.data(), next.data());
                sender = next;
            }
            const uint8_t w8 = 0x77;
            Bytes rec = sealAt(sender, seq, &w8, 1);
            std::string got = "ok";
            // A refusal is an expected outcome and the loop goes on with the same receiver, so
            // later arrivals meet the state that earlier ones left behind.
            try {
                openRecord(rx, rec.data(), rec.size());
            } catch (const ShellError& e) {
                got = outcomeOf(e.kind);
            }
            if (got != w.expect[i]) {
                checkFailed("window outcome");
            }
        }
    }
    return seals.size() + rekeys.size() + windows.size();
}

}  // namespace velmarin::shell::vectors
