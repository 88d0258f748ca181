/*
 * Keeps consent decisions as a map from subject key to latest record, loads and saves them through
 * the account repository, and publishes them as notifier state. A decision passes from record to
 * recordOn, which stores it first and then publishes a new LocationConsents made by withRecord.
 * Lookups treat an absent record as not granted.
 */
#include "app/location/location_consent.h"

#include <stdexcept>

#include "app/providers/database_providers.h"
#include "app/providers/version_providers.h"

namespace velmarin::location {

// Reverses key(): "feature" is tested first, then the capability names, and an unknown key gives
// nullopt.
std::optional<LocationConsentSubject> LocationConsentSubject::fromKey(const std::string& key) {
    if (key == "feature") return feature();
    if (auto c = capabilityFromName(key)) return of(*c);
    return std::nullopt;
}

bool LocationConsents::feature() const {
    const auto* r = find(LocationConsentSubject::feature());
    return r && r->granted;
}

// Looks at the capability's own record alone, so callers must check feature() as well. A granted
// record with copy version 0 does not count.
bool LocationConsents::allows(LocationCapability c) const {
    const auto* r = find(LocationConsentSubject::of(c));
    return r && r->granted && r->copyVersion >= 1;
}

// Works on a copy, so values already handed out stay unchanged. An earlier record for the same
// subject is replaced.
LocationConsents LocationConsents::withRecord(const LocationConsentRecord& record) const {
    LocationConsents next = *this;
    next.records_.insert_or_assign(record.subject.key(), record);
    return next;
}

// The pointer leads into this object's map, so it must not outlive the object.
const LocationConsentRecord* LocationConsents::find(const LocationConsentSubject& s) const {
    auto it = records_.find(s.key());
    return it == records_.end() ? nullptr : &it->second;
}

// With equal sizes and unique keys, looking up each key of one side in the other is enough to
// prove both key sets equal.
bool operator==(const LocationConsents& a, const LocationConsents& b) {
    if (a.records_.size() != b.records_.size()) return false;
    for (const auto& [key, r] : a.records_) {
        auto it = b.records_.find(key);
        if (it == b.records_.end() || it->second.granted != r.granted ||
            it->second.copyVersion != r.copyVersion || !(it->second.decidedAt == r.decidedAt))
            return false;
    }
    return true;
}

namespace {

int64_t integerColumn(const data::ColumnMap& row, const char* column) {
    auto it = row.find(column);
    if (it == row.end()) throw std::runtime_error(std::string("consent row without ") + column);
    if (auto i = jsonkit::asInt(it->second)) return *i;
    throw std::runtime_error(std::string("consent row: ") + column + " is not an integer");
}

}  // namespace

async::Future<LocationConsents> AccountLocationConsentStore::load() {
    auto rows = co_await repository_->locationConsentRows();
    LocationConsents consents;
    for (const auto& row : rows) {
        auto it = row.find("subject");
        if (it == row.end() || !it->second.is_string())
            throw std::runtime_error("consent row without a subject");
        const std::string key = it->second.get<std::string>();
        // The integers are read before the subject is resolved, so a malformed row fails the load
        // even if its subject is unknown.
        const int64_t granted = integerColumn(row, "granted");
        const int64_t copyVersion = integerColumn(row, "copy_version");
        const int64_t decidedAt = integerColumn(row, "decided_at");
        auto subject = LocationConsentSubject::fromKey(key);
        if (!subject) continue;
        // decided_at is in milliseconds and is scaled to microseconds: 1500 becomes 1500000, or
        // 1.5 s after the epoch. If two rows share a subject, the later one wins.
        consents = consents.withRecord({*subject, granted != 0, copyVersion,
                                        jsonkit::DateTime::fromUnixMicros(decidedAt * 1000)});
    }
    co_return consents;
}

async::Future<void> AccountLocationConsentStore::save(LocationConsentRecord record) {
    return repository_->saveLocationConsent(record.copyVersion, record.decidedAt, record.granted,
                                            record.subject.key());
}

async::Future<LocationConsents> LocationConsentsNotifier::build() {
    return store_->load();
}

// The decision time is taken here, before the save starts. shared_from_this requires the notifier
// to be owned by a shared_ptr, as the provider below arranges.
async::Future<void> LocationConsentsNotifier::record(LocationConsentSubject subject, bool granted) {
    LocationConsentRecord r{subject, granted, 1, jsonkit::DateTime::fromSystemTime(clock_->now())};
    return recordOn(shared_from_this(), std::move(r));
}

// Static with an explicit self, so that the coroutine frame keeps the notifier alive while the
// save is pending.
async::Future<void> LocationConsentsNotifier::recordOn(
    std::shared_ptr<LocationConsentsNotifier> self, LocationConsentRecord record) {
    // Saving comes first: if it throws, the published state stays as it was.
    co_await self->store_->save(record);
    // Read after the save, so the new value builds on the state current at that moment and not on
    // one from before the suspension.
    const LocationConsents* current = self->state().valueOrNull();
    LocationConsents next = (current ? *current : LocationConsents{}).withRecord(record);
    self->setState(state::AsyncValue<LocationConsents>::data(std::move(next)));
}

const state::Provider<std::shared_ptr<LocationConsentStore>> locationConsentStoreProvider(
    [](state::Ref& ref) -> std::shared_ptr<LocationConsentStore> {
        return std::make_shared<AccountLocationConsentStore>(
            ref.watch(providers::accountRepositoryProvider));
    },
    {"locationConsentStore"});

const state::AsyncNotifierProvider<LocationConsentsNotifier> locationConsentsProvider(
    [](state::Ref& ref) {
        return std::make_shared<LocationConsentsNotifier>(ref.watch(locationConsentStoreProvider),
                                                          ref.watch(startup::appClockProvider));
    },
    {"locationConsents"});

}  // namespace velmarin::location
