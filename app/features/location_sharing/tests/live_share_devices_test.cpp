// Two devices of one account and a second person, each a real engine and
// repository over the loopback relay: one device shares, the other sees it
// in its registry and stops it from there.
#include <gtest/gtest.h>

#include "app/data/account/account_repository.h"
#include "app/data/local/tests/store_fixture.h"
#include "app/features/location_sharing/live/live_share_controller.h"
#include "app/services/chat_repository/tests/repository_fixture.h"

namespace velmarin::sharing {
namespace {

using data::testing::Device;
using data::testing::World;
using models::LiveShareBlock;

// One device's live sharing: its store, registry and controller over its
// real repository.
struct Sharer {
    // World and device are held by reference and must outlive the sharer; tests declare them
    // first.
    World& world;
    Device& device;
    std::string conversation;
    data::testing::StoreFixture files;
    std::shared_ptr<data::AccountRepository> account =
        std::make_shared<data::AccountRepository>(files.environment());
    // The store fetches its database through the lambda, which holds its own reference to the
    // account.
    std::shared_ptr<LiveShareStore> store =
        std::make_shared<LiveShareStore>([a = account] { return a->liveShareDatabase(); });
    // Moves the simulated device. The fix below turns metres into latitude at 111195 m per degree,
    // so 40 m is about 0.00036 degrees.
    double metresNorth = 0;
    std::shared_ptr<SharingNowNotifier> registry;
    std::shared_ptr<LiveShareController> controller;

    Sharer(World& w, Device& d, std::string c) : world(w), device(d), conversation(std::move(c)) {
        auto send = [this](std::string conversationId,
                           std::vector<models::Block> blocks) -> async::Future<void> {
            // Looks up the device's repository at each call, while the live updates further down
            // keep the repository the device had at construction.
            return sendOn(device.repo, std::move(conversationId), std::move(blocks));
        };
        SharingNowNotifier::Inputs in;
        in.stoppers = std::make_shared<StopperMap>();
        in.repository = device.repo;
        in.ownAddress = device.velmarin;
        in.now = [this] { return now(); };
        in.send = send;
        in.stored = [db = device.db] { return db->recentLiveShareMessages(); };
        // Names no share as this device's own when the registry starts, so what it lists comes
        // from stored messages and the controller.
        in.ownShareIds = [] { return async::Future<std::set<std::string>>::ready({}); };
        registry = std::make_shared<SharingNowNotifier>(std::move(in));
        registry->start();
        LiveShareDeps deps;
        deps.repository = device.repo;
        deps.sendLiveUpdate = [repo = device.repo, c = conversation](LiveShareBlock b, bool quiet) {
            return repo->sendLiveUpdate(c, std::move(b), quiet);
        };
        deps.sendBlocks = [send, c = conversation](std::vector<models::Block> blocks) {
            return send(c, std::move(blocks));
        };
        deps.fix = [this](bool) {
            return async::Future<std::optional<ShareFix>>::ready(
                ShareFix{48.0 + metresNorth / 111195.0, 11.0, 5, now()});
        };
        deps.battery = [] { return async::Future<std::optional<int64_t>>::ready(80); };
        deps.store = store;
        deps.quiet = true;
        deps.ownAddress = device.velmarin;
        deps.now = [this] { return now(); };
        deps.clock = world.clock;
        // The dependencies are copied into the lambda, so each request gets the same set. The
        // callbacks in them that capture this still read the current position and time.
        controller = std::make_shared<LiveShareController>(
            conversation, [deps] { return async::Future<LiveShareDeps>::ready(deps); }, registry);
        controller->attach();
        async::drainMicrotasks();
    }
    ~Sharer() {
        // The controller goes while the account is still open, because its store reads from that
        // account's database.
        controller.reset();
        async::waitFor(account->close());
    }
    static async::Future<void> sendOn(std::shared_ptr<data::ClientHeldChatRepository> repo,
                                      std::string conversationId,
                                      std::vector<models::Block> blocks) {
        // The parameters are taken by value because a coroutine keeps its own copies while
        // suspended, so repository and blocks outlive the caller's. The result of the send is
        // dropped, and an error still reaches the returned future.
        auto sending = repo->sendMessage(std::move(conversationId), std::move(blocks));
        co_await sending;
    }
    jsonkit::DateTime now() const { return jsonkit::DateTime::fromSystemTime(world.clock->now()); }
    int64_t rows() {
        // A query without a value gives -1, so it cannot pass for an empty table.
        return async::waitFor(account->liveShareDatabase())
            ->queryInt64("SELECT COUNT(*) FROM live_shares")
            .value_or(-1);
    }
    std::optional<int64_t> latestSeqOf(const std::string& shareId) const {
        const auto* s = controller->state().received.find(shareId);
        // A share that is unknown and one that has only started both give no number, so waiting
        // for 1 means that the start and the first update have arrived.
        if (!s || !s->latest) return std::nullopt;
        return s->latest->seq();
    }
};

// Collects the reasons of all stop blocks a device has stored, in message order, which lets a test
// prove that exactly one stop was sent. A stop block is taken to carry a reason.
std::vector<std::string> stopsIn(const Device& d, const std::string& c) {
    std::vector<std::string> out;
    for (const auto& m : d.stored(c))
        for (const auto& b : m.blocks)
            if (const auto* live = b.as<LiveShareBlock>();
                live && live->phase() == models::LivePhase::stop)
                out.emplace_back(models::wireOf(*live->reason()));
    return out;
}

// Alice's laptop and Bob, their conversation founded by a first message.
struct Talking {
    // The world comes first because both devices and the conversation are built from it.
    World world;
    Device laptop{world, "alice.test", "Laptop"};
    Device bob{world, "bob.test"};
    std::string c = world.relay.addConversation("alice.test", "bob.test").id;

