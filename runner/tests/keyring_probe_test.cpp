// The keyring probe against a real Secret Service (gnome-keyring on a
// private session bus).
#include <gtest/gtest.h>
#include <libsecret/secret.h>

#include "probe_harness.h"

namespace {

const SecretSchema* probeSchema() {
    static const SecretSchema schema = {
        "co.velmarin.chat.KeyringProbe",
        SECRET_SCHEMA_NONE,
        {{"probe", SECRET_SCHEMA_ATTRIBUTE_STRING}, {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING}},
        0,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
        nullptr,
    };
    return &schema;
}

size_t leftoverProbeItems() {
    GError* error = nullptr;
    GList* items =
        secret_password_search_sync(probeSchema(), SECRET_SEARCH_ALL, nullptr, &error, nullptr);
    if (error != nullptr) {
        ADD_FAILURE() << error->message;
        g_error_free(error);
        return 0;
    }
    size_t n = g_list_length(items);
    g_list_free_full(items, g_object_unref);
    return n;
}

TEST(KeyringProbe, SucceedsWithNullResultAndRemovesItsItem) {
    ProbeHarness h;
    h.invoke(kKeyringChannel, "probe");
    ASSERT_TRUE(h.waitForReplies(1, 10000));
    EXPECT_EQ(h.replies()[0].kind, VELMARIN_REPLY_SUCCESS) << h.replies()[0].message;
    EXPECT_FALSE(h.replies()[0].hasResult);
    h.runFor(500);  // the removal completes after the answer
    EXPECT_EQ(leftoverProbeItems(), 0u);
}

TEST(KeyringProbe, ConcurrentProbesEachGetExactlyOneSuccess) {
    ProbeHarness h;
    for (int i = 0; i < 4; ++i)
        h.invoke(kKeyringChannel, "probe");
    ASSERT_TRUE(h.waitForReplies(4, 10000));
    for (const Reply& r : h.replies()) {
        EXPECT_EQ(r.kind, VELMARIN_REPLY_SUCCESS) << r.code << ": " << r.message;
    }
    h.runFor(3500);  // past the deadline: no late second answers
    EXPECT_EQ(h.replies().size(), 4u);
    EXPECT_EQ(leftoverProbeItems(), 0u);
}

// The only test of this program that starts the process's first probe: the
// first call is answered by it at once, each later call probes afresh.
TEST(KeyringProbe, TheFirstCallTakesTheProbeStartedWithTheLoad) {
    ProbeHarness h;
    keyring_probe_begin();
    h.runFor(1500);  // stored, read back and removed
    EXPECT_EQ(leftoverProbeItems(), 0u);
    h.invoke(kKeyringChannel, "probe");
    ASSERT_EQ(h.replies().size(), 1u);
    EXPECT_EQ(h.replies()[0].kind, VELMARIN_REPLY_SUCCESS) << h.replies()[0].message;
    h.invoke(kKeyringChannel, "probe");
    EXPECT_EQ(h.replies().size(), 1u);  // a round trip of its own
    ASSERT_TRUE(h.waitForReplies(2, 10000));
    EXPECT_EQ(h.replies()[1].kind, VELMARIN_REPLY_SUCCESS) << h.replies()[1].message;
    h.runFor(500);
    EXPECT_EQ(h.replies().size(), 2u);
    EXPECT_EQ(leftoverProbeItems(), 0u);
}

TEST(KeyringProbe, OtherMethodsAndChannelsAreNotImplemented) {
    struct Case {
        const char* channel;
        const char* method;
    } cases[] = {
        {kKeyringChannel, "Probe"},  {kKeyringChannel, "probe "},         {kKeyringChannel, ""},
        {kKeyringChannel, "status"}, {"co.velmarin.chat/other", "probe"},
    };
    ProbeHarness h;
    for (const Case& c : cases)
        h.invoke(c.channel, c.method);
    ASSERT_EQ(h.replies().size(), std::size(cases));
    for (const Reply& r : h.replies())
        EXPECT_EQ(r.kind, VELMARIN_REPLY_NOT_IMPLEMENTED);
}

}  // namespace
