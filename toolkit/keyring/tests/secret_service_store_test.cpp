#include "toolkit/keyring/secret_service_store.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "wait.h"

namespace velmarin::keyring {
namespace {

using test::wait;

TEST(SecretServiceStore, ReadWriteReplaceRemove) {
    SecretServiceStore store;
    EXPECT_EQ(wait(store.read("velmarin_test.absent")), std::nullopt);
    wait(store.remove("velmarin_test.absent"));  // not an error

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
        wait(store.write(c.key, c.value));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key);
        EXPECT_EQ(wait(store.read(c.key)), c.value);
    }

    wait(store.write("velmarin_test.plain", "replaced"));
    EXPECT_EQ(wait(store.read("velmarin_test.plain")), "replaced");
    EXPECT_EQ(wait(store.read("velmarin_test.plain.suffixed")), "another item");

    wait(store.remove("velmarin_test.plain"));
    EXPECT_EQ(wait(store.read("velmarin_test.plain")), std::nullopt);
    EXPECT_EQ(wait(store.read("velmarin_test.plain.suffixed")), "another item");
}

TEST(SecretServiceStore, SchemasKeepTheirItemsApart) {
    SecretServiceStore app;
    SecretServiceStore other(
        SecretServiceOptions{"co.velmarin.chat.Test.Other", "default", "Other"});
    wait(app.write("velmarin_test.shared", "app"));
    wait(other.write("velmarin_test.shared", "other"));
    EXPECT_EQ(wait(app.read("velmarin_test.shared")), "app");
    EXPECT_EQ(wait(other.read("velmarin_test.shared")), "other");
    wait(other.remove("velmarin_test.shared"));
    EXPECT_EQ(wait(app.read("velmarin_test.shared")), "app");
}

TEST(SecretServiceStore, RefusesValuesThatAreNotText) {
    SecretServiceStore store;
    for (const std::string& bad : {std::string("a\0b", 3), std::string("\xff\xfe")}) {
        EXPECT_THROW(wait(store.write("velmarin_test.bad", bad)), std::invalid_argument);
    }
    EXPECT_EQ(wait(store.read("velmarin_test.bad")), std::nullopt);
}

TEST(SecretServiceStore, OverlappingCallsAllComplete) {
    SecretServiceStore store;
    std::vector<async::Future<void>> writes;
    for (int i = 0; i < 20; ++i)
        writes.push_back(store.write("velmarin_test.many." + std::to_string(i), std::to_string(i)));
    for (auto& w : writes)
        wait(w);
    std::vector<async::Future<std::optional<std::string>>> reads;
    for (int i = 0; i < 20; ++i)
        reads.push_back(store.read("velmarin_test.many." + std::to_string(i)));
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(wait(reads[static_cast<size_t>(i)]), std::to_string(i));
}

}  // namespace
}  // namespace velmarin::keyring
