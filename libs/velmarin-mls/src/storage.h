#pragma once

// The sealed state store: small encrypted files under the engine's state
// directory, one per group record and per key package.

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "outcome.h"
#include "secret.h"

namespace velmarin::mls::service {

inline constexpr std::string_view kGroupsDir = "groups";
inline constexpr std::string_view kKeyPackagesDir = "key_packages";
inline constexpr std::string_view kKeyPackagesPublicDir = "key_packages_public";

inline constexpr std::string_view kGroupStateLabel = "velmarin-mls-group-state-v1";
inline constexpr std::string_view kKeyPackageLabel = "velmarin-mls-key-package-v1";
inline constexpr std::string_view kKeyPackagePublicLabel = "velmarin-mls-key-package-public-v1";

inline constexpr size_t kSealNonceLen = 12;
inline constexpr size_t kSealTagLen = 16;
inline constexpr size_t kStateKeyLen = 32;

// Slot files: a 4 KiB header page ("VMLSLOT1", the slot capacity as a
// little-endian u32), then two slots of that capacity. A slot: generation
// (u64), sealed length (u32), zero (u32), SHA-256 of those 16 bytes and the
// sealed bytes, then the sealed bytes (nonce, ciphertext, tag; the generation
// follows label and id in the associated data).
inline constexpr std::string_view kSlotMagic = "VMLSLOT1";
inline constexpr size_t kSlotPage = 4096;
inline constexpr size_t kSlotHeadLen = 48;
// Slot files a store keeps open between calls.
inline constexpr size_t kKeptSlotFiles = 8;

// Temp files older than this are removed at open whatever their name says.
inline constexpr int64_t kInterruptedWriteMaxAgeSeconds = 600;

// The error of both storage adapters; shown as "mls state storage: <text>".
struct StorageError {
    std::string text;
    std::string display() const { return "mls state storage: " + text; }
};

// Lowercase hex of an id, two digits per byte.
std::string hex_name(ByteView id);
// The id of a file name: non-empty, even length, hex digits of either case.
std::optional<Bytes> id_of_name(std::string_view name);

// Writes `chunks` to `target` through an exclusive temp file in the same
// directory, fsync and rename. On failure `target` is unchanged and the
// result is the system's error text.
Status<std::string> write_file_atomically(const std::filesystem::path& target,
                                          const std::vector<ByteView>& chunks);

// Removes temp files of writes that a crash interrupted: older than 600 s, or
// written by a process that no longer exists. Returns how many were removed.
Result<size_t, std::string> remove_interrupted_writes(const std::filesystem::path& dir);

class SealedStore {
public:
    static Result<SealedStore, std::string> open(const std::filesystem::path& state_dir,
                                                 ByteView state_key);

    std::filesystem::path path(std::string_view subdir, ByteView id) const;
    Status<std::string> seal_write(std::string_view subdir, std::string_view label, ByteView id,
                                   ByteView plaintext) const;
    // A file rewritten in place: two slots written in turn, each with its
    // generation and digest; a write fills the slot not holding the newest
    // record, syncs it (one pwrite, one fdatasync) and then wipes the older
    // slot. A file of the one-sealed-file form, or a record that outgrew its
    // slots, is replaced whole by an atomic write. Reads take the newest slot
    // whose digest holds, so a write cut off anywhere leaves the record before
    // it.
    Status<std::string> slot_write(std::string_view subdir, std::string_view label, ByteView id,
                                   ByteView plaintext) const;
    // Nothing when the file does not exist. Reads both file forms.
    Result<std::optional<SecretBytes>, std::string> open_read(std::string_view subdir,
                                                              std::string_view label,
                                                              ByteView id) const;
    Status<std::string> remove(std::string_view subdir, ByteView id) const;
    Result<std::vector<Bytes>, std::string> list_ids(std::string_view subdir) const;

