#pragma once

// When this device renews its own key material in a group with an empty
// self-commit, and the keyring record of the last commit and activity per
// conversation scope ("mls_pcs.v1.<v>|<scope>").

#include <memory>
#include <optional>
#include <string>

#include "app/models/app_visibility.h"
#include "app/services/mls/mls_records.h"
#include "app/storage/key_value_store.h"
#include "toolkit/async/future.h"
#include "toolkit/json/date_time.h"

namespace velmarin::crypto {

class PcsCadenceStore {
public:
    explicit PcsCadenceStore(
        std::shared_ptr<data::KeyValueStore> store = data::keyringKeyValueStore())
        : store_(std::move(store)) {}

    // An absent or unreadable entry gives two nones.
    async::Future<PcsTimes> read(std::string v, std::string scope);
    async::Future<void> recordActivity(std::string v, std::string scope, jsonkit::DateTime time);
    async::Future<void> recordCommit(std::string v, std::string scope, jsonkit::DateTime time);

    static std::string keyFor(const std::string& v, const std::string& scope) {
        return "mls_pcs.v1." + v + "|" + scope;
    }

private:
    std::shared_ptr<data::KeyValueStore> store_;
};

class PcsCadence {
public:
    // Never in the background; always without a recorded commit or after 7
    // days; never within a day; in between when the membership changed, the
    // delegation was re-minted, or the group had traffic since the commit.
    bool isDue(bool reminted, std::optional<jsonkit::DateTime> lastActivity,
               std::optional<jsonkit::DateTime> lastCommit, bool flagged, jsonkit::DateTime now,
               startup::AppVisibility visibility) const;
};

}  // namespace velmarin::crypto
