/*
 * Keeps one consent per share tier, in a value whose updates return a changed copy. The notifier
 * fills its state from the store, which turns database rows into records. A new agreement travels
 * the other way: stamped with the clock's time, written to the store, then merged into the state
 * and published. The providers tie the chain together, so the notifier uses whatever store the
 * watched account repository gives it.
 */
#include "app/features/location_sharing/sharing_consent.h"

#include <stdexcept>

#include "app/providers/database_providers.h"
#include "app/providers/version_providers.h"

namespace velmarin::sharing {

std::string_view tierName(ShareTier tier) {
    switch (tier) {
        case ShareTier::place:
            return "place";
        case ShareTier::live:
            return "live";
        case ShareTier::team:
            return "team";
    }
    return "place";
}

// Tries each tier against tierName, so both directions share one spelling. The match is exact:
// "Live" yields nothing. A new tier must also join this list.
std::optional<ShareTier> tierFromName(std::string_view name) {
    for (auto t : {ShareTier::place, ShareTier::live, ShareTier::team})
        if (tierName(t) == name) return t;
    return std::nullopt;
}

map::LocationSharingLevel levelOf(ShareTier tier) {
    switch (tier) {
        case ShareTier::place:
            return map::LocationSharingLevel::place;
        case ShareTier::live:
            return map::LocationSharingLevel::live;
        case ShareTier::team:
            return map::LocationSharingLevel::team;
    }
    return map::LocationSharingLevel::team;
}

// A tier without a record counts as refused, and so does a granted one whose copy version is below
// 1.
bool SharingConsents::allows(ShareTier tier) const {
    const auto* c = find(tier);
    return c && c->granted && c->copyVersion >= 1;
}

SharingConsents SharingConsents::withRecord(const SharingConsent& consent) const {
    SharingConsents next = *this;
    next.records_.insert_or_assign(consent.tier, consent);
    return next;
}

const SharingConsent* SharingConsents::find(ShareTier tier) const {
    auto it = records_.find(tier);
    return it == records_.end() ? nullptr : &it->second;
}

bool operator==(const SharingConsents& a, const SharingConsents& b) {
    if (a.records_.size() != b.records_.size()) return false;
    // With equal sizes, finding every tier of one side in the other proves that both hold the same
    // tiers.
    for (const auto& [tier, c] : a.records_) {
        const auto* o = b.find(tier);
        if (!o || o->granted != c.granted || o->copyVersion != c.copyVersion ||
            !(o->decidedAt == c.decidedAt))
            return false;
    }
    return true;
}

namespace {

int64_t integerColumn(const data::ColumnMap& row, const char* column) {
    auto it = row.find(column);
    if (it == row.end())
        throw std::runtime_error(std::string("sharing consent row without ") + column);
    if (auto i = jsonkit::asInt(it->second)) return *i;
    throw std::runtime_error(std::string("sharing consent row: ") + column + " is not an integer");
}

}  // namespace

async::Future<SharingConsents> AccountSharingConsentStore::load() {
    auto rows = co_await repository_->sharingConsentRows();
    SharingConsents consents;
    for (const auto& row : rows) {
        auto it = row.find("tier");
        const std::optional<ShareTier> tier = it != row.end() && it->second.is_string()
                                                  ? tierFromName(it->second.get<std::string>())
                                                  : std::nullopt;
        // The integers are read before the tier is judged, so a damaged row fails the load even
        // when its tier is unknown.
        const int64_t granted = integerColumn(row, "granted");
        const int64_t copyVersion = integerColumn(row, "copy_version");
        const int64_t decidedAt = integerColumn(row, "decided_at");
        if (!tier) continue;
        // Stored times are milliseconds: 1500 becomes 1,500,000 microseconds. When two rows name
        // one tier, the later row replaces the earlier.
        consents = consents.withRecord({*tier, granted != 0, copyVersion,
                                        jsonkit::DateTime::fromUnixMicros(decidedAt * 1000)});
    }
    co_return consents;
}

async::Future<void> AccountSharingConsentStore::save(SharingConsent consent) {
    return repository_->saveSharingConsent(consent.copyVersion, consent.decidedAt, consent.granted,
                                           std::string(tierName(consent.tier)));
}

async::Future<SharingConsents> SharingConsentsNotifier::build() {
    return store_->load();
}

// The static coroutine receives a shared pointer by value, which keeps the notifier alive until
// the save has finished. The notifier must therefore be owned by a shared_ptr.
async::Future<void> SharingConsentsNotifier::record(ShareTier tier) {
    SharingConsent c{tier, true, 1, jsonkit::DateTime::fromSystemTime(clock_->now())};
    return recordOn(shared_from_this(), std::move(c));
}

async::Future<void> SharingConsentsNotifier::recordOn(std::shared_ptr<SharingConsentsNotifier> self,
                                                      SharingConsent consent) {
    co_await self->store_->save(consent);
    // The state is read only after the save has succeeded: a failed save leaves it alone, and a
    // consent published during the wait is still merged in.
    const SharingConsents* current = self->state().valueOrNull();
    SharingConsents next = (current ? *current : SharingConsents{}).withRecord(consent);
    self->setState(state::AsyncValue<SharingConsents>::data(std::move(next)));
}

const state::Provider<std::shared_ptr<SharingConsentStore>> sharingConsentStoreProvider(
    [](state::Ref& ref) -> std::shared_ptr<SharingConsentStore> {
        return std::make_shared<AccountSharingConsentStore>(
            ref.watch(providers::accountRepositoryProvider));
    },
    {"sharingConsentStore"});

const state::AsyncNotifierProvider<SharingConsentsNotifier> sharingConsentsProvider(
    [](state::Ref& ref) {
        return std::make_shared<SharingConsentsNotifier>(ref.watch(sharingConsentStoreProvider),
                                                         ref.watch(startup::appClockProvider));
    },
    {"sharingConsents"});

}  // namespace velmarin::sharing
