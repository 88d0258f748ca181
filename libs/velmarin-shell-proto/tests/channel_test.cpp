/*
 * Drives sending and receiving Channels in one process, with fixed keys and no handshake. Records
 * from sealRecord and sealRekey are passed on, dropped, altered or reordered before openRecord
 * sees them, and the tests call notePeerRekey themselves when an announcement should take effect.
 * Several tests also set or read fields such as nextSend, pendingSwitch and generations, so they
 * depend on what those fields mean as well as on results. Each test builds its own channels, but
 * within a test the order of opens matters, because a success changes the replay window and can
 * add or retire a key generation.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "error.h"
#include "handshake.h"
#include "messages.h"
#include "noise/noise.h"
#include "record.h"
#include "support.h"

namespace velmarin::shell {
namespace {

using namespace test;

// A pair of channels with known keys: a's send key is b's receive key.
struct Pair {
    std::unique_ptr<Channel> a = std::make_unique<Channel>();
    std::unique_ptr<Channel> b = std::make_unique<Channel>();
    // A generation is listed as key, first sequence and announced flag. Both sides start with one
    // announced generation from sequence 0, and the two directions use different keys.
    Pair() {
        Key32 k1, k2;
        k1.b.fill(0x11);
        k2.b.fill(0x22);
        a->sendKey = k1;
        a->generations.push_back({k2, 0, true});
        b->sendKey = k2;
        b->generations.push_back({k1, 0, true});
    }
};

// Turns the exception into a number so that tables can compare it. Failed authentication and
// replay both come out as 5, so a 5 alone does not say which check refused the record.
int32_t statusOfOpen(Channel& c, const Bytes& rec) {
    try {
        openRecord(c, rec.data(), rec.size());
        return 0;
    } catch (const ShellError& e) {
        return statusOf(e.kind);
    }
}

// Uses up the next sequence of the channel on success. The default time of 0 suits tests that do
// not look at key age.
Bytes seal(Channel& c, size_t n = 1, uint64_t now = 0) {
    Bytes pt(n, 0x77);
    return sealRecord(c, pt.data(), pt.size(), now);
}

TEST(Channel, RecordSizesAndBounds) {
    Pair p;
    Bytes empty = seal(*p.a, 0);
    // With no plaintext the record is just the 8-byte sequence and the 16-byte tag.
    EXPECT_EQ(empty.size(), 24u);
    Opened o = openRecord(*p.b, empty.data(), empty.size());
    EXPECT_EQ(o.seq, 0u);
    EXPECT_TRUE(o.plaintext.empty());
    Bytes full = seal(*p.a, kMaxRecordPlaintext);
    EXPECT_EQ(full.size(), kMaxRecord);
    EXPECT_EQ(statusOfOpen(*p.b, full), 0);
    EXPECT_THROW(seal(*p.a, kMaxRecordPlaintext + 1), ShellError);
    Bytes next = seal(*p.a);
    EXPECT_EQ(getU64(next.data()), 2u);  // the refused seal used no sequence

    // 23 bytes is one less than the smallest record, and the next line is one more than the
    // largest.
    EXPECT_EQ(statusOfOpen(*p.b, Bytes(23, 0)), 5);
    EXPECT_EQ(statusOfOpen(*p.b, Bytes(kMaxRecord + 1, 0)), 5);
    for (uint64_t s : {~uint64_t{0} - 1, ~uint64_t{0}}) {
        Bytes r(24, 0);
        for (int i = 0; i < 8; ++i)
            r[i] = static_cast<uint8_t>(s >> (56 - 8 * i));
        EXPECT_EQ(statusOfOpen(*p.b, r), 5);
    }
    Bytes tampered = seal(*p.a);
    // Byte 7 is the low byte of the big-endian sequence, so 3 becomes 2. The receiver has not
    // opened 2, so the refusal comes from authentication and not from the replay window.
    tampered[7] ^= 1;  // the sequence in the header
    EXPECT_EQ(statusOfOpen(*p.b, tampered), 5);
    tampered = seal(*p.a);
    tampered.back() ^= 1;
    EXPECT_EQ(statusOfOpen(*p.b, tampered), 5);

    p.a->nextSend = kSeqLimit;
    try {
        seal(*p.a);
        ADD_FAILURE();
    } catch (const ShellError& e) {
        EXPECT_EQ(statusOf(e.kind), 5);
    }
}

TEST(Channel, ReplayWindow) {
    Pair p;
    std::map<uint64_t, Bytes> recs;
    for (uint64_t s = 0; s <= 2000; ++s) {
        recs[s] = seal(*p.a);
    }
    struct Step {
        uint64_t seq;
        int32_t status;
    };
    // Up to 5 the records open in any order, but only once each. Opening 2000 moves the window to
    // 977 through 2000, which is 1024 sequences. So 976 is refused although it was never opened,
    // 977 opens once, and 1999 still opens after its successor.
    const Step steps[] = {
        {5, 0},   {3, 0},   {4, 0},   {4, 5},    {5, 5}, {2000, 0},
        {976, 5}, {977, 0}, {977, 5}, {1999, 0}, {3, 5},
    };
    for (const auto& s : steps) {
        EXPECT_EQ(statusOfOpen(*p.b, recs[s.seq]), s.status) << s.seq;
    }
    // A jump of 1024 or more clears the window in one step.
    Pair q;
    // Going from 1 to 3000 skips more than a whole window. Sequence 2000 is 1000 behind the new
    // top and must open, which it would not if marks from the old position were left in place.
    for (uint64_t s = 0; s <= 3000; ++s) {
        Bytes r = seal(*q.a);
        if (s == 1 || s == 3000 || s == 2000) recs[s] = r;
    }
    EXPECT_EQ(statusOfOpen(*q.b, recs[1]), 0);
    EXPECT_EQ(statusOfOpen(*q.b, recs[3000]), 0);
    EXPECT_EQ(statusOfOpen(*q.b, recs[2000]), 0);
}

TEST(Channel, RekeyByAnnouncementAndByTrial) {
    // seal_rekey at 7 announces 8; the next record is the first under the new key.
    Pair p;
    for (int i = 0; i < 7; ++i)
        seal(*p.a, 1, 5);
    Bytes rekey = sealRekey(*p.a, false, 10);
    EXPECT_EQ(getU64(rekey.data()), 7u);
    Opened o = openRecord(*p.b, rekey.data(), rekey.size());
    auto msgs = decodeFrames(o.plaintext.data(), o.plaintext.size());
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(std::get<msg::Rekey>(msgs[0]), (msg::Rekey{8, false}));
    EXPECT_EQ(rekeyDue(*p.a, 10 + kRekeyAgeMs * 2), 0);  // pending
    Bytes r8 = seal(*p.a, 3, 500);
    // The first record under the new key restarts the accounting: the byte count holds only its 3
    // bytes, and the key time is the 500 passed to this seal.
    EXPECT_EQ(p.a->bytesUnderKey, 3u);
    EXPECT_EQ(p.a->keyTime, 500u);
    EXPECT_FALSE(p.a->pendingSwitch);
    Key32 next;
    // The receiver has not been told of the switch yet, so its generation 0 still holds the
    // original key. One derivation from it must give the sender's current key.
    noise::rekeyKey(p.b->generations[0].key.data(), next.data());
    EXPECT_EQ(p.a->sendKey.b, next.b);

    notePeerRekey(*p.b, 8);
    ASSERT_EQ(p.b->generations.size(), 2u);
    EXPECT_TRUE(p.b->generations[1].announced);
    EXPECT_EQ(statusOfOpen(*p.b, r8), 0);
    notePeerRekey(*p.b, 8);  // repeated: ignored
    notePeerRekey(*p.b, 0);
    EXPECT_EQ(p.b->generations.size(), 2u);

    // Records 7 (old key) and 8 (new key) open in either order.
    for (bool reversed : {false, true}) {
        Pair q;
        for (int i = 0; i < 7; ++i)
            seal(*q.a);
        Bytes r7 = seal(*q.a);
        // Setting the switch directly avoids sealRekey, whose own record would take a sequence.
        // That leaves 7 as the last record under the old key and 8 as the first under the new one.
        q.a->pendingSwitch = 8;
        Bytes r8b = seal(*q.a);
        notePeerRekey(*q.b, 8);
        EXPECT_EQ(statusOfOpen(*q.b, reversed ? r8b : r7), 0);
        EXPECT_EQ(statusOfOpen(*q.b, reversed ? r7 : r8b), 0);
    }

    // A record under the next key opens before any announcement; the later
    // announcement pins the generation to its switch point.
    Pair t;
    std::vector<Bytes> recs;
    for (int i = 0; i < 8; ++i)
        recs.push_back(seal(*t.a));
    t.a->pendingSwitch = 8;
    recs.push_back(seal(*t.a));  // 8 under the new key
    recs.push_back(seal(*t.a));  // 9
    // The receiver holds only the old key and finds the next one by trial. The new generation
    // starts at 9, the only sequence known so far to use it, and stays unannounced.
    EXPECT_EQ(statusOfOpen(*t.b, recs[9]), 0);
    ASSERT_EQ(t.b->generations.size(), 2u);
    EXPECT_FALSE(t.b->generations[1].announced);
    EXPECT_EQ(t.b->generations[1].first, 9u);
    notePeerRekey(*t.b, 8);
    EXPECT_TRUE(t.b->generations[1].announced);
    // The announcement moves the start from 9 down to 8 and does not add a third generation. The
    // late records 8 and 7 then open under the new and the old key respectively.
    EXPECT_EQ(t.b->generations[1].first, 8u);
    EXPECT_EQ(statusOfOpen(*t.b, recs[8]), 0);
    EXPECT_EQ(statusOfOpen(*t.b, recs[7]), 0);
}

// Two seal_rekey calls in a row keep the first switch point, so the peer
// opens every record whether or not it saw the first announcement.
TEST(Channel, SecondRekeyKeepsTheScheduledSwitch) {
    for (bool lostFirst : {false, true}) {
        SCOPED_TRACE(lostFirst);
        Pair p;
        for (int i = 0; i < 7; ++i)
            EXPECT_EQ(statusOfOpen(*p.b, seal(*p.a)), 0);
        Bytes first = sealRekey(*p.a, false, 0);
        // Sequence 8 is the switch point itself, so this record is already sealed under the new
        // key and still names 8. When the first announcement is lost, the receiver can open this
        // one only by trying the next key.
        Bytes second = sealRekey(*p.a, true, 0);
        EXPECT_EQ(getU64(first.data()), 7u);
        EXPECT_EQ(getU64(second.data()), 8u);
        auto announce = [&](const Bytes& rec) {
            Opened o = openRecord(*p.b, rec.data(), rec.size());
            for (const auto& m : decodeFrames(o.plaintext.data(), o.plaintext.size())) {
                EXPECT_EQ(std::get<msg::Rekey>(m).switch_at, 8u);
                notePeerRekey(*p.b, std::get<msg::Rekey>(m).switch_at);
            }
        };
        if (!lostFirst) announce(first);
        announce(second);
        for (int i = 0; i < 5; ++i)
            EXPECT_EQ(statusOfOpen(*p.b, seal(*p.a)), 0);
        EXPECT_EQ(p.b->generations.back().first, 8u);
    }
}

TEST(Channel, GenerationsAreCappedAndRetired) {
    Pair p;
    // With the initial generation from 0 there would be four. The cap of three drops the oldest,
    // which leaves 10, 20 and 30.
    for (uint64_t sw : {10, 20, 30}) {
        notePeerRekey(*p.b, sw);
    }
    EXPECT_EQ(p.b->generations.size(), 3u);
    EXPECT_EQ(p.b->generations.front().first, 10u);

    // Retirement: the highest opened 1024 above the second-oldest's start.
    Pair q;
    for (int i = 0; i < 5; ++i)
        seal(*q.a);
    q.a->pendingSwitch = 5;
    std::vector<Bytes> recs;
    // Five records came before, so recs[i] carries sequence 5 + i, all under the new key.
    for (int i = 0; i < 1030; ++i)
        recs.push_back(seal(*q.a));
    notePeerRekey(*q.b, 5);
    // The old key is retired once the highest opened sequence reaches 5 + 1024 = 1029. Sequence
    // 1028 is one short, so both generations remain.
    EXPECT_EQ(statusOfOpen(*q.b, recs[1023]), 0);  // seq 1028
    EXPECT_EQ(q.b->generations.size(), 2u);
    EXPECT_EQ(statusOfOpen(*q.b, recs[1024]), 0);  // seq 1029: floor 5
    EXPECT_EQ(q.b->generations.size(), 1u);
}

TEST(Channel, RekeyDueThresholds) {
    Channel c;
    c.keyTime = 1000;
    c.generations.push_back({});
    // The age limit is 3600000 ms: 3600999 - 1000 is one short of it, and 3601000 - 1000 meets it
    // exactly.
    EXPECT_EQ(rekeyDue(c, 3600999), 0);
    EXPECT_EQ(rekeyDue(c, 3601000), 1);
    // The clock reads earlier than keyTime here. A plain unsigned subtraction would wrap to a huge
    // age and report the rekey as due.
    EXPECT_EQ(rekeyDue(c, 500), 0);
    c.bytesUnderKey = kRekeyBytes - 1;
    // Time 0 rules out age as a cause, so the byte count alone decides this check and the one at
    // the threshold.
    EXPECT_EQ(rekeyDue(c, 0), 0);
    c.bytesUnderKey = kRekeyBytes;
    EXPECT_EQ(rekeyDue(c, 0), 1);
    // A scheduled switch outranks both limits, although the age and the byte count are each past
    // theirs by now.
    c.pendingSwitch = 3;
    EXPECT_EQ(rekeyDue(c, 5000000), 0);
    EXPECT_EQ(velmarin_shell_channel_rekey_due(nullptr, 0), -1);
}

TEST(Channel, FreeingWipesEverySecret) {
    auto c = std::make_unique<Channel>();
    c->sendKey.b.fill(1);
    c->resumeSecret.b.fill(2);
    for (int i = 0; i < 3; ++i) {
        Key32 k;
        k.b.fill(static_cast<uint8_t>(3 + i));
        c->generations.push_back({k, static_cast<uint64_t>(i), true});
    }
    c->handshakeHash.fill(9);
    // Calling the wipe directly leaves the Channel alive, so its fields can still be read; reading
    // them after destruction would be undefined behaviour.
    wipeChannelSecrets(*c);
    const std::array<uint8_t, 32> zero{};
    EXPECT_EQ(c->sendKey.b, zero);
    EXPECT_EQ(c->resumeSecret.b, zero);
    EXPECT_TRUE(c->generations.empty());
    // The handshake hash is not treated as a secret and must keep its value.
    EXPECT_EQ(c->handshakeHash[0], 9);
}

}  // namespace
}  // namespace velmarin::shell
