/*
 * Checks the group directory and the renewal cadence against an in-memory keyring, comparing raw
 * entries as well as results, so a changed key or format fails here. The directory tests follow
 * the forward entry from scope to group, the reverse entry from group to scope, the index of
 * scopes and the list of deleted conversations through recording, forgetting and reset. The anchor
 * test adds a temporary directory, since a reset depends on whether the file there and the keyring
 * entry still agree. The cadence tests cover the decision table and the stored record.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>

#include "app/services/mls/mls_group_directory.h"
#include "app/services/mls/pcs_cadence.h"
#include "crypto_core/encoding.h"
#include "test_support/test_support.h"
#include "toolkit/keyring/key_value_store.h"

namespace velmarin::crypto {
namespace {

using keyring::MemoryKeyValueStore;
using GroupId = MlsGroupDirectory::GroupId;
using jsonkit::DateTime;
using startup::AppVisibility;

GroupId gid(uint8_t b) {
    return GroupId(32, b);
}

// Each test gets a fresh store and directory. `mem` must stay declared before `dir`, because
// members are initialised in declaration order and `dir` is built from it.
class Directory : public ::testing::Test {
protected:
    std::shared_ptr<MemoryKeyValueStore> mem = std::make_shared<MemoryKeyValueStore>();
    MlsGroupDirectory dir{mem};
};

TEST_F(Directory, FirstRecordedGroupWinsAndReplacingKeepsBothReverseEntries) {
    EXPECT_EQ(async::waitFor(dir.record("me.test", "conv:c1", gid(1))), gid(1));
    const auto writes = mem->entries().size();
    // The second call gets the group already recorded, not its own, and leaves the number of
    // entries unchanged.
    EXPECT_EQ(async::waitFor(dir.record("me.test", "conv:c1", gid(2))), gid(1));
    EXPECT_EQ(mem->entries().size(), writes);

    async::waitFor(dir.recordReplacing("me.test", "conv:c1", gid(3)));
    EXPECT_EQ(async::waitFor(dir.groupFor("me.test", "conv:c1")), gid(3));
    // The replaced group still leads back to its scope, so both the old and the new id can be
    // resolved.
    EXPECT_EQ(async::waitFor(dir.scopeForGroup("me.test", gid(1))), "conv:c1");
    EXPECT_EQ(async::waitFor(dir.scopeForGroup("me.test", gid(3))), "conv:c1");
    // Replacing the group does not list the scope a second time.
    EXPECT_EQ(mem->entries().at("mls_group_index.v1.me.test"), R"(["conv:c1"])");

    mem->put("mls_group.v1.me.test|conv:bad", "%%%");
    EXPECT_EQ(async::waitFor(dir.groupFor("me.test", "conv:bad")), std::nullopt);
    async::waitFor(dir.forget("me.test", "conv:c1"));
    EXPECT_EQ(async::waitFor(dir.groupFor("me.test", "conv:c1")), std::nullopt);
    // Forgetting a scope drops the forward entry only; the reverse one still answers.
    EXPECT_EQ(async::waitFor(dir.scopeForGroup("me.test", gid(3))), "conv:c1");
}

TEST_F(Directory, ForgettingConversationsKeepsTheLast256) {
    async::waitFor(dir.record("me.test", "conv:c0", gid(1)));
    async::waitFor(dir.forgetConversation("me.test", "c0"));
    // Unlike forgetting a scope, forgetting a conversation also removes the reverse entry.
    EXPECT_FALSE(mem->contains("mls_group_scope.v1.me.test|" + base64Encode(gid(1))));
    EXPECT_EQ(mem->entries().at("mls_group_index.v1.me.test"), "[]");
    EXPECT_TRUE(async::waitFor(dir.isDeletedConversation("me.test", "c0")));
    // Forgetting the same conversation again must not add it to the list twice.
    async::waitFor(dir.forgetConversation("me.test", "c0"));
    EXPECT_EQ(mem->entries().at("mls_deleted_conversations.v1.me.test"), R"(["c0"])");
    // With c0 already listed, 256 more make 257, one over the limit, so the oldest id falls out
    // while c1 and c256 stay.
    for (int i = 1; i <= 256; ++i)
        async::waitFor(dir.forgetConversation("me.test", "c" + std::to_string(i)));
    EXPECT_FALSE(async::waitFor(dir.isDeletedConversation("me.test", "c0")));
    EXPECT_TRUE(async::waitFor(dir.isDeletedConversation("me.test", "c1")));
    EXPECT_TRUE(async::waitFor(dir.isDeletedConversation("me.test", "c256")));

    // The bare prefix is a conversation scope with an empty id, while a scope without the prefix
    // belongs to no conversation.
    EXPECT_EQ(MlsGroupDirectory::conversationOfScope("conv:"), "");
    EXPECT_EQ(MlsGroupDirectory::conversationOfScope("peer.test"), std::nullopt);
}

TEST_F(Directory, ResetKeepsTheDeletedListAndTheAnchor) {
    async::waitFor(dir.record("me.test", "conv:a", gid(1)));
    async::waitFor(dir.record("me.test", "peer.test", gid(2)));
    async::waitFor(dir.markKeyPackagesPublished("me.test", "enr-1"));
    async::waitFor(dir.markOwnPoolRetired("me.test", "enr-1"));
    async::waitFor(dir.forgetConversation("me.test", "old"));
    mem->put("mls_engine_anchor.v1.me.test", "anchor");
    // The same scope under another owner shows that the reset is limited to the owner it was asked
    // for.
    mem->put("mls_group.v1.other.test|conv:a", "AQ==");
    async::waitFor(dir.resetFor("me.test"));
    std::vector<std::string> left;
    for (const auto& [k, v] : mem->entries())
        left.push_back(k);
    // The full list of keys is compared, in sorted order, so an entry the reset failed to remove
    // shows up as well as one it removed wrongly.
    EXPECT_EQ(left, (std::vector<std::string>{"mls_deleted_conversations.v1.me.test",
                                              "mls_engine_anchor.v1.me.test",
                                              "mls_group.v1.other.test|conv:a"}));
}

TEST_F(Directory, KeyPackageMarkers) {
    EXPECT_FALSE(async::waitFor(dir.keyPackagesPublished("me.test", "enr-1")));
    async::waitFor(dir.markKeyPackagesPublished("me.test", "1"));
    // A marker of "1" names no enrollment, so it reads as none; the next mark replaces it.
    EXPECT_EQ(async::waitFor(dir.keyPackagesPublishedBy("me.test")), std::nullopt);
    async::waitFor(dir.markKeyPackagesPublished("me.test", "enr-1"));
    EXPECT_EQ(async::waitFor(dir.keyPackagesPublishedBy("me.test")), "enr-1");
    EXPECT_TRUE(async::waitFor(dir.keyPackagesPublished("me.test", "enr-1")));
    // Published and retired are separate marks, and setting the first does not imply the second.
    EXPECT_FALSE(async::waitFor(dir.ownPoolRetired("me.test", "enr-1")));
}

TEST_F(Directory, AnEmptiedStateDirectoryResetsOnce) {
    test::TempDir tmp;
    // With no anchor on either side there is nothing to reset: the call creates one and reports
    // false.
    EXPECT_FALSE(async::waitFor(dir.reconcileEngineAnchor("me.test", tmp.path())));
    const std::string anchor = test::readFile(tmp / ".engine-instance");
    EXPECT_EQ(anchor.size(), 32u);
    // Written whole, for this user only, with nothing left beside it.
    EXPECT_EQ(
        static_cast<unsigned>(std::filesystem::status(tmp / ".engine-instance").permissions()) &
            0777u,
        0600u);
    // Counts the directory entries; a leftover temporary file would make it 2.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(tmp.path()),
                            std::filesystem::directory_iterator()),
              1);
    EXPECT_EQ(mem->entries().at("mls_engine_anchor.v1.me.test"), anchor);
    async::waitFor(dir.record("me.test", "conv:a", gid(1)));
    // File and keyring entry agree, so the group just recorded is kept.
    EXPECT_FALSE(async::waitFor(dir.reconcileEngineAnchor("me.test", tmp.path())));

    for (const char* content : {"", "  \n"}) {  // wiped, or an anchor file with nothing in it
        std::filesystem::remove(tmp / ".engine-instance");
        if (*content) test::writeFile(tmp / ".engine-instance", content);
        EXPECT_TRUE(async::waitFor(dir.reconcileEngineAnchor("me.test", tmp.path())));
        EXPECT_EQ(async::waitFor(dir.groupFor("me.test", "conv:a")), std::nullopt);
        // The reset left a new matching anchor behind, so the next call reports no reset.
        EXPECT_FALSE(async::waitFor(dir.reconcileEngineAnchor("me.test", tmp.path())));
    }
}

// Hours are counted from 2026-01-01T00:00Z, so at(1) is 01:00 that day, as the stored text in the
// last test shows.
DateTime at(int64_t hours) {
    return DateTime::fromUnixMicros(1767225600000000LL + hours * 3600 * 1000000LL);
}

TEST(PcsCadence, DueByForegroundAgeAndActivity) {
    struct Case {
        const char* name;
        bool reminted;
        std::optional<DateTime> activity, commit;
        bool flagged;
        AppVisibility visibility;
        bool due;
    };
    // Day 30 leaves room to go back: at(24 * 28) is 2 days old and at(24 * 23) is 7 days old.
    const DateTime now = at(24 * 30);
    // The background and 23-hour rows switch on the other reasons for renewal, so only visibility
    // or age can explain their false. The last rows sit on the limits: exactly 7 days is due by
    // age alone, while exactly 1 day is merely old enough for the other reasons to count.
    const Case cases[] = {
        {"background, nothing recorded", true, {}, {}, true, AppVisibility::background, false},
        {"no commit", false, {}, {}, false, AppVisibility::foreground, true},
        {"23 hours, everything else", true, now, at(24 * 30 - 23), true, AppVisibility::foreground,
         false},
        {"2 days, quiet", false, {}, at(24 * 28), false, AppVisibility::foreground, false},
        {"2 days, reminted", true, {}, at(24 * 28), false, AppVisibility::foreground, true},
        {"2 days, flagged", false, {}, at(24 * 28), true, AppVisibility::foreground, true},
        {"2 days, traffic since", false, at(24 * 29), at(24 * 28), false, AppVisibility::foreground,
         true},
        {"2 days, traffic before", false, at(24 * 27), at(24 * 28), false,
         AppVisibility::foreground, false},
        {"exactly 7 days", false, {}, at(24 * 23), false, AppVisibility::foreground, true},
        {"exactly 1 day, quiet", false, {}, at(24 * 29), false, AppVisibility::foreground, false},
    };
    for (const auto& c : cases) {
        // Names the failing row, since all of them share one expectation.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(
            PcsCadence{}.isDue(c.reminted, c.activity, c.commit, c.flagged, now, c.visibility),
            c.due);
    }
}

TEST(PcsCadenceStore, WritesWhatItKnowsAndReadsLeniently) {
    auto mem = std::make_shared<MemoryKeyValueStore>();
    PcsCadenceStore store(mem);
    async::waitFor(store.recordCommit("me.test", "conv:a", at(1)));
    // No activity is known yet, so the record has no "a" at all.
    EXPECT_EQ(mem->entries().at("mls_pcs.v1.me.test|conv:a"),
              R"({"c":"2026-01-01T01:00:00.000Z"})");
    // A local time goes in and UTC comes out, and the commit recorded before must survive the
    // update.
    async::waitFor(store.recordActivity("me.test", "conv:a", at(2).toLocal()));
    EXPECT_EQ(mem->entries().at("mls_pcs.v1.me.test|conv:a"),
              R"({"c":"2026-01-01T01:00:00.000Z","a":"2026-01-01T02:00:00.000Z"})");
    auto times = async::waitFor(store.read("me.test", "conv:a"));
    EXPECT_EQ(times.lastCommit->unixMicros(), at(1).unixMicros());
    EXPECT_EQ(times.lastActivity->unixMicros(), at(2).unixMicros());

    // Text that is not JSON, a list in place of the object, and fields with an unreadable date or
    // a number must each give two nones instead of an error.
    for (const char* stored : {"not json", "[]", R"({"c":"yesterday","a":3})"}) {
        mem->put("mls_pcs.v1.me.test|conv:b", stored);
        auto t = async::waitFor(store.read("me.test", "conv:b"));
        EXPECT_FALSE(t.lastCommit);
        EXPECT_FALSE(t.lastActivity);
    }
}

}  // namespace
}  // namespace velmarin::crypto
