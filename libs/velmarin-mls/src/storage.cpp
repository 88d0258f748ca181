/*
 * Stores records on disk, sealed with ChaCha20-Poly1305 under one state key, in files named by the
 * hex of the record's id. Group records go through slot_write, which keeps two slots in a file and
 * overwrites the older one, so a torn write leaves the newest whole record readable; key packages
 * go through seal_write, which replaces the file. open_read accepts both forms. The key, the
 * directory and a cache of open slot files live in Shared, and the cache may be touched only under
 * slots_mu. SealedStore::open must come first: it makes the directories and clears leftover temp
 * files.
 */
#include "storage.h"

#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <limits>
#include <map>
#include <mutex>
#include <optional>
#include <set>

#include "crypto_core/aead.h"
#include "crypto_core/hash.h"
#include "crypto_core/random.h"
#include "utf8.h"

namespace velmarin::mls::service {

namespace fs = std::filesystem;

namespace {

// Gives each temp file name tried by this process its own number, across threads.
std::atomic<size_t> TMP_ORDINAL{0};

// A write that meets this many leftover temp files in a row gives up.
constexpr int kTempNameAttempts = 1000;

std::string errno_text(int err) {
    return std::strerror(err);
}

// Owns a descriptor and closes it at the end of the scope. release hands it over and leaves -1
// behind, so the destructor does not close it a second time.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

class Dir {
public:
    explicit Dir(DIR* d) : d_(d) {}
    ~Dir() {
        if (d_) ::closedir(d_);
    }
    Dir(const Dir&) = delete;
    Dir& operator=(const Dir&) = delete;
    DIR* get() const { return d_; }

private:
    DIR* d_;
};

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A write may take fewer bytes than offered, so the loop goes on from where it stopped, and a call
// interrupted by a signal is repeated. On false, errno still holds the reason for the caller.
bool write_all(int fd, ByteView bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

// Creates `dir` and its missing parents, owner-only: they hold the account's
// group state and their file names are group ids.
Status<std::string> make_private_dirs(const fs::path& dir) {
    std::error_code ec;
    if (fs::is_directory(dir, ec)) return {};
    fs::path parent = dir.parent_path();
    // The root directory is its own parent, and a bare relative name has an empty one; both end
    // the recursion.
    if (!parent.empty() && parent != dir) {
        auto st = make_private_dirs(parent);
        if (!st) return st;
    }
    // Another process may have made the directory since the check above, so EEXIST is accepted
    // here. The check that follows then tells a directory from a file of that name.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return Err{errno_text(errno)};
    if (!fs::is_directory(dir, ec)) return Err{errno_text(ENOTDIR)};
    return {};
}

// The text after the last ".tmp-": "<pid>-<counter>".
std::optional<uint32_t> writer_pid(std::string_view name) {
    // Searches from the end, so a target name that contains the mark itself does not confuse the
    // split. For "ab12.tmp-4711-3" the result is 4711.
    size_t at = name.rfind(".tmp-");
    if (at == std::string_view::npos) return std::nullopt;
    std::string_view rest = name.substr(at + 5);
    size_t dash = rest.find('-');
    if (dash == std::string_view::npos) return std::nullopt;
    std::string_view pid_text = rest.substr(0, dash);
    std::string_view counter_text = rest.substr(dash + 1);
    auto digits = [](std::string_view s) {
        return !s.empty() &&
               std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    if (!digits(pid_text) || !digits(counter_text)) return std::nullopt;
    uint32_t pid = 0;
    auto r1 = std::from_chars(pid_text.data(), pid_text.data() + pid_text.size(), pid);
    // A number too large for 32 bits is refused rather than cut down, since the cut value could
    // match the id of some other process.
    if (r1.ec != std::errc() || r1.ptr != pid_text.data() + pid_text.size()) return std::nullopt;
    size_t counter = 0;
    auto r2 =
        std::from_chars(counter_text.data(), counter_text.data() + counter_text.size(), counter);
    if (r2.ec != std::errc() || r2.ptr != counter_text.data() + counter_text.size())
        return std::nullopt;
    return pid;
}

// Least significant byte first on any host, the order get_u32 reads back: 258 is written as 2, 1,
// 0, 0.
void put_u32(SecretBytes& out, uint32_t v) {
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put_u64(SecretBytes& out, uint64_t v) {
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
// Reads four bytes without a length check; get_u64 below reads eight the same way. The callers
// check the size first.
uint32_t get_u32(const uint8_t* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint64_t get_u64(const uint8_t* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = v << 8 | p[i];
    return v;
}

// The label and id are authenticated along with the ciphertext, so a sealed record copied to
// another id or another kind of record does not open there.
SecretBytes aad_of(std::string_view label, ByteView id) {
    SecretBytes aad(label.begin(), label.end());
    aad.insert(aad.end(), id.begin(), id.end());
    return aad;
}

// Positioned writes leave the descriptor's own offset alone, so a kept descriptor can write either
// slot without seeking.
bool pwrite_all(int fd, ByteView bytes, off_t at) {
    size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n =
            ::pwrite(fd, bytes.data() + done, bytes.size() - done, at + static_cast<off_t>(done));
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

std::array<uint8_t, 8> le64(uint64_t v) {
    std::array<uint8_t, 8> out{};
    for (int i = 0; i < 8; ++i)
        out[i] = static_cast<uint8_t>(v >> (8 * i));
    return out;
}

// The first page holds the file's mark and capacity. Slot 0 starts right after it and slot 1 one
// capacity further on.
size_t slot_offset(size_t capacity, int slot) {
    return kSlotPage + static_cast<size_t>(slot) * capacity;
}

// The capacity of a slot file, or nothing when the bytes are not one.
std::optional<size_t> slot_capacity(ByteView file) {
    // The size test comes first because the mark and the capacity are read without further checks.
    // The total size must fit the capacity exactly, so a slot file that was cut short is not
    // accepted.
    if (file.size() < kSlotPage ||
        std::memcmp(file.data(), kSlotMagic.data(), kSlotMagic.size()) != 0)
        return std::nullopt;
    size_t capacity = get_u32(file.data() + kSlotMagic.size());
    if (capacity == 0 || capacity % kSlotPage != 0 || file.size() != kSlotPage + 2 * capacity)
        return std::nullopt;
    return capacity;
}

// The slot's head over the generation, the sealed length and the sealed bytes.
std::array<uint8_t, kSlotHeadLen> slot_head(uint64_t generation, ByteView sealed) {
    // Bytes 0 to 7 hold the generation, 8 to 11 the sealed length, 12 to 15 stay zero, and the
    // SHA-256 digest starts at 16. The digest covers those first 16 bytes and the sealed bytes.
    std::array<uint8_t, kSlotHeadLen> head{};
    auto g = le64(generation);
    std::copy(g.begin(), g.end(), head.begin());
    auto len = static_cast<uint32_t>(sealed.size());
    for (int i = 0; i < 4; ++i)
        head[8 + i] = static_cast<uint8_t>(len >> (8 * i));
    auto digest = crypto::sha256({ByteView(head.data(), 16), sealed});
    std::copy(digest.begin(), digest.end(), head.begin() + 16);
    return head;
}

// Borrows from the buffer that was read, so a view must not outlive that buffer.
struct SlotView {
    uint64_t generation = 0;
    ByteView sealed;
};

// A slot whose digest holds; a torn or wiped slot is nothing.
std::optional<SlotView> valid_slot(ByteView file, size_t capacity, int slot) {
    ByteView s = file.subspan(slot_offset(capacity, slot), capacity);
    uint64_t generation = get_u64(s.data());
    size_t len = get_u32(s.data() + 8);
    // Generation 0 marks an empty or wiped slot. The length is bounded before the subspan below
    // uses it, and the lower bound lets readers split off the nonce without another check.
    if (generation == 0 || len > capacity - kSlotHeadLen || len < kSealNonceLen + kSealTagLen)
        return std::nullopt;
    ByteView sealed = s.subspan(kSlotHeadLen, len);
    auto want = slot_head(generation, sealed);
    // The whole head is built again and compared, so a tear in the head or in the sealed bytes
    // shows alike. The digest has no key: it tells whole from torn, while the AEAD tag decides
    // whether the content is genuine.
    if (std::memcmp(want.data(), s.data(), kSlotHeadLen) != 0) return std::nullopt;
    return SlotView{generation, sealed};
}

// With the generation in the authenticated data, a sealed record opens only under the number it
// was written with.
SecretBytes slot_aad(std::string_view label, ByteView id, uint64_t generation) {
    SecretBytes aad = aad_of(label, id);
    auto g = le64(generation);
    aad.insert(aad.end(), g.begin(), g.end());
    return aad;
}

}  // namespace

// Two lowercase digits per byte, so an id of arbitrary bytes gives a name without separators or
// zero bytes.
std::string hex_name(ByteView id) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    out.reserve(id.size() * 2);
    for (uint8_t b : id) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// The inverse of hex_name, though it takes uppercase digits too. An odd length or another
// character gives nothing, which is how list_ids passes over temp files: the dot in ".tmp-" is no
// hex digit.
std::optional<Bytes> id_of_name(std::string_view name) {
    if (name.empty() || name.size() % 2 != 0) return std::nullopt;
    Bytes id;
    id.reserve(name.size() / 2);
    for (size_t i = 0; i < name.size(); i += 2) {
        int hi = hex_value(name[i]);
        int lo = hex_value(name[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        id.push_back(static_cast<uint8_t>(hi << 4 | lo));
    }
    return id;
}

namespace {

// Each target written more than once keeps one temp file of this process
// between writes: the write fills it and exchanges it with the target, so a
// group written per message creates and deletes no file (on ext4 a create
// searches the recently freed inodes). The old contents are cut away at
// once, and a spare left by a process that is gone is removed at open like
// any interrupted write.
std::mutex spares_mu;
// From the target's path to the emptied temp file kept for its next write. spares_mu guards this
// map and the set below.
std::map<std::string, fs::path> spares;
// The temp files this process is filling now.
std::set<std::string> writing;

void begin_writing(const fs::path& tmp) {
    std::lock_guard lock(spares_mu);
    writing.insert(tmp.string());
}

void end_writing(const fs::path& tmp) {
    std::lock_guard lock(spares_mu);
    writing.erase(tmp.string());
}

// A temp file named with this process's id is ours only while we write it
// or keep it as a spare; any other is an earlier process's that had the
// same id (a restart in a fresh process namespace gets the same one).
bool ours(const fs::path& tmp) {
    std::lock_guard lock(spares_mu);
    if (writing.count(tmp.string()) != 0) return true;
    for (const auto& [target, spare] : spares)
        if (spare == tmp) return true;
    return false;
}

// Takes the entry out of the map, so two threads writing the same target cannot fill the same temp
// file; the second finds none and creates its own.
std::optional<fs::path> take_spare(const fs::path& target) {
    std::lock_guard lock(spares_mu);
    auto it = spares.find(target.string());
    if (it == spares.end()) return std::nullopt;
    fs::path spare = std::move(it->second);
    spares.erase(it);
    return spare;
}

void keep_spare(const fs::path& target, fs::path spare) {
    std::lock_guard lock(spares_mu);
    spares[target.string()] = std::move(spare);
}

}  // namespace

// Fills a temp file beside the target, syncs it and then moves it into place, so the target's name
// leads to either the old contents or the new ones, both whole. The temp file shares the target's
// directory because a rename cannot cross file systems. The chunks are written one after another
// without being joined in memory.
Status<std::string> write_file_atomically(const fs::path& target,
                                          const std::vector<ByteView>& chunks) {
    std::string name = target.filename().string();
    // remove_interrupted_writes skips names that are not UTF-8, so a temp file made for such a
    // target would never be cleared.
    if (name.empty() || !is_valid_utf8(name))
        return Err{std::string("target path has no UTF-8 file name")};
    fs::path dir = target.parent_path();

    fs::path tmp;
    int fd = -1;
    if (auto spare = take_spare(target)) {
        tmp = std::move(*spare);
        // Opened without O_CREAT: if the spare has gone, the open fails and the loop below makes a
        // new file.
        fd = ::open(tmp.c_str(), O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
    }
    // A leftover temp file of an earlier process with our pid may hold the
    // name we pick; the next counter value gives a fresh one.
    for (int attempt = 0; fd < 0 && attempt < kTempNameAttempts; ++attempt) {
        tmp = target;
        tmp.replace_filename(name + ".tmp-" + std::to_string(::getpid()) + "-" +
                             std::to_string(TMP_ORDINAL.fetch_add(1)));
        // O_EXCL turns a name already in use into EEXIST instead of opening someone else's file.
        // Any other error ends the loop at once, as a new number would not help.
        fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
        if (fd >= 0 || errno != EEXIST) break;
    }
    if (fd < 0) return Err{errno_text(errno)};
    Fd file(fd);
    // While listed here the file counts as ours, so the process-id test of a cleanup on another
    // thread does not take it for a leftover.
    begin_writing(tmp);
    struct Written {
        const fs::path& tmp;
        ~Written() { end_writing(tmp); }
    } written{tmp};

    // The error number is passed by value, read before close and unlink can change errno.
    auto fail = [&](int err) -> Status<std::string> {
        ::close(file.release());
        ::unlink(tmp.c_str());
        return Err{errno_text(err)};
    };
    for (ByteView chunk : chunks) {
        if (!write_all(file.get(), chunk)) return fail(errno);
    }
    // The contents must reach the disk before the rename. Otherwise a crash could leave the
    // target's name on a file with missing data.
    if (::fsync(file.get()) != 0) return fail(errno);
    // Released before the result is known: the descriptor is gone even when close fails, and its
    // number may by then belong to another thread's file.
    if (::close(file.release()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return Err{errno_text(err)};
    }
    struct stat st {};
    // An exchange needs an existing target, and lstat limits it to regular files, so a symlink is
    // replaced and not followed. With no such target, or on a file system without RENAME_EXCHANGE,
    // the plain rename below does the work.
    bool exchanged =
        ::lstat(target.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
        ::renameat2(AT_FDCWD, tmp.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0;
    if (!exchanged && ::rename(tmp.c_str(), target.c_str()) != 0) {
        int err = errno;
        ::unlink(tmp.c_str());
        return Err{errno_text(err)};
    }
    fs::path dir_path = dir.empty() ? fs::path(".") : dir;
    int dfd = ::open(dir_path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // Syncing the directory puts the rename itself on disk. The new contents are already in place
    // by now, so a failure here does not fail the write.
    if (dfd >= 0) {
        (void)::fsync(dfd);
        ::close(dfd);
    }
    if (exchanged) {
        // The temp name now holds the replaced contents: cut them away and
        // keep the file for the next write.
        if (::truncate(tmp.c_str(), 0) == 0)
            keep_spare(target, std::move(tmp));
        else
            ::unlink(tmp.c_str());
    }
    return {};
}

// Deletes temp files on one of three grounds: the file is too old, it bears our process id but is
// not ours, or its process no longer runs. Returns the number deleted; a directory that does not
// exist counts as nothing to clean.
Result<size_t, std::string> remove_interrupted_writes(const fs::path& dir) {
    Dir d(::opendir(dir.c_str()));
    if (!d.get()) {
        if (errno == ENOENT) return size_t{0};
        return Err{errno_text(errno)};
    }
    std::error_code ec;
    // Without /proc, a missing entry would say nothing about whether a process runs, so that test
    // is then left out.
    const bool have_proc = fs::exists("/proc/self", ec);
    const auto own_pid = static_cast<uint32_t>(::getpid());
    size_t removed = 0;
    for (;;) {
        // readdir returns null both at the end and on an error; only errno tells them apart, so it
        // is cleared before the call.
        errno = 0;
        dirent* e = ::readdir(d.get());
        if (!e) {
            if (errno != 0) return Err{errno_text(errno)};
            break;
        }
        std::string_view name = e->d_name;
        if (!is_valid_utf8(name) || name.find(".tmp-") == std::string_view::npos) continue;
        fs::path path = dir / std::string(name);

        bool regular = e->d_type == DT_REG;
        struct stat st {};
        bool have_stat = false;
        // Some file systems do not report the type in the directory entry. lstat fills it in
        // without following a symlink.
        if (e->d_type == DT_UNKNOWN) {
            if (::lstat(path.c_str(), &st) != 0) {
                // The file went away between the listing and this call, so there is nothing left
                // to do for it.
                if (errno == ENOENT) continue;
                return Err{errno_text(errno)};
            }
            have_stat = true;
            regular = S_ISREG(st.st_mode);
        }
        if (!regular) continue;

        bool remove = false;
        if (!have_stat) have_stat = ::lstat(path.c_str(), &st) == 0;
        if (have_stat) {
            struct timespec now {};
            // Age is tested before the process id because ids are used again: a leftover whose
            // number now belongs to an unrelated process would otherwise stay. It is also the only
            // ground for names that writer_pid cannot read.
            if (::clock_gettime(CLOCK_REALTIME, &now) == 0 &&
                now.tv_sec - st.st_mtim.tv_sec > kInterruptedWriteMaxAgeSeconds) {
                remove = true;
            }
        }
        if (!remove) {
            auto pid = writer_pid(name);
            if (pid && *pid == own_pid) {
                remove = !ours(path);
            } else if (pid && have_proc &&
                       !fs::exists(fs::path("/proc") / std::to_string(*pid), ec)) {
                remove = true;
            }
        }
        if (!remove) continue;
        if (::unlink(path.c_str()) != 0) {
            if (errno == ENOENT) continue;
            return Err{errno_text(errno)};
        }
        ++removed;
    }
    return removed;
}

// The key's length is checked before a directory is touched. Each directory is created and then
// cleaned, and the first failure ends the call with the directory's name in the text. The key is
// copied into Shared, so the caller's buffer need not outlive the call.
Result<SealedStore, std::string> SealedStore::open(const fs::path& state_dir, ByteView state_key) {
    if (state_key.size() != kStateKeyLen) return Err{std::string("state key is not 32 bytes")};
    for (std::string_view sub : {kGroupsDir, kKeyPackagesDir, kKeyPackagesPublicDir}) {
        fs::path dir = state_dir / std::string(sub);
        auto made = make_private_dirs(dir);
        if (!made) return Err{"create " + std::string(sub) + " dir: " + made.error()};
        auto cleaned = remove_interrupted_writes(dir);
        if (!cleaned) return Err{"clean " + std::string(sub) + " dir: " + cleaned.error()};
    }
    auto shared = std::make_shared<Shared>();
    shared->dir = state_dir;
    shared->key.assign(state_key.begin(), state_key.end());
    return SealedStore(std::move(shared));
}

fs::path SealedStore::path(std::string_view subdir, ByteView id) const {
    return shared_->dir / std::string(subdir) / hex_name(id);
}

// Writes the one-sealed-file form: the nonce, then the ciphertext with its tag. There is no
// generation in the authenticated data, so open_read opens this form with the label and id alone.
Status<std::string> SealedStore::seal_write(std::string_view subdir, std::string_view label,
                                            ByteView id, ByteView plaintext) const {
    std::array<uint8_t, kSealNonceLen> nonce{};
    // Records share one key, and ChaCha20-Poly1305 must not see a nonce twice under the same key.
    // A new random nonce is therefore drawn for each write, and the write fails if none can be
    // had.
    if (!crypto::randomBytes(nonce.data(), nonce.size())) return Err{std::string("seal failed")};
    SecretBytes aad = aad_of(label, id);
    auto sealed = crypto::aeadSeal(crypto::AeadAlgorithm::ChaCha20Poly1305, shared_->key, nonce,
                                   aad, plaintext);
    if (!sealed) return Err{std::string("seal failed")};
    const fs::path p = path(subdir, id);
    {
        // A slot file kept open under this name is replaced, not written.
        std::lock_guard lock(shared_->slots_mu);
        drop_slot_file(p.string());
    }
    auto written = write_file_atomically(p, {ByteView(nonce), ByteView(*sealed)});
    if (!written) return Err{"write sealed file: " + written.error()};
    return {};
}

SealedStore::Shared::~Shared() {
    for (SlotFile& f : slots)
        if (f.fd >= 0) ::close(f.fd);
}

// The caller must hold slots_mu. The pointer leads into the cache's vector and is good only until
// the cache next changes.
SealedStore::SlotFile* SealedStore::kept_slot_file(const std::string& path) const {
    auto& slots = shared_->slots;
    auto it =
        std::find_if(slots.begin(), slots.end(), [&](const SlotFile& f) { return f.path == path; });
    if (it == slots.end()) return nullptr;
    // A file removed or replaced behind the store's back is read anew.
    struct stat st {};
    // A link count of zero means the open file no longer has a name: it was deleted or another
    // file was renamed over it.
    if (::fstat(it->fd, &st) != 0 || st.st_nlink == 0) {
        ::close(it->fd);
        slots.erase(it);
        return nullptr;
    }
    // Moves the entry found to the end and the later ones down by one, so the least recently used
    // stands first: with b found, a b c becomes a c b.
    std::rotate(it, it + 1, slots.end());
    return &slots.back();
}

// Takes over the descriptor in file; the caller must hold slots_mu. An older entry for the same
// path is dropped first, so a path is kept at most once. When the cache is full, the least
// recently used entry is closed to make room.
void SealedStore::keep_slot_file(SlotFile file) const {
    drop_slot_file(file.path);
    auto& slots = shared_->slots;
    if (slots.size() >= kKeptSlotFiles) {
        ::close(slots.front().fd);
        slots.erase(slots.begin());
    }
    slots.push_back(std::move(file));
}

// Closes and forgets the entry and leaves the file on disk alone; a path that is not kept is no
// error. The caller must hold slots_mu.
void SealedStore::drop_slot_file(const std::string& path) const {
    auto& slots = shared_->slots;
    auto it =
        std::find_if(slots.begin(), slots.end(), [&](const SlotFile& f) { return f.path == path; });
    if (it == slots.end()) return;
    ::close(it->fd);
    slots.erase(it);
}

namespace {

// The newest whole slot of a slot file's bytes.
std::optional<std::pair<int, SlotView>> newest_slot(ByteView file, size_t capacity) {
    // Both slots are whole when a crash came after the new record was written and before the old
    // one was wiped; the higher generation then wins. With 7 and 8 the result is 8, and if 8 is
    // torn it is 7.
    std::optional<std::pair<int, SlotView>> newest;
    for (int i = 0; i < 2; ++i) {
        auto v = valid_slot(file, capacity, i);
        if (v && (!newest || v->generation > newest->second.generation)) newest.emplace(i, *v);
    }
    return newest;
}

Result<Bytes, int> read_whole(int fd) {
    Bytes bytes;
    struct stat st {};
    // The size is only a hint for the reserve. Reading goes on until read returns 0, so a wrong
    // size does no harm.
    if (::fstat(fd, &st) == 0 && st.st_size > 0) bytes.reserve(static_cast<size_t>(st.st_size));
    uint8_t buf[16384];
    for (;;) {
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0) {
            if (errno == EINTR) continue;
            return Err{errno};
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), buf, buf + n);
    }
    return bytes;
}

}  // namespace

// The slot of a record under `generation`: its head, then the nonce and
// the ciphertext with tag.
Result<Bytes, std::string> SealedStore::seal_slot(std::string_view label, ByteView id,
                                                  ByteView plaintext, uint64_t generation) const {
    std::array<uint8_t, kSealNonceLen> nonce{};
    if (!crypto::randomBytes(nonce.data(), nonce.size())) return Err{std::string("seal failed")};
    auto sealed = crypto::aeadSeal(crypto::AeadAlgorithm::ChaCha20Poly1305, shared_->key, nonce,
                                   slot_aad(label, id, generation), plaintext);
    if (!sealed) return Err{std::string("seal failed")};
    Bytes slot(kSlotHeadLen + kSealNonceLen + sealed->size());
    std::memcpy(slot.data() + kSlotHeadLen, nonce.data(), nonce.size());
    std::memcpy(slot.data() + kSlotHeadLen + nonce.size(), sealed->data(), sealed->size());
    // The head comes last because its digest covers the nonce and ciphertext already copied behind
    // it.
    auto head = slot_head(generation, ByteView(slot).subspan(kSlotHeadLen));
    std::memcpy(slot.data(), head.data(), head.size());
    return slot;
}

// A new slot file holding the record in its first slot, replacing whatever
// was at `p` in one atomic write.
Status<std::string> SealedStore::write_slot_file(const fs::path& p, std::string_view label,
                                                 ByteView id, ByteView plaintext,
                                                 uint64_t generation) const {
    // The caller must hold slots_mu, as the cache of open files is changed below.
    auto slot = seal_slot(label, id, plaintext, generation);
    if (!slot) return Err{slot.error()};
    const size_t len = slot->size() - kSlotHeadLen;
    // Room to grow by half before the file must be made again.
    const size_t need = kSlotHeadLen + len + len / 2;
    // Rounds up to whole pages, as slot_capacity demands: a need of one byte more than a page
    // gives two pages.
    const size_t capacity = (need + kSlotPage - 1) / kSlotPage * kSlotPage;
    if (capacity > kGroupRecordFieldLimit) return Err{std::string("seal failed")};
    // The zero fill gives the second slot generation 0, which valid_slot rejects, so only the
    // first slot counts until the next write.
    Bytes file(kSlotPage + 2 * capacity, 0);
    std::memcpy(file.data(), kSlotMagic.data(), kSlotMagic.size());
    for (int i = 0; i < 4; ++i)
        file[kSlotMagic.size() + i] = static_cast<uint8_t>(capacity >> (8 * i));
    std::memcpy(file.data() + slot_offset(capacity, 0), slot->data(), slot->size());
    // A kept descriptor would go on pointing at the replaced file, so it is closed before the new
    // file takes the name.
    drop_slot_file(p.string());
    auto written = write_file_atomically(p, {ByteView(file)});
    if (!written) return Err{"write sealed file: " + written.error()};
    int fd = ::open(p.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
    // The record is already stored at this point. If the file cannot be opened again it is just
    // not kept, and the next access reads it from disk.
    if (fd >= 0)
        keep_slot_file(SlotFile{p.string(), fd, capacity, 0, generation,
                                Bytes(slot->begin() + kSlotHeadLen, slot->end())});
    return {};
}

// Writes into the slot that does not hold the newest record and wipes the older one only after a
// sync, so at each step one whole record is on disk. The file is made anew when there is none,
// when it holds no whole slot, or when the record has outgrown it. slots_mu is held throughout, so
// slot writes through the same Shared run one at a time.
Status<std::string> SealedStore::slot_write(std::string_view subdir, std::string_view label,
                                            ByteView id, ByteView plaintext) const {
    const fs::path p = path(subdir, id);
    const std::string key = p.string();
    auto fail = [](int err) -> Status<std::string> {
        return Err{"write sealed file: " + errno_text(err)};
    };
    std::lock_guard lock(shared_->slots_mu);
    SlotFile* file = kept_slot_file(key);
    if (file) {
        // The slot this write keeps must still hold what was last seen in it.
        uint8_t g[8];
        // A short read or another generation means the file changed without this cache. The entry
        // is dropped and the file is read from disk below.
        if (::pread(file->fd, g, sizeof g,
                    static_cast<off_t>(slot_offset(file->capacity, file->newest))) != 8 ||
            get_u64(g) != file->generation) {
            drop_slot_file(key);
            file = nullptr;
        }
    }
    if (!file) {
        Fd fd(::open(p.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
        if (fd.get() < 0) {
            if (errno != ENOENT) return fail(errno);
            // Counting starts at 1 because 0 marks an empty slot.
            return write_slot_file(p, label, id, plaintext, 1);
        }
        auto bytes = read_whole(fd.get());
        if (!bytes) return fail(bytes.error());
        auto capacity = slot_capacity(*bytes);
        auto newest = capacity ? newest_slot(*bytes, *capacity) : std::nullopt;
        // A file of the one-sealed-file form becomes a slot file.
        if (!newest) return write_slot_file(p, label, id, plaintext, 1);
        keep_slot_file(SlotFile{key, fd.release(), *capacity, newest->first,
                                newest->second.generation,
                                Bytes(newest->second.sealed.begin(), newest->second.sealed.end())});
        // keep_slot_file appends, so the entry just added is the last one.
        file = &shared_->slots.back();
    }

    // One above the newest, so that newest_slot prefers this record as soon as it is whole.
    const uint64_t generation = file->generation + 1;
    auto sealed = seal_slot(label, id, plaintext, generation);
    if (!sealed) return Err{sealed.error()};
    const Bytes& slot = *sealed;
    // The new file goes on with the same count instead of starting again at 1.
    if (slot.size() > file->capacity) return write_slot_file(p, label, id, plaintext, generation);
    const int target = 1 - file->newest;
    // The sync must finish before the old slot is wiped below, or a crash could leave neither
    // record whole. The file keeps its size, so syncing the data is enough.
    if (!pwrite_all(file->fd, slot, static_cast<off_t>(slot_offset(file->capacity, target))) ||
        ::fdatasync(file->fd) != 0) {
        // The target slot may be torn; the newest one still stands.
        int err = errno;
        // Forgetting the entry makes the next access find out from the disk which slots are whole.
        drop_slot_file(key);
        return fail(err);
    }
    // The new record is on disk: the older one goes at once. Until this
    // reaches the disk it is only ever the older slot.
    const Bytes zeros(kSlotHeadLen + file->sealed.size(), 0);
    (void)pwrite_all(file->fd, zeros,
                     static_cast<off_t>(slot_offset(file->capacity, file->newest)));
    // The cache moves on only after the sync has succeeded, so it does not name a slot whose write
    // failed.
    file->newest = target;
    file->generation = generation;
    file->sealed.assign(slot.begin() + kSlotHeadLen, slot.end());
    return {};
}

// An empty optional means there is no such file; an error means the file could not be read or
// opened. The record comes from the cache if the file is kept, else from the newest whole slot,
// else from the one-sealed-file form.
Result<std::optional<SecretBytes>, std::string> SealedStore::open_read(std::string_view subdir,
                                                                       std::string_view label,
                                                                       ByteView id) const {
    const fs::path p = path(subdir, id);
    const std::string key = p.string();
    // A failed tag check looks the same for damaged bytes and for a wrong key, so the text names
    // both.
    const std::string corrupt = "unseal failed: state file is corrupt or sealed under another key";
    auto unseal = [&](ByteView sealed,
                      uint64_t generation) -> Result<std::optional<SecretBytes>, std::string> {
        // The first bytes are the nonce. The split stays in range because the sealed bytes come
        // from seal_slot or from a slot whose length valid_slot has checked.
        auto plain = crypto::aeadOpenSecret(
            crypto::AeadAlgorithm::ChaCha20Poly1305, shared_->key, sealed.first(kSealNonceLen),
            slot_aad(label, id, generation), sealed.subspan(kSealNonceLen));
        if (!plain) return Err{corrupt};
        return std::optional<SecretBytes>(SecretBytes(plain->begin(), plain->end()));
    };
    std::lock_guard lock(shared_->slots_mu);
    // The cache holds the sealed bytes and not the plaintext, so a record is decrypted anew on
    // each read, without reading the file.
    if (SlotFile* file = kept_slot_file(key)) return unseal(file->sealed, file->generation);

    Fd fd(::open(p.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) {
        if (errno == ENOENT) return std::optional<SecretBytes>();
        return Err{"read sealed file: " + errno_text(errno)};
    }
    auto read = read_whole(fd.get());
    if (!read) return Err{"read sealed file: " + errno_text(read.error())};
    const Bytes& sealed = *read;
    if (auto capacity = slot_capacity(sealed)) {
        // Without a whole slot the bytes are read as a one-sealed-file record
        // whose nonce happens to begin with the mark.
        if (auto newest = newest_slot(sealed, *capacity)) {
            auto plain = unseal(newest->second.sealed, newest->second.generation);
            // Bytes that do not open are never put in the cache. The failure is final: the older
            // slot is not tried.
            if (!plain) return plain;
            // Opened a second time because a kept file must also take writes. If that is not
            // allowed, the record is still returned and only the caching is left out.
            Fd rw(::open(p.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC));
            if (rw.get() >= 0)
                keep_slot_file(
                    SlotFile{key, rw.release(), *capacity, newest->first, newest->second.generation,
                             Bytes(newest->second.sealed.begin(), newest->second.sealed.end())});
            return plain;
        }
    }
    // Too short to hold even a nonce, which the calls below would split off.
    if (sealed.size() < kSealNonceLen) return Err{std::string("sealed file truncated")};
    SecretBytes aad = aad_of(label, id);
    auto plain = crypto::aeadOpenSecret(crypto::AeadAlgorithm::ChaCha20Poly1305, shared_->key,
                                        ByteView(sealed).first(kSealNonceLen), aad,
                                        ByteView(sealed).subspan(kSealNonceLen));
    if (!plain) return Err{corrupt};
    return std::optional<SecretBytes>(SecretBytes(plain->begin(), plain->end()));
}

// Deleting a record that is not there succeeds, so a removal can be repeated after a failure. The
// lock keeps a slot write from running between the drop and the unlink.
Status<std::string> SealedStore::remove(std::string_view subdir, ByteView id) const {
    fs::path p = path(subdir, id);
    std::lock_guard lock(shared_->slots_mu);
    drop_slot_file(p.string());
    if (::unlink(p.c_str()) != 0 && errno != ENOENT)
        return Err{"delete sealed file: " + errno_text(errno)};
    return {};
}

// Returns the ids in the order the directory gives them, which is not sorted. Names that are not
// hex are passed over without an error.
Result<std::vector<Bytes>, std::string> SealedStore::list_ids(std::string_view subdir) const {
    fs::path dir = shared_->dir / std::string(subdir);
    auto fail = [&](int err) -> Result<std::vector<Bytes>, std::string> {
        return Err{"list " + std::string(subdir) + ": " + errno_text(err)};
    };
    Dir d(::opendir(dir.c_str()));
    if (!d.get()) return fail(errno);
    std::vector<Bytes> ids;
    for (;;) {
        errno = 0;
        dirent* e = ::readdir(d.get());
        if (!e) {
            if (errno != 0) return fail(errno);
            break;
        }
        std::string_view name = e->d_name;
        if (!is_valid_utf8(name)) continue;
        if (auto id = id_of_name(name)) ids.push_back(std::move(*id));
    }
    return ids;
}

Result<SecretBytes, std::string> encode_group_record(const GroupRecord& record,
                                                     uint64_t field_limit) {
    return encode_group_record(record.state, record.entries, field_limit);
}

// Layout: a version byte of 1, the state's length and bytes, the entry count, then for each entry
// the epoch id, a length and the data. A 3-byte state with one 5-byte entry takes 1 + 4 + 3 + 4 +
// 12 + 5 = 29 bytes.
Result<SecretBytes, std::string> encode_group_record(ByteView state,
                                                     const std::vector<EpochEntry>& entries,
                                                     uint64_t field_limit) {
    // A caller can lower the limit but not raise it.
    const uint64_t kMax = std::min<uint64_t>(field_limit, kGroupRecordFieldLimit);
    if (state.size() > kMax) return Err{std::string("group state does not fit a record")};
    if (entries.size() > kMax) return Err{std::string("epoch entry count does not fit a record")};
    size_t total = 1 + 4 + state.size() + 4;
    for (const EpochEntry& e : entries) {
        if (e.data.size() > kMax) return Err{std::string("epoch entry does not fit a record")};
        total += 12 + e.data.size();
    }
    SecretBytes out;
    // Reserving the exact size spares the buffer from growing, which would copy the secret bytes
    // from one allocation to the next.
    out.reserve(total);
    out.push_back(1);
    put_u32(out, static_cast<uint32_t>(state.size()));
    out.insert(out.end(), state.begin(), state.end());
    put_u32(out, static_cast<uint32_t>(entries.size()));
    for (const EpochEntry& e : entries) {
        put_u64(out, e.epoch_id);
        put_u32(out, static_cast<uint32_t>(e.data.size()));
        out.insert(out.end(), e.data.begin(), e.data.end());
    }
    return out;
}

// Reads the layout written by encode_group_record. Each length is compared with the bytes that
// remain, not added to pos first, so a huge claimed length cannot overflow the sum, and pos never
// passes the end.
Result<GroupRecord, std::string> decode_group_record(ByteView in) {
    const std::string truncated = "group record truncated";
    if (in.empty()) return Err{truncated};
    if (in[0] != 1) return Err{"unsupported group record version " + std::to_string(in[0])};
    // The version byte and the four bytes of the state's length.
    if (in.size() < 5) return Err{truncated};
    size_t pos = 1;
    uint32_t state_len = get_u32(in.data() + pos);
    pos += 4;
    if (in.size() - pos < state_len) return Err{truncated};
    GroupRecord record;
    record.state.assign(in.begin() + pos, in.begin() + pos + state_len);
    pos += state_len;
    if (in.size() - pos < 4) return Err{truncated};
    uint32_t count = get_u32(in.data() + pos);
    pos += 4;
    // A claimed count never reserves more than the bytes could hold.
    record.entries.reserve(std::min<size_t>(count, (in.size() - pos) / 12));
    for (uint32_t i = 0; i < count; ++i) {
        if (in.size() - pos < 12) return Err{truncated};
        EpochEntry e;
        e.epoch_id = get_u64(in.data() + pos);
        uint32_t len = get_u32(in.data() + pos + 8);
        pos += 12;
        if (in.size() - pos < len) return Err{truncated};
        e.data.assign(in.begin() + pos, in.begin() + pos + len);
        pos += len;
        record.entries.push_back(std::move(e));
    }
    // A record must end exactly at its last entry; leftover bytes mean the counts do not describe
    // it.
    if (pos != in.size()) return Err{std::string("group record has trailing bytes")};
    return record;
}

// Keeps the entries with the highest epoch ids: 5, 3, 4 with a retention of 2 becomes 4, 5. At or
// below the limit the vector is left as it is, order included. With equal ids at the edge, the
// stable sort lets the one added later survive.
void prune_epochs(std::vector<EpochEntry>& entries, size_t retention) {
    if (entries.size() <= retention) return;
    std::stable_sort(entries.begin(), entries.end(), [](const EpochEntry& a, const EpochEntry& b) {
        return a.epoch_id < b.epoch_id;
    });
    entries.erase(entries.begin(), entries.begin() + (entries.size() - retention));
}

// The state and epochs of a group form one sealed record, so the readers below all decode the
// whole of it through here. A group without a file is an empty optional, not an error.
Result<std::optional<GroupRecord>, StorageError> SealedGroupStore::load(ByteView group_id) const {
    auto plain = store_.open_read(kGroupsDir, kGroupStateLabel, group_id);
    if (!plain) return Err{StorageError{plain.error()}};
    if (!plain->has_value()) return std::optional<GroupRecord>();
    auto record = decode_group_record(**plain);
    if (!record) return Err{StorageError{record.error()}};
    return std::optional<GroupRecord>(std::move(*record));
}

Result<std::optional<SecretBytes>, StorageError> SealedGroupStore::state(ByteView group_id) const {
    auto record = load(group_id);
    if (!record) return Err{record.error()};
    if (!record->has_value()) return std::optional<SecretBytes>();
    return std::optional<SecretBytes>(std::move((*record)->state));
}

Result<std::optional<SecretBytes>, StorageError> SealedGroupStore::epoch(ByteView group_id,
                                                                         uint64_t epoch_id) const {
    auto record = load(group_id);
    if (!record) return Err{record.error()};
    if (!record->has_value()) return std::optional<SecretBytes>();
    for (EpochEntry& e : (*record)->entries) {
        // The record is a decoded copy of our own, so the data can be moved out of it. If an id
        // occurs twice, the first entry is returned.
        if (e.epoch_id == epoch_id) return std::optional<SecretBytes>(std::move(e.data));
    }
    return std::optional<SecretBytes>();
}

Result<std::optional<uint64_t>, StorageError> SealedGroupStore::max_epoch_id(
    ByteView group_id) const {
    auto record = load(group_id);
    if (!record) return Err{record.error()};
    std::optional<uint64_t> max;
    if (record->has_value()) {
        // Compares them all, since entries are not bound to be in order. No record and a record
        // without entries both give an empty result.
        for (const EpochEntry& e : (*record)->entries) {
            if (!max || e.epoch_id > *max) max = e.epoch_id;
        }
    }
    return max;
}

// The file is written as a whole record, so the stored entries are loaded first and carried over;
// otherwise a new state would wipe the past epochs. A load error ends the write, so a record that
// cannot be read is not overwritten here.
Status<StorageError> SealedGroupStore::write(ByteView group_id, ByteView new_state,
                                             const std::vector<EpochWrite>& inserts,
                                             const std::vector<EpochWrite>& updates) const {
    auto current = load(group_id);
    if (!current) return Err{current.error()};
    std::vector<EpochEntry> entries;
    if (current->has_value()) entries = std::move((*current)->entries);
    return write_over(group_id, std::move(entries), new_state, inserts, updates);
}

// Skips the load for a caller that already has the entries. They must be the group's current ones,
// because they replace what is stored.
Status<StorageError> SealedGroupStore::write_over(ByteView group_id,
                                                  std::vector<EpochEntry> entries,
                                                  ByteView new_state,
                                                  const std::vector<EpochWrite>& inserts,
                                                  const std::vector<EpochWrite>& updates) const {
    merge(entries, inserts, updates);
    return write_record(group_id, new_state, entries);
}

// Inserts come before updates, so an update can reach an epoch added in the same call; an update
// for an unknown epoch does nothing. Pruning is last: entries 1, 2, 3 with a retention of 3 and an
// insert of 4 end as 2, 3, 4.
void SealedGroupStore::merge(std::vector<EpochEntry>& entries,
                             const std::vector<EpochWrite>& inserts,
                             const std::vector<EpochWrite>& updates) const {
    for (const EpochWrite& w : inserts) {
        entries.push_back(EpochEntry{w.epoch_id, SecretBytes(w.data.begin(), w.data.end())});
    }
    for (const EpochWrite& w : updates) {
        auto it = std::find_if(entries.begin(), entries.end(),
                               [&](const EpochEntry& e) { return e.epoch_id == w.epoch_id; });
        if (it != entries.end()) it->data.assign(w.data.begin(), w.data.end());
    }
    prune_epochs(entries, retention_);
}

// State and epochs go into a single slot write, so after a crash they are both old or both new.
Status<StorageError> SealedGroupStore::write_record(ByteView group_id, ByteView state,
                                                    const std::vector<EpochEntry>& entries) const {
    auto bytes = encode_group_record(state, entries);
    if (!bytes) return Err{StorageError{bytes.error()}};
    auto written = store_.slot_write(kGroupsDir, kGroupStateLabel, group_id, *bytes);
    if (!written) return Err{StorageError{written.error()}};
    return {};
}

Result<std::optional<SecretBytes>, StorageError> SealedKeyPackageStore::get(ByteView id) const {
    auto plain = store_.open_read(kKeyPackagesDir, kKeyPackageLabel, id);
    if (!plain) return Err{StorageError{plain.error()}};
    return std::move(*plain);
}

// The file is replaced as a whole, so inserting an id again overwrites the earlier package.
Status<StorageError> SealedKeyPackageStore::insert(ByteView id, ByteView encoded) const {
    auto written = store_.seal_write(kKeyPackagesDir, kKeyPackageLabel, id, encoded);
    if (!written) return Err{StorageError{written.error()}};
    return {};
}

// The public part goes first. If the second step fails, the private part stays behind, but
// stored_public_with_ids no longer lists the package; the other order could leave a public part
// without its private one.
Status<StorageError> SealedKeyPackageStore::remove(ByteView id) const {
    auto pub = store_.remove(kKeyPackagesPublicDir, id);
    if (!pub) return Err{StorageError{pub.error()}};
    auto priv = store_.remove(kKeyPackagesDir, id);
    if (!priv) return Err{StorageError{priv.error()}};
    return {};
}

// Pairs each id with its public message. A public part without a private one is left out, and so
// is one that has vanished since the listing or does not open, so one bad file does not hide the
// others.
Result<std::vector<std::pair<Bytes, Bytes>>, StorageError>
SealedKeyPackageStore::stored_public_with_ids() const {
    auto priv = store_.list_ids(kKeyPackagesDir);
    if (!priv) return Err{StorageError{priv.error()}};
    auto pub = store_.list_ids(kKeyPackagesPublicDir);
    if (!pub) return Err{StorageError{pub.error()}};
    std::vector<std::pair<Bytes, Bytes>> out;
    for (const Bytes& id : *pub) {
        if (std::find(priv->begin(), priv->end(), id) == priv->end()) continue;
        auto msg = store_.open_read(kKeyPackagesPublicDir, kKeyPackagePublicLabel, id);
        if (!msg || !msg->has_value()) continue;
        out.emplace_back(id, Bytes((*msg)->begin(), (*msg)->end()));
    }
    return out;
}

}  // namespace velmarin::mls::service
