/*
 * Checks that the message store and the account repository belong to the active profile id.
 * Repeated reads of the message store give the same object, a registry document naming another
 * profile gives a new one, and a document that changes only the label keeps it. Each change is
 * followed by a drain of the event queue before the next read.
 */
#include "app/providers/database_providers.h"

#include <gtest/gtest.h>

#include "app/providers/profile_providers.h"
#include "toolkit/async/microtask.h"

using namespace velmarin;
using namespace velmarin::providers;

namespace {

profiles::ProfileRegistryDoc docWithActive(std::string id, std::optional<std::string> label) {
    profiles::ProfileEntry entry;
    entry.id = id;
    entry.velmarin = "ann.example";
    entry.label = std::move(label);
    profiles::ProfileRegistryDoc doc;
    doc.entries.push_back(entry);
    doc.activeProfileId = id;
    return doc;
}

TEST(DatabaseProviders, RebuiltOnlyWhenTheActiveProfileIdChanges) {
    state::ProviderContainer container;
    auto messages = container.read(messageDbProvider);
    auto account = container.read(accountRepositoryProvider);
    EXPECT_EQ(container.read(messageDbProvider), messages);

    auto doc = container.read(profileRegistryDocProvider.notifier());
    doc->setState(docWithActive("p1", std::nullopt));
    async::runUntilIdle();
    auto p1Messages = container.read(messageDbProvider);
    // `messages` still holds the first store, so a different pointer cannot be a reused address.
    EXPECT_NE(p1Messages, messages);
    EXPECT_NE(container.read(accountRepositoryProvider), account);
    EXPECT_EQ(container.read(activeProfileIdProvider), "p1");

    // Another label on the same profile keeps the stores.
    doc->setState(docWithActive("p1", std::string("Work")));
    async::runUntilIdle();
    EXPECT_EQ(container.read(messageDbProvider), p1Messages);

    doc->setState(docWithActive("p2", std::nullopt));
    async::runUntilIdle();
    EXPECT_NE(container.read(messageDbProvider), p1Messages);
}

}  // namespace
