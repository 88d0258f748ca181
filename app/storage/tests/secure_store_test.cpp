/*
 * Tests the JSON record store, the flag store and the per-store shared state against an in-memory
 * store. That store can be filled by hand, told to fail on a chosen operation and key, and asked
 * how often an operation ran. Futures are waited for at once, so the steps of a test run in the
 * order written.
 */
#include "app/storage/secure_store.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/storage/per_store.h"
#include "toolkit/async/future.h"

namespace velmarin::data {
namespace {

using keyring::MemoryKeyValueStore;
using Op = MemoryKeyValueStore::Op;

// A sample record; the defaulted equality lets a test compare a whole read result with what was
// written.
struct Keys {
    std::string publicKey;
    int64_t created = 0;
    bool operator==(const Keys&) const = default;
};

// The decoder throws on a missing or ill-typed field, which read turns into a removal. The encoder
// sets public_key before created, the order the stored text is compared with.
SecureStore<Keys> keysStore(std::shared_ptr<MemoryKeyValueStore> mem) {
    return SecureStore<Keys>(
        mem, "velmarin_push_web_push_keys",
        [](const json::Value& o) {
            auto key = json::requireString(o, "public_key");
            auto created = json::requireInt64(o, "created");
            if (!key || !created) throw std::runtime_error("bad record");
            return Keys{*key, *created};
        },
        [](const Keys& k) {
            json::Value o = json::Value::object();
            o["public_key"] = k.publicKey;
            o["created"] = k.created;
            return o;
        });
}

TEST(SecureStore, RoundTripsCompactJson) {
    auto mem = std::make_shared<MemoryKeyValueStore>();
    auto store = keysStore(mem);
    // The ä must be stored as it is, not as an escape, and the number is too large for 32 bits, so
    // a narrower integer on the way would show.
    const Keys keys{"BPk-ä", 1700000000123};
    async::waitFor(store.write(keys));
    EXPECT_EQ(mem->entries().at("velmarin_push_web_push_keys"),
              R"({"public_key":"BPk-ä","created":1700000000123})");
    EXPECT_EQ(async::waitFor(store.read()), keys);
    async::waitFor(store.clear());
    EXPECT_FALSE(mem->contains("velmarin_push_web_push_keys"));
    EXPECT_EQ(async::waitFor(store.read()), std::nullopt);
}

// Absent and damaged both read as none, but only a damaged record may cause a remove.
TEST(SecureStore, AbsentKeyReadsNoneAndDeletesNothing) {
    auto mem = std::make_shared<MemoryKeyValueStore>();
    EXPECT_EQ(async::waitFor(keysStore(mem).read()), std::nullopt);
    EXPECT_EQ(mem->calls(Op::remove, "velmarin_push_web_push_keys"), 0);
}

TEST(SecureStore, DamagedRecordIsDroppedOnRead) {
    // The array and the string parse but are not objects, two objects make the decoder throw, and
    // the rest fail to parse.
    const char* damaged[] = {
        "",
        "not json",
        "[1,2]",
        "\"text\"",
        "{\"public_key\":\"k\"}",                  // a required field missing
        "{\"public_key\":7,\"created\":1}",        // a field of another type
        "{\"public_key\":\"k\",\"created\":1",     // cut off
        "{\"public_key\":\"k\",\"created\":1} x",  // trailing text
    };
    for (const char* text : damaged) {
        SCOPED_TRACE(text);
        auto mem = std::make_shared<MemoryKeyValueStore>();
        mem->put("velmarin_push_web_push_keys", text);
        // A neighbour entry shows that the cleanup removes the damaged key alone.
        mem->put("unrelated", "kept");
        auto store = keysStore(mem);
        EXPECT_EQ(async::waitFor(store.read()), std::nullopt);
        EXPECT_FALSE(mem->contains("velmarin_push_web_push_keys"));
        EXPECT_TRUE(mem->contains("unrelated"));
        // The second read finds no entry, so the remove count below stays at one.
        EXPECT_EQ(async::waitFor(store.read()), std::nullopt);
        EXPECT_EQ(mem->calls(Op::remove, "velmarin_push_web_push_keys"), 1);
    }
}

TEST(SecureStore, KeyringErrorsPropagate) {
    auto mem = std::make_shared<MemoryKeyValueStore>();
    auto store = keysStore(mem);
    mem->failOn(Op::read, store.key());
    EXPECT_THROW(async::waitFor(store.read()), KeyringError);

    mem->clearFailures();
    // Damaged text takes read past decoding to its remove call, which lies outside the try block.
    // The failure there must reach the caller and not turn into none.
    mem->put(store.key(), "damaged");
    mem->failOn(Op::remove, store.key());
    EXPECT_THROW(async::waitFor(store.read()), KeyringError);
    EXPECT_THROW(async::waitFor(store.clear()), KeyringError);
    mem->failOn(Op::write, store.key());
    EXPECT_THROW(async::waitFor(store.write(Keys{"k", 1})), KeyringError);
}

// Nothing is trimmed or case-folded, so "True" and "true " with a trailing space both read as
// false.
TEST(SimpleFlagStore, TrueOnlyForTheExactWord) {
    struct Case {
        std::optional<std::string> stored;
        bool expected;
    };
    const Case cases[] = {{"true", true}, {"True", false},  {"TRUE", false},      {"1", false},
                          {"", false},    {"true ", false}, {std::nullopt, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored.value_or("<absent>"));
        auto mem = std::make_shared<MemoryKeyValueStore>();
        // Nothing is put for nullopt, which tests an absent key apart from a stored empty string.
        if (c.stored) mem->put("velmarin_chat_only_opt_in", *c.stored);
        EXPECT_EQ(async::waitFor(SimpleFlagStore(mem, "velmarin_chat_only_opt_in").read()),
                  c.expected);
    }
}

TEST(SimpleFlagStore, WriteSetsAndClearUnsets) {
    auto mem = std::make_shared<MemoryKeyValueStore>();
    SimpleFlagStore flag(mem, "velmarin_face_asked_p1");
    async::waitFor(flag.write());
    EXPECT_EQ(mem->entries().at("velmarin_face_asked_p1"), "true");
    EXPECT_TRUE(async::waitFor(flag.read()));
    async::waitFor(flag.clear());
    EXPECT_FALSE(async::waitFor(flag.read()));
    EXPECT_FALSE(mem->contains("velmarin_face_asked_p1"));

    // A failed read has to throw; returning false would make it look like a flag that was never
    // set.
    mem->failOn(Op::read, "velmarin_face_asked_p1");
    EXPECT_THROW(async::waitFor(flag.read()), KeyringError);
}

struct PerStoreState {
    int writes = 0;
};

// Stores made in a later round may land at addresses freed in an earlier one, so an entry left
// behind could show up as a wrong count or as old state.
TEST(SharedPerStore, OneStateAStoreAndItsEntryGoesWithTheLastHolder) {
    const std::size_t before = perStoreCount<PerStoreState>();
    for (int round = 0; round < 100; ++round) {
        std::shared_ptr<KeyValueStore> a = std::make_shared<MemoryKeyValueStore>();
        std::shared_ptr<KeyValueStore> b = std::make_shared<MemoryKeyValueStore>();
        auto first = sharedPerStore<PerStoreState>(a);
        first->writes = round;
        EXPECT_EQ(sharedPerStore<PerStoreState>(a), first);
        EXPECT_NE(sharedPerStore<PerStoreState>(b), first);
        EXPECT_EQ(perStoreCount<PerStoreState>(), before + 1);  // b's went at once
        // A second holder taken before the first lets go must keep the same state alive, which the
        // value of writes confirms.
        auto again = sharedPerStore<PerStoreState>(a);
        first.reset();
        EXPECT_EQ(again->writes, round);
    }
    EXPECT_EQ(perStoreCount<PerStoreState>(), before);
}

}  // namespace
}  // namespace velmarin::data
