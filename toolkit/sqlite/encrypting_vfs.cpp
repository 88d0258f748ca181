#include "toolkit/sqlite/encrypting_vfs.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string_view>
#include <vector>

#include "crypto_core/secure_bytes.h"
#include "toolkit/sqlite/page_cipher.h"

namespace velmarin::sqlite {
namespace {

using detail::FileKind;
using detail::kPageSize;
using detail::PageCipher;
using detail::PagePlace;

constexpr sqlite3_int64 kWalHeaderSize = 32;
constexpr sqlite3_int64 kWalFrameHeaderSize = 24;
// With 4096-byte pages a frame takes 4120 bytes: frame 0 starts at 32, its page at 56, and frame 1
// starts at 4152.
constexpr sqlite3_int64 kWalFrameSize = kWalFrameHeaderSize + static_cast<sqlite3_int64>(kPageSize);
constexpr sqlite3_int64 kPage = static_cast<sqlite3_int64>(kPageSize);

void wipe(void* p, size_t n) {
    crypto::secureZero({static_cast<uint8_t*>(p), n});
}

uint32_t readBe32(const uint8_t* p) {
    return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

// Whether the key of a connection opens its file. Checked once, under the
// first shared lock, from page 1 as it is stored.
enum class KeyCheck : int { pending, accepted, rejected };

// Shared by the main file and its WAL and journal, so a key set on the first serves all three.
// `keyed` turns true only after `cipher` is filled, which lets code past gate() use the cipher
// without a test. `check` is atomic because refusedPath() reads it from other connections'
// threads.
struct MainState {
    std::string path;
    bool keyed = false;
    std::atomic<KeyCheck> check{KeyCheck::pending};
    crypto::SecureBytes key;
    std::optional<PageCipher> cipher;
};

// Open databases by path, so that a connection whose key was refused never
// lets SQLite delete the WAL or journal it could not read.
struct Registry {
    // Guards the map below. Several connections may share a path, hence a multimap; weak pointers
    // keep the registry from holding a closed connection's state alive.
    std::mutex mutex;
    std::multimap<std::string, std::weak_ptr<MainState>> open;
};

Registry& registry() {
    // Never destroyed, so a connection closed during static destruction still finds it.
    static Registry* r = new Registry;
    return *r;
}

// One refused connection is enough to protect the path, even if another connection on it has an
// accepted key.
bool refusedPath(const std::string& path) {
    auto& r = registry();
    std::lock_guard lock(r.mutex);
    auto [from, to] = r.open.equal_range(path);
    for (auto it = from; it != to; ++it) {
        if (auto s = it->second.lock(); s && s->check.load() == KeyCheck::rejected) return true;
    }
    return false;
}

enum class Role { main, wal, journal, passthrough, memory };

// What one open file needs beyond SQLite's own struct. The role decides which members are used:
// `real` stays null for memory files, and `state` is set for the main file, WAL and journal only.
// `scratch` holds one page, for sealed output or for a page of which SQLite asked a part.
struct FileImpl {
    Role role = Role::memory;
    sqlite3_vfs* base = nullptr;
    sqlite3_file* real = nullptr;
    std::shared_ptr<MainState> state;
    std::vector<uint8_t> scratch;
    std::vector<uint8_t> writeBuffer;
    sqlite3_int64 lastWordOffset = -1;  // journal: the last 4-byte write
    uint32_t lastWord = 0;
    std::vector<uint8_t> memory;  // temporary files live here, never on disk

    // The buffers can hold decrypted content, so they are wiped before their memory is freed.
    ~FileImpl() {
        if (!scratch.empty()) wipe(scratch.data(), scratch.size());
        if (!writeBuffer.empty()) wipe(writeBuffer.data(), writeBuffer.size());
        if (!memory.empty()) wipe(memory.data(), memory.size());
        if (real) {
            // Covers a failed open that still left a method table, which SQLite's VFS rules say
            // must be closed. The close methods clear pMethods first, so a file is not closed
            // twice.
            if (real->pMethods) real->pMethods->xClose(real);
            sqlite3_free(real);
        }
    }
};

// SQLite allocates szOsFile raw bytes for this and sees only the leading sqlite3_file, so `base`
// must stay first. No constructor runs on that memory, which is why the C++ members sit behind a
// pointer.
struct File {
    sqlite3_file base;
    FileImpl* impl;
};

FileImpl* implOf(sqlite3_file* f) {
    return reinterpret_cast<File*>(f)->impl;
}

int realRead(FileImpl* im, void* buf, int amt, sqlite3_int64 off) {
    return im->real->pMethods->xRead(im->real, buf, amt, off);
}

int realWrite(FileImpl* im, const void* buf, int amt, sqlite3_int64 off) {
    return im->real->pMethods->xWrite(im->real, buf, amt, off);
}

int realSize(FileImpl* im, sqlite3_int64* size) {
    return im->real->pMethods->xFileSize(im->real, size);
}

// Decides once whether the key opens the database: an empty file takes any
// key; otherwise page 1 as stored must open. One retry covers a page being
// rewritten by a checkpoint of another connection at that moment.
void checkKey(FileImpl* main) {
    MainState& st = *main->state;
    if (!st.keyed || st.check.load() != KeyCheck::pending) return;
    sqlite3_int64 size = 0;
    if (realSize(main, &size) != SQLITE_OK) return;
    if (size == 0) {
        st.check = KeyCheck::accepted;
        return;
    }
    if (size < kPage) {
        st.check = KeyCheck::rejected;
        return;
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (realRead(main, main->scratch.data(), kPageSize, 0) != SQLITE_OK) continue;
        if (st.cipher->open({FileKind::database, 1, 0}, main->scratch)) {
            st.check = KeyCheck::accepted;
            return;
        }
    }
    // Final for this connection: only a pending check is looked at again, and handlePragma() does
    // not set it back once a key is set. Another try needs a new open.
    st.check = KeyCheck::rejected;
}

// Gate shared by every file of a database: nothing is read or written before
// the key is set, and nothing after the key was refused.
int gate(FileImpl* im, FileImpl* main) {
    if (!im->state->keyed) return SQLITE_AUTH;
    // The WAL and journal pass null, since page 1 is out of their reach; they rely on the result
    // the main file has left in the shared state, and a pending check lets them through.
    if (main) checkKey(main);
    if (im->state->check.load() == KeyCheck::rejected) return SQLITE_NOTADB;
    return SQLITE_OK;
}

// ---- PRAGMA key / cipher -------------------------------------------------

bool parseRawKey(std::string_view text, crypto::SecureBytes& out) {
    constexpr std::string_view prefix = "raw:";
    // For a 32-byte key this asks for exactly 4 + 64 = 68 characters, which keeps the indexing
    // below inside the text.
    if (text.size() != prefix.size() + 2 * out.size() || text.substr(0, prefix.size()) != prefix) {
        return false;
    }
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    for (size_t i = 0; i < out.size(); ++i) {
        int hi = nibble(text[prefix.size() + 2 * i]);
        int lo = nibble(text[prefix.size() + 2 * i + 1]);
        if (hi < 0 || lo < 0) return false;
        out[i] = static_cast<uint8_t>(hi << 4 | lo);
    }
    return true;
}

int pragmaError(char** args, const char* message) {
    args[0] = sqlite3_mprintf("%s", message);
    return SQLITE_ERROR;
}

int handlePragma(FileImpl* im, char** args) {
    const char* name = args[1];
    char* value = args[2];
    MainState& st = *im->state;
    if (sqlite3_stricmp(name, "key") == 0) {
        if (!value) return pragmaError(args, "PRAGMA key needs a value");
        crypto::SecureBytes key(detail::kKeySize);
        const bool parsed = parseRawKey(value, key);
        wipe(value, std::strlen(value));
        if (!parsed) {
            return pragmaError(args, "PRAGMA key expects 'raw:' followed by 64 hexadecimal digits");
        }
        // Giving the same key again succeeds without touching the state; a different one is
        // refused, as pages may already have been read or written under the first.
        if (st.keyed) {
            if (!(key == st.key))
                return pragmaError(args, "the key of an open connection cannot be changed");
            return SQLITE_OK;
        }
        // Created while `key` still holds the bytes; the move into st.key follows, and `keyed`
        // comes after both.
        st.cipher = PageCipher::create(key);
        if (!st.cipher) return pragmaError(args, "the cipher could not be set up");
        st.key = std::move(key);
        st.keyed = true;
        st.check = KeyCheck::pending;
        return SQLITE_OK;
    }
    if (sqlite3_stricmp(name, "cipher") == 0) {
        if (value && sqlite3_stricmp(value, kCipherName) != 0) {
            return pragmaError(args, "only the chacha20 cipher is available");
        }
        if (!st.keyed) return SQLITE_NOTFOUND;
        args[0] = sqlite3_mprintf("%s", kCipherName);
        return SQLITE_OK;
    }
    if (sqlite3_stricmp(name, "rekey") == 0) {
        return pragmaError(args, "changing the key of a database is not available");
    }
    return SQLITE_NOTFOUND;
}

// ---- main database ---------------------------------------------------------

int mainClose(sqlite3_file* f) {
    FileImpl* im = implOf(f);
    {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        // Drops this connection's entry and any whose state has expired. The block ends before the
        // file is closed, so the mutex is not held during that I/O.
        for (auto it = r.open.begin(); it != r.open.end();) {
            auto s = it->second.lock();
            if (!s || s == im->state) {
                it = r.open.erase(it);
            } else {
                ++it;
            }
        }
    }
    int rc = SQLITE_OK;
    if (im->real && im->real->pMethods) {
        rc = im->real->pMethods->xClose(im->real);
        im->real->pMethods = nullptr;
    }
    delete im;
    f->pMethods = nullptr;
    return rc;
}

int mainRead(sqlite3_file* f, void* out, int amt, sqlite3_int64 off) {
    FileImpl* im = implOf(f);
    auto* buf = static_cast<uint8_t*>(out);
    if (!im->state->keyed && off == 0 && amt <= 100) {
        // SQLite peeks at the header when it opens the file, before any key
        // can be given; it learns the page size later from page 1.
        std::memset(buf, 0, static_cast<size_t>(amt));
        return SQLITE_OK;
    }
    if (int rc = gate(im, im); rc != SQLITE_OK) return rc;
    // A read of 16 bytes at offset 24 gives pageStart 0 and inPage 24: all of page 1 is read into
    // scratch and opened, then 16 bytes are copied out. A read may not cross a page boundary.
    const sqlite3_int64 pageStart = off / kPage * kPage;
    const sqlite3_int64 inPage = off - pageStart;
    if (amt <= 0 || inPage + amt > kPage) return SQLITE_IOERR_READ;
    uint8_t* page = (amt == kPage) ? buf : im->scratch.data();
    int rc = realRead(im, page, kPageSize, pageStart);
    if (rc == SQLITE_IOERR_SHORT_READ) {
        sqlite3_int64 size = 0;
        // Past the end SQLite expects zeros and a short read, as for a page not written yet. A
        // page that starts inside the file but is cut off cannot be opened.
        if (realSize(im, &size) == SQLITE_OK && pageStart >= size) {
            std::memset(buf, 0, static_cast<size_t>(amt));
            return SQLITE_IOERR_SHORT_READ;
        }
        return SQLITE_CORRUPT;  // a cut page
    }
    if (rc != SQLITE_OK) return rc;
    // Pages count from 1: offset 8192 is page 3.
    const auto pgno = static_cast<uint32_t>(pageStart / kPage + 1);
    if (!im->state->cipher->open({FileKind::database, pgno, static_cast<uint64_t>(pageStart)},
                                 {page, kPageSize})) {
        if (page != buf) std::memset(buf, 0, static_cast<size_t>(amt));
        return SQLITE_CORRUPT;
    }
    if (page != buf) std::memcpy(buf, page + inPage, static_cast<size_t>(amt));
    return SQLITE_OK;
}

// Page 1 must describe the layout the cipher needs: 4096-byte pages with
// 28 reserved bytes at the end of each.
bool pageOneLayoutOk(const uint8_t* page) {
    // The header stores the page size big-endian at offset 16, with 1 standing for 65536. Hex
    // bytes 10 00 give 4096, while 00 01 give 1 << 16 = 65536. Offset 20 holds the number of
    // reserved bytes per page.
    const int pageSize = (page[16] << 8) | (page[17] << 16);
    return pageSize == kEncryptedPageSize && page[20] == kEncryptedReservedBytes;
}

int mainWrite(sqlite3_file* f, const void* in, int amt, sqlite3_int64 off) {
    FileImpl* im = implOf(f);
    if (int rc = gate(im, im); rc != SQLITE_OK) return rc;
    if (amt != kPage || off % kPage != 0) return SQLITE_IOERR_WRITE;
    const auto* buf = static_cast<const uint8_t*>(in);
    const auto pgno = static_cast<uint32_t>(off / kPage + 1);
    if (pgno == 1 && !pageOneLayoutOk(buf)) {
        sqlite3_log(SQLITE_IOERR_WRITE,
                    "encrypted database %s needs 4096-byte pages with 28 reserved bytes",
                    im->state->path.c_str());
        return SQLITE_IOERR_WRITE;
    }
    // Sealed into scratch because `in` is SQLite's own page buffer and must stay readable.
    if (!im->state->cipher->seal({FileKind::database, pgno, static_cast<uint64_t>(off)},
                                 {buf, kPageSize}, im->scratch)) {
        return SQLITE_IOERR_WRITE;
    }
    return realWrite(im, im->scratch.data(), kPageSize, off);
}

int mainTruncate(sqlite3_file* f, sqlite3_int64 size) {
    FileImpl* im = implOf(f);
    if (int rc = gate(im, im); rc != SQLITE_OK) return rc;
    return im->real->pMethods->xTruncate(im->real, size);
}

int anySync(sqlite3_file* f, int flags) {
    FileImpl* im = implOf(f);
    return im->real->pMethods->xSync(im->real, flags);
}

int anyFileSize(sqlite3_file* f, sqlite3_int64* size) {
    // A sealed page is as long as a plain one, so the stored size needs no correction.
    return realSize(implOf(f), size);
}

int mainLock(sqlite3_file* f, int level) {
    FileImpl* im = implOf(f);
    int rc = im->real->pMethods->xLock(im->real, level);
    // The lock's own result is returned whatever the check finds; a refusal shows as SQLITE_NOTADB
    // at the next read or write through gate().
    if (rc == SQLITE_OK && level >= SQLITE_LOCK_SHARED) checkKey(im);
    return rc;
}

int anyLock(sqlite3_file* f, int level) {
    FileImpl* im = implOf(f);
    return im->real->pMethods->xLock(im->real, level);
}

int anyUnlock(sqlite3_file* f, int level) {
    FileImpl* im = implOf(f);
    return im->real->pMethods->xUnlock(im->real, level);
}

int anyCheckReservedLock(sqlite3_file* f, int* out) {
    FileImpl* im = implOf(f);
    return im->real->pMethods->xCheckReservedLock(im->real, out);
}

int mainFileControl(sqlite3_file* f, int op, void* arg) {
    FileImpl* im = implOf(f);
    if (op == SQLITE_FCNTL_PRAGMA) {
        int rc = handlePragma(im, static_cast<char**>(arg));
        if (rc != SQLITE_NOTFOUND) return rc;
    } else if (op == SQLITE_FCNTL_MMAP_SIZE) {
        // Mapped pages would be ciphertext: reads always go through xRead.
        auto* limit = static_cast<sqlite3_int64*>(arg);
        if (*limit > 0) *limit = 0;
    }
    return im->real->pMethods->xFileControl(im->real, op, arg);
}

int anyFileControl(sqlite3_file* f, int op, void* arg) {
    FileImpl* im = implOf(f);
    return im->real->pMethods->xFileControl(im->real, op, arg);
}

int anySectorSize(sqlite3_file* f) {
    FileImpl* im = implOf(f);
    return im->real->pMethods->xSectorSize(im->real);
}

int anyDeviceCharacteristics(sqlite3_file* f) {
    FileImpl* im = implOf(f);
    return im->real->pMethods->xDeviceCharacteristics(im->real);
}

// The shared-memory index holds page numbers and frame positions but no page content, so the four
// shm methods forward it as it is.
int mainShmMap(sqlite3_file* f, int region, int size, int extend, void volatile** out) {
    FileImpl* im = implOf(f);
    return im->real->pMethods->xShmMap(im->real, region, size, extend, out);
}

int mainShmLock(sqlite3_file* f, int offset, int n, int flags) {
    FileImpl* im = implOf(f);
    return im->real->pMethods->xShmLock(im->real, offset, n, flags);
}

void mainShmBarrier(sqlite3_file* f) {
    FileImpl* im = implOf(f);
    im->real->pMethods->xShmBarrier(im->real);
}

int mainShmUnmap(sqlite3_file* f, int deleteFlag) {
    FileImpl* im = implOf(f);
    return im->real->pMethods->xShmUnmap(im->real, deleteFlag);
}

// A null page with SQLITE_OK tells SQLite to fall back to xRead, where pages are opened.
int mainFetch(sqlite3_file*, sqlite3_int64, int, void** out) {
    *out = nullptr;
    return SQLITE_OK;
}

int mainUnfetch(sqlite3_file*, sqlite3_int64, void*) {
    return SQLITE_OK;
}

// ---- companions: plain close -------------------------------------------

int companionClose(sqlite3_file* f) {
    FileImpl* im = implOf(f);
    int rc = SQLITE_OK;
    if (im->real && im->real->pMethods) {
        rc = im->real->pMethods->xClose(im->real);
        im->real->pMethods = nullptr;
    }
    delete im;
    f->pMethods = nullptr;
    return rc;
}

// ---- WAL -------------------------------------------------------------------
// Layout: a 32-byte header, then frames of a 24-byte header and one page.
// Headers stay as SQLite wrote them; the page of each frame is sealed.

struct FrameSpan {
    sqlite3_int64 first;
    sqlite3_int64 last;  // inclusive; first > last when none
};

// Gives the frames that a byte range overlaps, by header or by page. With 4120-byte frames, 24
// bytes at 4152 give first = 4120 / 4120 = 1 and last = 4143 / 4120 = 1. Callers still have to
// skip a frame of which only the header is touched.
FrameSpan framesTouching(sqlite3_int64 off, sqlite3_int64 amt) {
    const sqlite3_int64 end = off + amt;
    if (end <= kWalHeaderSize) return {1, 0};
    const sqlite3_int64 from = std::max<sqlite3_int64>(off, kWalHeaderSize);
    return {(from - kWalHeaderSize) / kWalFrameSize, (end - 1 - kWalHeaderSize) / kWalFrameSize};
}

// Page number of the frame at `frameStart`: from `buf` when the buffer holds
// its header, else from the file. The salts are not bound to the page:
// SQLite writes frames of a rewritten transaction with zero salts and puts
// the real ones into the headers afterwards.
bool framePlace(FileImpl* im, const uint8_t* buf, sqlite3_int64 off, sqlite3_int64 amt,
                sqlite3_int64 frameStart, PagePlace& place) {
    uint8_t header[4];
    if (frameStart >= off && frameStart + 4 <= off + amt) {
        std::memcpy(header, buf + (frameStart - off), sizeof header);
    } else if (realRead(im, header, sizeof header, frameStart) != SQLITE_OK) {
        return false;
    }
    place.kind = FileKind::wal;
    place.pgno = readBe32(header);
    place.offset = static_cast<uint64_t>(frameStart + kWalFrameHeaderSize);
    return true;
}

// Reads the stored bytes straight into SQLite's buffer, then replaces the page parts in it by
// their decrypted content, frame by frame. The WAL header stays as read.
int walRead(sqlite3_file* f, void* out, int amt, sqlite3_int64 off) {
    FileImpl* im = implOf(f);
    if (int rc = gate(im, nullptr); rc != SQLITE_OK) return rc;
    auto* buf = static_cast<uint8_t*>(out);
    int rc = realRead(im, buf, amt, off);
    const bool shortRead = rc == SQLITE_IOERR_SHORT_READ;
    if (rc != SQLITE_OK && !shortRead) return rc;
    sqlite3_int64 fileSize = INT64_MAX;
    if (shortRead && realSize(im, &fileSize) != SQLITE_OK) return SQLITE_IOERR_READ;
    const sqlite3_int64 end = off + amt;
    const FrameSpan span = framesTouching(off, amt);
    for (sqlite3_int64 k = span.first; k <= span.last; ++k) {
        const sqlite3_int64 frameStart = kWalHeaderSize + k * kWalFrameSize;
        const sqlite3_int64 dataStart = frameStart + kWalFrameHeaderSize;
        const sqlite3_int64 dataEnd = dataStart + kPage;
        // Skips a frame of which only the header is read: 24 bytes at 32 end at 56, where the page
        // starts.
        if (dataEnd <= off || dataStart >= end) continue;
        const sqlite3_int64 from = std::max(off, dataStart);
        const sqlite3_int64 to = std::min(end, dataEnd);
        if (dataEnd > fileSize) {  // never completely written: SQLite ignores it
            std::memset(buf + (from - off), 0, static_cast<size_t>(to - from));
            continue;
        }
        PagePlace place;
        if (!framePlace(im, buf, off, amt, frameStart, place)) return SQLITE_IOERR_READ;
        const bool whole = dataStart >= off && dataEnd <= end;
        uint8_t* page = whole ? buf + (dataStart - off) : im->scratch.data();
        if (!whole && realRead(im, page, kPageSize, dataStart) != SQLITE_OK)
            return SQLITE_IOERR_READ;
        if (!im->state->cipher->open(place, {page, kPageSize})) {
            const bool headerHere = frameStart >= off && dataStart <= end;
            // Only page bytes were asked for, so there is no header in the buffer to mark and the
            // error has to be returned.
            if (!headerHere) return SQLITE_CORRUPT;
            // A frame read with its header, as recovery does: a torn or
            // changed frame gets salts that cannot match, so SQLite takes
            // the log to end before it.
            uint8_t* header = buf + (frameStart - off);
            // Bytes 8 to 15 of a frame header are its two salts; inverting changes each byte, 0x1f
            // to 0xe0 for example.
            for (int i = 8; i < 16; ++i)
                header[i] = static_cast<uint8_t>(~header[i]);
            if (!whole) std::memset(buf + (from - off), 0, static_cast<size_t>(to - from));
            continue;
        }
        if (!whole)
            std::memcpy(buf + (from - off), page + (from - dataStart),
                        static_cast<size_t>(to - from));
    }
    return shortRead ? SQLITE_IOERR_SHORT_READ : SQLITE_OK;
}

// Seals the pages in the range into a copy and writes that copy in one call, headers unchanged.
// When a page is written without its header, framePlace() takes the page number from the file, so
// the header must have been written before.
int walWrite(sqlite3_file* f, const void* in, int amt, sqlite3_int64 off) {
    FileImpl* im = implOf(f);
    if (int rc = gate(im, nullptr); rc != SQLITE_OK) return rc;
    const auto* buf = static_cast<const uint8_t*>(in);
    const sqlite3_int64 end = off + amt;
    const FrameSpan span = framesTouching(off, amt);
    bool copied = false;
    for (sqlite3_int64 k = span.first; k <= span.last; ++k) {
        const sqlite3_int64 frameStart = kWalHeaderSize + k * kWalFrameSize;
        const sqlite3_int64 dataStart = frameStart + kWalFrameHeaderSize;
        const sqlite3_int64 dataEnd = dataStart + kPage;
        if (dataEnd <= off || dataStart >= end) continue;
        if (dataStart < off || dataEnd > end) return SQLITE_IOERR_WRITE;  // part of a page
        // Copied only once a page is found, so writes of headers alone go straight through. The
        // caller's buffer is const and may be SQLite's page cache.
        if (!copied) {
            im->writeBuffer.assign(buf, buf + amt);
            copied = true;
        }
        PagePlace place;
        if (!framePlace(im, buf, off, amt, frameStart, place)) return SQLITE_IOERR_WRITE;
        if (!im->state->cipher->seal(place, {buf + (dataStart - off), kPageSize},
                                     {im->writeBuffer.data() + (dataStart - off), kPageSize})) {
            return SQLITE_IOERR_WRITE;
        }
    }
    if (!copied) return realWrite(im, in, amt, off);
    int rc = realWrite(im, im->writeBuffer.data(), amt, off);
    wipe(im->writeBuffer.data(), im->writeBuffer.size());
    return rc;
}

// ---- rollback journal ---------------------------------------------------
// Records are a 4-byte page number, the page, and a 4-byte checksum, after
// sector-aligned headers; so page images sit at offsets 4 modulo 8 and
// headers never do.

bool journalImage(int amt, sqlite3_int64 off) {
    // With 512-byte sectors the first record starts at 512 and its page at 516, and 516 % 8 = 4. A
    // record is 4 + 4096 + 4 = 4104 bytes, a multiple of 8, so the next page, at 4620, leaves 4 as
    // well.
    return amt == kPage && off >= 4 && off % 8 == 4;
}

int journalRead(sqlite3_file* f, void* out, int amt, sqlite3_int64 off) {
    FileImpl* im = implOf(f);
    if (int rc = gate(im, nullptr); rc != SQLITE_OK) return rc;
    if (!journalImage(amt, off)) return realRead(im, out, amt, off);
    auto* buf = static_cast<uint8_t*>(out);
    int rc = realRead(im, buf, amt, off);
    if (rc != SQLITE_OK) return rc;
    uint8_t word[4];
    if (realRead(im, word, 4, off - 4) != SQLITE_OK) return SQLITE_IOERR_READ;
    const PagePlace place{FileKind::journal, readBe32(word), static_cast<uint64_t>(off)};
    return im->state->cipher->open(place, {buf, kPageSize}) ? SQLITE_OK : SQLITE_CORRUPT;
}

int journalWrite(sqlite3_file* f, const void* in, int amt, sqlite3_int64 off) {
    FileImpl* im = implOf(f);
    if (int rc = gate(im, nullptr); rc != SQLITE_OK) return rc;
    if (!journalImage(amt, off)) {
        // SQLite writes a record's page number just before its image, so remembering the last word
        // saves a read. A number written at 512 matches the image at 516.
        if (amt == 4) {
            im->lastWordOffset = off;
            im->lastWord = readBe32(static_cast<const uint8_t*>(in));
        }
        return realWrite(im, in, amt, off);
    }
    uint32_t pgno = im->lastWord;
    // The last word written is not this record's number, so it is read back from the file.
    if (im->lastWordOffset != off - 4) {
        uint8_t word[4];
        if (realRead(im, word, 4, off - 4) != SQLITE_OK) return SQLITE_IOERR_WRITE;
        pgno = readBe32(word);
    }
    const PagePlace place{FileKind::journal, pgno, static_cast<uint64_t>(off)};
    if (!im->state->cipher->seal(place, {static_cast<const uint8_t*>(in), kPageSize},
                                 im->scratch)) {
        return SQLITE_IOERR_WRITE;
    }
    return realWrite(im, im->scratch.data(), amt, off);
}

int companionTruncate(sqlite3_file* f, sqlite3_int64 size) {
    FileImpl* im = implOf(f);
    if (int rc = gate(im, nullptr); rc != SQLITE_OK) return rc;
    return im->real->pMethods->xTruncate(im->real, size);
}

// ---- pass-through (super-journals hold only file names) ----------------

int passRead(sqlite3_file* f, void* out, int amt, sqlite3_int64 off) {
    // No gate here: a super-journal belongs to several databases and has no MainState.
    return realRead(implOf(f), out, amt, off);
}

int passWrite(sqlite3_file* f, const void* in, int amt, sqlite3_int64 off) {
    return realWrite(implOf(f), in, amt, off);
}

int passTruncate(sqlite3_file* f, sqlite3_int64 size) {
    FileImpl* im = implOf(f);
    return im->real->pMethods->xTruncate(im->real, size);
}

// ---- temporary files, kept in memory -----------------------------------

int memClose(sqlite3_file* f) {
    delete implOf(f);
    f->pMethods = nullptr;
    return SQLITE_OK;
}

int memRead(sqlite3_file* f, void* out, int amt, sqlite3_int64 off) {
    auto& mem = implOf(f)->memory;
    auto* buf = static_cast<uint8_t*>(out);
    const auto size = static_cast<sqlite3_int64>(mem.size());
    // With 100 bytes stored, a read of 50 at offset 80 has 20 to copy and 30 to zero; an offset
    // past the end gives 0.
    const sqlite3_int64 have = std::clamp<sqlite3_int64>(size - off, 0, amt);
    if (have > 0) std::memcpy(buf, mem.data() + off, static_cast<size_t>(have));
    if (have < amt) {
        std::memset(buf + have, 0, static_cast<size_t>(amt - have));
        return SQLITE_IOERR_SHORT_READ;
    }
    return SQLITE_OK;
}

void memResize(std::vector<uint8_t>& mem, size_t size) {
    // resize() would leave the cut bytes in the vector's spare capacity.
    if (size < mem.size()) wipe(mem.data() + size, mem.size() - size);
    if (size > mem.capacity()) {
        // Grow by copying, so the old block can be wiped before it is freed.
        std::vector<uint8_t> bigger;
        // Doubling keeps repeated small appends cheap: a capacity of 4096 asked for 5000 becomes
        // 8192. If this throws, the old content is still intact.
        bigger.reserve(std::max(size, mem.capacity() * 2));
        bigger.assign(mem.begin(), mem.end());
        if (!mem.empty()) wipe(mem.data(), mem.size());
        mem.swap(bigger);
    }
    // Within capacity by now, so this does not reallocate. New bytes are zero, which fills the gap
    // left by a write past the end.
    mem.resize(size);
}

int memWrite(sqlite3_file* f, const void* in, int amt, sqlite3_int64 off) {
    auto& mem = implOf(f)->memory;
    try {
        const auto end = static_cast<size_t>(off + amt);
        if (end > mem.size()) memResize(mem, end);
    } catch (const std::bad_alloc&) {
        // Caught here because an exception must not pass through SQLite's C code.
        return SQLITE_NOMEM;
    }
    std::memcpy(mem.data() + off, in, static_cast<size_t>(amt));
    return SQLITE_OK;
}

int memTruncate(sqlite3_file* f, sqlite3_int64 size) {
    auto& mem = implOf(f)->memory;
    if (static_cast<size_t>(size) < mem.size()) memResize(mem, static_cast<size_t>(size));
    return SQLITE_OK;
}

int memSync(sqlite3_file*, int) {
    return SQLITE_OK;
}

int memFileSize(sqlite3_file* f, sqlite3_int64* size) {
    *size = static_cast<sqlite3_int64>(implOf(f)->memory.size());
    return SQLITE_OK;
}

int memLock(sqlite3_file*, int) {
    return SQLITE_OK;
}

int memCheckReservedLock(sqlite3_file*, int* out) {
    *out = 0;
    return SQLITE_OK;
}

int memFileControl(sqlite3_file*, int, void*) {
    return SQLITE_NOTFOUND;
}

int memSectorSize(sqlite3_file*) {
    return 512;
}

int memDeviceCharacteristics(sqlite3_file*) {
    return SQLITE_IOCAP_POWERSAFE_OVERWRITE;
}

// Version 3 announces the shared-memory and fetch methods, so none of them may be null. The
// table's address also marks a file as ours: vfsOpen() compares it before it casts a main file to
// File.
const sqlite3_io_methods kMainMethods = {
    3,
    mainClose,
    mainRead,
    mainWrite,
    mainTruncate,
    anySync,
    anyFileSize,
    mainLock,
    anyUnlock,
    anyCheckReservedLock,
    mainFileControl,
    anySectorSize,
    anyDeviceCharacteristics,
    mainShmMap,
    mainShmLock,
    mainShmBarrier,
    mainShmUnmap,
    mainFetch,
    mainUnfetch,
};

// Version 1 tells SQLite not to call the shm and fetch slots, which may then be null. Entries are
// positional, so their order must follow sqlite3_io_methods.
const sqlite3_io_methods kWalMethods = {
    1,
    companionClose,
    walRead,
    walWrite,
    companionTruncate,
    anySync,
    anyFileSize,
    anyLock,
    anyUnlock,
    anyCheckReservedLock,
    anyFileControl,
    anySectorSize,
    anyDeviceCharacteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

const sqlite3_io_methods kJournalMethods = {
    1,
    companionClose,
    journalRead,
    journalWrite,
    companionTruncate,
    anySync,
    anyFileSize,
    anyLock,
    anyUnlock,
    anyCheckReservedLock,
    anyFileControl,
    anySectorSize,
    anyDeviceCharacteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

const sqlite3_io_methods kPassMethods = {
    1,
    companionClose,
    passRead,
    passWrite,
    passTruncate,
    anySync,
    anyFileSize,
    anyLock,
    anyUnlock,
    anyCheckReservedLock,
    anyFileControl,
    anySectorSize,
    anyDeviceCharacteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

const sqlite3_io_methods kMemMethods = {
    1,
    memClose,
    memRead,
    memWrite,
    memTruncate,
    memSync,
    memFileSize,
    memLock,
    memLock,
    memCheckReservedLock,
    memFileControl,
    memSectorSize,
    memDeviceCharacteristics,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
};

// ---- the VFS -------------------------------------------------------------

sqlite3_vfs* baseOf(sqlite3_vfs* vfs) {
    return static_cast<sqlite3_vfs*>(vfs->pAppData);
}

int vfsOpen(sqlite3_vfs* vfs, const char* name, sqlite3_file* f, int flags, int* outFlags) {
    auto* file = reinterpret_cast<File*>(f);
    // SQLite calls xClose only when pMethods is set. It stays null until everything has succeeded,
    // so on an early return the unique_ptr does the cleaning up.
    file->base.pMethods = nullptr;
    file->impl = nullptr;
    sqlite3_vfs* base = baseOf(vfs);
    std::unique_ptr<FileImpl> im;
    try {
        im = std::make_unique<FileImpl>();
    } catch (const std::bad_alloc&) {
        return SQLITE_NOMEM;
    }
    im->base = base;
    if (!name) {
        im->role = Role::memory;
        if (outFlags) *outFlags = flags;
        file->impl = im.release();
        file->base.pMethods = &kMemMethods;
        return SQLITE_OK;
    }
    const sqlite3_io_methods* methods = nullptr;
    if (flags & SQLITE_OPEN_MAIN_DB) {
        im->role = Role::main;
        methods = &kMainMethods;
    } else if (flags & SQLITE_OPEN_WAL) {
        im->role = Role::wal;
        methods = &kWalMethods;
    } else if (flags & SQLITE_OPEN_MAIN_JOURNAL) {
        im->role = Role::journal;
        methods = &kJournalMethods;
    } else if (flags & SQLITE_OPEN_SUPER_JOURNAL) {
        im->role = Role::passthrough;
        methods = &kPassMethods;
    } else {
        return SQLITE_CANTOPEN;  // named temporary files are never created here
    }
    if (im->role == Role::wal || im->role == Role::journal) {
        // SQLite finds the main file from the name pointer it passed in, so `name` must be handed
        // over as received and not as a copy.
        sqlite3_file* main = sqlite3_database_file_object(name);
        // The cast in implOf() is valid only for a file opened by this VFS.
        if (!main || main->pMethods != &kMainMethods) return SQLITE_CANTOPEN;
        im->state = implOf(main)->state;
    }
    try {
        if (im->role == Role::main) {
            im->state = std::make_shared<MainState>();
            im->state->path = name;
        }
        im->scratch.assign(kPageSize, 0);
    } catch (const std::bad_alloc&) {
        return SQLITE_NOMEM;
    }
    im->real = static_cast<sqlite3_file*>(sqlite3_malloc(base->szOsFile));
    if (!im->real) return SQLITE_NOMEM;
    // Zeroed so that ~FileImpl sees a null pMethods if xOpen fails before setting it.
    std::memset(im->real, 0, static_cast<size_t>(base->szOsFile));
    int rc = base->xOpen(base, name, im->real, flags, outFlags);
    if (rc != SQLITE_OK) return rc;
    if (im->role == Role::main) {
        auto& r = registry();
        std::lock_guard lock(r.mutex);
        // Entered under the name as opened, which is what vfsDelete() looks up after it strips the
        // suffix.
        r.open.emplace(im->state->path, im->state);
    }
    file->impl = im.release();
    file->base.pMethods = methods;
    return SQLITE_OK;
}

int vfsDelete(sqlite3_vfs* vfs, const char* name, int syncDir) {
    const std::string_view n = name;
    for (std::string_view suffix : {std::string_view("-wal"), std::string_view("-journal")}) {
        // For "/d/app.db-wal" the registry is asked about "/d/app.db". An error is returned rather
        // than SQLITE_OK, since the file is still there.
        if (n.size() > suffix.size() && n.substr(n.size() - suffix.size()) == suffix &&
            refusedPath(std::string(n.substr(0, n.size() - suffix.size())))) {
            return SQLITE_IOERR_DELETE;
        }
    }
    sqlite3_vfs* base = baseOf(vfs);
    return base->xDelete(base, name, syncDir);
}

// Here and below the base is passed as its own first argument, because its methods expect their
// own sqlite3_vfs and not ours.
int vfsAccess(sqlite3_vfs* vfs, const char* name, int flags, int* out) {
    return baseOf(vfs)->xAccess(baseOf(vfs), name, flags, out);
}

int vfsFullPathname(sqlite3_vfs* vfs, const char* name, int n, char* out) {
    return baseOf(vfs)->xFullPathname(baseOf(vfs), name, n, out);
}

void* vfsDlOpen(sqlite3_vfs* vfs, const char* name) {
    return baseOf(vfs)->xDlOpen(baseOf(vfs), name);
}

void vfsDlError(sqlite3_vfs* vfs, int n, char* out) {
    baseOf(vfs)->xDlError(baseOf(vfs), n, out);
}

void (*vfsDlSym(sqlite3_vfs* vfs, void* handle, const char* symbol))(void) {
    return baseOf(vfs)->xDlSym(baseOf(vfs), handle, symbol);
}

void vfsDlClose(sqlite3_vfs* vfs, void* handle) {
    baseOf(vfs)->xDlClose(baseOf(vfs), handle);
}

int vfsRandomness(sqlite3_vfs* vfs, int n, char* out) {
    return baseOf(vfs)->xRandomness(baseOf(vfs), n, out);
}

int vfsSleep(sqlite3_vfs* vfs, int micros) {
    return baseOf(vfs)->xSleep(baseOf(vfs), micros);
}

int vfsCurrentTime(sqlite3_vfs* vfs, double* out) {
    return baseOf(vfs)->xCurrentTime(baseOf(vfs), out);
}

int vfsGetLastError(sqlite3_vfs* vfs, int n, char* out) {
    return baseOf(vfs)->xGetLastError ? baseOf(vfs)->xGetLastError(baseOf(vfs), n, out) : 0;
}

int vfsCurrentTimeInt64(sqlite3_vfs* vfs, sqlite3_int64* out) {
    return baseOf(vfs)->xCurrentTimeInt64(baseOf(vfs), out);
}

}  // namespace

namespace detail {

sqlite3_vfs* registerEncryptingVfsOver(const std::string& name, sqlite3_vfs* base) {
    // Neither the struct nor the name is freed, as SQLite keeps pointers to both while the VFS is
    // registered.
    auto* vfs = new sqlite3_vfs{};
    auto* storedName = new char[name.size() + 1];
    std::memcpy(storedName, name.c_str(), name.size() + 1);
    vfs->iVersion = 2;
    vfs->szOsFile = static_cast<int>(sizeof(File));
    vfs->mxPathname = base->mxPathname;
    vfs->zName = storedName;
    // Read back by baseOf() on each call, so `base` must outlive this VFS.
    vfs->pAppData = base;
    vfs->xOpen = vfsOpen;
    vfs->xDelete = vfsDelete;
    vfs->xAccess = vfsAccess;
    vfs->xFullPathname = vfsFullPathname;
    vfs->xDlOpen = vfsDlOpen;
    vfs->xDlError = vfsDlError;
    vfs->xDlSym = vfsDlSym;
    vfs->xDlClose = vfsDlClose;
    vfs->xRandomness = vfsRandomness;
    vfs->xSleep = vfsSleep;
    vfs->xCurrentTime = vfsCurrentTime;
    vfs->xGetLastError = vfsGetLastError;
    if (base->iVersion >= 2 && base->xCurrentTimeInt64) {
        vfs->xCurrentTimeInt64 = vfsCurrentTimeInt64;
    } else {
        vfs->iVersion = 1;
    }
    // The 0 keeps the default VFS as it is, so a connection has to name this one.
    sqlite3_vfs_register(vfs, 0);
    return vfs;
}

}  // namespace detail

void registerEncryptingVfs() {
    static std::once_flag once;
    // Makes repeated calls, from any thread, register the VFS once. SQLite is initialized first so
    // that a default VFS is there to be found.
    std::call_once(once, [] {
        sqlite3_initialize();
        detail::registerEncryptingVfsOver(kEncryptingVfsName, sqlite3_vfs_find(nullptr));
    });
}

}  // namespace velmarin::sqlite
