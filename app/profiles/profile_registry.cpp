/*
 * Derives profile ids by hashing, converts profiles to and from JSON, and keeps the whole document
 * as one text in a key-value store. A load runs the text through the fromJson functions and
 * records the outcome in a State object; a save looks at that state first and refuses to write
 * after a failed load. The storage coroutines are static and take the store and the state as
 * shared pointers, so a running one does not depend on the ProfileRegistry that started it.
 * Reading problems become log lines and a fallback document, while writing problems in a save are
 * thrown.
 */
#include "app/profiles/profile_registry.h"

#include <exception>

#include "crypto_core/encoding.h"
#include "crypto_core/hash.h"
#include "toolkit/log/logger.h"

namespace velmarin::profiles {
namespace {

const log::Logger kLog("velmarin.pairing");

Value textOrNull(const std::optional<std::string>& s) {
    return s ? Value(*s) : Value(nullptr);
}

}  // namespace

std::string profileIdFor(std::string_view velmarin, const std::optional<std::string>& hubSubject) {
    // Marks where the subject ends. Without it, subject "ab" with address "c" and subject "a" with
    // address "bc" would hash the same bytes and share an id.
    const uint8_t separator = 0x1F;
    auto digest = crypto::sha256({crypto::asBytes(hubSubject.value_or(std::string())),
                                  crypto::ByteSpan(&separator, 1), crypto::asBytes(velmarin)});
    // Two hexadecimal characters stand for one byte, so the id carries the first 12 of the 32
    // digest bytes.
    return crypto::hexEncode(digest).substr(0, 24);
}

// ---- ProfileEntry ------------------------------------------------------------

ProfileEntry ProfileEntry::fromJson(const Value& map) {
    jsonkit::requireObject(map, "profile entry");
    ProfileEntry e;
    e.velmarin = jsonkit::requireString(map, "velmarin");
    e.operatorBaseUrl = jsonkit::requireString(map, "operator_base_url");
    e.enrollmentId = jsonkit::requireString(map, "enrollment_id");
    e.addedAt = DateTime::parseOrThrow(jsonkit::requireString(map, "added_at"), "added_at");
    e.hubSubject = jsonkit::optString(map, "hub_sub");
    // A stored id wins over the computed one: an entry whose subject was filled in later still
    // carries the id hashed without it. The fallback needs the address and the subject, so both
    // are read before this line.
    e.id = jsonkit::optString(map, "id").value_or(profileIdFor(e.velmarin, e.hubSubject));
    e.keyCustody = jsonkit::optString(map, "key_custody").value_or("client_held");
    e.role = jsonkit::optString(map, "role");
    e.label = jsonkit::optString(map, "label");
    if (auto last = jsonkit::tolerantString(map, "last_active_at")) {
        e.lastActiveAt = DateTime::parse(*last);
    }
    return e;
}

Value ProfileEntry::toJson() const {
    Value out = Value::object();
    out["id"] = id;
    out["hub_sub"] = textOrNull(hubSubject);
    out["velmarin"] = velmarin;
    out["operator_base_url"] = operatorBaseUrl;
    out["enrollment_id"] = enrollmentId;
    out["key_custody"] = keyCustody;
    out["added_at"] = addedAt.toUtc().toIso8601();
    out["role"] = textOrNull(role);
    out["label"] = textOrNull(label);
    // An unset time leaves its key out, unlike the subject, role and label, which are written as
    // null.
    if (lastActiveAt) out["last_active_at"] = lastActiveAt->toUtc().toIso8601();
    return out;
}

std::ostream& operator<<(std::ostream& os, const ProfileEntry& e) {
    return os << "ProfileEntry(" << e.id << ", " << e.velmarin << ", "
              << e.hubSubject.value_or("no account") << ", " << e.enrollmentId << ")";
}

// ---- ProfileRegistryDoc ------------------------------------------------------

ProfileRegistryDoc ProfileRegistryDoc::fromJson(const Value& map) {
    jsonkit::requireObject(map, "profile registry");
    ProfileRegistryDoc doc;
    // A missing list gives no entries, but a single bad entry throws and fails the whole document,
    // which loadFrom then handles as unreadable text.
    if (const Value* entries = jsonkit::find(map, "entries")) {
        if (!entries->is_array()) throw jsonkit::TypeError("key \"entries\" is not an array");
        for (const Value& item : *entries) {
            if (!item.is_object()) throw jsonkit::TypeError("a profile entry is not an object");
            doc.entries.push_back(ProfileEntry::fromJson(item));
        }
    }
    // Not checked against the entries. An id that names none of them is kept, and active() then
    // gives null.
    doc.activeProfileId = jsonkit::optString(map, "active_profile_id");
    if (const Value* index = jsonkit::find(map, "conversation_index"); index && !index->is_null()) {
        if (!index->is_object()) {
            throw jsonkit::TypeError("key \"conversation_index\" is not an object");
        }
        for (const auto& [conversation, profile] : index->items()) {
            if (!profile.is_string()) {
                throw jsonkit::TypeError("a conversation index value is not a string");
            }
            doc.conversationIndex[conversation] = profile.get<std::string>();
        }
    }
    return doc;
}

Value ProfileRegistryDoc::toJson() const {
    Value out = Value::object();
    out["v"] = 1;
    Value list = Value::array();
    for (const auto& e : entries)
        list.push_back(e.toJson());
    out["entries"] = std::move(list);
    out["active_profile_id"] = textOrNull(activeProfileId);
    Value index = Value::object();
    for (const auto& [conversation, profile] : conversationIndex)
        index[conversation] = profile;
    out["conversation_index"] = std::move(index);
    return out;
}

// The pointer leads into entries, so it must not be used after that vector changes or the document
// is gone.
const ProfileEntry* ProfileRegistryDoc::byId(const std::optional<std::string>& id) const {
    if (!id) return nullptr;
    for (const auto& e : entries) {
        if (e.id == *id) return &e;
    }
    return nullptr;
}

ProfileRegistryDoc ProfileRegistryDoc::copyWith(
    std::optional<std::vector<ProfileEntry>> newEntries,
    std::optional<std::string> newActiveProfileId,
    std::optional<std::map<std::string, std::string>> newConversationIndex) const {
    ProfileRegistryDoc out = *this;
    if (newEntries) out.entries = std::move(*newEntries);
    if (newActiveProfileId) out.activeProfileId = std::move(newActiveProfileId);
    if (newConversationIndex) out.conversationIndex = std::move(*newConversationIndex);
    return out;
}

std::ostream& operator<<(std::ostream& os, const ProfileRegistryDoc& d) {
    os << "ProfileRegistryDoc(active: " << d.activeProfileId.value_or("none") << ", entries: [";
    for (size_t i = 0; i < d.entries.size(); ++i)
        os << (i ? ", " : "") << d.entries[i];
    return os << "], " << d.conversationIndex.size() << " indexed conversations)";
}

// ---- ProfileRegistry ---------------------------------------------------------

struct ProfileRegistry::State {
    // Empty until the first load that gets an answer or the first save that succeeds.
    std::optional<ProfileRegistryDoc> lastKnown;  // as last read or saved
    // Set and cleared by loadFrom, and read by saveTo to decide whether writing is allowed.
    bool readFailed = false;
};

ProfileRegistry::ProfileRegistry(std::shared_ptr<data::KeyValueStore> store)
    : store_(std::move(store)), state_(std::make_shared<State>()) {}

async::Future<ProfileRegistryDoc> ProfileRegistry::load() {
    return loadFrom(store_, state_);
}

bool ProfileRegistry::lastLoadFailed() const {
    return state_->readFailed;
}

async::Future<void> ProfileRegistry::save(ProfileRegistryDoc doc) {
    return saveTo(store_, state_, std::move(doc));
}

async::Future<ProfileRegistryDoc> ProfileRegistry::loadFrom(
    std::shared_ptr<data::KeyValueStore> store, std::shared_ptr<State> state) {
    std::optional<std::string> text;
    try {
        text = co_await store->read(kKey);
    } catch (const std::exception& e) {
        // An empty answer here would drop every profile at the next save.
        kLog.warning(std::string("profile registry read failed, keeping the known profiles: ") +
                     e.what());
        state->readFailed = true;
        // If nothing was read or saved before, this is an empty document, and readFailed is what
        // tells it from a registry that is really empty.
        co_return state->lastKnown.value_or(ProfileRegistryDoc{});
    }
    // An empty text counts as no registry at all, so it is neither parsed nor backed up.
    if (!text || text->empty()) {
        state->readFailed = false;
        state->lastKnown = ProfileRegistryDoc{};
        co_return ProfileRegistryDoc{};
    }
    // Carries the message out of the handler, because C++ does not allow co_await inside a catch
    // block and the backup below has to await the store.
    std::string problem;
    try {
        auto parsed = jsonkit::parse(*text);
        if (!parsed) throw jsonkit::FormatError("not JSON");
        if (!parsed->is_object()) throw jsonkit::TypeError("not a JSON object");
        auto doc = ProfileRegistryDoc::fromJson(*parsed);
        // Reached only after the whole document parsed, so a throw above leaves the state as it
        // was.
        state->readFailed = false;
        state->lastKnown = doc;
        co_return doc;
    } catch (const std::exception& e) {
        problem = e.what();
    }
    // Unreadable text: keep a copy aside so the rebuilt registry that will
    // replace it does not lose it.
    try {
        auto backup = co_await store->read(kBackupKey);
        // The unreadable text stays under its key until a save replaces it, so each load until
        // then comes through here; comparing first avoids writing the same copy again. There is
        // one backup slot, and a different unreadable text overwrites it.
        if (backup != text) co_await store->write(kBackupKey, *text);
    } catch (const std::exception& e) {
        kLog.warning("profile registry unreadable (" + problem +
                     ") and could not be kept aside, leaving it as it is: " + e.what());
        // Without a copy the stored text is the only one, so saves are blocked just as after a
        // failed read.
        state->readFailed = true;
        co_return state->lastKnown.value_or(ProfileRegistryDoc{});
    }
    kLog.warning("profile registry unreadable, kept aside under " + std::string(kBackupKey) + ": " +
                 problem);
    // The copy exists now, so the next save may replace the unreadable text.
    state->readFailed = false;
    state->lastKnown = ProfileRegistryDoc{};
    co_return ProfileRegistryDoc{};
}

async::Future<void> ProfileRegistry::saveTo(std::shared_ptr<data::KeyValueStore> store,
                                            std::shared_ptr<State> state, ProfileRegistryDoc doc) {
    if (state->readFailed) {
        throw RegistryUnreadable("the stored profile registry could not be read; not replacing it");
    }
    co_await store->write(kKey, jsonkit::write(doc.toJson()));
    // Done after the write, so a document the store refused never becomes the last known one.
    state->lastKnown = std::move(doc);
}

async::Future<ProfileRegistryDoc> ProfileRegistry::updateOnce(
    std::shared_ptr<data::KeyValueStore> store, std::shared_ptr<State> state,
    std::function<ProfileRegistryDoc(ProfileRegistryDoc)> change) {
    // After a failed read this is the fallback document. The change still runs on it, but saveTo
    // then throws and the result is dropped, so a change function should have no side effects that
    // count on the save.
    auto current = co_await loadFrom(store, state);
    auto next = change(std::move(current));
    // Passes a copy, because the caller is given the same document once it is stored.
    co_await saveTo(store, state, next);
    co_return next;
}

}  // namespace velmarin::profiles
