// The engine's own texts that the C interface folds into status values.
#include <gtest/gtest.h>

#include <filesystem>

#include "engine.h"
#include "test_identities.h"

namespace {

namespace fs = std::filesystem;
namespace t = velmarin::mls::service::testing;
using velmarin::mls::Bytes;
using velmarin::mls::EngineError;
using velmarin::mls::MlsEngine;
using velmarin::mls::service::Json;

// A fresh directory per test, deleted with its contents. mkdtemp writes the chosen name over the
// X's, so the template has to be a writable array. Tests declare it before their engines, so it is
// destroyed after them.
struct TempDir {
    fs::path path;
    TempDir() {
        char tmpl[] = "/tmp/velmarin-mls-direct-XXXXXX";
        path = mkdtemp(tmpl);
    }
    ~TempDir() { fs::remove_all(path); }
};

// Opens the engine of a one-device account under base/<name>. The device key takes seed + 1, so
// callers keep their seeds apart (0x10 and 0x20). Calling it again with the same arguments opens
// the same state directory as the same device.
std::unique_ptr<MlsEngine> engine(const fs::path& base, const std::string& velmarin, uint8_t seed) {
    t::Account acc = t::account(velmarin, seed);
    t::Device dev = t::device_key(seed + 1);
    std::string d =
        t::signed_delegation(
            acc, dev, Json{{"device_id", velmarin + "-d"}, {"expires_at", "2999-01-01T00:00:00Z"}})
            .dump();
    // The key is the same in each call, so an engine opened later over the directory can unseal
    // what the earlier one wrote.
    std::array<uint8_t, 32> key{};
    key.fill(0x33);
    auto e = MlsEngine::from_seed(velmarin, dev.seed, acc.root_public_key, d,
                                  (base / velmarin).string(), key);
    EXPECT_TRUE(e.ok()) << (e.ok() ? "" : e.error());
    // Null on failure, so callers have to check the pointer before using it.
    return e.ok() ? std::move(e.value()) : nullptr;
}

std::string group_json(const std::string& creator) {
    return R"({"profile":{"v":1,"title":"T"},"roles":{"v":1,"admins":[")" + creator +
           R"("],"join_order":[")" + creator +
           R"("]},"policy":{"v":1,"members_may_add":true,"members_may_edit_profile":false},)"
           R"("sequencer":{"v":1,"operator_fqdn":"o","kid":"k"}})";
}

