/*
 * Guards one state directory with an exclusive flock on an owner file beside it, so that one
 * engine at a time holds the state. Acquiring loops over three steps: try the lock, try to reclaim
 * it from a silent owner in this process, then wait and start again. A won descriptor becomes a
 * lease that writes pid, descriptor number and a random token into the file and refreshes its
 * modification time on a timer. That file is the state the engines share: a reclaimer judges
 * silence by its time and overwrites its text, and the old lease learns of its loss at its next
 * beat.
 */
#include "app/services/mls/mls_state_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "app/platform/app_directories.h"
#include "app/services/mls/mls_records.h"
#include "crypto_core/encoding.h"
#include "crypto_core/random.h"
#include "toolkit/async/microtask.h"
#include "toolkit/log/logger.h"

namespace velmarin::crypto {

namespace fs = std::filesystem;

namespace {

const log::Logger kLog("velmarin.mls.lock");

// The file's text; none when it cannot be read.
std::optional<std::string> readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // An empty file still gives an empty string, because inserting nothing sets only a flag on
    // `out`, which goes unchecked.
    if (!in) return std::nullopt;
    std::ostringstream out;
    out << in.rdbuf();
    if (in.bad()) return std::nullopt;
    return out.str();
}

// Opens without O_CREAT, so a missing file is an error and is not recreated. A short write also
// throws.
void writeText(const fs::path& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "write " + path.string());
    const ssize_t n = ::write(fd, text.data(), text.size());
    // Saved at once, since fsync and close may overwrite errno.
    const int err = errno;
    ::fsync(fd);
    ::close(fd);
    if (n != static_cast<ssize_t>(text.size()))
        throw std::system_error(err, std::generic_category(), "write " + path.string());
}

timespec specOf(async::WallTime t) {
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch());
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(ns.count() / 1000000000);
    ts.tv_nsec = static_cast<long>(ns.count() % 1000000000);
    // Times before the epoch divide towards zero, but tv_nsec must not be negative: -0.5 s gives 0
    // s and -500000000 ns, which becomes -1 s and 500000000 ns.
    if (ts.tv_nsec < 0) {
        ts.tv_nsec += 1000000000;
        ts.tv_sec -= 1;
    }
    return ts;
}

// Sets the owner file's modification time: the heartbeat.
void touch(int fd, async::WallTime now) {
    const timespec t = specOf(now);
    const timespec times[2] = {t, t};
    ::futimens(fd, times);
}

std::string durationText(async::Duration d) {
    // Hours, minutes and seconds to the microsecond: "0:00:45.000000".
    auto us = d.count();
    // The sign comes off first so that no remainder is negative; 90500000 gives "0:01:30.500000".
    const bool negative = us < 0;
    if (negative) us = -us;
    const long long hours = us / 3600000000LL;
    const long long minutes = us / 60000000LL % 60;
    const long long seconds = us / 1000000 % 60;
    const long long micros = us % 1000000;
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s%lld:%02lld:%02lld.%06lld", negative ? "-" : "", hours,
                  minutes, seconds, micros);
    return buf;
}

// A descriptor holding the lock, or -1 when another open file description
// holds it.
int tryLock(const fs::path& path) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0)
        throw fs::filesystem_error("cannot open the MLS state lock", path,
                                   std::error_code(errno, std::generic_category()));
    // LOCK_NB makes a held lock fail at once instead of blocking the thread. Each call opens the
    // file anew, so two engines of one process exclude each other too.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    ::close(fd);
    return -1;
}

// Owns the locked descriptor until it is released or found lost; `fd_` is -1 from then on.
class FlockLease : public MlsStateLease, public std::enable_shared_from_this<FlockLease> {
public:
    FlockLease(std::shared_ptr<async::Clock> clock, fs::path path, int fd, std::string token)
        : clock_(std::move(clock)), path_(std::move(path)), fd_(fd), token_(std::move(token)) {}
    ~FlockLease() override { release(); }

