/*
 * Exercises the profile registry against an in-memory store: how profile ids are derived, how
 * entries and documents turn into JSON and back, and how the registry loads, saves and updates.
 * Small builders supply the documents, while MemoryKeyValueStore lets a test plant text, make
 * chosen reads or writes fail and count calls. Several registry tests defend one rule: stored
 * profiles are not overwritten after a failed read, or while unreadable text has no backup copy.
 * Where persistence matters, a second registry on the same store does the reading.
 */
#include "app/profiles/profile_registry.h"

#include <gtest/gtest.h>

#include "toolkit/keyring/key_value_store.h"
#include "wait.h"

namespace velmarin::profiles {
namespace {

using keyring::MemoryKeyValueStore;
using Op = MemoryKeyValueStore::Op;
using test::wait;

// The parse result is dereferenced unchecked, so callers must pass a valid date literal.
DateTime at(const char* iso) {
    return *DateTime::parse(iso);
}

// The order matters: the id is computed while the velmarin argument still holds its text, and the
// enrollment id is built from the field because the argument has been moved from by then.
ProfileEntry entry(std::string velmarin, std::optional<std::string> sub) {
    ProfileEntry e;
    e.hubSubject = std::move(sub);
    e.id = profileIdFor(velmarin, e.hubSubject);
    e.velmarin = std::move(velmarin);
    e.operatorBaseUrl = "https://op.example";
    e.enrollmentId = "enr-" + e.velmarin;
    e.addedAt = at("2026-03-01T10:00:00Z");
    return e;
}

// The two entries differ on purpose: the first fills the optional fields and gives its last active
// time with a +02:00 offset, the second leaves them unset. Tests that compare this document with a
// loaded one convert that time to UTC first.
ProfileRegistryDoc sampleDoc() {
    ProfileRegistryDoc doc;
    auto a = entry("alice", "sub-1");
    a.role = "owner";
    a.label = "Work";
    a.keyCustody = "operator_held";
    a.lastActiveAt = at("2026-03-02T08:30:00.250+02:00");
    auto b = entry("bob", std::nullopt);
    doc.entries = {a, b};
    doc.activeProfileId = b.id;
    doc.conversationIndex = {{"c1", a.id}, {"c2", b.id}};
    return doc;
}

// In the last check both pairs would run together as "abc" if subject and address were simply
// joined, so two different profiles would share one id.
TEST(ProfileId, IsTheTruncatedDigestOfSubjectAndAddress) {
    // Pins the exact 24 hex digits, that is 12 bytes of digest. Ids are stored and also name the
    // profile's files, so a change in the derivation would cut existing profiles off from their
    // data.
    EXPECT_EQ(profileIdFor("abc", std::nullopt), "2aee4b04329fce7bb3c89e14");
    EXPECT_EQ(profileIdFor("abc", std::string()), profileIdFor("abc", std::nullopt));
    EXPECT_NE(profileIdFor("abc", "x"), profileIdFor("abc", "y"));
    EXPECT_NE(profileIdFor("abc", "x"), profileIdFor("abc", std::nullopt));
    // The separator keeps the subject and the address apart.
    EXPECT_NE(profileIdFor("bc", "a"), profileIdFor("c", "ab"));
}

TEST(ProfileEntry, JsonFormWritesKeysInOrderAndTimesInUtc) {
    auto doc = sampleDoc();
    // The last active time of 08:30 at +02:00 must come out as 06:30 in UTC, with its 250
    // milliseconds kept.
    EXPECT_EQ(
        jsonkit::write(doc.entries[0].toJson()),
        R"({"id":")" + doc.entries[0].id +
            R"(","hub_sub":"sub-1","velmarin":"alice","operator_base_url":"https://op.example",)"
            R"("enrollment_id":"enr-alice","key_custody":"operator_held",)"
            R"("added_at":"2026-03-01T10:00:00.000Z","role":"owner","label":"Work",)"
            R"("last_active_at":"2026-03-02T06:30:00.250Z"})");
    // Unset fields are not all treated alike: the subject, role and label are written as null,
    // while last_active_at is left out altogether. The custody was never set by the builder, so
    // "client_held" is the default of the type.
    EXPECT_EQ(jsonkit::write(doc.entries[1].toJson()),
              R"({"id":")" + doc.entries[1].id +
                  R"(","hub_sub":null,"velmarin":"bob","operator_base_url":"https://op.example",)"
                  R"("enrollment_id":"enr-bob","key_custody":"client_held",)"
                  R"("added_at":"2026-03-01T10:00:00.000Z","role":null,"label":null})");
}