// Follows one group from epoch 0: Alice's confirmed add makes it 1, Bob's commit makes it 2. The
// texts for a missing and for an overtaken commit are checked on the way.
TEST(EngineTexts, HeldCommitsAndMovedEpochs) {
    TempDir tmp;
    auto a = engine(tmp.path, "alice", 0x10);
    auto b = engine(tmp.path, "bob", 0x20);
    ASSERT_TRUE(a && b);
    auto exts = velmarin::mls::service::GroupExtensions::from_json(group_json("alice"));
    ASSERT_TRUE(exts.ok());
    auto gid = a->create_group_with_extensions(*exts);
    ASSERT_TRUE(gid.ok()) << gid.error();
    auto kps = b->stored_key_packages();
    ASSERT_TRUE(kps.ok() && !kps->empty());
    ASSERT_TRUE(a->propose_add(*gid, kps->front()).ok());
    auto add = a->commit_pending(*gid);
    ASSERT_TRUE(add.ok()) << add.error();
    ASSERT_TRUE(a->confirm_commit(*gid).ok());
    ASSERT_TRUE(b->process_welcome(*add->welcome).ok());

    // The add was already confirmed above, so a second confirm finds nothing held. Confirm reports
    // this as a typed error, abort as plain text with the same wording.
    auto none = a->confirm_commit(*gid);
    ASSERT_FALSE(none.ok());
    EXPECT_EQ(none.error().display(), "no commit is awaiting confirmation for this group");
    EXPECT_EQ(none.error().kind(), EngineError::Kind::Other);
    auto no_abort = a->abort_commit(*gid);
    ASSERT_FALSE(no_abort.ok());
    EXPECT_EQ(no_abort.error(), "no commit is awaiting confirmation for this group");

    // Alice's commit is held while Bob's lands first.
    ASSERT_TRUE(a->commit_pending(*gid).ok());
    // Built from epoch 1, as is Alice's held commit, so just one of the two can take the group to
    // epoch 2.
    auto theirs = b->commit_pending(*gid);
    ASSERT_TRUE(theirs.ok());
    ASSERT_TRUE(b->confirm_commit(*gid).ok());
    ASSERT_TRUE(a->process_commit(*gid, theirs->commit).ok());
    // Applying Bob's commit does not report the loss; Alice learns of it when she confirms. That
    // confirm also drops her commit, which is why the abort below finds nothing.
    auto moved = a->confirm_commit(*gid);
    ASSERT_FALSE(moved.ok());
    EXPECT_EQ(
        moved.error().display(),
        "the group moved to epoch 2 after this commit was built from epoch 1; it was dropped");
    EXPECT_FALSE(a->abort_commit(*gid).ok());
    EXPECT_EQ(a->group_epoch(*gid), 2u);

    // The framing readers need no engine.
    EXPECT_EQ(velmarin::mls::message_epoch(theirs->commit).value(), 1u);
    EXPECT_EQ(velmarin::mls::message_group_id(theirs->commit).value(), *gid);
    // The expected bytes are a fixed text, 0x1F, the bytes 1 and 2, 0x1F and then "ab". Both sides
    // have to build the same bytes for a message to open, so the layout is pinned byte by byte.
    auto aad = velmarin::mls::MessageBinding{{1, 2}, "ab"}.aad();
    Bytes want{'v', 'e', 'l', 'm', 'a', 'r', 'i', 'n',  '-', 's', 'p',  'e', 'c',
               '-', '0', '6', '1', '-', 'v', '2', 0x1F, 1,   2,   0x1F, 'a', 'b'};
    EXPECT_EQ(aad, want);
}

// Every call loads its group afresh; a sender's prepared key outlives it.
TEST(EngineMessages, ASendersKeyIsPreparedOncePerEngine) {
    TempDir tmp;
    auto a = engine(tmp.path, "alice", 0x10);
    auto b = engine(tmp.path, "bob", 0x20);
    ASSERT_TRUE(a && b);
    auto kps = b->stored_key_packages();
    ASSERT_TRUE(kps.ok() && !kps->empty());
    auto started = a->start_group(kps->front(), Bytes{'h', 'i'}, "alice");
    ASSERT_TRUE(started.ok()) << started.error();
    auto joined = b->process_welcome(started->welcome);
    ASSERT_TRUE(joined.ok()) << joined.error().display();
    // The message sent along with the Welcome prepares Alice's key for the first time. The loop
    // below then decrypts three more from her, and the count has to stay at 1.
    ASSERT_TRUE(b->decrypt_with_sender(started->group_id, started->ciphertext, "alice").ok());
    EXPECT_EQ(b->prepared_sender_keys(), 1u);
    for (int i = 0; i < 3; ++i) {
        auto sealed = a->encrypt(started->group_id, Bytes{'m', static_cast<uint8_t>(i)}, "alice");
        ASSERT_TRUE(sealed.ok()) << sealed.error();
        auto opened = b->decrypt_with_sender(started->group_id, *sealed, "alice");
        ASSERT_TRUE(opened.ok()) << opened.error().display();
        EXPECT_EQ(b->prepared_sender_keys(), 1u);
    }
}

