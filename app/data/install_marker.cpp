/*
 * Detects state that an earlier install left in the key-value store and clears it. An install id
 * is kept both in that store and in the file install.id; when the two do not match and the store
 * still holds session or profile keys, that state counts as inherited. runInstallChecks sets the
 * order: test, clear, write the id to both places, then drop old database files. The steps are
 * free coroutines that take the shared store by value, so they do not need the object that started
 * them to stay alive.
 */
#include "app/data/install_marker.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <system_error>
#include <vector>

#include "app/data/local/encrypted_database.h"
#include "app/platform/app_directories.h"
#include "crypto_core/encoding.h"
#include "crypto_core/random.h"
#include "json_core/json.h"
#include "toolkit/log/logger.h"

namespace velmarin::data {
namespace {

namespace fs = std::filesystem;

const log::Logger& logger() {
    static const log::Logger l("velmarin.pairing");
    return l;
}

// Caps what is read of the marker: a 32-character id fits with ample room for whitespace, and a
// longer file is cut, not refused.
constexpr size_t kMaxMarkerSize = 4096;

// The registry's set-aside copy (kept when its text could not be read) is
// inherited state too, and so are the profiles only it still names.
const std::array<const char*, 6> kInheritedKeys = {
    "velmarin_sessions",    "velmarin_session",    "velmarin_account_session",
    "velmarin_accounts.v1", "profile_registry.v1", "profile_registry.v1.unreadable"};
// The ".damaged" copies keep the text of a damaged list, tokens included.
const std::array<const char*, 5> kAlsoCleared = {
    "db_cache_key", CacheReset::kReadyFlagKey, "pending_enrollment_revocations",
    "velmarin_sessions.damaged", "pending_enrollment_revocations.damaged"};

std::string errorText(const std::exception_ptr& e) {
    return log::describeException(e);
}

// Lets a marker that ends in a newline still equal the stored id. Text of whitespace alone gives
// an empty string, so a blank marker is present but not valid.
std::string trimmed(const std::string& text) {
    const char* ws = " \t\r\n\f\v";
    const auto from = text.find_first_not_of(ws);
    if (from == std::string::npos) return {};
    const auto to = text.find_last_not_of(ws);
    return text.substr(from, to - from + 1);
}

// Two digits for each of the 16 bytes that newInstallId draws; uppercase digits do not pass.
bool isInstallId(const std::string& text) {
    if (text.size() != 32) return false;
    for (char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

// The marker file: none when it does not exist; throws when it exists but
// cannot be read.
std::optional<std::string> readMarker(const fs::path& path) {
    std::error_code ec;
    const auto status = fs::status(path, ec);
    // A missing file can be reported through ec as well, so that code goes on to the exists check.
    // Others, such as denied access, throw, so that they are not taken for an absent marker.
    if (ec && ec != std::errc::no_such_file_or_directory) {
        throw fs::filesystem_error("cannot check the marker", path, ec);
    }
    if (!fs::exists(status)) return std::nullopt;
    if (!fs::is_regular_file(status)) {
        throw fs::filesystem_error("the marker is not a file", path,
                                   std::make_error_code(std::errc::is_a_directory));
    }
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw fs::filesystem_error("cannot open the marker", path,
                                   std::error_code(errno, std::generic_category()));
    std::string content(kMaxMarkerSize, '\0');
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    // A file shorter than the buffer sets the end and fail bits, which is normal here; only the
    // bad bit means a read error, and gcount gives the real length.
    if (in.bad())
        throw fs::filesystem_error("cannot read the marker", path,
                                   std::error_code(errno, std::generic_category()));
    content.resize(static_cast<size_t>(in.gcount()));
    return trimmed(content);
}

// Replaces the marker file with `text` atomically, in a private directory.
void writeMarkerAtomically(const fs::path& path, const std::string& text) {
    platform::ensurePrivateDirectory(path.parent_path());
    platform::writeFileAtomically(path, text);
}

std::string newInstallId() {
    std::array<uint8_t, 16> bytes{};
    // Without this check a failed draw could leave the zeroed array to be used as an id. mark()
    // logs the exception.
    if (!crypto::randomBytes(bytes)) throw std::runtime_error("the random source failed");
    return crypto::hexEncode(bytes);
}

// Stops at the first key that has a value, even an empty one. If every read fails, the answer is
// false and nothing is cleared.
async::Future<bool> hasInheritedState(std::shared_ptr<KeyValueStore> store) {
    for (const char* key : kInheritedKeys) {
        std::optional<std::string> value;
        try {
            value = co_await store->read(key);
        } catch (...) {
            value.reset();  // a failed read counts as absent
        }
        if (value) co_return true;
    }
    co_return false;
}

// The two registry copies can name the same profile; this keeps its key from being listed and
// removed twice.
void addOnce(std::vector<std::string>& keys, std::string key) {
    for (const auto& k : keys) {
        if (k == key) return;
    }
    keys.push_back(std::move(key));
}

// For a repeated member the last one wins. Broken JSON or another top-level type throws, which the
// callers turn into a log line.
json::Value parseObject(const std::string& text) {
    auto parsed = json::parse(text, {json::kDefaultMaxDepth, json::DuplicateKeys::KeepLast});
    if (!parsed) throw std::runtime_error(parsed.error().message);
    if (!parsed->is_object()) throw std::runtime_error("not a JSON object");
    return std::move(*parsed);
}

// Holds keys by reference across an await, so the caller must await this while its vector lives,
// as clear() does. Keys added before a failure stay in the list.
async::Future<void> addProfileKeys(std::shared_ptr<KeyValueStore> store,
                                   std::vector<std::string>& keys, std::string registryKey) {
    try {
        const auto text = co_await store->read(registryKey);
        if (!text) co_return;
        const json::Value doc = parseObject(*text);
        const json::Value* entries = json::find(doc, "entries");
        if (!entries || entries->is_null()) co_return;
        if (!entries->is_array()) throw std::runtime_error("\"entries\" is not a list");
        // With [{"id":"a"}, 7] the first entry adds "db_cache_key.a" and the number is skipped.
        for (const auto& entry : *entries) {
            if (!entry.is_object()) continue;
            if (auto id = json::optionalString(entry, "id")) addOnce(keys, "db_cache_key." + *id);
        }
    } catch (...) {
        logger().info("could not read profile ids on reinstall: " +
                      errorText(std::current_exception()));
    }
}

async::Future<void> addAccountKeys(std::shared_ptr<KeyValueStore> store,
                                   std::vector<std::string>& keys) {
    try {
        const auto text = co_await store->read("velmarin_accounts.v1");
        if (!text) co_return;
        const json::Value doc = parseObject(*text);
        const json::Value* accounts = json::find(doc, "accounts");
        // Unlike the profile list, a missing or null account list is an error here and ends in the
        // log line below.
        if (!accounts || !accounts->is_array())
            throw std::runtime_error("\"accounts\" is not a list");
        for (const auto& account : *accounts) {
            std::optional<std::string> id;
            // An account is either a bare id or an object: "u1" and {"user_id":"u1"} both give
            // "velmarin_account_session.u1".
            if (account.is_string()) {
                id = account.get<std::string>();
            } else if (account.is_object()) {
                id = json::optionalString(account, "user_id");
            }
            if (id) addOnce(keys, "velmarin_account_session." + *id);
        }
    } catch (...) {
        logger().info("could not read account ids on reinstall: " +
                      errorText(std::current_exception()));
    }
}

// A true answer leads to deletion, so an unreadable marker or install id gives false.
async::Future<bool> isFresh(std::shared_ptr<KeyValueStore> store, fs::path markerPath) {
    std::optional<std::string> marker;
    try {
        marker = readMarker(markerPath);
    } catch (...) {
        // Only a marker that is truly absent may count as a new install.
        logger().info("install marker unreadable: " + errorText(std::current_exception()));
        co_return false;
    }
    std::optional<std::string> installId;
    try {
        installId = co_await store->read(InstallMarker::kInstallIdKey);
    } catch (...) {
        logger().info("install id unreadable: " + errorText(std::current_exception()));
        co_return false;
    }
    // When install.id is gone but the store survived, marker is empty and this test fails, so the
    // inherited keys decide. On a device with an empty store they give false.
    if (marker && installId && *marker == *installId) co_return false;
    co_return co_await hasInheritedState(store);
}

async::Future<void> clear(std::shared_ptr<KeyValueStore> store) {
    std::vector<std::string> keys;
    for (const char* key : kInheritedKeys)
        addOnce(keys, key);
    for (const char* key : kAlsoCleared)
        addOnce(keys, key);
    // These ids come from entries that are themselves about to be removed, so all keys are
    // gathered before the first removal. Deleting earlier would lose the ids and leave their keys
    // behind.
    co_await addProfileKeys(store, keys, "profile_registry.v1");
    co_await addProfileKeys(store, keys, "profile_registry.v1.unreadable");
    co_await addAccountKeys(store, keys);
    for (const auto& key : keys) {
        // Each removal has its own try, so one failing key does not keep the rest in the store.
        try {
            co_await store->remove(key);
        } catch (...) {
            logger().info("could not clear " + key +
                          " on reinstall: " + errorText(std::current_exception()));
        }
    }
    logger().info("fresh install: cleared " + std::to_string(keys.size()) + " inherited entries");
}

// Brings store and file to one valid id. With a valid id A in the store and no file, A is kept and
// only the file is written; with no id in the store and B in the file, B goes into the store.
async::Future<void> mark(std::shared_ptr<KeyValueStore> store, DirectoryFn supportDirectory) {
    try {
        const fs::path path = supportDirectory() / "install.id";
        std::optional<std::string> marker;
        try {
            marker = readMarker(path);
        } catch (...) {
            marker.reset();  // rewritten below
        }
        const std::optional<std::string> stored =
            co_await store->read(InstallMarker::kInstallIdKey);
        const bool storedValid = stored && isInstallId(*stored);
        const bool markerValid = marker && isInstallId(*marker);
        // Compares two optionals: an absent marker never equals a stored id.
        if (storedValid && marker == stored) co_return;
        // Keep the id once drawn: the keyring's, else the marker's.
        const std::string id = storedValid ? *stored : markerValid ? *marker : newInstallId();
        // If this write throws, the file stays as it was and the next markRan() starts over.
        if (!storedValid || *stored != id) co_await store->write(InstallMarker::kInstallIdKey, id);
        writeMarkerAtomically(path, id);
    } catch (...) {
        logger().info("could not write install marker: " + errorText(std::current_exception()));
    }
}

async::Future<void> dropLegacy(std::shared_ptr<KeyValueStore> store,
                               DirectoryFn documentsDirectory) {
    try {
        const auto ready = co_await store->read(CacheReset::kReadyFlagKey);
        // The flag counts by its presence, whatever its value. If reading it throws, nothing is
        // deleted.
        if (ready) co_return;
        const fs::path dir = documentsDirectory();
        for (const char* name : {"velmarin_messages.db", "velmarin_account.db"}) {
            deleteDatabaseFiles((dir / name).string());
        }
    } catch (...) {
        // The cleanup runs again at the next start.
    }
}

}  // namespace

InstallMarker::InstallMarker(std::shared_ptr<KeyValueStore> store, DirectoryFn supportDirectory)
    : store_(std::move(store)), supportDirectory_(std::move(supportDirectory)) {}

async::Future<bool> InstallMarker::isFreshInstallWithInheritedState() {
    fs::path path;
    // This is not a coroutine, so an exception from markerPath() would leave the call directly and
    // not through the future; it becomes a ready false.
    try {
        path = markerPath();
    } catch (...) {
        logger().info("install marker unreadable: " + errorText(std::current_exception()));
        return async::Future<bool>::ready(false);
    }
    return isFresh(store_, std::move(path));
}

async::Future<void> InstallMarker::clearInheritedState() {
    return clear(store_);
}

async::Future<void> InstallMarker::markRan() {
    return mark(store_, supportDirectory_);
}

CacheReset::CacheReset(std::shared_ptr<KeyValueStore> store, DirectoryFn documentsDirectory)
    : store_(std::move(store)), documentsDirectory_(std::move(documentsDirectory)) {}

async::Future<void> CacheReset::dropLegacyPlaintextStores() {
    return dropLegacy(store_, documentsDirectory_);
}

// Stops dropLegacy() from deleting the old files at later starts, until clear() removes the flag.
// A failed write is not caught here.
async::Future<void> CacheReset::markEncryptedStoreReady() {
    return store_->write(kReadyFlagKey, "true");
}

async::Future<void> runInstallChecks(std::shared_ptr<InstallMarker> marker,
                                     std::shared_ptr<CacheReset> cacheReset) {
    // A catch block may not contain co_await, so the handler only keeps the error and the work
    // goes on after it.
    std::exception_ptr failure;
    try {
        const bool fresh = co_await marker->isFreshInstallWithInheritedState();
        if (fresh) co_await marker->clearInheritedState();
        // Marking comes last: once the ids match, isFresh() says false, so marking first would
        // hide inherited entries if the clearing were cut short.
        co_await marker->markRan();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) logger().info("install marker check failed: " + errorText(failure));
    // Runs even when the marker steps failed. It follows the clearing, which removes the ready
    // flag, so a fresh install drops the old files in the same start.
    co_await cacheReset->dropLegacyPlaintextStores();
}

}  // namespace velmarin::data
