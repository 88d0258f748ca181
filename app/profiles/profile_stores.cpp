/*
 * Builds the per-profile file and key names, and hands the single legacy store over to a profile
 * by giving the profile the legacy key and then renaming the files. The key always comes before
 * the files, and the main database file comes last, so its name alone tells whether a hand-over is
 * finished. The legacy key is removed by a separate step, once both legacy databases have gone.
 */
#include "app/profiles/profile_stores.h"

#include <array>
#include <filesystem>
#include <stdexcept>
#include <system_error>

namespace velmarin::profiles {
namespace {

namespace fs = std::filesystem;

// Gives back its own argument, so the check fits inside the expression that builds a name. "ab-1"
// passes; "a.b" and "../a" throw, which keeps separators and dots out of the file name.
const std::string& checkedId(const std::string& id) {
    bool ok = !id.empty();
    for (char c : id) {
        ok = ok && ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                    c == '-' || c == '_');
    }
    if (!ok) throw std::invalid_argument("not a profile id: \"" + id + "\"");
    return id;
}

// Looks at the path itself and does not follow a symbolic link, so a link whose target is missing
// still counts as present.
bool present(const fs::path& path) {
    std::error_code ec;
    return fs::symlink_status(path, ec).type() != fs::file_type::not_found && !ec;
}

// SQLite finds these files by the name of their database, so they have to be renamed along with
// it; a write-ahead log left behind would no longer belong to the moved database.
constexpr std::array<const char*, 3> kSideSuffixes = {"-wal", "-shm", "-journal"};

}  // namespace

std::string ProfileStores::messagesDb(const std::optional<std::string>& profileId) {
    if (!profileId) return kLegacyMessagesDb;
    return "velmarin_messages." + checkedId(*profileId) + ".db";
}

std::string ProfileStores::accountDb(const std::optional<std::string>& profileId) {
    if (!profileId) return kLegacyAccountDb;
    return "velmarin_account." + checkedId(*profileId) + ".db";
}

// For the id "ab12" this gives "db_cache_key.ab12".
std::string ProfileStores::dbKey(const std::optional<std::string>& profileId) {
    if (!profileId) return kLegacyDbKey;
    return std::string(kLegacyDbKey) + "." + checkedId(*profileId);
}

std::ostream& operator<<(std::ostream& os, StoreAdoption a) {
    switch (a) {
        case StoreAdoption::adopted:
            return os << "adopted";
        case StoreAdoption::alreadyOwn:
            return os << "alreadyOwn";
        case StoreAdoption::leftInPlace:
            return os << "leftInPlace";
        case StoreAdoption::nothingToAdopt:
            return os << "nothingToAdopt";
    }
    return os << "StoreAdoption(?)";
}

async::Future<StoreAdoption> adoptLegacyStore(std::string directory,
                                              std::shared_ptr<crypto::SecureKeyStore> keyStore,
                                              std::string legacyName, std::string profileName,
                                              std::string profileKeyName) {
    if (legacyName == profileName) co_return StoreAdoption::alreadyOwn;
    const fs::path dir(directory);
    const fs::path legacy = dir / legacyName;
    const fs::path own = dir / profileName;
    // Checked before the legacy file, so an existing profile store wins and is not overwritten; on
    // POSIX a rename would replace it silently.
    if (present(own)) co_return StoreAdoption::alreadyOwn;
    if (!present(legacy)) co_return StoreAdoption::nothingToAdopt;

    auto legacyKey = co_await keyStore->read(ProfileStores::kLegacyDbKey);
    if (!legacyKey) co_return StoreAdoption::leftInPlace;
    // Settled before any file moves. If the run stops after this, the legacy files are still in
    // place and a later call carries on; the other order could leave a renamed database without
    // its key.
    auto ownKey = co_await keyStore->adopt(profileKeyName, *legacyKey);
    // A key of the profile's own opens only the profile's database; the
    // legacy one stays for the legacy key.
    if (!ownKey || !(*ownKey == *legacyKey)) co_return StoreAdoption::leftInPlace;

    // The main file goes last: once it carries the profile's name, the
    // adoption is complete.
    auto move = [](const fs::path& from, const fs::path& to) {
        std::error_code ec;
        fs::rename(from, to, ec);
        if (ec) throw fs::filesystem_error("cannot move the legacy store aside", from, to, ec);
    };
    try {
        for (const char* suffix : kSideSuffixes) {
            fs::path side = legacy;
            // Appends to the file name itself, where the / operator would add a path component.
            side += suffix;
            fs::path target = own;
            target += suffix;
            // Side files may be absent, or already moved by an interrupted earlier run, so only
            // those still under the old name are renamed.
            if (present(side)) move(side, target);
        }
        move(legacy, own);
    } catch (const fs::filesystem_error&) {
        // Another opener of the same profile adopted it a moment ago.
        if (present(own) && !present(legacy)) co_return StoreAdoption::alreadyOwn;
        throw;
    }
    co_return StoreAdoption::adopted;
}

async::Future<bool> retireLegacyDbKey(std::string directory,
                                      std::shared_ptr<crypto::SecureKeyStore> keyStore,
                                      std::shared_ptr<data::KeyValueStore> store) {
    const fs::path dir(directory);
    // Both legacy databases are opened with the one legacy key, so either of them is enough to
    // keep it.
    if (present(dir / ProfileStores::kLegacyMessagesDb) ||
        present(dir / ProfileStores::kLegacyAccountDb)) {
        co_return false;
    }
    auto legacyKey = co_await keyStore->read(ProfileStores::kLegacyDbKey);
    if (!legacyKey) co_return false;
    co_await store->remove(ProfileStores::kLegacyDbKey);
    co_return true;
}

}  // namespace velmarin::profiles