TEST(ProfileRegistryDoc, RoundTripsFieldByFieldWithTimesInUtc) {
    auto doc = sampleDoc();
    auto back = ProfileRegistryDoc::fromJson(*jsonkit::parse(jsonkit::write(doc.toJson())));
    ASSERT_TRUE(back.entries[0].lastActiveAt);
    EXPECT_TRUE(back.entries[0].lastActiveAt->isUtc());
    // The instant is compared in microseconds because the two values were written with different
    // offsets.
    EXPECT_EQ(back.entries[0].lastActiveAt->unixMicros(),
              doc.entries[0].lastActiveAt->unixMicros());
    // Times read back are in UTC, so the source is brought to the same form before whole documents
    // are compared.
    doc.entries[0].lastActiveAt = doc.entries[0].lastActiveAt->toUtc();
    EXPECT_EQ(back, doc);
    // The 17 characters cover the opening brace, the version and the entries key, which fixes the
    // version as the first thing written.
    EXPECT_EQ(jsonkit::write(doc.toJson()).substr(0, 17), R"({"v":1,"entries":)");
}

TEST(ProfileEntry, ReadsDefaultsAndRefusesBadRequiredKeys) {
    // Holds the required keys except added_at and has no braces, so each case can append its own
    // keys before closing the object.
    const std::string base =
        R"("velmarin":"abc","operator_base_url":"https://op","enrollment_id":"e1")";
    // When ok is false, fromJson must throw and the remaining fields are ignored.
    struct Case {
        const char* name;
        std::string json;
        bool ok;
        std::string id;
        std::string custody;
        bool lastActive;
    };
    // The id expected for velmarin "abc" without a subject; an entry with no stored id must
    // compute it.
    const std::string computed = "2aee4b04329fce7bb3c89e14";
    // Required and optional keys fail differently. A missing or unparsable added_at rejects the
    // entry, while a last_active_at that is unparsable or of another type just reads as unset. A
    // stored id wins over the computed one, as "kept" shows.
    const Case cases[] = {
        {"minimal", "{" + base + R"(,"added_at":"2026-01-01T00:00:00Z"})", true, computed,
         "client_held", false},
        {"stored id kept", "{" + base + R"(,"id":"kept","added_at":"2026-01-01"})", true, "kept",
         "client_held", false},
        {"null custody", "{" + base + R"(,"key_custody":null,"added_at":"2026-01-01"})", true,
         computed, "client_held", false},
        {"operator custody",
         "{" + base + R"(,"key_custody":"operator_held","added_at":"2026-01-01"})", true, computed,
         "operator_held", false},
        {"last active read",
         "{" + base + R"(,"added_at":"2026-01-01","last_active_at":"2026-02-01T00:00:00Z"})", true,
         computed, "client_held", true},
        {"last active unparsable is null",
         "{" + base + R"(,"added_at":"2026-01-01","last_active_at":"yesterday"})", true, computed,
         "client_held", false},
        {"last active of another type is null",
         "{" + base + R"(,"added_at":"2026-01-01","last_active_at":7})", true, computed,
         "client_held", false},
        {"no velmarin",
         R"({"operator_base_url":"https://op","enrollment_id":"e1","added_at":"2026-01-01"})",
         false, "", "", false},
        {"velmarin not text",
         R"({"velmarin":1,"operator_base_url":"https://op","enrollment_id":"e1","added_at":"2026-01-01"})",
         false, "", "", false},
        {"no added_at", "{" + base + "}", false, "", "", false},
        {"added_at not a date", "{" + base + R"(,"added_at":"soon"})", false, "", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto json = jsonkit::parse(c.json);
        // The text must parse as JSON first, so that a throw in the failing cases comes from
        // fromJson and not from the parser.
        ASSERT_TRUE(json);
        if (!c.ok) {
            EXPECT_ANY_THROW(ProfileEntry::fromJson(*json));
            continue;
        }
        auto e = ProfileEntry::fromJson(*json);
        EXPECT_EQ(e.id, c.id);
        EXPECT_EQ(e.keyCustody, c.custody);
        EXPECT_EQ(e.lastActiveAt.has_value(), c.lastActive);
        EXPECT_EQ(e.hubSubject, std::nullopt);
    }
}

TEST(ProfileRegistryDoc, LooksUpByStoredIdAndCopiesWithoutClearing) {
    auto doc = sampleDoc();
    auto odd = entry("carol", std::nullopt);
    // Replaces the id that the builder computed, so a lookup that derived ids afresh instead of
    // comparing the stored ones would miss this entry.
    odd.id = "";
    doc.entries.push_back(odd);
    EXPECT_EQ(doc.byId(std::nullopt), nullptr);
    // Lookups return pointers into the document's own vector, not copies, so a later push_back may
    // leave them dangling.
    EXPECT_EQ(doc.byId(std::string()), &doc.entries[2]);
    EXPECT_EQ(doc.byId("missing"), nullptr);
    EXPECT_EQ(doc.active(), &doc.entries[1]);

    // An absent argument means "keep the current value". It follows that copyWith cannot clear the
    // active profile id.
    auto same = doc.copyWith(std::nullopt, std::nullopt, std::nullopt);
    EXPECT_EQ(same, doc);
    auto moved = doc.copyWith(std::nullopt, doc.entries[0].id);
    EXPECT_EQ(moved.activeProfileId, doc.entries[0].id);
    EXPECT_EQ(moved.entries, doc.entries);
    // Empty containers are real values, unlike absent ones, so they do replace the old contents,
    // and the active id stays even though its entry is gone.
    auto emptied = doc.copyWith(std::vector<ProfileEntry>{}, std::nullopt,
                                std::map<std::string, std::string>{});
    EXPECT_TRUE(emptied.entries.empty());
    EXPECT_TRUE(emptied.conversationIndex.empty());
    EXPECT_EQ(emptied.activeProfileId, doc.activeProfileId);
}

TEST(ProfileRegistry, LoadsEmptyForNothingStoredAndSavesCompactJson) {
    for (const char* stored : {"", static_cast<const char*>(nullptr)}) {
        auto mem = std::make_shared<MemoryKeyValueStore>();
        // The null case skips the put, so that pass runs against a store with no entry at all.
        if (stored) mem->put(ProfileRegistry::kKey, stored);
        ProfileRegistry registry(mem);
        EXPECT_EQ(wait(registry.load()), ProfileRegistryDoc{});
        EXPECT_FALSE(mem->contains(ProfileRegistry::kBackupKey));
    }
    auto mem = std::make_shared<MemoryKeyValueStore>();
    ProfileRegistry registry(mem);
    auto doc = sampleDoc();
    doc.entries[0].lastActiveAt = doc.entries[0].lastActiveAt->toUtc();
    wait(registry.save(doc));
    EXPECT_EQ(mem->entries().at(ProfileRegistry::kKey), jsonkit::write(doc.toJson()));
    // A second registry has no memory of the save, so the document has to come from the stored
    // text.
    EXPECT_EQ(wait(ProfileRegistry(mem).load()), doc);
}

// Unreadable text yields the empty document, stays where it was and is kept
// aside, so the rebuilt registry that replaces it does not lose it.
TEST(ProfileRegistry, KeepsUnreadableTextAsideAndInPlace) {
    // These fail at different depths: text that is not JSON, JSON that is not an object, an entry
    // with a missing or bad required key, an entry or index value of the wrong type, and a
    // repeated key. One bad part makes the whole document unreadable; the good parts are not
    // salvaged.
    const char* texts[] = {
        "not json",
        "[1,2]",
        R"({"entries":[{"operator_base_url":"u","enrollment_id":"e","added_at":"2026-01-01"}]})",
        R"({"entries":[{"velmarin":"a","operator_base_url":"u","enrollment_id":"e","added_at":"x"}]})",
        R"({"entries":[7]})",
        R"({"conversation_index":{"c1":3}})",
        R"({"entries":[],"entries":[]})",
    };
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        auto mem = std::make_shared<MemoryKeyValueStore>();
        mem->put(ProfileRegistry::kKey, text);
        ProfileRegistry registry(mem);
        EXPECT_EQ(wait(registry.load()), ProfileRegistryDoc{});
        EXPECT_EQ(mem->entries().at(ProfileRegistry::kKey), text);
        EXPECT_EQ(mem->entries().at(ProfileRegistry::kBackupKey), text);
        // Reconciliation may heal it: saving is allowed.
        wait(registry.save(sampleDoc()));
        // The save replaces the main text but must leave the backup alone, since that is now the
        // last copy of the unreadable text.
        EXPECT_EQ(mem->entries().at(ProfileRegistry::kBackupKey), text);
    }
    // When the copy cannot be written, the registry is not replaced either.
    auto mem = std::make_shared<MemoryKeyValueStore>();
    mem->put(ProfileRegistry::kKey, "not json");
    // Only the write of the backup fails here. The load still answers with an empty document
    // instead of throwing, and the refusal comes later, from save.
    mem->failOn(Op::write, ProfileRegistry::kBackupKey);
    ProfileRegistry registry(mem);
    EXPECT_EQ(wait(registry.load()), ProfileRegistryDoc{});
    EXPECT_THROW(wait(registry.save(sampleDoc())), RegistryUnreadable);
    EXPECT_EQ(mem->entries().at(ProfileRegistry::kKey), "not json");
}

