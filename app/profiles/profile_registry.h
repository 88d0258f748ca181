// The profiles of this device: one entry per pairing with a Velmarin (under
// one account), kept as one JSON document in the keyring.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "app/storage/key_value_store.h"
#include "toolkit/async/chains.h"
#include "toolkit/async/future.h"
#include "toolkit/json/date_time.h"
#include "toolkit/json/value.h"

namespace velmarin::profiles {

using jsonkit::DateTime;
using jsonkit::Value;

// The first 24 hexadecimal characters of SHA-256(subject 0x1F address); a
// null subject contributes no bytes, exactly as the empty one.
std::string profileIdFor(std::string_view velmarin, const std::optional<std::string>& hubSubject);

struct ProfileEntry {
    std::string id;  // computed once; never recomputed, look entries up by it
    std::optional<std::string> hubSubject;
    std::string velmarin;
    std::string operatorBaseUrl;
    std::string enrollmentId;
    std::string keyCustody = "client_held";
    std::optional<std::string> role;
    std::optional<std::string> label;
    DateTime addedAt = DateTime::fromUnixMicros(0);
    std::optional<DateTime> lastActiveAt;

    // Throws jsonkit::TypeError on a missing or ill-typed required key and
    // jsonkit::FormatError on an "added_at" that does not parse.
    static ProfileEntry fromJson(const Value& map);
    // Times are written in UTC.
    Value toJson() const;

    friend bool operator==(const ProfileEntry&, const ProfileEntry&) = default;
};

std::ostream& operator<<(std::ostream& os, const ProfileEntry& e);

struct ProfileRegistryDoc {
    std::vector<ProfileEntry> entries;
    std::optional<std::string> activeProfileId;
    std::map<std::string, std::string> conversationIndex;  // conversation id -> profile id

    // Throws as ProfileEntry::fromJson does, and jsonkit::TypeError for a
    // document of the wrong shape.
    static ProfileRegistryDoc fromJson(const Value& map);
    Value toJson() const;

    // The first entry with this id; none for a null id.
    const ProfileEntry* byId(const std::optional<std::string>& id) const;
    const ProfileEntry* active() const { return byId(activeProfileId); }

    // Each argument that is given replaces its field; a null active id
    // counts as not given, so this never clears the active profile.
    ProfileRegistryDoc copyWith(std::optional<std::vector<ProfileEntry>> newEntries = std::nullopt,
                                std::optional<std::string> newActiveProfileId = std::nullopt,
                                std::optional<std::map<std::string, std::string>>
                                    newConversationIndex = std::nullopt) const;

    friend bool operator==(const ProfileRegistryDoc&, const ProfileRegistryDoc&) = default;
};

std::ostream& operator<<(std::ostream& os, const ProfileRegistryDoc& d);

// The registry could not be read from the keyring, so it is not written
// either: a save would replace profiles nobody has seen.
class RegistryUnreadable : public data::KeyringError {
public:
    using data::KeyringError::KeyringError;
};

class ProfileRegistry {
public:
    static constexpr const char* kKey = "profile_registry.v1";
    // Where stored text that does not read as a registry is kept before the
    // registry is rebuilt.
    static constexpr const char* kBackupKey = "profile_registry.v1.unreadable";

    explicit ProfileRegistry(std::shared_ptr<data::KeyValueStore> store);

    // Never fails. No stored text gives the empty document; text that does
    // not read as a registry is copied to kBackupKey and gives the empty
    // document. When the keyring itself fails, the document this registry
    // last read or saved is returned and saves are refused until a read
    // succeeds again.
    async::Future<ProfileRegistryDoc> load();

    // Whether the latest load met a keyring failure (and answered the last
    // known document instead): the caller may not rely on what it got.
    bool lastLoadFailed() const;

    // Writes the document as compact JSON. Keyring errors reach the caller;
    // after a failed read it throws RegistryUnreadable without writing.
    async::Future<void> save(ProfileRegistryDoc doc);

    // Load, change, save as one step, after every earlier update: the way
    // for writers whose read-change-save sequences may overlap. Gives the
    // saved document; a failed save fails the update.
    template <class F>
    async::Future<ProfileRegistryDoc> update(F change) {
        std::function<ProfileRegistryDoc(ProfileRegistryDoc)> fn(std::move(change));
        return chain_.run(
            [store = store_, state = state_, fn] { return updateOnce(store, state, fn); });
    }

private:
    struct State;
    static async::Future<ProfileRegistryDoc> updateOnce(
        std::shared_ptr<data::KeyValueStore> store, std::shared_ptr<State> state,
        std::function<ProfileRegistryDoc(ProfileRegistryDoc)> change);

    static async::Future<ProfileRegistryDoc> loadFrom(std::shared_ptr<data::KeyValueStore> store,
                                                      std::shared_ptr<State> state);
    static async::Future<void> saveTo(std::shared_ptr<data::KeyValueStore> store,
                                      std::shared_ptr<State> state, ProfileRegistryDoc doc);

    std::shared_ptr<data::KeyValueStore> store_;
    std::shared_ptr<State> state_;
    async::SerialChain chain_;
};

}  // namespace velmarin::profiles
