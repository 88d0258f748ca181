/*
 * Drives the file-based state lock through real owner files in a temporary directory, while all
 * waiting runs on a fake clock, so timeouts of many seconds pass at once. A call to acquire
 * returns a future, and the fixture's helpers move the clock until that future completes with a
 * lease or null. Contention comes either from a holder on the owner file or from a second acquire
 * in this same process. The tests then check the result against the owner file's contents, its
 * modification time and the captured log lines.
 */
#include "app/services/mls/mls_state_lock.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "lock_holder.h"
#include "log_lines.h"
#include "test_support/test_support.h"
#include "toolkit/async/microtask.h"

namespace velmarin::crypto {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::LogLines;

using Holder = testing::LockHolder;

class StateLock : public ::testing::Test {
protected:
    test::TempDir tmp;
    fs::path dir = tmp / "mls" / "me.test";
    fs::path owner = tmp / "mls" / "me.test.owner";
    std::shared_ptr<async::FakeClock> clock = std::make_shared<async::FakeClock>();
    // Members are built in declaration order, so the clock must stay above the lock that receives
    // it.
    FlockMlsStateLock lock{clock};
    LogLines log{"velmarin.mls.lock"};

    // Moves the fake clock in 100 ms steps until the future completes.
    template <class T>
    T settle(async::Future<T> f, async::Duration most = 60s) {
        async::runUntilIdle();
        // The 60 s default exceeds the 45 s default timeout in take(), so a wait that should time
        // out gets there before the stepping stops.
        for (async::Duration spent{}; !f.isReady() && spent < most; spent += 100ms)
            clock->advance(100ms);
        return async::waitFor(f);
    }
    std::shared_ptr<MlsStateLease> take(
        std::optional<async::Duration> timeout = 45s,
        std::function<bool()> abandoned = [] { return false; }) {
        return settle(lock.acquire(dir, std::move(abandoned), timeout));
    }
    // Makes the owner file look untouched for the given time, measured on the fake clock. The file
    // must already exist, and a failed assertion here only leaves this helper, not the calling
    // test.
    void backdate(async::Duration by) {
        const auto t = clock->now() - by;
        const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch());
        timespec times[2];
        // Splits the time into whole seconds and the rest: 1.5 s since the epoch gives tv_sec 1
        // and tv_nsec 500000000.
        times[0].tv_sec = times[1].tv_sec = static_cast<time_t>(ns.count() / 1000000000);
        times[0].tv_nsec = times[1].tv_nsec = static_cast<long>(ns.count() % 1000000000);
        ASSERT_EQ(::utimensat(AT_FDCWD, owner.c_str(), times, 0), 0);
    }
};

TEST_F(StateLock, AFreeLockIsTakenAtOnceAndRecordsItsOwner) {
    auto lease = take();
    ASSERT_TRUE(lease);
    const std::string record = test::readFile(owner);
    // The record is three fields parted by spaces, with the process id first and 16 characters
    // after the second space. With that space at index 4, a record of 21 characters gives 21 - 4 -
    // 1 = 16.
    const auto first = record.find(' ');
    const auto second = record.find(' ', first + 1);
    EXPECT_EQ(record.substr(0, first), std::to_string(::getpid()));
    EXPECT_EQ(record.size() - second - 1, 16u);
    EXPECT_TRUE(log.lines.empty());
    lease->release();
    EXPECT_EQ(test::readFile(owner), "");
    // A repeated release must be harmless.
    lease->release();
    // A trailing slash must still lead to the same owner file, or two spellings of one directory
    // would lock separately.
    EXPECT_EQ(FlockMlsStateLock::ownerFileFor(tmp / "mls" / "me.test/"), owner);
}

TEST_F(StateLock, AnotherProcessIsWaitedForUntilTheTimeout) {
    fs::create_directories(owner.parent_path());
    Holder holder(owner);
    auto waiting = lock.acquire(
        dir, [] { return false; }, 45s);
    async::runUntilIdle();
    // Stops one 100 ms step short of the 45 s timeout, so a wait that gives up early is caught.
    clock->advance(44900ms);
    EXPECT_FALSE(waiting.isReady());
    EXPECT_EQ(settle(waiting), nullptr);
    // A count of one also shows that the message is not repeated on each retry.
    EXPECT_EQ(log.count("MLS state is held by another engine — waiting"), 1);
    EXPECT_EQ(log.count("MLS state lock not had within 0:00:45.000000"), 1);
}