TEST(ProfileRegistry, ReadsMissingPartsAsEmpty) {
    auto mem = std::make_shared<MemoryKeyValueStore>();
    mem->put(ProfileRegistry::kKey, R"({"v":1,"conversation_index":null})");
    EXPECT_EQ(wait(ProfileRegistry(mem).load()), ProfileRegistryDoc{});
    // The version is absent and "p1" names no entry, yet both ids are kept: loading does not check
    // references against the entries.
    mem->put(ProfileRegistry::kKey,
             R"({"active_profile_id":"p1","conversation_index":{"c":"p1"}})");
    auto doc = wait(ProfileRegistry(mem).load());
    EXPECT_EQ(doc.activeProfileId, "p1");
    EXPECT_EQ(doc.conversationIndex.at("c"), "p1");
}

// A keyring that fails must not look like a device without profiles.
TEST(ProfileRegistry, KeyringReadFailureKeepsEveryProfile) {
    auto mem = std::make_shared<MemoryKeyValueStore>();
    ProfileRegistry registry(mem);
    auto doc = sampleDoc();
    doc.entries[0].lastActiveAt = doc.entries[0].lastActiveAt->toUtc();
    wait(registry.save(doc));
    // Kept to show later that the refused calls did not change a byte.
    const std::string stored = mem->entries().at(ProfileRegistry::kKey);

    mem->failOn(Op::read, ProfileRegistry::kKey);
    EXPECT_EQ(wait(registry.load()), doc);  // the profiles known in memory
    EXPECT_TRUE(registry.lastLoadFailed());
    // The caller may hold an empty document merely because the keyring failed; writing it would
    // erase the stored profiles.
    EXPECT_THROW(wait(registry.save(ProfileRegistryDoc{})), RegistryUnreadable);
    EXPECT_THROW(wait(registry.update([](ProfileRegistryDoc d) { return d; })), RegistryUnreadable);
    EXPECT_EQ(mem->entries().at(ProfileRegistry::kKey), stored);
    // The one write is the save at the start, so the refused save and update never reached the
    // store.
    EXPECT_EQ(mem->calls(Op::write, ProfileRegistry::kKey), 1);

    // A fresh registry that never read anything answers empty, and saves nothing either.
    ProfileRegistry cold(mem);
    EXPECT_EQ(wait(cold.load()), ProfileRegistryDoc{});
    EXPECT_THROW(wait(cold.save(ProfileRegistryDoc{})), RegistryUnreadable);

    // Once the keyring answers again, saving works.
    mem->clearFailures();
    EXPECT_EQ(wait(registry.load()), doc);
    EXPECT_FALSE(registry.lastLoadFailed());
    // An empty document is acceptable once a load has succeeded; the earlier refusals were about
    // the failed read, not about the content.
    wait(registry.save(ProfileRegistryDoc{}));
    EXPECT_EQ(wait(registry.load()), ProfileRegistryDoc{});
}

TEST(ProfileRegistry, OverlappingUpdatesDoNotLoseEachOther) {
    auto mem = std::make_shared<MemoryKeyValueStore>();
    ProfileRegistry registry(mem);
    // All five updates are started before any is waited for. If two of them worked from the same
    // stored document, the later write would drop the other's key and the count would fall below
    // five.
    std::vector<async::Future<ProfileRegistryDoc>> updates;
    for (int i = 0; i < 5; ++i) {
        // The counter is captured by value because the callback may run after the loop has moved
        // on.
        updates.push_back(registry.update([i](ProfileRegistryDoc d) {
            d.conversationIndex["c" + std::to_string(i)] = "p";
            return d;
        }));
    }
    for (auto& u : updates)
        wait(u);
    EXPECT_EQ(wait(ProfileRegistry(mem).load()).conversationIndex.size(), 5u);
    // The last update's own result already holds all five keys, so the earlier four were applied
    // before it.
    EXPECT_EQ(wait(updates.back()).conversationIndex.size(), 5u);
}

}  // namespace
}  // namespace velmarin::profiles
