// The device sessions this device holds, one per enrollment, in the desktop
// keyring so that their bearer tokens stay in the secret store. Changes of
// the list run one after another across every instance in the process; an
// entry that cannot be read is skipped, never deleted, and the damaged text
// is kept under "velmarin_sessions.damaged" before the list is rewritten.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/data/keyring_lists.h"
#include "app/models/session.h"
#include "app/storage/key_value_store.h"
#include "toolkit/async/future.h"

namespace velmarin::data {

// The stored sessions of `text` (a JSON array of session objects).
StoredList<models::Session> readSessionList(const std::optional<std::string>& text);

class MultiSessionStorage {
public:
    static constexpr const char* kSessionsKey = "velmarin_sessions";
    // The single session of earlier versions, moved into the list once.
    static constexpr const char* kLegacyKey = "velmarin_session";

    explicit MultiSessionStorage(std::shared_ptr<KeyValueStore> store = keyringKeyValueStore());

    // The stored sessions in order. The first call of this object moves a
    // legacy entry into the list.
    async::Future<std::vector<models::Session>> loadAll();
    // In place of the session at the same place, or at the end.
    async::Future<void> add(models::Session session);
    // In place of the session with the same enrollment id, or at the end.
    async::Future<void> replace(models::Session session);
    // Every session with that enrollment id; the list is written also when
    // nothing was removed.
    async::Future<void> remove(std::string enrollmentId);
    // Deletes the whole list.
    async::Future<void> clear();
    // The stored session at the same place as `session` with another
    // enrollment id.
    async::Future<std::optional<models::Session>> displacedBy(models::Session session);

    // Same address, and accounts that agree: the same known subject, both
    // without an account, or both unknown.
    static bool samePlace(const models::Session& a, const models::Session& b);

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace velmarin::data
