// The enrollments whose revocation this device owes a host: the host could
// not be told when the device gave them up. Kept in the keyring with each
// enrollment's own token, which authorises its revocation, and replayed at
// start. The key is absent when nothing is owed.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/data/keyring_lists.h"
#include "app/models/session.h"
#include "app/storage/key_value_store.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/future.h"
#include "toolkit/json/date_time.h"

namespace velmarin::data {

// One owed revocation. No text form: it holds a token.
struct OwedRevocation {
    std::string enrollmentId;
    std::string operatorBaseUrl;
    std::string token;                                                   // secret
    jsonkit::DateTime owedSince = jsonkit::DateTime::fromUnixMicros(0);  // local time

    // Throws TypeError unless the four members are text, FormatError when
    // "owed_since" is not a time.
    static OwedRevocation fromJson(const jsonkit::Value& map);
    jsonkit::Value toJson() const;
};

StoredList<OwedRevocation> readOwedList(const std::optional<std::string>& text);

class PendingRevocations {
public:
    static constexpr const char* kKey = "pending_enrollment_revocations";

    // `clock`: the time limits of the replay's requests (none: the system clock).
    explicit PendingRevocations(std::shared_ptr<KeyValueStore> store = keyringKeyValueStore(),
                                std::shared_ptr<async::Clock> clock = nullptr);

    // Notes that the session's enrollment must still be revoked at its host;
    // once per enrollment id.
    async::Future<void> record(models::Session session);

    // Revokes each owed enrollment at its own host with its own token
    // (DELETE /v1/endpoints/enrollments/<id>). 204, 404 and 401 settle an
    // entry (revoked, already gone, token no longer valid); any other answer
    // or a failure keeps it for the next replay. Overlapping calls share one
    // run.
    async::Future<void> replay();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace velmarin::data