// A held commit outlives the engine: one opened again over the same state
// can settle it, or apply its own commit when the service relays it.
TEST(EngineTexts, AHeldCommitSurvivesTheEngine) {
    enum class Then { confirm, ownCommitBack, abort, theirsFirst };
    for (const Then then : {Then::confirm, Then::ownCommitBack, Then::abort, Then::theirsFirst}) {
        SCOPED_TRACE(static_cast<int>(then));
        TempDir tmp;
        auto a = engine(tmp.path, "alice", 0x10);
        auto b = engine(tmp.path, "bob", 0x20);
        ASSERT_TRUE(a && b);
        auto exts = velmarin::mls::service::GroupExtensions::from_json(group_json("alice"));
        auto gid = a->create_group_with_extensions(*exts);
        ASSERT_TRUE(gid.ok()) << gid.error();
        auto kps = b->stored_key_packages();
        ASSERT_TRUE(kps.ok() && !kps->empty());
        ASSERT_TRUE(a->propose_add(*gid, kps->front()).ok());
        auto add = a->commit_pending(*gid);
        ASSERT_TRUE(add.ok() && a->confirm_commit(*gid).ok());
        ASSERT_TRUE(b->process_welcome(*add->welcome).ok());
        // Epoch 1: the group was created at 0 and the confirmed add moved it once. The checks
        // below are relative to this value.
        const uint64_t e = *a->group_epoch(*gid);

        std::optional<velmarin::mls::CommitOutcome> theirs;
        // Bob commits before Alice does, from the same epoch, so her commit is already overtaken
        // when it is made; she has not seen his yet.
        if (then == Then::theirsFirst) {
            auto t = b->commit_pending(*gid);
            ASSERT_TRUE(t.ok() && b->confirm_commit(*gid).ok());
            theirs = *t;
        }
        auto mine = a->commit_pending(*gid);
        ASSERT_TRUE(mine.ok()) << mine.error();
        // The old engine has to be gone before the next line opens a new one: a plain assignment
        // would construct the second while the first still had the directory.
        a.reset();  // killed before the service answered
        a = engine(tmp.path, "alice", 0x10);
        ASSERT_TRUE(a);
        // A held commit does not move the group, also after a reopen.
        EXPECT_EQ(a->group_epoch(*gid), e);

        switch (then) {
            case Then::confirm:
                ASSERT_TRUE(a->confirm_commit(*gid).ok());
                break;
            case Then::ownCommitBack: {
                // Processing the relayed commit settles the held one in the same step, so the
                // confirm after it has nothing left to settle.
                auto back = a->process_commit(*gid, mine->commit);
                ASSERT_TRUE(back.ok()) << back.error().display();
                EXPECT_EQ(back->epoch, e + 1);
                EXPECT_FALSE(back->self_removed);
                EXPECT_FALSE(a->confirm_commit(*gid).ok());
                break;
            }
            case Then::abort:
                // Abort returns the epoch the group stays at. The device can no longer apply its
                // own commit afterwards, even when it is relayed back.
                EXPECT_EQ(a->abort_commit(*gid).value(), e);
                EXPECT_FALSE(a->abort_commit(*gid).ok());
                EXPECT_FALSE(a->process_commit(*gid, mine->commit).ok());
                EXPECT_EQ(a->group_epoch(*gid), e);
                // Goes on with the next case. The checks after the switch are for the cases where
                // Alice's own commit landed, reached through `break`.
                continue;
            case Then::theirsFirst:
                ASSERT_TRUE(a->process_commit(*gid, theirs->commit).ok());
                EXPECT_FALSE(a->confirm_commit(*gid).ok());
                EXPECT_EQ(a->group_epoch(*gid), e + 1);
                continue;
        }
        EXPECT_EQ(a->group_epoch(*gid), e + 1);
        // Settling a commit also removes its file, or a later engine would find it held again.
        EXPECT_TRUE(fs::is_empty(tmp.path / "alice" / "held_commits"));
        // Bob applies the same commit, and a message from him that Alice can read shows that both
        // derived the same epoch.
        ASSERT_TRUE(b->process_commit(*gid, mine->commit).ok());
        auto sealed = b->encrypt(*gid, {'h', 'i'}, "bob");
        ASSERT_TRUE(sealed.ok()) << sealed.error();
        auto opened = a->decrypt(*gid, *sealed, "bob");
        ASSERT_TRUE(opened.ok()) << opened.error().display();
        EXPECT_EQ(*opened, (Bytes{'h', 'i'}));
    }
}

}  // namespace
