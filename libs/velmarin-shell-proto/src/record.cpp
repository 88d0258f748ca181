/*
 * Seals outgoing records and opens incoming ones for a Channel, whose counters, keys and replay
 * window these functions share. A record is an 8-byte sequence number, which also yields the
 * nonce, then the ciphertext and its 16-byte tag. Sending uses one key until the sequence reaches
 * pendingSwitch, which sealRekey sets and announces. Receiving keeps up to three key generations,
 * because records can arrive out of order around a switch; notePeerRekey adds the announced ones,
 * and openRecordInto can find the next by trial.
 */
#include "record.h"

#include <cstring>

#include "crypto.h"
#include "error.h"
#include "messages.h"
#include "noise/noise.h"

namespace velmarin::shell {
namespace {

// The window is a ring of 16 words of 64 bits. Sequence 1100 lands in word 17 % 16 = 1, bit 12,
// and so does sequence 76, so a bit has meaning only within 1024 of the highest sequence.
bool windowHas(const Channel& c, uint64_t s) {
    return (c.window[(s / 64) % 16] >> (s % 64)) & 1;
}
void windowSet(Channel& c, uint64_t s) {
    c.window[(s / 64) % 16] |= uint64_t{1} << (s % 64);
}
void windowClear(Channel& c, uint64_t s) {
    c.window[(s / 64) % 16] &= ~(uint64_t{1} << (s % 64));
}

void removeOldest(Channel& c) {
    c.generations.front().key.clear();
    c.generations.front().cipher.reset();
    c.generations.erase(c.generations.begin());
}

void markReceived(Channel& c, uint64_t s) {
    if (!c.highest) {
        c.highest = s;
    } else if (s > *c.highest) {
        if (s - *c.highest >= kWindow) {
            c.window.fill(0);
        } else {
            // Bits of skipped sequences may still be set from 1024 earlier: going from 10 to 13
            // clears 11, 12 and 13.
            for (uint64_t q = *c.highest + 1; q <= s; ++q) {
                windowClear(c, q);
            }
        }
        c.highest = s;
    }
    windowSet(c, s);
    // With highest at 3000 the floor is 1976, and nothing at or below that is accepted again. Once
    // the second generation starts there, the first has no records left to open.
    const uint64_t floor = *c.highest >= kWindow ? *c.highest - kWindow : 0;
    while (c.generations.size() >= 2 && floor >= c.generations[1].first) {
        removeOldest(c);
    }
}

void installGeneration(Channel& c, const Key32& key, uint64_t first, bool announced) {
    c.generations.push_back(ReceiveGeneration{key, first, announced});
    while (c.generations.size() > 3) {
        removeOldest(c);
    }
}

bool aeadOpen(ReceiveGeneration& g, uint64_t s, const uint8_t* body, size_t n, uint8_t* out) {
    if (!g.cipher) {
        g.cipher = std::make_shared<crypto::ChachaKey>(g.key.data());
    }
    uint8_t nonce[12];
    noise::chachaNonce(s, nonce);
    return g.cipher->open(nonce, body, n, out);
}

}  // namespace

Channel::~Channel() {
    wipeChannelSecrets(*this);
}

void wipeChannelSecrets(Channel& c) {
    c.sendKey.clear();
    c.sendCipher.reset();
    for (auto& g : c.generations) {
        g.key.clear();
        g.cipher.reset();
    }
    c.generations.clear();
    c.generations.shrink_to_fit();
    c.resumeSecret.clear();
}

void sealRecordInto(Channel& c, const uint8_t* pt, size_t n, uint64_t nowMs, uint8_t* rec) {
    if (n > kMaxRecordPlaintext) {
        fail(Kind::InvalidInput, "record plaintext too large");
    }
    // This runs before the sequence is taken, so record number pendingSwitch is the first under
    // the new key. The cached cipher must go too, or sealing would carry on with the old key.
    if (c.pendingSwitch && *c.pendingSwitch == c.nextSend) {
        Key32 next;
        noise::rekeyKey(c.sendKey.data(), next.data());
        c.sendKey = next;
        c.sendCipher.reset();
        c.pendingSwitch.reset();
        c.bytesUnderKey = 0;
        c.keyTime = nowMs;
    }
    if (c.nextSend >= kSeqLimit) {
        fail(Kind::SendExhausted);
    }
    // The sequence is used up before sealing, so a failure further down cannot lead to the same
    // nonce serving two records.
    const uint64_t s = c.nextSend++;
    c.bytesUnderKey = c.bytesUnderKey > ~uint64_t{0} - n ? ~uint64_t{0} : c.bytesUnderKey + n;
    for (int i = 0; i < 8; ++i) {
        rec[i] = static_cast<uint8_t>(s >> (56 - 8 * i));
    }
    if (!c.sendCipher) {
        c.sendCipher = std::make_shared<crypto::ChachaKey>(c.sendKey.data());
    }
    uint8_t nonce[12];
    noise::chachaNonce(s, nonce);
    c.sendCipher->seal(nonce, pt, n, rec + 8);
}

Bytes sealRecord(Channel& c, const uint8_t* pt, size_t n, uint64_t nowMs) {
    if (n > kMaxRecordPlaintext) {
        fail(Kind::InvalidInput, "record plaintext too large");
    }
    Bytes rec(n + 24);
    sealRecordInto(c, pt, n, nowMs, rec.data());
    return rec;
}

void checkRecordBounds(const uint8_t* rec, size_t n) {
    if (n < 24 || getU64(rec) >= kSeqLimit || n > kMaxRecord) {
        fail(Kind::RecordBounds);
    }
}

uint64_t openRecordInto(Channel& c, const uint8_t* rec, size_t n, uint8_t* out) {
    if (n < 24) {
        fail(Kind::RecordBounds);
    }
    const uint64_t s = getU64(rec);
    if (s >= kSeqLimit || n > kMaxRecord) {
        fail(Kind::RecordBounds);
    }
    if (c.highest && s <= *c.highest) {
        if (*c.highest - s >= kWindow || windowHas(c, s)) {
            fail(Kind::RecordReplay);
        }
    }
    if (c.generations.empty()) {
        throw InternalFault("at least one generation");
    }
    const uint8_t* body = rec + 8;
    const size_t bodyLen = n - 8;
    // Newest first. An announced start is firm and also ends the generation before it. A start
    // found by trial is only the lowest sequence seen so far, so near it both neighbouring keys
    // are tried.
    for (size_t idx = c.generations.size(); idx-- > 0;) {
        auto& g = c.generations[idx];
        const bool newest = idx + 1 == c.generations.size();
        const bool fromOk = !g.announced || s >= g.first;
        const bool toOk =
            newest || !c.generations[idx + 1].announced || s < c.generations[idx + 1].first;
        if (!fromOk || !toOk) {
            continue;
        }
        if (aeadOpen(g, s, body, bodyLen, out)) {
            if (!g.announced && s < g.first) {
                g.first = s;
            }
            markReceived(c, s);
            return s;
        }
    }
    auto& newest = c.generations.back();
    // The peer may have switched while its announcement is still on the way, so one rekey step is
    // tried. The derived key joins the list only if the record opens under it.
    if (s > newest.first) {
        ReceiveGeneration trial(Key32(), s, false);
        noise::rekeyKey(newest.key.data(), trial.key.data());
        if (aeadOpen(trial, s, body, bodyLen, out)) {
            c.generations.push_back(std::move(trial));
            while (c.generations.size() > 3) {
                removeOldest(c);
            }
            markReceived(c, s);
            return s;
        }
    }
    fail(Kind::RecordAuth);
}

Opened openRecord(Channel& c, const uint8_t* rec, size_t n) {
    checkRecordBounds(rec, n);
    Opened o;
    o.plaintext.resize(n - 24);
    o.seq = openRecordInto(c, rec, n, o.plaintext.data());
    return o;
}

Bytes sealRekey(Channel& c, bool request, uint64_t nowMs) {
    // A switch already scheduled stays where it is: the peer may have noted
    // it, and a moved switch would make it refuse the record at the old
    // switch point.
    if (!c.pendingSwitch) {
        if (c.nextSend >= kSeqLimit) {
            fail(Kind::SendExhausted);
        }
        // The announcement itself still goes out under the old key: with nextSend at 5 it becomes
        // record 5, and record 6 is the first under the new key.
        c.pendingSwitch = c.nextSend + 1;
    }
    Bytes frame = encodeFrame(msg::Rekey{*c.pendingSwitch, request});
    return sealRecord(c, frame.data(), frame.size(), nowMs);
}

// Needs at least one generation. If trial already found the new key at record 9 and the
// announcement says 7, the start becomes a firm 7. Repeating a known announcement changes nothing.
void notePeerRekey(Channel& c, uint64_t switchAt) {
    auto& n = c.generations.back();
    if (switchAt > n.first) {
        Key32 next;
        noise::rekeyKey(n.key.data(), next.data());
        installGeneration(c, next, switchAt, true);
    } else if (!n.announced) {
        n.first = switchAt;
        n.announced = true;
    }
}

int32_t rekeyDue(const Channel& c, uint64_t nowMs) {
    if (c.pendingSwitch) {
        return 0;
    }
    const uint64_t age = nowMs > c.keyTime ? nowMs - c.keyTime : 0;
    if (age >= kRekeyAgeMs || c.bytesUnderKey >= kRekeyBytes) {
        return 1;
    }
    return 0;
}

}  // namespace velmarin::shell
