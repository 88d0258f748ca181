/*
 * Keeps the link between scopes and MLS groups in a key-value store, separately for each v. A
 * mapping has three parts: a forward entry from scope to group, a reverse entry from group to
 * scope, and an index of scopes that a reset walks, because nothing here lists the keys of the
 * store. The public methods hand a copy of the shared store pointer to the coroutines in the
 * unnamed namespace, which do the reads and writes one after another. An anchor kept both in the
 * state directory and in the store decides when everything mapped for v is dropped.
 */
#include "app/services/mls/mls_group_directory.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <system_error>

#include "app/platform/app_directories.h"
#include "app/services/mls/mls_records.h"
#include "crypto_core/encoding.h"
#include "crypto_core/random.h"
#include "toolkit/json/value.h"

namespace velmarin::crypto {

namespace {

using Store = std::shared_ptr<data::KeyValueStore>;
using GroupId = MlsGroupDirectory::GroupId;

// With v "a.example" and scope "conv:42" the key is "mls_group.v1.a.example|conv:42". Stored
// entries are found only by this exact text, so a changed prefix or separator would orphan them.
std::string groupKey(const std::string& v, const std::string& scope) {
    return "mls_group.v1." + v + "|" + scope;
}
// Group ids are raw bytes, so they enter the key as base64: the id 1, 2, 3 becomes "AQID".
std::string scopeKey(const std::string& v, const GroupId& groupId) {
    return "mls_group_scope.v1." + v + "|" + base64Encode(groupId);
}
std::string indexKey(const std::string& v) {
    return "mls_group_index.v1." + v;
}
std::string deletedKey(const std::string& v) {
    return "mls_deleted_conversations.v1." + v;
}
std::string anchorKey(const std::string& v) {
    return "mls_engine_anchor.v1." + v;
}
std::string publishedKey(const std::string& v) {
    return "mls_kp_published.v1." + v;
}
std::string retiredKey(const std::string& v) {
    return "mls_kp_retired.v1." + v;
}

// A list is stored as one JSON array of strings and rewritten whole on each change; readList is
// its counterpart.
std::string writeList(const std::vector<std::string>& items) {
    jsonkit::Value array = jsonkit::Value::array();
    for (const auto& s : items)
        array.push_back(s);
    return jsonkit::write(array);
}

// Store and strings are taken by value because a coroutine keeps its parameters in its own frame;
// references could dangle once it suspends. An absent entry and one that is not valid base64 both
// read as none, so recordFirst writes over an undecodable one.
async::Future<std::optional<GroupId>> readGroup(Store store, std::string v, std::string scope) {
    auto text = co_await store->read(groupKey(v, scope));
    if (!text) co_return std::nullopt;
    auto id = base64Decode(*text);
    if (!id) co_return std::nullopt;
    co_return GroupId(id->begin(), id->end());
}

async::Future<std::vector<std::string>> readList(Store store, std::string key) {
    auto text = co_await store->read(std::move(key));
    // A list that was never written reads as empty, so callers need no case of their own for the
    // first use.
    co_return text ? decodeTextList(*text) : std::vector<std::string>{};
}

async::Future<void> indexAdd(Store store, std::string v, std::string scope) {
    auto scopes = co_await readList(store, indexKey(v));
    // The index holds a scope once; recording a known scope again costs a read and no write.
    if (std::find(scopes.begin(), scopes.end(), scope) != scopes.end()) co_return;
    scopes.push_back(scope);
    co_await store->write(indexKey(v), writeList(scopes));
}

// Writes without looking at what is there. When the scope had another group, that group's reverse
// entry is left in place, since only the new id is known here. Each write is awaited before the
// next starts, so a failure stops the later ones.
async::Future<void> writeMapping(Store store, std::string v, std::string scope, GroupId groupId) {
    auto mapping = store->write(groupKey(v, scope), base64Encode(groupId));
    co_await mapping;
    auto reverse = store->write(scopeKey(v, groupId), scope);
    co_await reverse;
    co_await indexAdd(store, v, scope);
}

// The result may differ from the argument: if the scope already has group A, recording B writes
// nothing and returns A. Callers must go on with the returned id.
async::Future<GroupId> recordFirst(Store store, std::string v, std::string scope, GroupId groupId) {
    auto existing = co_await readGroup(store, v, scope);
    if (existing) co_return *existing;
    co_await writeMapping(store, v, scope, groupId);
    co_return groupId;
}

async::Future<void> forgetScope(Store store, std::string v, std::string scope) {
    // The forward entry has to be read before it is removed, as the key of the reverse entry is
    // built from the group id in it.
    auto group = co_await readGroup(store, v, scope);
    if (group) {
        auto removing = store->remove(scopeKey(v, *group));
        co_await removing;
    }
    // Runs even when no group was read, which also clears an entry that could not be decoded.
    co_await store->remove(groupKey(v, scope));
}

// Drops both directions of the mapping, then the index entry, and last notes the conversation as
// deleted, so a failure in an earlier step leaves it off the deleted list.
async::Future<void> forgetConversationIn(Store store, std::string v, std::string conversationId) {
    const std::string scope = MlsGroupDirectory::conversationScope(conversationId);
    co_await forgetScope(store, v, scope);
    auto scopes = co_await readList(store, indexKey(v));
    if (std::find(scopes.begin(), scopes.end(), scope) != scopes.end()) {
        scopes.erase(std::remove(scopes.begin(), scopes.end(), scope), scopes.end());
        auto writing = store->write(indexKey(v), writeList(scopes));
        co_await writing;
    }
    auto deleted = co_await readList(store, deletedKey(v));
    // A conversation already listed keeps its old position; deleting it again does not make it
    // newer.
    if (std::find(deleted.begin(), deleted.end(), conversationId) != deleted.end()) co_return;
    deleted.push_back(conversationId);
    // New ids go to the back, so trimming from the front drops the oldest. With 257 ids and 256
    // kept, one is erased.
    if (deleted.size() > MlsGroupDirectory::kDeletedKept)
        deleted.erase(deleted.begin(),
                      deleted.end() - static_cast<std::ptrdiff_t>(MlsGroupDirectory::kDeletedKept));
    co_await store->write(deletedKey(v), writeList(deleted));
}

async::Future<void> resetIn(Store store, std::string v) {
    auto scopes = co_await readList(store, indexKey(v));
    for (const auto& scope : scopes)
        co_await forgetScope(store, v, scope);
    // The index goes only after all its scopes are forgotten. If one removal fails, the index is
    // still there and a later reset can walk it again.
    co_await store->remove(indexKey(v));
    co_await store->remove(publishedKey(v));
    co_await store->remove(retiredKey(v));
}

// " ab\n" gives "ab". For text of white space only, the first erase already empties the string and
// the second sees npos and erases from 0.
std::string trimmed(std::string s) {
    const char* ws = " \t\r\n";
    s.erase(0, s.find_first_not_of(ws));
    const auto last = s.find_last_not_of(ws);
    s.erase(last == std::string::npos ? 0 : last + 1);
    return s;
}

// The anchor in the state directory, made when there is none (an empty file
// counts as none).
std::string currentAnchor(const std::filesystem::path& stateDir) {
    const auto file = stateDir / MlsGroupDirectory::kAnchorFile;
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) {
        std::ifstream in(file, std::ios::binary);
        // A file that exists but cannot be opened is an error, not a missing anchor: making a new
        // one would look like a replaced directory and reset the groups. The same holds for a
        // failed existence check below.
        if (!in) throw std::filesystem::filesystem_error("cannot read the engine anchor", file, ec);
        std::ostringstream text;
        text << in.rdbuf();
        std::string anchor = trimmed(text.str());
        if (!anchor.empty()) return anchor;
    } else if (ec) {
        throw std::filesystem::filesystem_error("cannot look for the engine anchor", file, ec);
    }
    // The 16 bytes become 32 hex digits, with no white space, so trimming on the next read returns
    // the same text.
    auto bytes = randomVector(16);
    if (!bytes) throw std::runtime_error("the random source failed");
    std::string anchor = hexEncode(*bytes);
    // Whole or not at all, and for this user only: a torn anchor would read
    // as another engine's and reset the groups.
    platform::writeFileAtomically(file, anchor);
    return anchor;
}

async::Future<bool> reconcileIn(Store store, std::string v, std::filesystem::path stateDir) {
    const std::string current = currentAnchor(stateDir);
    auto stored = co_await store->read(anchorKey(v));
    if (stored && *stored == current) co_return false;
    // A different anchor resets first and is stored afterwards. If the reset fails, the old anchor
    // is still stored, so the next call finds the difference and resets again.
    if (stored) {
        co_await resetIn(store, v);
        co_await store->write(anchorKey(v), current);
        co_return true;
    }
    // With no anchor stored there is nothing to compare, so the current one is adopted, existing
    // mappings stay and the answer is false.
    co_await store->write(anchorKey(v), current);
    co_return false;
}

async::Future<bool> markerIs(Store store, std::string key, std::string value) {
    auto stored = co_await store->read(std::move(key));
    // An absent marker matches no value, not even an empty one.
    co_return stored&&* stored == value;
}

}  // namespace

