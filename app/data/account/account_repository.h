#pragma once

// The second encrypted database of a profile: the signed-in account's
// profile with its Velmarins, notification preferences and conversation
// mutes, location and sharing consents, and the tables of the location
// engine and the live shares. While it cannot open, writes do nothing and
// reads answer empty values.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/data/local/message_db.h"
#include "app/data/local/store_environment.h"
#include "app/models/session.h"
#include "app/storage/secure_key_store.h"
#include "toolkit/async/future.h"
#include "toolkit/sqlite/database.h"

namespace velmarin::data {

class AccountRepository : public std::enable_shared_from_this<AccountRepository> {
public:
    static constexpr int kSchemaVersion = 6;
    static constexpr int kBusyTimeoutMs = 5000;

    explicit AccountRepository(StoreEnvironment environment);
    ~AccountRepository();
    AccountRepository(const AccountRepository&) = delete;
    AccountRepository& operator=(const AccountRepository&) = delete;

    // The lazy getter: one open in flight at a time; none once an open has
    // failed, until destroyStore. Each caller holds its share of the
    // connection until it is done, so close() cannot free it under them.
    async::Future<std::shared_ptr<sqlite::Database>> database();
    async::Future<std::shared_ptr<sqlite::Database>> locationDatabase() { return database(); }
    async::Future<std::shared_ptr<sqlite::Database>> liveShareDatabase() { return database(); }

    bool isOpen() const { return connection_ != nullptr; }
    bool isUnavailable() const { return unavailable_; }
    // True once a file that did not open was set aside and replaced.
    bool cacheWasReset() const { return cacheWasReset_; }
    const std::filesystem::path& setAsideFile() const { return setAsideFile_; }

    async::Future<void> saveProfile(models::AccountProfile profile);
    async::Future<std::optional<models::AccountProfile>> loadProfile();
    async::Future<void> clearProfile();

    async::Future<void> saveNotificationPrefsRow(bool enabled, bool hideOnLockScreen,
                                                 std::string preview);
    async::Future<std::optional<ColumnMap>> notificationPrefsRow();
    async::Future<void> setConversationMute(std::string conversationId,
                                            std::optional<models::DateTime> until);
    async::Future<std::map<std::string, models::DateTime>> conversationMutes();

    async::Future<void> saveLocationConsent(int64_t copyVersion, models::DateTime decidedAt,
                                            bool granted, std::string subject);
    async::Future<std::vector<ColumnMap>> locationConsentRows();
    async::Future<void> saveSharingConsent(int64_t copyVersion, models::DateTime decidedAt,
                                           bool granted, std::string tier);
    async::Future<std::vector<ColumnMap>> sharingConsentRows();

    async::Future<void> close();
    async::Future<void> destroyStore();

private:
    struct Located {
        ProfileId profile;
        std::filesystem::path directory;
        ProfileStoreNames names;
    };
    static async::Future<std::shared_ptr<sqlite::Database>> openOnce(
        std::shared_ptr<AccountRepository> self);
    static async::Future<std::unique_ptr<sqlite::Database>> open(
        std::shared_ptr<AccountRepository> self);
    async::Future<Located> locate();
    std::unique_ptr<sqlite::Database> openFile(const std::string& path,
                                               const crypto::SecureBytes& key);
    async::Future<std::vector<ColumnMap>> rows(std::string sql);

    StoreEnvironment env_;
    std::shared_ptr<sqlite::Database> connection_;
    bool unavailable_ = false;
    bool cacheWasReset_ = false;
    std::shared_ptr<crypto::SecureKeyStore> keyStore_;
    std::optional<async::Future<std::shared_ptr<sqlite::Database>>> openInFlight_;
    std::filesystem::path setAsideFile_;
};

}  // namespace velmarin::data