    // Runs after construction, because shared_from_this needs an existing shared_ptr.
    void start(async::Duration heartbeat) {
        const std::string record =
            std::to_string(::getpid()) + " " + std::to_string(fd_) + " " + token_;
        if (::ftruncate(fd_, 0) != 0 ||
            ::pwrite(fd_, record.data(), record.size(), 0) != static_cast<ssize_t>(record.size()) ||
            ::fsync(fd_) != 0) {
            kLog.warning(std::string("MLS state lock owner not recorded: ") + std::strerror(errno));
        }
        // The time comes from the lease's clock, as a reclaimer compares it with its own clock's
        // now.
        touch(fd_, clock_->now());
        // A weak reference keeps the timer from holding the lease alive, so dropping the last
        // owner still releases the lock.
        std::weak_ptr<FlockLease> weak = shared_from_this();
        timer_ = clock_->startPeriodic(heartbeat, [weak] {
            if (auto self = weak.lock()) self->beat();
        });
    }

    void release() override {
        timer_.cancel();
        if (fd_ == -1) return;
        const int fd = fd_;
        // Asked before closing: if the lock was reclaimed, this number is already closed and may
        // now belong to another file, so it is left alone.
        const bool ours = stillOurs();
        fd_ = -1;
        if (!ours) return;
        (void)::ftruncate(fd, 0);
        ::close(fd);
    }

    bool lost() const override { return lost_; }

    void onLost(std::function<void()> fn) override {
        // A listener added after the loss still runs, and as a microtask like the others, never
        // inside this call.
        if (lost_) {
            async::scheduleMicrotask(std::move(fn));
            return;
        }
        listeners_.push_back(std::move(fn));
    }

private:
    // An unreadable file counts as still ours, so a passing read error does not give up the lock.
    // Text that does not parse, or that carries another token, means it was taken.
    bool stillOurs() const {
        auto text = readText(path_);
        if (!text) return true;
        auto record = parseOwnerRecord(*text);
        return record && record->token == token_;
    }

    void beat() {
        if (fd_ == -1) return;
        if (stillOurs()) {
            touch(fd_, clock_->now());
            return;
        }
        kLog.severe("the MLS state lock was reclaimed from this engine while it was unresponsive");
        timer_.cancel();
        // The reclaiming engine closed the descriptor; its number may be
        // reused, so it is never touched again.
        fd_ = -1;
        lost_ = true;
        // The list is emptied first, so each listener is scheduled only once.
        for (auto& fn : std::exchange(listeners_, {}))
            async::scheduleMicrotask(std::move(fn));
    }

    std::shared_ptr<async::Clock> clock_;
    fs::path path_;
    int fd_;
    std::string token_;
    async::Timer timer_;
    bool lost_ = false;
    std::vector<std::function<void()>> listeners_;
};

// Takes over `fd`: it is closed here if no token can be made, and by the lease otherwise.
std::shared_ptr<MlsStateLease> startLease(std::shared_ptr<async::Clock> clock, const fs::path& path,
                                          int fd, async::Duration heartbeat) {
    auto bytes = randomVector(8);
    if (!bytes) {
        ::close(fd);
        throw std::runtime_error("the random source failed");
    }
    auto lease = std::make_shared<FlockLease>(std::move(clock), path, fd, hexEncode(*bytes));
    lease->start(heartbeat);
    return lease;
}

