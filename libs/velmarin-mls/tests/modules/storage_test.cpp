/*
 * Exercises the sealed on-disk storage of MLS state against real files in temporary directories.
 * The tests build up in layers: the sealed file store with its directories and keys, atomic
 * replacement through temp files, cleanup of temp files left by dead writers, the group record
 * byte format, and last the group and key package stores that sit on these. File names, sizes,
 * modes, error strings and slot headers are checked directly, so a change to the disk format or to
 * an error text shows up here. Crash behaviour is tested by forking a child that is killed at a
 * chosen step and then reopening its directory in the parent. Each test has its own directory, but
 * they share one process, and therefore one pid, which the temp file names contain.
 */
#include "storage.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>

#include "kill_points.h"
#include "test_support/test_support.h"

namespace velmarin::mls::service {
namespace {

namespace fs = std::filesystem;
using velmarin::test::readFile;
using velmarin::test::TempDir;
using velmarin::test::writeFile;

// The parentheses matter: they give 32 copies of b, where braces would give the two bytes 32 and
// b. Different values of b stand for different sealing keys.
Bytes key(uint8_t b) {
    return Bytes(32, b);
}
Bytes bytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}
SecretBytes secret(std::string_view s) {
    return SecretBytes(s.begin(), s.end());
}
// Ids become lower-case hex file names, so these two are stored as 0102 and abcd.
const Bytes kGroupA = {0x01, 0x02};
const Bytes kGroupB = {0xab, 0xcd};

// Folds the three outcomes of a read into one string, so a test can tell a missing file ("absent")
// from one that exists but does not open (the error text).
std::string open_error(const SealedStore& s, std::string_view dir, std::string_view label,
                       ByteView id) {
    auto r = s.open_read(dir, label, id);
    return r.ok() ? (r->has_value() ? "opened" : "absent") : r.error();
}

// A pid that belonged to a process that has exited and been reaped.
pid_t dead_pid() {
    // The child leaves by _exit so that it runs none of the test program's exit handlers. The
    // waitpid is needed because an unreaped child remains a zombie, and its pid would still count
    // as existing.
    pid_t child = fork();
    if (child == 0) _exit(0);
    int status = 0;
    waitpid(child, &status, 0);
    return child;
}

// Sets access and modification time back by the given seconds. A failed assertion returns from
// this helper only; the calling test carries on.
void age(const fs::path& p, int seconds) {
    struct timespec times[2];
    clock_gettime(CLOCK_REALTIME, &times[0]);
    times[0].tv_sec -= seconds;
    times[1] = times[0];
    ASSERT_EQ(utimensat(AT_FDCWD, p.c_str(), times, 0), 0);
}

TEST(SealedStore, OpenMakesPrivateDirectories) {
    TempDir tmp;
    fs::path state = tmp / "account" / "mls";
    auto store = SealedStore::open(state, key(1));
    ASSERT_TRUE(store.ok()) << store.error();
    for (const char* sub : {"groups", "key_packages", "key_packages_public"}) {
        struct stat st {};
        ASSERT_EQ(stat((state / sub).c_str(), &st), 0) << sub;
        // The mask drops the file type bits, leaving the permissions: access for the owner alone.
        EXPECT_EQ(st.st_mode & 0777, 0700u) << sub;
    }
    // A key must be 32 bytes; one byte less is refused when the store is opened, not at the first
    // write.
    EXPECT_FALSE(SealedStore::open(state, Bytes(31, 1)).ok());
    // A regular file where the state directory should be makes creating the subdirectories fail.
    // Only the start of the message is compared, as the rest comes from the system.
    writeFile(tmp / "file", "x");
    auto blocked = SealedStore::open(tmp / "file", key(1));
    ASSERT_FALSE(blocked.ok());
    EXPECT_EQ(blocked.error().rfind("create groups dir: ", 0), 0u) << blocked.error();
}

TEST(SealedStore, SealedFilesAreBoundToKindIdAndKey) {
    TempDir tmp;
    auto store = SealedStore::open(tmp.path(), key(1)).value();
    ASSERT_TRUE(store.seal_write(kGroupsDir, kGroupStateLabel, kGroupA, bytes("state")).ok());
    fs::path file = store.path(kGroupsDir, kGroupA);
    EXPECT_EQ(file, tmp.path() / "groups" / "0102");
    std::string sealed = readFile(file);
    // Sealing adds 28 bytes to the 5 of "state". The first 12 are the least a file must have
    // before unsealing is tried, as the truncation checks below show.
    EXPECT_EQ(sealed.size(), 12u + 5 + 16);
    struct stat st {};
    ASSERT_EQ(stat(file.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    auto back = store.open_read(kGroupsDir, kGroupStateLabel, kGroupA);
    ASSERT_TRUE(back.ok());
    EXPECT_EQ(**back, secret("state"));
    // A fresh nonce each time.
    ASSERT_TRUE(store.seal_write(kGroupsDir, kGroupStateLabel, kGroupA, bytes("state")).ok());
    EXPECT_NE(readFile(file), sealed);

    const std::string corrupt = "unseal failed: state file is corrupt or sealed under another key";
    // The same sealed bytes under another id must not open, although key, directory and label are
    // unchanged.
    fs::copy_file(file, store.path(kGroupsDir, kGroupB));
    EXPECT_EQ(open_error(store, kGroupsDir, kGroupStateLabel, kGroupB), corrupt);
    // Here the id stays the same and the directory and label change, which must fail as well.
    fs::copy_file(file, store.path(kKeyPackagesDir, kGroupA));
    EXPECT_EQ(open_error(store, kKeyPackagesDir, kKeyPackageLabel, kGroupA), corrupt);
    auto other = SealedStore::open(tmp.path(), key(2)).value();
    EXPECT_EQ(open_error(other, kGroupsDir, kGroupStateLabel, kGroupA), corrupt);

    std::string body = readFile(file);
    // Three cuts of one file: 11 bytes is too short to try and has its own error, 12 bytes passes
    // the length check but has nothing left to authenticate, and a single missing last byte is
    // enough to make unsealing fail.
    writeFile(file, body.substr(0, 11));
    EXPECT_EQ(open_error(store, kGroupsDir, kGroupStateLabel, kGroupA), "sealed file truncated");
    writeFile(file, body.substr(0, 12));
    EXPECT_EQ(open_error(store, kGroupsDir, kGroupStateLabel, kGroupA), corrupt);
    writeFile(file, body.substr(0, body.size() - 1));
    EXPECT_EQ(open_error(store, kGroupsDir, kGroupStateLabel, kGroupA), corrupt);
    // Reading never removes what it cannot open.
    EXPECT_TRUE(fs::exists(file));
    EXPECT_TRUE(fs::exists(store.path(kGroupsDir, kGroupB)));

    // An id with no file is not an error for reading, and removing it succeeds, so callers need
    // not check for existence first.
    EXPECT_EQ(open_error(store, kGroupsDir, kGroupStateLabel, Bytes{0x77}), "absent");
    EXPECT_TRUE(store.remove(kGroupsDir, Bytes{0x77}).ok());
    EXPECT_TRUE(store.remove(kGroupsDir, kGroupA).ok());
    EXPECT_FALSE(fs::exists(file));
}

TEST(SealedStore, ListIdsSkipsNamesThatAreNotIds) {
    TempDir tmp;
    auto store = SealedStore::open(tmp.path(), key(1)).value();
    // Upper-case hex is read as an id too, so FFEE gives ff ee. An odd digit count, non-hex
    // letters and temp file names are passed over without an error. The empty string is not
    // written, since joined to the path it would name the directory itself.
    for (const char* name : {"0a1b", "FFEE", "abc", "zz", "0102.tmp-1-0", "", "00"}) {
        if (*name) writeFile(tmp / "groups" / name, "x");
    }
    auto ids = store.list_ids(kGroupsDir);
    ASSERT_TRUE(ids.ok());
    // Directory order is unspecified, so the ids are sorted before comparing.
    std::sort(ids->begin(), ids->end());
    EXPECT_EQ(*ids, (std::vector<Bytes>{{0x00}, {0x0a, 0x1b}, {0xff, 0xee}}));
    // A directory that vanished after opening is reported as an error, not as an empty list, so
    // that lost storage is not taken for a store without entries.
    fs::remove_all(tmp / "key_packages");
    auto missing = store.list_ids(kKeyPackagesDir);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().rfind("list key_packages: ", 0), 0u);
}

TEST(AtomicWrite, LeftoverTempFilesDoNotBlockWrites) {
    TempDir tmp;
    fs::path target = tmp / "0102";
    writeFile(target, "old");
    // Leftovers under every name the next writes of this process could pick.
    for (int i = 0; i < 200; ++i) {
        std::string n = "0102.tmp-" + std::to_string(getpid()) + "-" + std::to_string(i);
        writeFile(tmp / n, "stale");
    }
    // The content is given in pieces that are written one after another: "ne" and "w" make "new".
    ASSERT_TRUE(write_file_atomically(target, {as_bytes("ne"), as_bytes("w")}).ok());
    EXPECT_EQ(readFile(target), "new");

    auto failed = write_file_atomically(tmp / "nodir" / "x", {as_bytes("a")});
    EXPECT_FALSE(failed.ok());
    EXPECT_FALSE(fs::exists(tmp / "nodir"));
    // A lone 0xff byte is never valid UTF-8. The temp name is built from the target's name, and
    // such a target is refused with an error of its own.
    auto bad_name = write_file_atomically(tmp / "\xff", {as_bytes("a")});
    ASSERT_FALSE(bad_name.ok());
    EXPECT_EQ(bad_name.error(), "target path has no UTF-8 file name");
}

// A target written again reuses one temp file, which keeps nothing of the
// contents it replaced.
TEST(AtomicWrite, RewritesReuseOneEmptiedTempFile) {
    TempDir tmp;
    fs::path target = tmp / "0a0b";
    auto temps = [&] {
        std::vector<fs::path> out;
        for (const auto& e : fs::directory_iterator(tmp.path()))
            if (e.path().filename().string().find(".tmp-") != std::string::npos)
                out.push_back(e.path());
        return out;
    };
    // The first write has no earlier file to replace, so nothing is left over. From the second
    // write on, one temp file stays as a spare, and it must be empty so that replaced contents do
    // not linger on disk.
    ASSERT_TRUE(write_file_atomically(target, {as_bytes("first")}).ok());
    EXPECT_TRUE(temps().empty());
    ASSERT_TRUE(write_file_atomically(target, {as_bytes("second")}).ok());
    EXPECT_EQ(readFile(target), "second");
    const auto kept = temps();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(fs::file_size(kept[0]), 0u);
    for (const char* text : {"third", "fourth"}) {
        ASSERT_TRUE(write_file_atomically(target, {as_bytes(text)}).ok());
        EXPECT_EQ(readFile(target), text);
        // Comparing paths, not just the count, shows that the same spare is used again instead of
        // a new one being made each time.
        EXPECT_EQ(temps(), kept);
        EXPECT_EQ(fs::file_size(kept[0]), 0u);
    }
    // Gone meanwhile (removed, the target too): the next write starts over.
    fs::remove(kept[0]);
    fs::remove(target);
    ASSERT_TRUE(write_file_atomically(target, {as_bytes("fifth")}).ok());
    EXPECT_EQ(readFile(target), "fifth");
    EXPECT_TRUE(temps().empty());
}

TEST(AtomicWrite, FailedRenameLeavesTargetAndNoTempFile) {
    TempDir tmp;
    fs::path target = tmp / "dir";
    // A regular file cannot be renamed over a directory, so this write fails at its last step,
    // after the new content has been prepared. The failure must clean up the temp file and leave
    // the directory as it was.
    fs::create_directory(target);
    writeFile(target / "keep", "x");
    EXPECT_FALSE(write_file_atomically(target, {as_bytes("a")}).ok());
    EXPECT_TRUE(fs::is_directory(target));
    for (const auto& e : fs::directory_iterator(tmp.path()))
        EXPECT_EQ(e.path().filename().string().find(".tmp-"), std::string::npos) << e.path();
}

// A temp file goes if its writer is gone or if it is old enough, and either reason suffices. Names
// from which no pid can be read fall back on age alone: 05 to 08 are fresh and stay, while 09 is
// 601 seconds old and goes.
TEST(InterruptedWrites, RemovedByAgeOrDeadWriter) {
    TempDir tmp;
    const std::string self = std::to_string(getpid());
    const std::string dead = std::to_string(dead_pid());
    // Some names probe the parsing. 06 and 07 lack the number after the pid, and 08 has a pid too
    // large for pid_t. 0a contains the marker twice, and the last one counts, so its writer is the
    // dead process and not pid 1. 0b has no marker and stays at any age.
    struct Case {
        std::string name;
        int age_seconds;
        bool removed;
    } cases[] = {
        // Our own id on a file we do not write: an earlier process's that had it.
        {"01.tmp-" + self + "-0", 0, true},
        {"02.tmp-" + self + "-1", 601, true},
        {"03.tmp-" + dead + "-0", 0, true},
        {"04.tmp-1-0", 0, false},  // init still runs
        {"05.tmp-x-0", 0, false},
        {"06.tmp-" + dead, 0, false},
        {"07.tmp-" + dead + "-", 0, false},
        {"08.tmp-99999999999-0", 0, false},
        {"09.tmp-garbage", 601, true},
        {"0a.tmp-1.tmp-" + dead + "-3", 0, true},
        {"0b", 601, false},
    };
    for (const Case& c : cases) {
        writeFile(tmp / c.name, "x");
        // Ageing has to follow the write, because writing sets the modification time to now.
        if (c.age_seconds) age(tmp / c.name, c.age_seconds);
    }
    // A directory stays even though its name matches that of a dead writer's temp file.
    fs::create_directory(tmp / ("0c.tmp-" + dead + "-0"));
    auto removed = remove_interrupted_writes(tmp.path());
    ASSERT_TRUE(removed.ok()) << removed.error();
    size_t want = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(!fs::exists(tmp / c.name), c.removed) << c.name;
        // Adds 1 for each file expected to go, 5 in all, so the returned count is checked along
        // with the files. The directory made above must not be counted.
        want += c.removed;
    }
    EXPECT_EQ(*removed, want);
    EXPECT_TRUE(fs::exists(tmp / ("0c.tmp-" + dead + "-0")));
    // Unlike listing ids, cleaning a directory that does not exist succeeds and reports 0
    // removals.
    EXPECT_EQ(remove_interrupted_writes(tmp / "absent").value(), 0u);

    // Opening a store cleans each of its directories.
    TempDir state;
    // The directory and its leftover must exist before the store is opened, as it is the opening
    // that cleans.
    fs::create_directories(state / "key_packages_public");
    writeFile(state / "key_packages_public" / ("aa.tmp-" + dead + "-0"), "x");
    ASSERT_TRUE(SealedStore::open(state.path(), key(1)).ok());
    EXPECT_FALSE(fs::exists(state / "key_packages_public" / ("aa.tmp-" + dead + "-0")));
}

TEST(InterruptedWrites, ATempFileLeftWithOurIdGoesAndOurSpareStays) {
    // A restart in a fresh process namespace has the id of the process it
    // follows: that one's spare, empty, is no file of ours.
    TempDir state;
    const std::string self = std::to_string(getpid());
    fs::create_directories(state / "groups");
    const fs::path left = state / "groups" / ("ab.tmp-" + self + "-77");
    writeFile(left, "");
    ASSERT_TRUE(SealedStore::open(state.path(), key(1)).ok());
    EXPECT_FALSE(fs::exists(left));

    // Our own spare, kept between two writes of a target, stays.
    const fs::path target = state / "groups" / "cd";
    // It takes two writes to get a spare, since the first one has nothing to replace.
    ASSERT_TRUE(write_file_atomically(target, {as_bytes("one")}).ok());
    ASSERT_TRUE(write_file_atomically(target, {as_bytes("two")}).ok());
    auto temps = [&] {
        size_t n = 0;
        for (const auto& e : fs::directory_iterator(state / "groups"))
            n += e.path().filename().string().find(".tmp-") != std::string::npos;
        return n;
    };
    ASSERT_EQ(temps(), 1u);
    // The spare has the same pid in its name as the file removed above and is empty like it. The
    // name alone therefore cannot decide; the cleanup has to tell files this process still uses
    // from those it merely shares a pid with.
    EXPECT_EQ(remove_interrupted_writes(state / "groups").value(), 0u);
    EXPECT_EQ(temps(), 1u);
    ASSERT_TRUE(write_file_atomically(target, {as_bytes("three")}).ok());
    EXPECT_EQ(readFile(target), "three");
    EXPECT_EQ(temps(), 1u);
}

TEST(GroupRecord, CodecRefusesMalformedRecords) {
    // The second entry has an id of 2^31 and no data. That sets the top bit of the fourth id byte,
    // so a sign extension in encoding or decoding would spill into the upper four bytes.
    GroupRecord record{secret("st"), {{7, secret("e7")}, {1u << 31, SecretBytes()}}};
    auto encoded = encode_group_record(record);
    ASSERT_TRUE(encoded.ok());
    // Integers are little-endian. The layout is a version byte 1, a 4-byte state length 2 with
    // "st", and a 4-byte entry count 2. Each entry then has an 8-byte epoch id, a 4-byte length
    // and its data. That makes 11 + 14 + 12 = 37 bytes.
    const Bytes want = {1, 2, 0, 0, 0,   's', 't', 2, 0, 0,    0, 7, 0, 0, 0, 0, 0, 0, 0,
                        2, 0, 0, 0, 'e', '7', 0,   0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Bytes(encoded->begin(), encoded->end()), want);
    EXPECT_EQ(decode_group_record(want).value(), record);

    auto err = [](Bytes b) {
        auto r = decode_group_record(b);
        return r.ok() ? std::string("decoded") : r.error();
    };
    const std::string truncated = "group record truncated";
    EXPECT_EQ(err({}), truncated);
    // The version is judged before the rest; these nine bytes would decode as an empty record if
    // the first were 1.
    EXPECT_EQ(err({2, 0, 0, 0, 0, 0, 0, 0, 0}), "unsupported group record version 2");
    // From here each input stops inside a different field: the state length, the state itself (5
    // announced, 1 present), the entry count, an entry's length after its full 8-byte id, and an
    // entry's data (2 announced, 1 present).
    EXPECT_EQ(err({1, 0, 0, 0}), truncated);
    EXPECT_EQ(err({1, 5, 0, 0, 0, 'a'}), truncated);
    EXPECT_EQ(err({1, 0, 0, 0, 0, 0, 0}), truncated);
    EXPECT_EQ(err({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}), truncated);
    EXPECT_EQ(err({1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0, 0, 'x'}), truncated);
    // A count of 2^32 - 1 with no entries behind it has to end as truncated; a decoder that
    // reserved memory by the count before checking the input would fail here in another way.
    EXPECT_EQ(err({1, 0, 0, 0, 0, 0xff, 0xff, 0xff, 0xff}), truncated);
    Bytes trailing = want;
    trailing.push_back(0);
    EXPECT_EQ(err(trailing), "group record has trailing bytes");
    // The smallest valid record is nine bytes: version, empty state, no entries.
    EXPECT_EQ(err({1, 0, 0, 0, 0, 0, 0, 0, 0}), "decoded");
}

TEST(GroupRecord, FieldsBeyondTheirWidthAreRefused) {
    // The same checks guard the format's 2^32 - 1; a small limit shows them.
    GroupRecord record{secret("abcd"), {{1, secret("xy")}, {2, secret("z")}}};
    // The one limit applies to the state length, the entry count and each entry's data length.
    // With 4, the sizes 4, 2, 2 and 1 all fit, and a value equal to the limit is allowed.
    EXPECT_TRUE(encode_group_record(record, 4).ok());
    EXPECT_EQ(encode_group_record(record, 3).error(), "group state does not fit a record");
    record.state = secret("a");
    // With the limit at 1 the count of 2 and the two bytes of "xy" are both too large; the error
    // shows that the count is checked first.
    EXPECT_EQ(encode_group_record(record, 1).error(), "epoch entry count does not fit a record");
    EXPECT_TRUE(encode_group_record(record, 2).ok());
    record.entries[1].data = secret("zzz");
    EXPECT_EQ(encode_group_record(record, 2).error(), "epoch entry does not fit a record");
}

TEST(GroupRecord, PruningKeepsTheHighestEpochs) {
    // Given out of order on purpose: pruning to 3 must drop epoch 4 by its id, not by its place,
    // and leaves the rest ascending from 5 to 7.
    std::vector<EpochEntry> e = {
        {6, secret("6")}, {4, secret("4")}, {5, secret("5")}, {7, secret("7")}};
    prune_epochs(e, 3);
    ASSERT_EQ(e.size(), 3u);
    EXPECT_EQ(e[0].epoch_id, 5u);
    EXPECT_EQ(e[2].epoch_id, 7u);
    std::vector<EpochEntry> few = {{9, {}}, {2, {}}};
    prune_epochs(few, 3);
    EXPECT_EQ(few[0].epoch_id, 9u);  // order kept when nothing is pruned
}

TEST(SealedGroupStore, WritesMergeEpochsAndPrune) {
    TempDir tmp;
    // The 3 is the number of epochs kept for a group. Writes that go beyond it drop the lowest
    // ids.
    SealedGroupStore groups(SealedStore::open(tmp.path(), key(3)).value(), 3);
    EXPECT_FALSE(groups.load(kGroupA).value().has_value());
    EXPECT_FALSE(groups.max_epoch_id(kGroupA).value().has_value());

    using W = SealedGroupStore::EpochWrite;
    ASSERT_TRUE(groups
                    .write(kGroupA, as_bytes("s1"),
                           {W{4, as_bytes("e4")}, W{5, as_bytes("e5")}, W{6, as_bytes("e6")}}, {})
                    .ok());
    EXPECT_EQ(groups.max_epoch_id(kGroupA).value(), 6u);
    // Epochs 4, 5 and 6 are stored. Adding 7 makes four, so 4 is pruned, and 5 gets new data. The
    // update for 99 matches no entry and is ignored; had it been inserted, it would be the highest
    // id and push out 5.
    ASSERT_TRUE(groups
                    .write(kGroupA, as_bytes("s2"), {W{7, as_bytes("e7")}},
                           {W{5, as_bytes("e5'")}, W{99, as_bytes("none")}})
                    .ok());
    auto record = groups.load(kGroupA).value().value();
    EXPECT_EQ(record.state, secret("s2"));
    ASSERT_EQ(record.entries.size(), 3u);
    EXPECT_EQ(record.entries[0], (EpochEntry{5, secret("e5'")}));
    EXPECT_EQ(record.entries[1].epoch_id, 6u);
    EXPECT_EQ(record.entries[2].epoch_id, 7u);
    EXPECT_EQ(groups.epoch(kGroupA, 6).value().value(), secret("e6"));
    EXPECT_FALSE(groups.epoch(kGroupA, 4).value().has_value());
    EXPECT_EQ(groups.state(kGroupA).value().value(), secret("s2"));

    // A record that does not read is reported and left in place.
    fs::path file = groups.store().path(kGroupsDir, kGroupA);
    std::string body = readFile(file);
    auto other = SealedGroupStore(SealedStore::open(tmp.path(), key(4)).value(), 3);
    // A write merges with the stored epochs and so has to read the record first. With the wrong
    // key that read fails, and the write must stop there instead of replacing the file with a
    // record that has lost its epochs.
    auto failed = other.write(kGroupA, as_bytes("s3"), {}, {});
    ASSERT_FALSE(failed.ok());
    EXPECT_EQ(
        failed.error().display(),
        "mls state storage: unseal failed: state file is corrupt or sealed under another key");
    EXPECT_EQ(readFile(file), body);
}

// A write over the entries read before gives the record a write that reads
// the file again gives, and an empty list stands for no earlier record.
TEST(SealedGroupStore, WriteOverEntriesReadBeforeMatchesWrite) {
    TempDir tmp;
    SealedGroupStore groups(SealedStore::open(tmp.path(), key(3)).value(), 3);
    using W = SealedGroupStore::EpochWrite;
    const std::vector<W> first = {W{4, as_bytes("e4")}, W{5, as_bytes("e5")}};
    ASSERT_TRUE(groups.write(kGroupA, as_bytes("s1"), first, {}).ok());
    // Group B has no file yet, so the empty entry list is an accurate account of what is stored
    // and both calls must give equal records.
    ASSERT_TRUE(groups.write_over(kGroupB, {}, as_bytes("s1"), first, {}).ok());
    EXPECT_EQ(groups.load(kGroupA).value().value(), groups.load(kGroupB).value().value());

    auto read = groups.load(kGroupB).value().value();
    const std::vector<W> inserts = {W{6, as_bytes("e6")}, W{7, as_bytes("e7")}};
    const std::vector<W> updates = {W{5, as_bytes("e5'")}, W{99, as_bytes("none")}};
    ASSERT_TRUE(groups.write(kGroupA, as_bytes("s2"), inserts, updates).ok());
    // The caller supplies the entries instead of having them read again, and the same merging and
    // pruning apply: 4 is dropped, 5 is updated, 99 is ignored.
    ASSERT_TRUE(
        groups.write_over(kGroupB, std::move(read.entries), as_bytes("s2"), inserts, updates).ok());
    auto a = groups.load(kGroupA).value().value();
    EXPECT_EQ(a, groups.load(kGroupB).value().value());
    EXPECT_EQ(a.state, secret("s2"));
    ASSERT_EQ(a.entries.size(), 3u);
    EXPECT_EQ(a.entries[0], (EpochEntry{5, secret("e5'")}));
    EXPECT_EQ(a.entries[2].epoch_id, 7u);
}

// The slot heads of a group file: the generation of each slot (0 when wiped).
std::pair<uint64_t, uint64_t> slot_generations(const fs::path& file) {
    // The file starts with the magic and a 4-byte slot capacity. The first slot begins at
    // kSlotPage and the second one capacity further on, each headed by an 8-byte little-endian
    // generation.
    std::string body = readFile(file);
    auto u32 = [&](size_t at) {
        uint32_t v = 0;
        // Goes from the last byte to the first because the number is little-endian: bytes 01 02 00
        // 00 give 0x0201. The cast to uint8_t keeps bytes above 0x7f from being sign-extended
        // where char is signed.
        for (int i = 3; i >= 0; --i)
            v = v << 8 | static_cast<uint8_t>(body[at + i]);
        return v;
    };
    auto u64 = [&](size_t at) { return uint64_t(u32(at + 4)) << 32 | u32(at); };
    // A file without the magic, such as one in the one-sealed-file form, gives {0, 0}. The size
    // check comes first so that the reads of the header stay inside the file.
    if (body.size() < kSlotPage || body.compare(0, kSlotMagic.size(), kSlotMagic) != 0)
        return {0, 0};
    size_t capacity = u32(kSlotMagic.size());
    return {u64(kSlotPage), u64(kSlotPage + capacity)};
}

TEST(SlotFiles, WritesTurnBetweenTwoSlotsAndWipeTheOlder) {
    TempDir tmp;
    const Bytes k = key(6);
    SealedGroupStore groups(SealedStore::open(tmp.path(), k).value(), 3);
    const fs::path file = groups.store().path(kGroupsDir, kGroupA);
    // A record of the one-sealed-file form opens, and its next write makes
    // the file a slot file.
    ASSERT_TRUE(groups.store()
                    .seal_write(kGroupsDir, kGroupStateLabel, kGroupA,
                                encode_group_record(GroupRecord{secret("s0"), {}}).value())
                    .ok());
    EXPECT_EQ(groups.state(kGroupA).value().value(), secret("s0"));
    EXPECT_EQ(slot_generations(file), (std::pair<uint64_t, uint64_t>{0, 0}));
    // Generations count up by one per write. Odd ones land in the first slot and even ones in the
    // second, and once a write is done the other slot reads 0, so a replaced record does not stay
    // in the file.
    const std::pair<uint64_t, uint64_t> heads[] = {{1, 0}, {0, 2}, {3, 0}, {0, 4}};
    for (int i = 0; i < 4; ++i) {
        std::string state = "s" + std::to_string(i + 1);
        ASSERT_TRUE(groups.write(kGroupA, as_bytes(state), {}, {}).ok());
        EXPECT_EQ(slot_generations(file), heads[i]) << i;
        EXPECT_EQ(groups.state(kGroupA).value().value(), secret(state));
        // Another store over the same directory reads it from the file.
        SealedGroupStore fresh(SealedStore::open(tmp.path(), k).value(), 3);
        EXPECT_EQ(fresh.state(kGroupA).value().value(), secret(state));
    }
    const auto size = fs::file_size(file);
    // A record that outgrows its slots is written to a larger file.
    const std::string big(3 * size, 'b');
    ASSERT_TRUE(groups.write(kGroupA, as_bytes(big), {}, {}).ok());
    EXPECT_GT(fs::file_size(file), size);
    // The new file carries the count on from 4 to 5 instead of starting at 1 again.
    EXPECT_EQ(slot_generations(file), (std::pair<uint64_t, uint64_t>{5, 0}));
    ASSERT_TRUE(groups.write(kGroupA, as_bytes("small"), {}, {}).ok());
    SealedGroupStore fresh(SealedStore::open(tmp.path(), k).value(), 3);
    EXPECT_EQ(fresh.state(kGroupA).value().value(), secret("small"));

    // Bound to its id and key like every sealed file.
    fs::copy_file(file, fresh.store().path(kGroupsDir, kGroupB));
    const std::string corrupt = "unseal failed: state file is corrupt or sealed under another key";
    EXPECT_EQ(open_error(fresh.store(), kGroupsDir, kGroupStateLabel, kGroupB), corrupt);
    auto other = SealedStore::open(tmp.path(), key(7)).value();
    EXPECT_EQ(open_error(other, kGroupsDir, kGroupStateLabel, kGroupA), corrupt);
    EXPECT_TRUE(fs::exists(file));
    // Written in the one-file form again, it reads as that.
    ASSERT_TRUE(groups.store()
                    .seal_write(kGroupsDir, kGroupStateLabel, kGroupA,
                                encode_group_record(GroupRecord{secret("one file"), {}}).value())
                    .ok());
    EXPECT_EQ(groups.state(kGroupA).value().value(), secret("one file"));
    // Replaced or removed behind the store's back, the file is read anew.
    {
        // The group's file is removed and created again by a second store while the first still
        // has its own view of it. The first must notice that the path now leads to another file,
        // or it would go on returning "one file".
        SealedGroupStore other_writer(SealedStore::open(tmp.path(), k).value(), 3);
        ASSERT_TRUE(other_writer.store().remove(kGroupsDir, kGroupA).ok());
        ASSERT_TRUE(other_writer.write(kGroupA, as_bytes("elsewhere"), {}, {}).ok());
    }
    EXPECT_EQ(groups.state(kGroupA).value().value(), secret("elsewhere"));
    fs::remove(file);
    EXPECT_FALSE(groups.load(kGroupA).value().has_value());
    ASSERT_TRUE(groups.write(kGroupA, as_bytes("again"), {}, {}).ok());
    EXPECT_EQ(SealedGroupStore(SealedStore::open(tmp.path(), k).value(), 3)
                  .state(kGroupA)
                  .value()
                  .value(),
              secret("again"));
    // Removed, it is gone for the store that kept it open too.
    ASSERT_TRUE(groups.store().remove(kGroupsDir, kGroupA).ok());
    EXPECT_FALSE(groups.load(kGroupA).value().has_value());
}

// A writer killed at any step of a group write leaves a record that opens:
// the one before the write or the one it wrote, never an error.
TEST(SlotFiles, AWriterKilledAtAnyStepLeavesTheOldOrTheNewRecord) {
    enum class Start { OneFileForm, SlotFile };
    // In the cases where the old record must survive, the kill comes while the new slot is
    // incomplete or before the new file is renamed into place. Where the new one must survive, the
    // slot was already written in full: SIGKILL ends the process but not the kernel's cached
    // pages, so even unsynced data is read back.
    struct Case {
        const char* name;
        KillPoint at;
        Start start;
        bool grows;
        bool keeps_new;  // the kill spares the page cache
    } cases[] = {
        {"torn slot", KILL_TORN_SLOT, Start::SlotFile, false, false},
        {"before the sync", KILL_BEFORE_SYNC, Start::SlotFile, false, true},
        {"before the older slot is wiped", KILL_BEFORE_WIPE, Start::SlotFile, false, true},
        {"making a slot file of the one-file form", KILL_BEFORE_RENAME, Start::OneFileForm, false,
         false},
        {"growing the file", KILL_BEFORE_RENAME, Start::SlotFile, true, false},
    };
    const Bytes k = key(8);
    for (const Case& c : cases) {
        // Killed at the first and at the second write, so each slot is the
        // one written once.
        for (int earlier = 0; earlier < 2; ++earlier) {
            SCOPED_TRACE(std::string(c.name) + ", after " + std::to_string(earlier));
            TempDir tmp;
            {
                SealedGroupStore groups(SealedStore::open(tmp.path(), k).value(), 3);
                auto first = encode_group_record(GroupRecord{secret("old"), {}}).value();
                // The one-file form has no slots, so both rounds of that case start from the same
                // kind of file.
                if (c.start == Start::OneFileForm) {
                    ASSERT_TRUE(groups.store()
                                    .seal_write(kGroupsDir, kGroupStateLabel, kGroupA, first)
                                    .ok());
                } else {
                    ASSERT_TRUE(groups.write(kGroupA, as_bytes("old"), {}, {}).ok());
                    // With earlier at 0 the old record is in the first slot and the interrupted
                    // write goes to the second; with 1 it is the other way round.
                    for (int i = 0; i < earlier; ++i)
                        ASSERT_TRUE(groups.write(kGroupA, as_bytes("old"), {}, {}).ok());
                }
            }
            // The growing case needs a record too large for the existing slots, as a write that
            // fits never reaches the rename.
            const std::string next = c.grows ? std::string(20000, 'n') : "new";
            pid_t child = fork();
            if (child == 0) {
                auto store = SealedStore::open(tmp.path(), k);
                if (!store) _exit(2);
                SealedGroupStore groups(*store, 3);
                // Armed only after the store is open, so that the kill can come from the group
                // write alone.
                kill_point_arm(c.at);
                (void)groups.write(kGroupA, as_bytes(next), {}, {});
                _exit(3);  // the kill point was never reached
            }
            int status = 0;
            ASSERT_EQ(waitpid(child, &status, 0), child);
            // Exit codes 2 (the store did not open) and 3 (the write finished) are not signals and
            // fail here, so a case cannot pass without the kill having happened.
            ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << status;

            SealedGroupStore groups(SealedStore::open(tmp.path(), k).value(), 3);
            auto record = groups.load(kGroupA);
            // An error, a missing record and a wrong state are checked one by one, because losing
            // the record altogether would be as bad as one that does not open.
            ASSERT_TRUE(record.ok()) << record.error().display();
            ASSERT_TRUE(record->has_value());
            EXPECT_EQ((*record)->state, secret(c.keeps_new ? next : "old"));
            // And the group writes on.
            ASSERT_TRUE(groups.write(kGroupA, as_bytes("after"), {}, {}).ok());
            SealedGroupStore fresh(SealedStore::open(tmp.path(), k).value(), 3);
            EXPECT_EQ(fresh.state(kGroupA).value().value(), secret("after"));
        }
    }
}

TEST(SealedKeyPackageStore, PrivateAndPublicFiles) {
    TempDir tmp;
    SealedStore store = SealedStore::open(tmp.path(), key(5)).value();
    SealedKeyPackageStore kps(store);
    const Bytes a = {0xa1}, b = {0xb2}, c = {0xc3};
    ASSERT_TRUE(kps.insert(a, as_bytes("priv-a")).ok());
    ASSERT_TRUE(kps.insert(b, as_bytes("priv-b")).ok());
    ASSERT_TRUE(
        store.seal_write(kKeyPackagesPublicDir, kKeyPackagePublicLabel, a, as_bytes("pub-a")).ok());
    ASSERT_TRUE(
        store.seal_write(kKeyPackagesPublicDir, kKeyPackagePublicLabel, c, as_bytes("pub-c")).ok());
    // b's public file is sealed under the private label: skipped.
    ASSERT_TRUE(
        store.seal_write(kKeyPackagesPublicDir, kKeyPackageLabel, b, as_bytes("pub-b")).ok());
    EXPECT_EQ(kps.get(a).value().value(), secret("priv-a"));
    // c has only a public file, and get reads the private one, so c counts as absent.
    EXPECT_FALSE(kps.get(c).value().has_value());

    auto listed = kps.stored_public_with_ids().value();
    // Only a is listed, since it has both a private file and a public one that opens. c is left
    // out for want of a private file, and b because its public file was sealed under the wrong
    // label; neither makes the whole listing fail.
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].first, a);
    EXPECT_EQ(listed[0].second, bytes("pub-a"));

    ASSERT_TRUE(kps.remove(a).ok());
    EXPECT_FALSE(fs::exists(store.path(kKeyPackagesDir, a)));
    EXPECT_FALSE(fs::exists(store.path(kKeyPackagesPublicDir, a)));
    // Removing deletes the private and the public file together, and doing it again on an id that
    // is already gone still succeeds.
    EXPECT_TRUE(kps.remove(a).ok());
}

}  // namespace
}  // namespace velmarin::mls::service