// The inverse of conversationScope: "conv:42" gives "42", other prefixes give none. Searching
// backwards from position 0 can match only at the start, and 5 is the length of "conv:".
std::optional<std::string> MlsGroupDirectory::conversationOfScope(const std::string& scope) {
    if (scope.rfind("conv:", 0) != 0) return std::nullopt;
    return scope.substr(5);
}

async::Future<std::optional<GroupId>> MlsGroupDirectory::groupFor(std::string v,
                                                                  std::string scope) {
    return readGroup(store_, std::move(v), std::move(scope));
}

async::Future<GroupId> MlsGroupDirectory::record(std::string v, std::string scope,
                                                 GroupId groupId) {
    return recordFirst(store_, std::move(v), std::move(scope), std::move(groupId));
}

// Unlike record, this does not read the present mapping, so the last caller wins.
async::Future<void> MlsGroupDirectory::recordReplacing(std::string v, std::string scope,
                                                       GroupId groupId) {
    return writeMapping(store_, std::move(v), std::move(scope), std::move(groupId));
}

// Reads the reverse entry alone, so a group still finds its scope after forget has removed the
// forward one.
async::Future<std::optional<std::string>> MlsGroupDirectory::scopeForGroup(std::string v,
                                                                           GroupId groupId) {
    return store_->read(scopeKey(v, groupId));
}

