/*
 * Keeps the list of sessions as one JSON text under a single key and changes it by reading,
 * editing and rewriting the whole text. The public methods that touch the store queue their work
 * on the serial chain for that key, and the functions named "Locked" rely on running there, since
 * two overlapping rewrites would lose one of the changes. Loading goes through loadLocked, which
 * first tries to move a legacy session into the list. Coroutines hold the shared State rather than
 * the storage object, so queued work can outlive that object.
 */
#include "app/data/multi_session_storage.h"

#include <algorithm>

namespace velmarin::data {

using models::Session;

namespace {

const log::Logger kLog("velmarin.pairing");

std::string listText(const std::vector<Session>& sessions) {
    jsonkit::Value list = jsonkit::Value::array();
    for (const auto& s : sessions)
        list.push_back(s.toJson());
    return jsonkit::write(list);
}

}  // namespace

StoredList<Session> readSessionList(const std::optional<std::string>& text) {
    return readStoredList<Session>(text, MultiSessionStorage::kSessionsKey, Session::fromJson,
                                   kLog);
}

// Shared by the storage object and its running operations. `moved` needs no lock because it is
// touched only by loadLocked, inside the chain.
struct MultiSessionStorage::State {
    std::shared_ptr<KeyValueStore> store;
    std::shared_ptr<async::SerialChain> chain;
    bool moved = false;
};

namespace {

using State = MultiSessionStorage::State;

// The legacy single session becomes a list of one. Any failure ends it
// quietly; a legacy value that cannot be read stays where it is.
async::Future<void> moveLegacy(std::shared_ptr<State> state) {
    try {
        async::Future<std::optional<std::string>> reading =
            state->store->read(MultiSessionStorage::kSessionsKey);
        const std::optional<std::string> list = co_await reading;
        // A stored list of any content wins, even a damaged one, and the legacy entry is then left
        // alone.
        if (list) co_return;
        async::Future<std::optional<std::string>> readingLegacy =
            state->store->read(MultiSessionStorage::kLegacyKey);
        const std::optional<std::string> legacy = co_await readingLegacy;
        if (!legacy) co_return;
        auto parsed = jsonkit::parse(*legacy);
        // Lands in the catch below, before anything has been written or removed.
        if (!parsed) throw jsonkit::FormatError("the legacy session is not JSON");
        const Session session = Session::fromJson(*parsed);
        // The list is written before the legacy key is removed. If the removal fails, the session
        // exists twice rather than not at all, and the next attempt stops at the list it finds.
        async::Future<void> writing =
            state->store->write(MultiSessionStorage::kSessionsKey, listText({session}));
        co_await writing;
        async::Future<void> removing = state->store->remove(MultiSessionStorage::kLegacyKey);
        co_await removing;
    } catch (const std::exception& e) {
        kLog.fine(std::string("legacy session not moved: ") + e.what());
    }
}

// Inside the chain.
async::Future<StoredList<Session>> loadLocked(std::shared_ptr<State> state) {
    if (!state->moved) {
        async::Future<void> moving = moveLegacy(state);
        co_await moving;
        // Set after the attempt even if moveLegacy logged a failure, so this object does not try
        // again; another instance starts with its own flag.
        state->moved = true;
    }
    async::Future<std::optional<std::string>> reading =
        state->store->read(MultiSessionStorage::kSessionsKey);
    const std::optional<std::string> text = co_await reading;
    co_return readSessionList(text);
}

// Loads, changes and writes the list inside the chain.
async::Future<void> changeLocked(std::shared_ptr<State> state,
                                 std::function<void(std::vector<Session>&)> change) {
    async::Future<StoredList<Session>> loading = loadLocked(state);
    // A failed read throws here, before the write, so the stored list is not replaced by one built
    // from nothing.
    StoredList<Session> list = co_await loading;
    change(list.entries);
    // The damaged flag goes along so that text with unreadable entries can be set aside before it
    // is overwritten.
    async::Future<void> writing = replaceStoredList(state->store, MultiSessionStorage::kSessionsKey,
                                                    list.damaged, listText(list.entries));
    co_await writing;
}

async::Future<std::vector<Session>> entriesLocked(std::shared_ptr<State> state) {
    async::Future<StoredList<Session>> loading = loadLocked(std::move(state));
    StoredList<Session> list = co_await loading;
    co_return std::move(list.entries);
}

async::Future<std::optional<Session>> displacedLocked(std::shared_ptr<State> state,
                                                      Session session) {
    async::Future<StoredList<Session>> loading = loadLocked(std::move(state));
    StoredList<Session> list = co_await loading;
    // Returns the first match in list order. With e1 stored at this place, a session e2 there
    // yields e1, while e1 itself yields none, since renewing an enrollment displaces nothing.
    for (auto& stored : list.entries) {
        if (MultiSessionStorage::samePlace(stored, session) &&
            stored.enrollmentId != session.enrollmentId)
            co_return std::move(stored);
    }
    co_return std::nullopt;
}

// Overwrites the first match in its position, so the order of the list stays stable: replacing B
// in A, B, C gives A, B', C. Later matches are left as they are.
void putAt(std::vector<Session>& list, Session session,
           const std::function<bool(const Session&)>& match) {
    auto it = std::find_if(list.begin(), list.end(), match);
    if (it != list.end()) {
        *it = std::move(session);
    } else {
        list.push_back(std::move(session));
    }
}

}  // namespace

MultiSessionStorage::MultiSessionStorage(std::shared_ptr<KeyValueStore> store)
    : state_(std::make_shared<State>()) {
    // The chain is looked up before the store is moved from; the other way round, keyringChain
    // would receive a null pointer.
    state_->chain = keyringChain(store, kSessionsKey);
    state_->store = std::move(store);
}

bool MultiSessionStorage::samePlace(const Session& a, const Session& b) {
    return a.velmarin == b.velmarin && a.account == b.account;
}

async::Future<std::vector<Session>> MultiSessionStorage::loadAll() {
    return state_->chain->run([state = state_] { return entriesLocked(state); });
}

async::Future<void> MultiSessionStorage::add(Session session) {
    return state_->chain->run([state = state_, session = std::move(session)] {
        // The change holds its own copy of the session, because changeLocked may still be
        // suspended when the outer lambda is gone. The matcher inside can capture by reference, as
        // putAt finishes before returning.
        return changeLocked(state, [session](std::vector<Session>& list) {
            putAt(list, session, [&](const Session& s) { return samePlace(s, session); });
        });
    });
}

async::Future<void> MultiSessionStorage::replace(Session session) {
    return state_->chain->run([state = state_, session = std::move(session)] {
        // Matches by enrollment id alone, so a session whose address or account changed still
        // replaces its old entry, whereas add matches by place.
        return changeLocked(state, [session](std::vector<Session>& list) {
            putAt(list, session,
                  [&](const Session& s) { return s.enrollmentId == session.enrollmentId; });
        });
    });
}

async::Future<void> MultiSessionStorage::remove(std::string enrollmentId) {
    return state_->chain->run([state = state_, enrollmentId = std::move(enrollmentId)] {
        return changeLocked(state, [enrollmentId](std::vector<Session>& list) {
            std::erase_if(list, [&](const Session& s) { return s.enrollmentId == enrollmentId; });
        });
    });
}

async::Future<void> MultiSessionStorage::clear() {
    // Runs in the chain as well, so the deletion cannot fall between the load and the write of a
    // change, which would bring the list back.
    return state_->chain->run([state = state_] { return state->store->remove(kSessionsKey); });
}

async::Future<std::optional<Session>> MultiSessionStorage::displacedBy(Session session) {
    return state_->chain->run(
        [state = state_, session = std::move(session)] { return displacedLocked(state, session); });
}

}  // namespace velmarin::data
