// The user's recorded agreements to the disclosure shown before the first
// share of a tier, kept in the profile's account database.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "app/data/account/account_repository.h"
#include "app/features/map/sharing_level.h"
#include "toolkit/async/clock.h"
#include "toolkit/json/date_time.h"
#include "toolkit/state/providers.h"

namespace velmarin::sharing {

enum class ShareTier { place, live, team };

std::string_view tierName(ShareTier tier);
std::optional<ShareTier> tierFromName(std::string_view name);
// The least server level at which the tier may be used.
map::LocationSharingLevel levelOf(ShareTier tier);

struct SharingConsent {
    ShareTier tier = ShareTier::place;
    bool granted = false;
    int64_t copyVersion = 1;
    jsonkit::DateTime decidedAt = jsonkit::DateTime::fromUnixMicros(0);
};

class SharingConsents {
public:
    bool allows(ShareTier tier) const;
    SharingConsents withRecord(const SharingConsent& consent) const;
    const SharingConsent* find(ShareTier tier) const;
    std::size_t size() const { return records_.size(); }
    friend bool operator==(const SharingConsents& a, const SharingConsents& b);

private:
    std::map<ShareTier, SharingConsent> records_;
};

class SharingConsentStore {
public:
    virtual ~SharingConsentStore() = default;
    virtual async::Future<SharingConsents> load() = 0;
    virtual async::Future<void> save(SharingConsent consent) = 0;
};

class AccountSharingConsentStore : public SharingConsentStore {
public:
    explicit AccountSharingConsentStore(std::shared_ptr<data::AccountRepository> repository)
        : repository_(std::move(repository)) {}
    // A granted, copy version or decision time that is missing or not an
    // integer fails the load; an unknown tier name is skipped.
    async::Future<SharingConsents> load() override;
    async::Future<void> save(SharingConsent consent) override;

private:
    std::shared_ptr<data::AccountRepository> repository_;
};

class SharingConsentsNotifier : public state::AsyncNotifier<SharingConsents>,
                                public std::enable_shared_from_this<SharingConsentsNotifier> {
public:
    SharingConsentsNotifier(std::shared_ptr<SharingConsentStore> store,
                            std::shared_ptr<async::Clock> clock)
        : store_(std::move(store)), clock_(std::move(clock)) {}
    async::Future<SharingConsents> build() override;
    // Saves a granted consent (copy version 1, now) and publishes it.
    async::Future<void> record(ShareTier tier);

private:
    static async::Future<void> recordOn(std::shared_ptr<SharingConsentsNotifier> self,
                                        SharingConsent consent);
    std::shared_ptr<SharingConsentStore> store_;
    std::shared_ptr<async::Clock> clock_;
};

extern const state::Provider<std::shared_ptr<SharingConsentStore>> sharingConsentStoreProvider;
extern const state::AsyncNotifierProvider<SharingConsentsNotifier> sharingConsentsProvider;

}  // namespace velmarin::sharing
