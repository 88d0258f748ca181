/*
 * Checks how the active profile is derived from the registry document, and that asking for its id
 * waits until pairing has settled. The waiting test replaces the pairing provider with one whose
 * future it completes by hand, so it can look at the resolver both before and after that moment.
 */
#include "app/providers/profile_providers.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "app/providers/chat_pairing.h"
#include "app/providers/clients_providers.h"
#include "app/providers/identity_providers.h"
#include "wait.h"

namespace velmarin::providers {
namespace {

using profiles::ProfileEntry;
using profiles::ProfileRegistryDoc;
using profiles::test::wait;

ProfileEntry entry(std::string velmarin) {
    ProfileEntry e;
    e.velmarin = velmarin;
    e.id = profiles::profileIdFor(velmarin, std::nullopt);
    e.operatorBaseUrl = "https://op.example";
    e.enrollmentId = "enr";
    return e;
}

// A pairing state whose first computation finishes when the test says.
class HeldPairing : public ChatPairingNotifier {
public:
    // The future comes from a Completer in the test, which alone decides when and how the first
    // computation ends.
    explicit HeldPairing(async::Future<ChatPairingState> done)
        : ChatPairingNotifier({}), done_(std::move(done)) {}
    async::Future<ChatPairingState> build() override { return done_; }

private:
    async::Future<ChatPairingState> done_;
};

// activeProfileIdWhenKnown needs a Ref, so a small provider wraps it and gives the tests a future
// to watch.
const state::FutureProvider<std::optional<std::string>> resolverProvider(
    [](state::Ref& ref) { return activeProfileIdWhenKnown(ref); }, {"resolver"});

TEST(ActiveProfile, FollowsTheCurrentDocument) {
    state::ProviderContainer c;
    EXPECT_EQ(c.read(activeProfileProvider), std::nullopt);
    ProfileRegistryDoc doc;
    doc.entries = {entry("a"), entry("b")};
    doc.activeProfileId = doc.entries[1].id;
    c.read(profileRegistryDocProvider.notifier())->setState(doc);
    EXPECT_EQ(c.read(activeProfileProvider), doc.entries[1]);
    // An id that matches no entry gives no active profile, not an error.
    doc.activeProfileId = "nobody";
    c.read(profileRegistryDocProvider.notifier())->setState(doc);
    EXPECT_EQ(c.read(activeProfileProvider), std::nullopt);
}

TEST(ActiveProfileIdWhenKnown, WaitsForThePairingStateWhateverItsOutcome) {
    struct Case {
        const char* name;
        bool fails;
        bool active;
    };
    const Case cases[] = {
        {"paired", false, true},
        {"pairing failed", true, true},
        {"no active profile", false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        async::Completer<ChatPairingState> pairing;
        state::ProviderContainer container({chatPairingProvider.overrideWith(
            [f = pairing.future()](state::Ref&) { return std::make_shared<HeldPairing>(f); })});
        auto resolved = container.read(resolverProvider.future());
        // Lets the resolver run as far as it can, so the check below shows that it is really
        // waiting for pairing and has not merely not started.
        async::runUntilIdle();
        EXPECT_FALSE(resolved.isReady());

        // The pairing state publishes the reconciled document, then finishes.
        ProfileRegistryDoc doc;
        doc.entries = {entry("a")};
        if (c.active) doc.activeProfileId = doc.entries[0].id;
        container.read(profileRegistryDocProvider.notifier())->setState(doc);
        if (c.fails) {
            // The pairing error must not reach the resolver, which still answers from the document
            // set above.
            pairing.completeError(std::make_exception_ptr(std::runtime_error("no keyring")));
        } else {
            pairing.complete(PairingUnpaired{});
        }
        EXPECT_EQ(wait(resolved), c.active ? std::optional(doc.entries[0].id) : std::nullopt);
    }
}

}  // namespace
}  // namespace velmarin::providers