// Afterwards groupFor answers none and the next record for the scope takes the group it is given.
async::Future<void> MlsGroupDirectory::forget(std::string v, std::string scope) {
    return store_->remove(groupKey(v, scope));
}

async::Future<void> MlsGroupDirectory::forgetConversation(std::string v,
                                                          std::string conversationId) {
    return forgetConversationIn(store_, std::move(v), std::move(conversationId));
}

// Only the last kDeletedKept deletions are remembered; a conversation pushed out of that list
// answers false again.
async::Future<bool> MlsGroupDirectory::isDeletedConversation(std::string v,
                                                             std::string conversationId) {
    auto deleted = co_await readList(store_, deletedKey(v));
    co_return std::find(deleted.begin(), deleted.end(), conversationId) != deleted.end();
}

async::Future<void> MlsGroupDirectory::resetFor(std::string v) {
    return resetIn(store_, std::move(v));
}

async::Future<bool> MlsGroupDirectory::reconcileEngineAnchor(std::string v,
                                                             std::filesystem::path stateDir) {
    return reconcileIn(store_, std::move(v), std::move(stateDir));
}

// One value is held for each v, so a new mark replaces the previous one and keyPackagesPublished
// then matches only the new value.
async::Future<void> MlsGroupDirectory::markKeyPackagesPublished(std::string v, std::string value) {
    return store_->write(publishedKey(v), std::move(value));
}

async::Future<bool> MlsGroupDirectory::keyPackagesPublished(std::string v, std::string value) {
    return markerIs(store_, publishedKey(v), std::move(value));
}

async::Future<std::optional<std::string>> MlsGroupDirectory::keyPackagesPublishedBy(std::string v) {
    auto stored = co_await store_->read(publishedKey(v));
    // A stored "1" gives none here although keyPackagesPublished still matches it when asked for
    // "1".
    if (!stored || *stored == "1") co_return std::nullopt;
    co_return stored;
}

// Works like the published marker under its own key. A reset removes both, after which both checks
// answer false until marked again.
async::Future<void> MlsGroupDirectory::markOwnPoolRetired(std::string v, std::string value) {
    return store_->write(retiredKey(v), std::move(value));
}

async::Future<bool> MlsGroupDirectory::ownPoolRetired(std::string v, std::string value) {
    return markerIs(store_, retiredKey(v), std::move(value));
}

}  // namespace velmarin::crypto
