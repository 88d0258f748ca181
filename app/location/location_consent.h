// The user's recorded decisions on owner location: one for the feature and
// one per capability, each with the disclosure's copy version and its time.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "app/data/account/account_repository.h"
#include "app/data/api/location_capability.h"
#include "toolkit/async/clock.h"
#include "toolkit/json/date_time.h"
#include "toolkit/state/providers.h"

namespace velmarin::location {

// The feature as a whole (no capability), or one capability.
struct LocationConsentSubject {
    std::optional<LocationCapability> capability;

    static LocationConsentSubject feature() { return {}; }
    static LocationConsentSubject of(LocationCapability c) { return {c}; }
    static std::optional<LocationConsentSubject> fromKey(const std::string& key);
    std::string key() const {
        return capability ? std::string(capabilityName(*capability)) : "feature";
    }
    bool isFeature() const { return !capability; }
    friend bool operator==(const LocationConsentSubject&, const LocationConsentSubject&) = default;
};

struct LocationConsentRecord {
    LocationConsentSubject subject;
    bool granted = false;
    int64_t copyVersion = 1;
    jsonkit::DateTime decidedAt = jsonkit::DateTime::fromUnixMicros(0);
};

class LocationConsents {
public:
    bool feature() const;
    bool allows(LocationCapability c) const;
    LocationConsents withRecord(const LocationConsentRecord& record) const;
    const LocationConsentRecord* find(const LocationConsentSubject& s) const;
    std::size_t size() const { return records_.size(); }
    friend bool operator==(const LocationConsents& a, const LocationConsents& b);

private:
    std::map<std::string, LocationConsentRecord> records_;
};

class LocationConsentStore {
public:
    virtual ~LocationConsentStore() = default;
    virtual async::Future<LocationConsents> load() = 0;
    virtual async::Future<void> save(LocationConsentRecord record) = 0;
};

class AccountLocationConsentStore : public LocationConsentStore {
public:
    explicit AccountLocationConsentStore(std::shared_ptr<data::AccountRepository> repository)
        : repository_(std::move(repository)) {}
    // A row with a missing subject, or a granted, copy version or decision
    // time that is missing or not an integer, fails the load; an unknown
    // subject key is skipped.
    async::Future<LocationConsents> load() override;
    async::Future<void> save(LocationConsentRecord record) override;

private:
    std::shared_ptr<data::AccountRepository> repository_;
};

class LocationConsentsNotifier : public state::AsyncNotifier<LocationConsents>,
                                 public std::enable_shared_from_this<LocationConsentsNotifier> {
public:
    LocationConsentsNotifier(std::shared_ptr<LocationConsentStore> store,
                             std::shared_ptr<async::Clock> clock)
        : store_(std::move(store)), clock_(std::move(clock)) {}
    async::Future<LocationConsents> build() override;
    // Saves the decision (copy version 1, now) and publishes the new value.
    async::Future<void> record(LocationConsentSubject subject, bool granted);

private:
    static async::Future<void> recordOn(std::shared_ptr<LocationConsentsNotifier> self,
                                        LocationConsentRecord record);
    std::shared_ptr<LocationConsentStore> store_;
    std::shared_ptr<async::Clock> clock_;
};

extern const state::Provider<std::shared_ptr<LocationConsentStore>> locationConsentStoreProvider;
extern const state::AsyncNotifierProvider<LocationConsentsNotifier> locationConsentsProvider;

}  // namespace velmarin::location