TEST_F(StateLock, ALockIsTakenOnceTheOtherProcessEnds) {
    fs::create_directories(owner.parent_path());
    auto holder = std::make_unique<Holder>(owner);
    auto waiting = lock.acquire(
        dir, [] { return false; }, std::nullopt);
    async::runUntilIdle();
    clock->advance(300ms);
    holder.reset();
    EXPECT_TRUE(settle(waiting));
    EXPECT_EQ(log.count("MLS state lock taken after waiting"), 1);
}

TEST_F(StateLock, ASilentOwnerOfThisProcessIsReclaimedAfter20Seconds) {
    auto silent = take();
    ASSERT_TRUE(silent);
    bool heardLost = false;
    silent->onLost([&] { heardLost = true; });

    // The 500 ms wait brings the silence to at most 19.5 s, still under the limit, and ends before
    // the 2 s heartbeat could refresh the file.
    backdate(19s);
    auto early = lock.acquire(
        dir, [] { return false; }, 500ms);
    EXPECT_EQ(settle(early), nullptr) << "19 s of silence is not enough";
    log.lines.clear();

    backdate(21s);
    auto taken = lock.acquire(
        dir, [] { return false; }, 45s);
    // Runs pending tasks without moving the clock, so a ready future proves that no retry delay
    // was needed.
    async::runUntilIdle();
    ASSERT_TRUE(taken.isReady()) << "reclaimed and taken without waiting";
    auto lease = async::waitFor(taken);
    ASSERT_TRUE(lease);
    EXPECT_EQ(
        log.count("stopped holding the MLS state lock without releasing it (silent for 21 s)"), 1);

    clock->advance(2s);  // the silent engine's next heartbeat
    async::runUntilIdle();
    EXPECT_TRUE(silent->lost());
    EXPECT_TRUE(heardLost);
    EXPECT_EQ(
        log.count("the MLS state lock was reclaimed from this engine while it was unresponsive"),
        1);
    // The lost lease never touches the owner file or its old descriptor again.
    const std::string record = test::readFile(owner);
    silent->release();
    EXPECT_EQ(test::readFile(owner), record);
    lease->release();
    EXPECT_EQ(test::readFile(owner), "");
}

TEST_F(StateLock, TheHeartbeatMovesTheModificationTime) {
    auto lease = take();
    clock->advance(2s);
    struct stat st {};
    ASSERT_EQ(::stat(owner.c_str(), &st), 0);
    // Both sides are cut to whole seconds, as tv_sec carries no fraction.
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(clock->now().time_since_epoch());
    EXPECT_EQ(st.st_mtim.tv_sec, now.count());
}

TEST_F(StateLock, AWaitThatIsNoLongerWantedEndsWithinOneAttempt) {
    fs::create_directories(owner.parent_path());
    Holder holder(owner);
    bool abandoned = false;
    auto waiting = lock.acquire(
        dir, [&] { return abandoned; }, std::nullopt);
    async::runUntilIdle();
    clock->advance(1s);
    // The callback captures this flag by reference, so the pending wait sees the change at its
    // next attempt, one 100 ms step later.
    abandoned = true;
    clock->advance(100ms);
    async::runUntilIdle();
    ASSERT_TRUE(waiting.isReady());
    EXPECT_EQ(async::waitFor(waiting), nullptr);
    EXPECT_EQ(log.count("MLS state lock no longer wanted — not waiting"), 1);

    // The holder still has the file here, but the callback is true from the start, so the log
    // count stays at the one line from the first wait.
    auto never = lock.acquire(
        dir, [] { return true; }, std::nullopt);
    async::runUntilIdle();
    EXPECT_EQ(async::waitFor(never), nullptr);
    EXPECT_EQ(log.count("no longer wanted"), 1) << "nothing waited, nothing said";
}

TEST_F(StateLock, WhateverTheOwnerFileHoldsAFreeLockIsTaken) {
    fs::create_directories(owner.parent_path());
    // Covers an empty file, a missing third field, a word where a number belongs and a number too
    // large for 32 bits. With nobody holding the lock, none of these may block it.
    for (const char* content :
         {"reclaimed", "", "garbage", "1 2", "12 x token", "1 99999999999 t"}) {
        SCOPED_TRACE(content);
        test::writeFile(owner, content);
        backdate(60s);
        auto lease = take(1s);
        ASSERT_TRUE(lease);
        lease->release();
    }
}

}  // namespace
}  // namespace velmarin::crypto