// Takes the lock from an engine of this process that stopped beating
// without releasing it: its descriptor is still open here and still names
// the owner file.
bool reclaimFromDeadOwner(const async::Clock& clock, const fs::path& path,
                          async::Duration silence) {
    try {
        auto text = readText(path);
        if (!text) return false;
        auto record = parseOwnerRecord(*text);
        // A descriptor number means something only in its own process, so another process's owner
        // is never reclaimed.
        if (!record || record->pid != ::getpid()) return false;
        struct stat st {};
        if (::stat(path.c_str(), &st) != 0) return false;
        const auto modified = async::WallTime(std::chrono::duration_cast<async::WallTime::duration>(
            std::chrono::seconds(st.st_mtim.tv_sec) +
            std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        const auto quiet = clock.now() - modified;
        // Silence equal to the limit is enough to go on; a file time ahead of the clock gives a
        // negative value and refuses.
        if (quiet < silence) return false;
        // The recorded number may have been closed and reused since, so it must still point at
        // this owner file. The path is made canonical because the link shows a resolved one.
        const std::string link = "/proc/self/fd/" + std::to_string(record->fd);
        std::error_code ec;
        const fs::path target = fs::read_symlink(link, ec);
        if (ec) return false;
        const fs::path owner = fs::canonical(path, ec);
        if (ec || target != owner) return false;
        // Written before the close, so the old lease finds a foreign record as soon as its
        // descriptor is gone. If the write throws, nothing is closed and the reclaim fails.
        writeText(path, "reclaimed");
        ::close(record->fd);
        kLog.warning(
            "an engine of this process stopped holding the MLS state lock without releasing it "
            "(silent for " +
            std::to_string(std::chrono::duration_cast<std::chrono::seconds>(quiet).count()) +
            " s) — reclaimed");
        return true;
    } catch (const std::exception& e) {
        kLog.fine(std::string("MLS state lock owner not readable: ") + e.what());
        return false;
    }
}

async::Future<std::shared_ptr<MlsStateLease>> acquireLock(std::shared_ptr<async::Clock> clock,
                                                          FlockMlsStateLock::Timing timing,
                                                          fs::path stateDir,
                                                          std::function<bool()> abandoned,
                                                          std::optional<async::Duration> timeout) {
    const fs::path path = FlockMlsStateLock::ownerFileFor(stateDir);
    platform::ensurePrivateDirectory(path.parent_path());
    // Creates the file up front, since the later opens lack O_CREAT. It is not truncated, so a
    // present owner's record survives.
    const int created = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (created < 0)
        throw fs::filesystem_error("cannot open the MLS state lock", path,
                                   std::error_code(errno, std::generic_category()));
    ::close(created);
    std::optional<async::WallTime> deadline;
    if (timeout) deadline = clock->now() + *timeout;
    bool waited = false;
    // Asked before every attempt, the first included; an abandoned wait ends with a null lease.
    while (!abandoned || !abandoned()) {
        const int fd = tryLock(path);
        if (fd >= 0) {
            if (waited) kLog.info("MLS state lock taken after waiting");
            co_return startLease(clock, path, fd, timing.heartbeat);
        }
        // Closing the old descriptor only frees the lock, so it must still be won through tryLock,
        // this time without a pause.
        if (reclaimFromDeadOwner(*clock, path, timing.silence)) continue;
        // Checked after an attempt, so a zero timeout still gets one try. The pause is not
        // shortened to fit: with a 1 s retry and a 2.5 s timeout, tries fall at about 0, 1, 2 and
        // 3 s before giving up.
        if (deadline && clock->now() >= *deadline) {
            kLog.info("MLS state lock not had within " + durationText(*timeout));
            co_return nullptr;
        }
        if (!waited) kLog.info("MLS state is held by another engine — waiting");
        auto waiting = async::delay(*clock, timing.retry);
        co_await waiting;
        waited = true;
    }
    if (waited) kLog.info("MLS state lock no longer wanted — not waiting");
    co_return nullptr;
}

}  // namespace

fs::path FlockMlsStateLock::ownerFileFor(const fs::path& stateDir) {
    std::string s = stateDir.string();
    // Without this, "mls/a/" would give "mls/a/.owner" inside the directory instead of
    // "mls/a.owner" beside it.
    if (!s.empty() && s.back() == '/') s.pop_back();
    return fs::path(s + ".owner");
}

// The future gives null on timeout or abandonment, while file errors and a failed random source
// pass through as exceptions.
async::Future<std::shared_ptr<MlsStateLease>> FlockMlsStateLock::acquire(
    fs::path stateDir, std::function<bool()> abandoned, std::optional<async::Duration> timeout) {
    return acquireLock(clock_, timing_, std::move(stateDir), std::move(abandoned), timeout);
}

}  // namespace velmarin::crypto