    const std::filesystem::path& state_dir() const { return shared_->dir; }

private:
    // The slot files this store keeps open: the last few used, each with
    // its newest slot as last read or written here (calls of one engine are
    // serialised, and one process drives a state directory at a time).
    struct SlotFile {
        std::string path;
        int fd = -1;
        size_t capacity = 0;
        int newest = 0;
        uint64_t generation = 0;
        Bytes sealed;  // the newest slot's sealed bytes
    };
    struct Shared {
        std::filesystem::path dir;
        SecretBytes key;
        mutable std::mutex slots_mu;
        mutable std::vector<SlotFile> slots;  // least recently used first
        Shared() = default;
        Shared(const Shared&) = delete;
        Shared& operator=(const Shared&) = delete;
        ~Shared();
    };
    // With slots_mu held.
    SlotFile* kept_slot_file(const std::string& path) const;
    void keep_slot_file(SlotFile file) const;
    void drop_slot_file(const std::string& path) const;
    Result<Bytes, std::string> seal_slot(std::string_view label, ByteView id, ByteView plaintext,
                                         uint64_t generation) const;
    Status<std::string> write_slot_file(const std::filesystem::path& p, std::string_view label,
                                        ByteView id, ByteView plaintext, uint64_t generation) const;
    explicit SealedStore(std::shared_ptr<const Shared> s) : shared_(std::move(s)) {}
    std::shared_ptr<const Shared> shared_;
};

struct EpochEntry {
    uint64_t epoch_id = 0;
    SecretBytes data;
    bool operator==(const EpochEntry&) const = default;
};

struct GroupRecord {
    SecretBytes state;
    std::vector<EpochEntry> entries;
    bool operator==(const GroupRecord&) const = default;
};

// The plaintext of a file in `groups`: version 1, little-endian lengths.
// A state, entry or entry count above `field_limit` (the format's 32-bit
// fields hold at most 2^32 - 1) is refused, never truncated.
inline constexpr uint64_t kGroupRecordFieldLimit = 0xFFFFFFFFu;
Result<SecretBytes, std::string> encode_group_record(const GroupRecord& record,
                                                     uint64_t field_limit = kGroupRecordFieldLimit);
// The same from the state and entries apart, so the state is not copied
// into a record first.
Result<SecretBytes, std::string> encode_group_record(ByteView state,
                                                     const std::vector<EpochEntry>& entries,
                                                     uint64_t field_limit = kGroupRecordFieldLimit);
Result<GroupRecord, std::string> decode_group_record(ByteView plaintext);

// Keeps the `retention` highest epoch ids when there are more entries.
void prune_epochs(std::vector<EpochEntry>& entries, size_t retention);

class SealedGroupStore {
public:
    SealedGroupStore(SealedStore store, size_t retention)
        : store_(std::move(store)), retention_(retention) {}

    Result<std::optional<GroupRecord>, StorageError> load(ByteView group_id) const;
    Result<std::optional<SecretBytes>, StorageError> state(ByteView group_id) const;
    Result<std::optional<SecretBytes>, StorageError> epoch(ByteView group_id,
                                                           uint64_t epoch_id) const;
    Result<std::optional<uint64_t>, StorageError> max_epoch_id(ByteView group_id) const;

    struct EpochWrite {
        uint64_t epoch_id = 0;
        ByteView data;
    };
    Status<StorageError> write(ByteView group_id, ByteView new_state,
                               const std::vector<EpochWrite>& inserts,
                               const std::vector<EpochWrite>& updates) const;
    // The same over the entries of the group's record as last read (none when
    // there was no record), without reading the file again.
    Status<StorageError> write_over(ByteView group_id, std::vector<EpochEntry> entries,
                                    ByteView new_state, const std::vector<EpochWrite>& inserts,
                                    const std::vector<EpochWrite>& updates) const;
    // The steps of `write_over` apart: the entries after the inserts, the
    // updates and the pruning; then the record sealed under the group id.
    void merge(std::vector<EpochEntry>& entries, const std::vector<EpochWrite>& inserts,
               const std::vector<EpochWrite>& updates) const;
    Status<StorageError> write_record(ByteView group_id, ByteView state,
                                      const std::vector<EpochEntry>& entries) const;

    const SealedStore& store() const { return store_; }
    size_t retention() const { return retention_; }

private:
    SealedStore store_;
    size_t retention_;
};

// Key-package files. The bytes are the protocol core's own encoding of its
// key-package data; its codec runs in the engine's adapter around this store.
class SealedKeyPackageStore {
public:
    explicit SealedKeyPackageStore(SealedStore store) : store_(std::move(store)) {}

    Result<std::optional<SecretBytes>, StorageError> get(ByteView id) const;
    Status<StorageError> insert(ByteView id, ByteView encoded) const;
    Status<StorageError> remove(ByteView id) const;
    Result<std::vector<std::pair<Bytes, Bytes>>, StorageError> stored_public_with_ids() const;

    const SealedStore& store() const { return store_; }

private:
    SealedStore store_;
};

}  // namespace velmarin::mls::service
