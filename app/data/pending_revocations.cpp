/*
 * Converts owed revocations to and from JSON and records new ones in the keyring. A call to record
 * queues recordLocked on the key's serial chain, where the list is loaded, checked for the
 * enrollment id, extended and written back as a whole. Running in the chain keeps two records from
 * overwriting each other's entry.
 */
#include "app/data/pending_revocations.h"

#include <algorithm>

#include "app/data/revocation_state.h"

namespace velmarin::data {

using jsonkit::Value;

namespace {

const log::Logger kLog("velmarin.pairing");

}  // namespace

OwedRevocation OwedRevocation::fromJson(const Value& map) {
    jsonkit::requireObject(map, "owed revocation");
    OwedRevocation o;
    o.enrollmentId = jsonkit::requireString(map, "enrollment_id");
    o.operatorBaseUrl = jsonkit::requireString(map, "operator_base_url");
    o.token = jsonkit::requireString(map, "token");
    // The time is parsed strictly, so an entry with an unreadable time throws instead of getting a
    // default.
    o.owedSince =
        jsonkit::DateTime::parseOrThrow(jsonkit::requireString(map, "owed_since"), "owed_since");
    return o;
}

Value OwedRevocation::toJson() const {
    Value out = Value::object();
    out["enrollment_id"] = enrollmentId;
    out["operator_base_url"] = operatorBaseUrl;
    out["token"] = token;
    out["owed_since"] = owedSince.toIso8601();
    return out;
}

StoredList<OwedRevocation> readOwedList(const std::optional<std::string>& text) {
    return readStoredList<OwedRevocation>(text, PendingRevocations::kKey, OwedRevocation::fromJson,
                                          kLog);
}

std::optional<std::string> owedListText(const std::vector<OwedRevocation>& owed) {
    // An empty list becomes no text rather than "[]", which lets the key be absent when nothing is
    // owed.
    if (owed.empty()) return std::nullopt;
    Value list = Value::array();
    for (const auto& o : owed)
        list.push_back(o.toJson());
    return jsonkit::write(list);
}

async::Future<StoredList<OwedRevocation>> loadOwed(
    std::shared_ptr<PendingRevocations::State> state) {
    async::Future<std::optional<std::string>> reading =
        state->store->read(PendingRevocations::kKey);
    const std::optional<std::string> text = co_await reading;
    co_return readOwedList(text);
}

namespace {

async::Future<void> recordLocked(std::shared_ptr<PendingRevocations::State> state,
                                 models::Session session) {
    // A read that fails is the caller's failure: writing a list of one in
    // its place would lose what is owed already.
    async::Future<StoredList<OwedRevocation>> loading = loadOwed(state);
    StoredList<OwedRevocation> owed = co_await loading;
    const bool listed = std::any_of(
        owed.entries.begin(), owed.entries.end(),
        [&](const OwedRevocation& o) { return o.enrollmentId == session.enrollmentId; });
    // A second record for the same enrollment writes nothing, so the entry keeps its first token
    // and its original time.
    if (listed) co_return;
    // The values are matched to the members of OwedRevocation by position. Three of them are
    // strings, so a swapped order would still compile.
    owed.entries.push_back({session.enrollmentId, session.operatorBaseUrl, session.token,
                            jsonkit::DateTime::nowLocal()});
    async::Future<void> writing = replaceStoredList(state->store, PendingRevocations::kKey,
                                                    owed.damaged, owedListText(owed.entries));
    co_await writing;
}

}  // namespace

PendingRevocations::PendingRevocations(std::shared_ptr<KeyValueStore> store,
                                       std::shared_ptr<async::Clock> clock)
    : state_(std::make_shared<State>()) {
    // The store is still needed here, so it is moved into the state afterwards. The chain belongs
    // to this key, separate from the session list's key.
    state_->chain = keyringChain(store, kKey);
    state_->store = std::move(store);
    state_->clock = std::move(clock);
}

async::Future<void> PendingRevocations::record(models::Session session) {
    // The lambda owns the session and recordLocked takes it by value, so the data stays valid
    // while the work waits in the chain or on the keyring.
    return state_->chain->run(
        [state = state_, session = std::move(session)] { return recordLocked(state, session); });
}

}  // namespace velmarin::data
