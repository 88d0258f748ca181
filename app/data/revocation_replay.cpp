// The replay of owed revocations: the HTTP side of PendingRevocations.
#include <set>
#include <utility>

#include "app/data/api/clients_api.h"
#include "app/data/api/service_errors.h"
#include "app/data/revocation_state.h"

namespace velmarin::data {

namespace {

const log::Logger kLog("velmarin.pairing");

using State = PendingRevocations::State;
using Settled = std::set<std::pair<std::string, std::string>>;  // enrollment id, host

// Whether the host settled the revocation: revoked (204), already gone
// (404), or a token it no longer takes (401), which nothing can fix.
async::Future<bool> revokeAtHost(OwedRevocation owed, std::shared_ptr<async::Clock> clock) {
    auto url = net::Url::parse(owed.operatorBaseUrl);
    if (!url) {
        kLog.warning("owed revocation of " + owed.enrollmentId +
                     " kept: the operator base URL is not an http(s) URL");
        co_return false;
    }
    // The client is made per entry, because each revocation carries its own host and token.
    ClientsApi api(*url, owed.token, std::move(clock));
    try {
        async::Future<void> revoking = api.revokeEnrollment(owed.enrollmentId);
        co_await revoking;
        kLog.info("owed revocation of " + owed.enrollmentId + " done at " + url->host());
        co_return true;
    } catch (const ChatApiException& e) {
        if (e.status() == 404 || e.status() == 401) {
            kLog.info("owed revocation of " + owed.enrollmentId + " settled at " + url->host() +
                      " (" + std::to_string(e.status()) + ")");
            co_return true;
        }
        kLog.warning("owed revocation of " + owed.enrollmentId + " kept: " + e.what());
    } catch (const std::exception& e) {
        kLog.warning("owed revocation of " + owed.enrollmentId + " kept: " + e.what());
    }
    // A status other than 404 and 401, or another exception caught above, ends as false instead of
    // leaving the coroutine, so replayRun() goes on to the next entry.
    co_return false;
}

// Must run inside the chain, as it reads and rewrites the list. It loads the list again rather
// than reusing the one the requests were made from, so entries recorded meanwhile stay. Id and
// host must both match: the same enrollment id owed at another host is kept.
async::Future<void> dropSettled(std::shared_ptr<State> state, Settled settled) {
    async::Future<StoredList<OwedRevocation>> loading = loadOwed(state);
    StoredList<OwedRevocation> owed = co_await loading;
    const std::size_t before = owed.entries.size();
    std::erase_if(owed.entries, [&](const OwedRevocation& o) {
        return settled.count({o.enrollmentId, o.operatorBaseUrl}) != 0;
    });
    if (owed.entries.size() == before) co_return;
    // If the last entry was dropped, owedListText() gives none and the key is deleted.
    async::Future<void> writing = replaceStoredList(state->store, PendingRevocations::kKey,
                                                    owed.damaged, owedListText(owed.entries));
    co_await writing;
}

async::Future<void> replayRun(std::shared_ptr<State> state) {
    // The requests run outside the chain, so that a record() meanwhile waits
    // for nothing but the keyring; what they settled is dropped after.
    async::Future<StoredList<OwedRevocation>> loading =
        state->chain->run([state] { return loadOwed(state); });
    const StoredList<OwedRevocation> owed = co_await loading;
    Settled settled;
    // One request at a time, in list order; an entry that stays owed is simply left out of the
    // settled set.
    for (const auto& entry : owed.entries) {
        async::Future<bool> revoking = revokeAtHost(entry, state->clock);
        const bool done = co_await revoking;
        if (done) settled.insert({entry.enrollmentId, entry.operatorBaseUrl});
    }
    if (settled.empty()) co_return;
    async::Future<void> dropping =
        state->chain->run([state, settled] { return dropSettled(state, settled); });
    co_await dropping;
}

}  // namespace

async::Future<void> PendingRevocations::replay() {
    // The map is static and keyed by the store's address, so overlapping replays of one store
    // share a run even when they come from different PendingRevocations objects. The lambda holds
    // the shared state, not this, so a run may outlive the object that started it.
    static async::KeyedSingleFlight<const KeyValueStore*, void> runs;
    return runs.run(state_->store.get(), [state = state_] { return replayRun(state); });
}

}  // namespace velmarin::data