    void begin() {
        laptop.start();
        bob.start();
        laptop.send(c, "hello");
        // Sharing starts only once Bob has the first message, so the conversation exists on both
        // sides. A failure here leaves only begin(), which is why callers wrap it in
        // ASSERT_NO_FATAL_FAILURE.
        ASSERT_TRUE(world.until([&] { return bob.stored(c).size() == 1; }));
    }
};

TEST(LiveShareDevices, ASiblingSeesTheShareAndStopsItFromItsRegistry) {
    Talking t;
    ASSERT_NO_FATAL_FAILURE(t.begin());
    World& world = t.world;
    Device& laptop = t.laptop;
    Device& bob = t.bob;
    const std::string c = t.c;
    Device phone(world, "alice.test", "Phone");
    phone.start();
    // The phone joined after the conversation was founded, so the laptop has to add it. The count
    // of 1 is that one phone.
    ASSERT_EQ(async::waitFor(laptop.repo->addMissingSiblings(true)), 1);
    world.settle();

    Sharer a(world, laptop, c);
    Sharer b(world, phone, c);
    Sharer other(world, bob, c);
    ASSERT_TRUE(async::waitFor(a.controller->start(models::PlacePrecision::precise)));
    const auto entries = a.registry->state().entries();
    ASSERT_EQ(entries.size(), 1u);
    const std::string id = entries[0].shareId;
    ASSERT_TRUE(world.until([&] { return b.latestSeqOf(id) == 1; }));
    ASSERT_TRUE(b.registry->state().find(id));
    // Same account but another device makes the share a sibling's. Bob's controller receives it as
    // well, yet his registry stays empty.
    EXPECT_EQ(b.registry->state().find(id)->source, ShareSource::sibling);
    EXPECT_FALSE(other.registry->state().any()) << "another person's share is not this account's";
    EXPECT_TRUE(world.until([&] { return other.latestSeqOf(id) == 1; }));
    EXPECT_EQ(
        jsonkit::tolerantString(world.relay.sentOfKind("mls_application").back()->body, "delivery"),
        "quiet");

    a.metresNorth = 10;
    world.clock->advance(std::chrono::seconds(15));
    // The extra settling gives an unwanted update time to arrive, so that the unchanged number
    // means something.
    world.settle(300);
    EXPECT_EQ(b.latestSeqOf(id), 1) << "not far enough";
    // The distance counts from the last position sent, at 0 m. The 10 m before stayed below the 25
    // m that count as movement, and 40 m pass it, so the second update goes out.
    a.metresNorth = 40;
    world.clock->advance(std::chrono::seconds(15));
    ASSERT_TRUE(world.until([&] { return b.latestSeqOf(id) == 2; }));

    // The stop leaves from the phone's registry. The laptop's controller takes it as coming from
    // its own account, ends the share as stopped elsewhere and sends no stop of its own.
    waitFor(b.registry->stop(id));
    EXPECT_FALSE(b.registry->state().find(id));
    ASSERT_TRUE(world.until([&] { return a.controller->state().ended.has_value(); }));
    EXPECT_EQ(a.controller->state().ended, models::LiveStopReason::stoppedElsewhere);
    EXPECT_FALSE(a.controller->state().ownShare);
    EXPECT_FALSE(a.registry->state().any());
    // The row is deleted by asynchronous work after the state has changed, so it is waited for.
    ASSERT_TRUE(world.until([&] { return a.rows() == 0; }));
    world.settle(300);
    EXPECT_EQ(stopsIn(bob, c), std::vector<std::string>{"stopped"}) << "one stop, from the phone";
}

// A run that ended while sharing (the controller gone without its stop):
// the next sign-in's recovery sends one "interrupted" stop and drops the row.
TEST(LiveShareDevices, AShareLeftBehindIsStoppedAsInterrupted) {
    Talking t;
    ASSERT_NO_FATAL_FAILURE(t.begin());
    World& world = t.world;
    Device& laptop = t.laptop;
    Device& bob = t.bob;
    const std::string c = t.c;
    Sharer a(world, laptop, c);
    Sharer other(world, bob, c);
    ASSERT_TRUE(async::waitFor(a.controller->start(models::PlacePrecision::approximate)));
    const std::string id = a.registry->state().entries().at(0).shareId;
    ASSERT_TRUE(world.until([&] { return other.latestSeqOf(id) == 1; }));
    // Letting go of the pointer sends no stop here, unlike disposal through the provider. The row
    // stays behind, just as after a run that broke off.
    a.controller.reset();
    a.registry.reset();
    EXPECT_EQ(a.rows(), 1);

    laptop.restart();
    const int64_t handled = async::waitFor(
        stopLeftBehind(a.store, [&](std::string conversationId, std::vector<models::Block> blocks) {
            return Sharer::sendOn(laptop.repo, std::move(conversationId), std::move(blocks));
        }));
    EXPECT_EQ(handled, 1);
    EXPECT_EQ(a.rows(), 0);
    ASSERT_TRUE(world.until([&] { return stopsIn(bob, c).size() == 1; }));
    world.settle(300);
    EXPECT_EQ(stopsIn(bob, c), std::vector<std::string>{"interrupted"});
    // What the laptop lists after the restart: nothing of the old share.
    const auto restored =
        SharingNow::fromStored(async::waitFor(laptop.db->recentLiveShareMessages()), {}, a.now());
    // The list is rebuilt from the laptop's own stored messages, so the recovered stop has to
    // count there as well and not just at Bob's end.
    EXPECT_FALSE(restored.find(id));
}

}  // namespace
}  // namespace velmarin::sharing
