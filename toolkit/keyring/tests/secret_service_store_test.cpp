#include "toolkit/keyring/secret_service_store.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>

#include "toolkit/async/future.h"

namespace velmarin::keyring {
namespace {

TEST(SecretServiceStore, ReadWriteReplaceRemove) {
    SecretServiceStore store;
    EXPECT_EQ(async::waitFor(store.read("velmarin_test.absent")), std::nullopt);
    async::waitFor(store.remove("velmarin_test.absent"));  // not an error

    struct Case {
        const char* key;
        std::string value;
    };
    const Case cases[] = {
        {"velmarin_test.plain", "hello"},
        {"velmarin_test.empty", ""},
        {"velmarin_test.json", R"({"entries":[{"id":"p1"}],"note":"ä ✓ \n"})"},
        {"velmarin_test.long", std::string(20000, 'x')},
        {"velmarin_test.plain.suffixed", "another item"},
    };
    for (const Case& c : cases)
        async::waitFor(store.write(c.key, c.value));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(async::waitFor(store.read(c.key)), c.value);
    }

    async::waitFor(store.write("velmarin_test.plain", "replaced"));
    EXPECT_EQ(async::waitFor(store.read("velmarin_test.plain")), "replaced");
    EXPECT_EQ(async::waitFor(store.read("velmarin_test.plain.suffixed")), "another item");

    async::waitFor(store.remove("velmarin_test.plain"));
    EXPECT_EQ(async::waitFor(store.read("velmarin_test.plain")), std::nullopt);
    EXPECT_EQ(async::waitFor(store.read("velmarin_test.plain.suffixed")), "another item");
}

TEST(SecretServiceStore, SchemasKeepTheirItemsApart) {
    SecretServiceStore app;
    SecretServiceStore other(
        SecretServiceOptions{"co.velmarin.chat.Test.Other", "default", "Other"});
    async::waitFor(app.write("velmarin_test.shared", "app"));
    async::waitFor(other.write("velmarin_test.shared", "other"));
    EXPECT_EQ(async::waitFor(app.read("velmarin_test.shared")), "app");
    EXPECT_EQ(async::waitFor(other.read("velmarin_test.shared")), "other");
    async::waitFor(other.remove("velmarin_test.shared"));
    EXPECT_EQ(async::waitFor(app.read("velmarin_test.shared")), "app");
}

TEST(SecretServiceStore, RefusesValuesThatAreNotText) {
    SecretServiceStore store;
    for (const std::string& bad : {std::string("a\0b", 3), std::string("\xff\xfe")}) {
        EXPECT_THROW(async::waitFor(store.write("velmarin_test.bad", bad)), std::invalid_argument);
    }
    EXPECT_EQ(async::waitFor(store.read("velmarin_test.bad")), std::nullopt);
}

TEST(SecretServiceStore, OverlappingCallsAllComplete) {
    SecretServiceStore store;
    std::vector<async::Future<void>> writes;
    for (int i = 0; i < 20; ++i)
        writes.push_back(store.write("velmarin_test.many." + std::to_string(i), std::to_string(i)));
    for (auto& w : writes)
        async::waitFor(w);
    std::vector<async::Future<std::optional<std::string>>> reads;
    for (int i = 0; i < 20; ++i)
        reads.push_back(store.read("velmarin_test.many." + std::to_string(i)));
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(async::waitFor(reads[static_cast<size_t>(i)]), std::to_string(i));
}

// What was read ahead answers the reads that follow it, until this store
// writes or removes the key: no read after a write sees the value before it,
// even while the read ahead is still under way.
TEST(SecretServiceStore, AReadAheadAnswersUntilTheKeyChanges) {
    SecretServiceStore store;
    SecretServiceStore elsewhere;  // another process, in effect
    async::waitFor(store.write("velmarin_test.ahead", "first"));
    async::waitFor(store.remove("velmarin_test.ahead.absent"));

    store.readAhead({"velmarin_test.ahead", "velmarin_test.ahead.absent"});
    EXPECT_EQ(async::waitFor(store.read("velmarin_test.ahead")), "first");
    // Kept for the reads that follow: a change by another process within
    // the lifetime is not seen, as if they had been read at once.
    async::waitFor(elsewhere.write("velmarin_test.ahead", "changed elsewhere"));
    EXPECT_EQ(async::waitFor(store.read("velmarin_test.ahead")), "first");
    EXPECT_EQ(async::waitFor(store.read("velmarin_test.ahead.absent")), std::nullopt);

    struct Case {
        const char* name;
        std::function<async::Future<void>(SecretServiceStore&, const std::string&)> change;
        std::optional<std::string> after;
    };
    const Case cases[] = {
        {"written", [](auto& s, const std::string& k) { return s.write(k, "second"); }, "second"},
        {"removed", [](auto& s, const std::string& k) { return s.remove(k); }, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string key = std::string("velmarin_test.ahead.") + c.name;
        async::waitFor(store.write(key, "before"));
        store.readAhead({key});
        // Not awaited: the change is asked for before the read ahead has answered.
        auto changing = c.change(store, key);
        EXPECT_EQ(async::waitFor(store.read(key)), c.after);
        async::waitFor(changing);
        EXPECT_EQ(async::waitFor(store.read(key)), c.after);
        // A key read ahead again after the change reads the new state.
        store.readAhead({key});
        EXPECT_EQ(async::waitFor(store.read(key)), c.after);
    }
    async::waitFor(store.remove("velmarin_test.ahead"));
}

}  // namespace
}  // namespace velmarin::keyring
