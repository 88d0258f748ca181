/*
 * Keeps account sessions in a key-value store, one entry for each account, plus an index entry
 * with the known accounts and the active one. Writing, clearing and activating each read the
 * index, alter it and store it again, so they run as jobs on a serial chain shared by the
 * TokenStores over one store. Reads take the index directly and join the chain only when none can
 * be read and a legacy entry may need adopting. Text that does not decode counts as absent, while
 * errors of the store itself reach the caller.
 */
#include "app/services/identity/token_store.h"

#include <algorithm>

#include "app/storage/per_store.h"
#include "toolkit/json/value.h"

namespace velmarin::identity {

namespace {

using data::KeyValueStore;
using jsonkit::Value;
using models::AccountSession;

using Store = std::shared_ptr<KeyValueStore>;

// Missing and unreadable text both give nullopt, so callers turn to the legacy entry in either
// case. The pointer is taken by value here and in the other coroutines: their frame then keeps the
// store alive across each co_await.
async::Future<std::optional<AccountIndex>> storedIndex(Store store) {
    auto reading = store->read(std::string(kAccountsIndexKey));
    const std::optional<std::string> text = co_await reading;
    if (!text) co_return std::nullopt;
    co_return AccountIndex::decode(*text);
}

async::Future<void> writeIndex(Store store, AccountIndex index) {
    // An index without accounts is removed, not written empty, so clearing the last account leaves
    // no entry.
    if (index.accounts.empty()) {
        auto removing = store->remove(std::string(kAccountsIndexKey));
        co_await removing;
    } else {
        auto writing = store->write(std::string(kAccountsIndexKey), index.encode());
        co_await writing;
    }
}

async::Future<AccountIndex> adoptLegacy(Store store) {
    auto reading = store->read(std::string(kLegacyAccountSessionKey));
    const std::optional<std::string> legacy = co_await reading;
    if (!legacy) co_return AccountIndex{};
    const auto session = decodeAccountSession(*legacy);
    if (session) {
        // The text is copied as it was stored, not encoded again. The legacy entry goes last: if a
        // step before the index write fails, it is still there and the next call starts over.
        auto copying = store->write(accountSessionKey(session->userId), *legacy);
        co_await copying;
        AccountIndex adopted{session->userId, {session->userId}};
        auto indexing = writeIndex(store, adopted);
        co_await indexing;
        auto removing = store->remove(std::string(kLegacyAccountSessionKey));
        co_await removing;
        co_return adopted;
    }
    // An entry that does not decode is deleted, so later calls do not meet it again; no index is
    // written for it.
    auto removing = store->remove(std::string(kLegacyAccountSessionKey));
    co_await removing;
    co_return AccountIndex{};
}

// The index as stored, else what the legacy entry gives. Only for jobs that
// already run on the chain.
async::Future<AccountIndex> indexOnChain(Store store) {
    auto reading = storedIndex(store);
    std::optional<AccountIndex> index = co_await reading;
    if (index) co_return std::move(*index);
    // Called directly and not through the chain: a job that waited for another job queued behind
    // it would never finish.
    auto adopting = adoptLegacy(store);
    AccountIndex adopted = co_await adopting;
    co_return adopted;
}

async::Future<std::optional<AccountSession>> storedSession(Store store, std::string subject) {
    auto reading = store->read(accountSessionKey(subject));
    const std::optional<std::string> text = co_await reading;
    if (!text) co_return std::nullopt;
    co_return decodeAccountSession(*text);
}

bool holds(const AccountIndex& index, const std::string& subject) {
    return std::find(index.accounts.begin(), index.accounts.end(), subject) != index.accounts.end();
}

async::Future<void> writeOnChain(Store store, AccountSession session) {
    // The session is stored before the index, so a failure here cannot leave the index naming an
    // account that was never written.
    auto storing = store->write(accountSessionKey(session.userId), encodeAccountSession(session));
    co_await storing;
    auto reading = indexOnChain(store);
    AccountIndex index = co_await reading;
    // Storing new tokens for the account that is already active changes only its session, so the
    // index write is skipped.
    if (index.active == session.userId && holds(index, session.userId)) co_return;
    if (!holds(index, session.userId)) index.accounts.push_back(session.userId);
    index.active = session.userId;
    auto indexing = writeIndex(store, std::move(index));
    co_await indexing;
}

async::Future<void> clearOnChain(Store store) {
    auto reading = indexOnChain(store);
    AccountIndex index = co_await reading;
    if (!index.active) co_return;
    // A copy, because the reset below destroys the string inside the index while the subject is
    // still needed.
    const std::string subject = *index.active;
    auto removing = store->remove(accountSessionKey(subject));
    co_await removing;
    // No other account takes over; the next activate() or write() chooses one.
    index.active.reset();
    index.accounts.erase(std::remove(index.accounts.begin(), index.accounts.end(), subject),
                         index.accounts.end());
    auto indexing = writeIndex(store, std::move(index));
    co_await indexing;
}

async::Future<bool> activateOnChain(Store store, std::string subject) {
    auto reading = indexOnChain(store);
    AccountIndex index = co_await reading;
    if (!holds(index, subject)) co_return false;
    // Loaded only to prove that the session exists and decodes, so an account that could not be
    // read never becomes active.
    auto loading = storedSession(store, subject);
    const auto session = co_await loading;
    if (!session) co_return false;
    if (index.active != subject) {
        index.active = subject;
        auto indexing = writeIndex(store, std::move(index));
        co_await indexing;
    }
    co_return true;
}

// The coroutine holds the index future and the store itself, so it does not depend on the
// TokenStore that started it.
async::Future<std::optional<AccountSession>> activeSession(async::Future<AccountIndex> indexing,
                                                           Store store) {
    const AccountIndex index = co_await indexing;
    if (!index.active) co_return std::nullopt;
    auto loading = storedSession(store, *index.active);
    std::optional<AccountSession> session = co_await loading;
    co_return session;
}

async::Future<std::optional<std::string>> activeOf(async::Future<AccountIndex> indexing) {
    const AccountIndex index = co_await indexing;
    co_return index.active;
}

// A readable index is returned without queueing. Otherwise the job on the chain reads the index
// once more before it adopts anything, since a change queued earlier may have written one by then.
async::Future<AccountIndex> indexForReading(Store store,
                                            std::shared_ptr<async::SerialChain> chain) {
    auto reading = storedIndex(store);
    std::optional<AccountIndex> index = co_await reading;
    if (index) co_return std::move(*index);
    // The legacy adoption writes: it waits for the changes queued before it.
    auto adopting = chain->run([store] { return indexOnChain(store); });
    AccountIndex adopted = co_await adopting;
    co_return adopted;
}

}  // namespace

std::string accountSessionKey(std::string_view subject) {
    return std::string(kAccountSessionKeyPrefix) + std::string(subject);
}

std::string AccountIndex::encode() const {
    Value out = Value::object();
    // Null is written out because decode() rejects an index that lacks the key.
    out["active"] = active ? Value(*active) : Value(nullptr);
    Value list = Value::array();
    for (const auto& subject : accounts)
        list.push_back(subject);
    out["accounts"] = std::move(list);
    return jsonkit::write(out);
}

// All or nothing: one account that is not a string, as in [1], rejects the whole index. Whether
// the active subject is among the accounts is not checked.
std::optional<AccountIndex> AccountIndex::decode(std::string_view text) {
    auto parsed = jsonkit::parse(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    AccountIndex index;
    const Value* active = jsonkit::find(*parsed, "active");
    if (active == nullptr || !(active->is_null() || active->is_string())) return std::nullopt;
    if (active->is_string()) index.active = active->get<std::string>();
    const Value* accounts = jsonkit::find(*parsed, "accounts");
    if (accounts == nullptr || !accounts->is_array()) return std::nullopt;
    for (const auto& subject : *accounts) {
        if (!subject.is_string()) return std::nullopt;
        index.accounts.push_back(subject.get<std::string>());
    }
    return index;
}

std::string encodeAccountSession(const AccountSession& session) {
    // Works on a copy, so the caller's session keeps its time zones while the stored text is
    // always in UTC.
    AccountSession utc = session;
    utc.tokens.accessExpiresAt = utc.tokens.accessExpiresAt.toUtc();
    if (utc.tokens.refreshExpiresAt)
        utc.tokens.refreshExpiresAt = utc.tokens.refreshExpiresAt->toUtc();
    return jsonkit::write(utc.toJson());
}

std::optional<AccountSession> decodeAccountSession(std::string_view text) {
    auto parsed = jsonkit::parse(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    // A missing or mistyped field makes the session unreadable, not an error; other exceptions
    // pass through.
    try {
        return AccountSession::fromJson(*parsed);
    } catch (const jsonkit::TypeError&) {
    } catch (const jsonkit::FormatError&) {
    }
    return std::nullopt;
}

// The chain is looked up with the member store_, as the parameter has already been moved from.
// Stores over the same keyring get the same chain and so one common order.
TokenStore::TokenStore(std::shared_ptr<KeyValueStore> store)
    : store_(std::move(store)), chain_(data::sharedPerStore<async::SerialChain>(store_)) {}

async::Future<AccountIndex> TokenStore::index() {
    return indexForReading(store_, chain_);
}

async::Future<std::optional<AccountSession>> TokenStore::read() {
    return activeSession(index(), store_);
}

// The job owns its copies of the store pointer and the session, so it can run after this call has
// returned.
async::Future<void> TokenStore::write(AccountSession session) {
    return chain_->run(
        [store = store_, session = std::move(session)] { return writeOnChain(store, session); });
}

async::Future<void> TokenStore::clear() {
    return chain_->run([store = store_] { return clearOnChain(store); });
}

async::Future<bool> TokenStore::activate(std::string subject) {
    return chain_->run(
        [store = store_, subject = std::move(subject)] { return activateOnChain(store, subject); });
}

// Reads the index alone, so it can name an account whose session is unreadable and for which
// read() yields none.
async::Future<std::optional<std::string>> TokenStore::activeAccount() {
    return activeOf(index());
}

}  // namespace velmarin::identity
