/*
 * Tests the sending side of live sharing against a fake clock, with sends recorded in vectors
 * instead of going over a network. A share begins with a start block and a database row, goes on
 * as numbered updates on a 15 s tick, and ends with a stop that also drops the row. Rig joins the
 * controller, registry and store for this, and its public fields are the knobs a test turns
 * between steps. Timers only start asynchronous work, so tests drain the microtasks after moving
 * the clock and before checking results. Further tests cover padding, fixes, and the providers
 * that run recovery at sign-in and read the quiet delivery feature.
 */
#include <gtest/gtest.h>

#include <deque>

#include "app/data/account/account_repository.h"
#include "app/data/local/tests/store_fixture.h"
#include "app/features/location_sharing/live/live_share_controller.h"
#include "app/models/share_padding.h"
#include "toolkit/async/microtask.h"
#include "toolkit/log/logger.h"

namespace velmarin::sharing {
namespace {

using async::waitFor;
using namespace std::chrono_literals;
using models::LiveShareBlock;
using models::LiveStopReason;

// Received blocks are judged by comparing their sender with this address.
const std::string kOwn = "alice.example";
const std::string kConversation = "c-self";

// Messages logged on one logger while it lives.
struct LogLines {
    std::string logger;
    std::vector<std::string> lines;
    // Declared after the name and the lines, so both exist before the callback can use them.
    std::uint64_t id = log::subscribe([this](const log::LogRecord& r) {
        if (r.loggerName == logger) lines.push_back(r.message);
    });
    explicit LogLines(std::string name) : logger(std::move(name)) {}
    // The callback holds this object's address and the destructor ends the subscription, so a copy
    // would unsubscribe the same id a second time.
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;
    ~LogLines() { log::unsubscribe(id); }
};

struct Sent {
    std::string conversationId;
    LiveShareBlock block;
};

struct Rig {
    std::shared_ptr<async::FakeClock> clock = std::make_shared<async::FakeClock>();
    data::testing::StoreFixture files;
    std::shared_ptr<data::AccountRepository> repository =
        std::make_shared<data::AccountRepository>(files.environment());
    // Opens the database on demand through the repository, the same one rows() counts in, so tests
    // see exactly what the controller has written.
    std::shared_ptr<LiveShareStore> store =
        std::make_shared<LiveShareStore>([r = repository] { return r->liveShareDatabase(); });
    std::vector<Sent> stored;  // start and stop blocks, as messages
    // The block together with the flag for quiet delivery it was sent with.
    std::vector<std::pair<LiveShareBlock, bool>> updates;
    bool failStored = false;
    std::optional<async::Future<void>> slowStored;  // the next stored send waits for it
    // What a live update answers; false stands for an update that was not delivered.
    bool updateAnswer = true;
    std::optional<int64_t> battery = 80;
    // Replaceable by a test; the argument tells whether a precise fix is wanted. The default
    // ignores it and reads metresNorth at call time, so it does not matter that the field is
    // declared further down.
    std::function<std::optional<ShareFix>(bool)> fix = [this](bool) {
        return std::optional<ShareFix>(ShareFix{48.0 + metresNorth / 111195.0, 11.0, 5, now()});
    };
    double metresNorth = 0;
    std::shared_ptr<SharingNowNotifier> registry;
    std::unique_ptr<state::ProviderContainer> container;
    // Keeps the controller's provider in use. A test that wants the controller disposed resets
    // this first and the container after it.
    std::optional<state::ProviderSubscription> watching;

    Rig() {
        SharingNowNotifier::Inputs in;
        in.stoppers = std::make_shared<StopperMap>();
        in.ownAddress = kOwn;
        in.now = [this] { return now(); };
        // Stops sent by the registry land in the same list as the controller's messages, so
        // stops() shows a double stop whichever of the two sent it.
        in.send = [this](std::string conversationId, std::vector<models::Block> blocks) {
            for (const auto& b : blocks)
                stored.push_back({conversationId, *b.as<LiveShareBlock>()});
            return async::Future<void>::ready();
        };
        in.stored = [] { return async::Future<std::vector<models::ChatMessage>>::ready({}); };
        in.ownShareIds = [] { return async::Future<std::set<std::string>>::ready({}); };
        registry = std::make_shared<SharingNowNotifier>(std::move(in));
        registry->start();
        async::drainMicrotasks();
    }
    // Disposing the container can start a last stop that still has to delete its row. The
    // microtasks are drained so that this happens before the repository closes.
    ~Rig() {
        watching.reset();
        container.reset();
        async::drainMicrotasks();
        waitFor(repository->close());
    }

    jsonkit::DateTime now() const { return jsonkit::DateTime::fromSystemTime(clock->now()); }

    LiveShareDeps deps() {
        LiveShareDeps d;
        d.sendLiveUpdate = [this](LiveShareBlock block, bool quiet) {
            updates.emplace_back(block, quiet);
            return async::Future<bool>::ready(updateAnswer);
        };
        d.sendBlocks = [this](std::vector<models::Block> blocks) -> async::Future<void> {
            // Fails before anything is recorded, so a stop that could not be sent does not appear
            // in stops().
            if (failStored)
                return async::Future<void>::failed(
                    std::make_exception_ptr(std::runtime_error("offline")));
            for (const auto& b : blocks)
                stored.push_back({kConversation, *b.as<LiveShareBlock>()});
            // The block is recorded first and only its completion is held back. The future is used
            // up by this one send, and later sends complete at once again.
            if (slowStored) {
                auto waiting = *slowStored;
                slowStored.reset();
                return waiting;
            }
            return async::Future<void>::ready();
        };
        d.fix = [this](bool precise) {
            return async::Future<std::optional<ShareFix>>::ready(fix(precise));
        };
        d.battery = [this] { return async::Future<std::optional<int64_t>>::ready(battery); };
        d.store = store;
        d.quiet = true;
        d.ownAddress = kOwn;
        d.now = [this] { return now(); };
        d.clock = clock;
        return d;
    }

    std::shared_ptr<LiveShareController> controller() {
        // The container is built on first use, and view() comes through here too. After a test has
        // reset the container, either call would quietly create a new controller, so checks after
        // disposal use only the recorded data.
        if (!container) {
            container = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
                liveShareControllerProvider.overrideWith(
                    [this](state::Ref&, const std::string& id) {
                        auto c = std::make_shared<LiveShareController>(
                            id, [this] { return async::Future<LiveShareDeps>::ready(deps()); },
                            registry);
                        c->attach();
                        return c;
                    }),
            });
            watching.emplace(
                container->listen(liveShareControllerProvider(kConversation),
                                  [](const LiveShareViewState*, const LiveShareViewState&) {}));
        }
        return container->read(liveShareControllerProvider(kConversation).notifier());
    }
    LiveShareViewState view() { return controller()->state(); }
    int64_t rows() {
        return waitFor(repository->liveShareDatabase())
            ->queryInt64("SELECT COUNT(*) FROM live_shares")
            .value_or(-1);
    }
    // Reads the reason without a check, since a stop block is expected to have one. An empty
    // result means that no stop was recorded, failed sends included.
    std::vector<std::string> stops() const {
        std::vector<std::string> out;
        for (const auto& s : stored)
            if (s.block.phase() == models::LivePhase::stop)
                out.emplace_back(models::wireOf(*s.block.reason()));
        return out;
    }
    void advance(int64_t seconds) {
        // The clock moves in one jump, and the work its timers started runs in the drain that
        // follows.
        clock->advance(std::chrono::seconds(seconds));
        async::drainMicrotasks();
    }
    data::LiveShareReceived event(LiveShareBlock block, std::optional<std::string> sender) {
        return {kConversation, std::move(block), std::move(sender), now()};
    }
};

TEST(LiveShareController, StartUpdatesOnMovementOrAfterFiveMinutesQuiet) {
    Rig rig;
    auto c = rig.controller();
    EXPECT_TRUE(waitFor(c->start(models::PlacePrecision::precise)));
    async::drainMicrotasks();
    ASSERT_EQ(rig.stored.size(), 1u);
    EXPECT_EQ(rig.stored[0].block.phase(), models::LivePhase::start);
    const std::string id = rig.stored[0].block.shareId();
    EXPECT_EQ(rig.rows(), 1);
    ASSERT_TRUE(rig.registry->state().find(id));
    EXPECT_EQ(rig.registry->state().find(id)->source, ShareSource::thisDevice);
    ASSERT_EQ(rig.updates.size(), 1u) << "the first tick sends at once";
    EXPECT_EQ(rig.updates[0].first.seq(), 1);
    EXPECT_TRUE(rig.updates[0].second) << "marked quiet";
    // Starting again during a share answers true but leaves the running share as it is.
    EXPECT_TRUE(waitFor(c->start(models::PlacePrecision::precise)));
    EXPECT_EQ(rig.stored.size(), 1u) << "no second share";

    // Distance is measured from the last position sent. 10 m stay below the 25 m needed; 40 m from
    // the same point pass it at the next tick.
    rig.metresNorth = 10;
    rig.advance(15);
    EXPECT_EQ(rig.updates.size(), 1u) << "10 m is not movement";
    rig.metresNorth = 40;
    rig.advance(15);
    EXPECT_EQ(rig.updates.size(), 2u) << "25 m after 15 s";
    // 19 ticks make 285 s since the last update. The next tick makes it 300 s, and then an update
    // goes out even though the device has not moved.
    rig.advance(15 * 19);
    EXPECT_EQ(rig.updates.size(), 2u) << "285 s without movement";
    rig.advance(15);
    EXPECT_EQ(rig.updates.size(), 3u) << "300 s whatever the position";
    EXPECT_EQ(rig.updates.back().first.seq(), 3);
    ASSERT_TRUE(c->state().lastFix);
    EXPECT_EQ(rig.view().ownShare->state(), ShareState::running);
}

// Covers the levels around the limits: 14 refuses a start, 15 allows it with a notice, and 21
// gives no notice. During a share, 18 raises the notice and 14 ends the share.
TEST(LiveShareController, BatteryAtStartAndDuringTheShare) {
    {
        Rig rig;
        rig.battery = 14;
        EXPECT_FALSE(waitFor(rig.controller()->start(models::PlacePrecision::precise)));
        // The level is checked before anything else happens, so a refused start leaves neither a
        // message nor a row.
        EXPECT_TRUE(rig.stored.empty());
        EXPECT_EQ(rig.rows(), 0);
    }
    for (auto [level, notice] : std::vector<std::pair<int64_t, bool>>{{15, true}, {21, false}}) {
        Rig rig;
        rig.battery = level;
        EXPECT_TRUE(waitFor(rig.controller()->start(models::PlacePrecision::precise)));
        EXPECT_EQ(rig.view().batteryLow, notice) << level;
    }
    Rig rig;
    auto c = rig.controller();
    EXPECT_TRUE(waitFor(c->start(models::PlacePrecision::approximate)));
    rig.battery = 18;
    rig.advance(15);
    EXPECT_TRUE(rig.view().batteryLow);
    rig.battery = 14;
    rig.advance(15);
    EXPECT_EQ(rig.stops(), std::vector<std::string>{"low_battery"});
    EXPECT_FALSE(rig.view().ownShare);
    EXPECT_EQ(rig.view().ended, LiveStopReason::lowBattery);
    async::drainMicrotasks();
    EXPECT_EQ(rig.rows(), 0);
    EXPECT_FALSE(rig.registry->state().any());
    // No timer may be left, or the tick would go on after the share has ended.
    EXPECT_EQ(rig.clock->pendingTimers(), 0u);
}

TEST(LiveShareController, ExpiresAfterAnHourAndStopsClosedOnDisposal) {
    {
        Rig rig;
        EXPECT_TRUE(waitFor(rig.controller()->start(models::PlacePrecision::precise)));
        // 3585 s are 239 ticks and still within the hour; the 240th tick reaches 3600 s and ends
        // the share.
        rig.advance(3585);
        EXPECT_TRUE(rig.stops().empty());
        rig.advance(15);
        EXPECT_EQ(rig.stops(), std::vector<std::string>{"expired"});
        EXPECT_EQ(rig.view().ended, LiveStopReason::expired);
    }
    Rig rig;
    EXPECT_TRUE(waitFor(rig.controller()->start(models::PlacePrecision::precise)));
    rig.watching.reset();
    rig.container.reset();
    // Disposal only begins the stop; sending it and dropping the row happen in the drained work.
    async::drainMicrotasks();
    EXPECT_EQ(rig.stops(), std::vector<std::string>{"closed"});
    EXPECT_EQ(rig.rows(), 0);
    EXPECT_FALSE(rig.registry->state().any());
}

TEST(LiveShareController, AStopUnderWayWhenTheControllerGoesStillDropsTheRow) {
    Rig rig;
    EXPECT_TRUE(waitFor(rig.controller()->start(models::PlacePrecision::precise)));
    EXPECT_EQ(rig.rows(), 1);
    // Holds the stop's send open, so the controller can be disposed while its own stop is still
    // waiting.
    async::Completer<void> slow;
    rig.slowStored = slow.future();
    auto stopping = rig.controller()->stop(LiveStopReason::stopped);
    rig.watching.reset();
    rig.container.reset();
    async::drainMicrotasks();
    // The send completes after the controller's provider is gone. The rest of the stop must still
    // run, or the row would stay and be taken for an interrupted share at the next sign-in.
    slow.complete();
    waitFor(stopping);
    async::drainMicrotasks();
    EXPECT_EQ(rig.stops(), std::vector<std::string>{"stopped"}) << "no second stop";
    EXPECT_EQ(rig.rows(), 0);
    EXPECT_FALSE(rig.registry->state().any());
}

TEST(LiveShareController, OnlyTheOwnAccountStopsTheShareFromElsewhere) {
    Rig rig;
    auto c = rig.controller();
    EXPECT_TRUE(waitFor(c->start(models::PlacePrecision::precise)));
    const std::string id = rig.stored[0].block.shareId();
    const auto stop = LiveShareBlock::stop(id, LiveStopReason::stopped);
    // A stop naming the right share must be ignored when it comes from another address or has no
    // sender; otherwise anyone in the conversation could end it.
    c->onReceived(rig.event(stop, "mallory.example"));
    c->onReceived(rig.event(stop, std::nullopt));
    // Even from the own account, an update for this device's running share changes nothing and is
    // not listed among the received ones.
    c->onReceived(rig.event(LiveShareBlock::update(id, 99, 1, 1, 5, rig.now(), rig.now()), kOwn));
    ASSERT_TRUE(rig.view().ownShare);
    EXPECT_EQ(rig.view().ownShare->state(), ShareState::running);
    EXPECT_TRUE(rig.view().received.empty());
    c->onReceived(rig.event(stop, kOwn));
    EXPECT_FALSE(rig.view().ownShare);
    EXPECT_EQ(rig.view().ended, LiveStopReason::stoppedElsewhere);
    // The device that stopped the share has already told the others, so a second stop from here
    // would be a duplicate.
    EXPECT_TRUE(rig.stops().empty()) << "this device sends no stop";
    async::drainMicrotasks();
    EXPECT_EQ(rig.rows(), 0);
    // The registry's stopper of a share stops it with "stopped".
    EXPECT_TRUE(waitFor(c->start(models::PlacePrecision::precise)));
    // The newest stored block is the start of the second share, as no stop has been recorded so
    // far.
    const std::string second = rig.stored.back().block.shareId();
    waitFor(rig.registry->stop(second));
    EXPECT_EQ(rig.stops(), std::vector<std::string>{"stopped"});
    EXPECT_FALSE(rig.registry->state().any());
}

TEST(LiveShareController, OtherSendersSharesAndBadTicks) {
    Rig rig;
    auto c = rig.controller();
    const auto start = LiveShareBlock::start(
        "bob-1", models::LiveMode::whileOpen,
        jsonkit::DateTime::fromUnixMicros(rig.now().unixMicros() + 600'000'000),
        models::PlacePrecision::precise, 15);
    c->onReceived(rig.event(start, "bob.example"));
    ASSERT_TRUE(rig.view().received.find("bob-1"));
    // Out of range: nothing is sent and the share goes on.
    rig.fix = [&](bool) { return std::optional<ShareFix>(ShareFix{95.0, 11.0, 5, rig.now()}); };
    EXPECT_TRUE(waitFor(c->start(models::PlacePrecision::precise)));
    async::drainMicrotasks();
    EXPECT_TRUE(rig.updates.empty());
    // A send that answers false is dropped; the next one goes.
    rig.updateAnswer = false;
    rig.fix = [&](bool) { return std::optional<ShareFix>(ShareFix{48, 11, 5, rig.now()}); };
    rig.advance(15);
    EXPECT_EQ(rig.updates.size(), 1u);
    rig.fix = [](bool) { return std::optional<ShareFix>(); };
    // After 300 s an update would be due whatever the position, but without a fix there is nothing
    // to send.
    rig.advance(300);
    EXPECT_EQ(rig.updates.size(), 1u) << "no fix, no update";
    EXPECT_TRUE(rig.view().ownShare);
    EXPECT_TRUE(rig.view().received.find("bob-1")) << "received shares are kept";
    // A stop that cannot be sent still ends the share.
    LogLines lines("LiveShare");
    rig.failStored = true;
    waitFor(c->stop(LiveStopReason::stopped));
    EXPECT_FALSE(rig.view().ownShare);
    ASSERT_EQ(lines.lines.size(), 1u);
    EXPECT_EQ(lines.lines[0].rfind("live stop not sent: ", 0), 0u) << lines.lines[0];
}

TEST(LatestWinsOutbox, TheNewestOfferWinsDuringASlowSend) {
    // Each send gets its own completer, which lets the test decide when and how it ends. A deque
    // leaves the earlier ones in place while new ones are added.
    std::deque<async::Completer<bool>> pending;
    std::vector<int64_t> sent;
    auto outbox = std::make_shared<LatestWinsOutbox>([&](LiveShareBlock block) {
        sent.push_back(*block.seq());
        pending.emplace_back();
        return pending.back().future();
    });
    auto update = [](int64_t seq) {
        const auto t = jsonkit::DateTime::fromUnixMicros(0);
        return LiveShareBlock::update("s", seq, 1, 1, 5, t, t);
    };
    // Sequence 3 goes out at once and keeps the outbox busy. Of the two offered meanwhile, only 4
    // may follow: 2 is older than both.
    auto first = outbox->offer(update(3));
    (void)outbox->offer(update(2));
    (void)outbox->offer(update(4));
    EXPECT_EQ(sent, (std::vector<int64_t>{3}));
    // A failed send must not block the outbox; the waiting update goes out all the same, and 3 is
    // not tried again.
    pending.front().completeErrorWith(std::runtime_error("dropped"));
    async::drainMicrotasks();
    EXPECT_EQ(sent, (std::vector<int64_t>{3, 4}));
    pending.back().complete(false);
    waitFor(first);
    (void)outbox->offer(update(5));
    EXPECT_EQ(sent, (std::vector<int64_t>{3, 4, 5}));
    (void)outbox->offer(update(6));
    outbox->close();
    pending.back().complete(true);
    async::drainMicrotasks();
    EXPECT_EQ(sent, (std::vector<int64_t>{3, 4, 5})) << "nothing after close";
}

// ---- The store and the recovery

TEST(LiveShareStore, RowsRoundTripAndBadRowsAreSkipped) {
    Rig rig;
    // A started share is in the running state, which is what the stored row has to give back.
    SenderShare share(models::PlacePrecision::approximate, "s1", rig.now());
    share.started();
    auto record = LiveShareRecord::of(share, "c1");
    waitFor(rig.store->put(record));
    // Same share id with another conversation, so the second put has to replace the row and not
    // add one.
    record.conversationId = "c2";
    waitFor(rig.store->put(record));
    auto db = waitFor(rig.repository->liveShareDatabase());
    // Three of these rows are unusable: s3 has an unknown mode, s4 has text as its end, and s6 has
    // an end that fits 64 bits but is still refused. s2 and s5 can be read.
    db->exec(
        "INSERT INTO live_shares VALUES "
        "('s2', 'c1', 'whileOpen', 5, 'precise', 0, 'stopped', 0),"
        "('s3', 'c1', 'forever', 5, 'precise', 0, 'running', 0),"
        "('s4', 'c1', 'whileOpen', 'soon', 'precise', 0, 'running', 0),"
        "('s6', 'c1', 'whileOpen', 9000000000000000000, 'precise', 0, 'running', 0),"
        "('s5', 'c1', 'duration', 5, 'precise', 2, 'paused', 1)");
    const auto all = waitFor(rig.store->all());
    // Readable are s1, s2 and s5. A bad row is left out and does not make the whole read fail.
    ASSERT_EQ(all.size(), 3u);
    EXPECT_EQ(all[0].conversationId, "c2") << "put replaced the row";
    EXPECT_EQ(all[0].endsAt, share.endsAt());
    EXPECT_EQ(all[0].state, ShareState::running);
    EXPECT_EQ(all[0].precision, models::PlacePrecision::approximate);
    EXPECT_EQ(all[0].toRow().at("mode").get<std::string>(), "whileOpen");
    const auto left = waitFor(rig.store->leftBehind());
    // The stopped share s2 needs no recovery, which leaves s1 and the paused s5.
    ASSERT_EQ(left.size(), 2u);
    EXPECT_EQ(left[1].shareId, "s5");
    EXPECT_TRUE(left[1].batteryWarned);
}

TEST(LiveShareStore, LeftBehindSharesGetOneInterruptedStopEach) {
    Rig rig;
    auto db = waitFor(rig.repository->liveShareDatabase());
    // Running and stopping both count as left behind, because a stop that was under way may never
    // have been sent. s3 had already ended.
    db->exec(
        "INSERT INTO live_shares VALUES "
        "('s1', 'c1', 'whileOpen', 5, 'precise', 0, 'running', 0),"
        "('s2', 'c2', 'whileOpen', 5, 'precise', 0, 'stopping', 0),"
        "('s3', 'c3', 'whileOpen', 5, 'precise', 0, 'stopped', 0)");
    LogLines lines("LiveShareRecovery");
    std::vector<std::pair<std::string, std::string>> sent;
    const int64_t handled = waitFor(stopLeftBehind(
        rig.store, [&](std::string conversationId, std::vector<models::Block> blocks) {
            const auto* b = blocks.at(0).as<LiveShareBlock>();
            sent.emplace_back(conversationId, std::string(models::wireOf(*b->reason())));
            // One failing send must neither keep the next share from being handled nor leave its
            // own row behind: the result is still 2, and both rows go.
            if (conversationId == "c2")
                return async::Future<void>::failed(
                    std::make_exception_ptr(std::runtime_error("offline")));
            return async::Future<void>::ready();
        }));
    EXPECT_EQ(handled, 2);
    EXPECT_EQ(sent, (std::vector<std::pair<std::string, std::string>>{{"c1", "interrupted"},
                                                                      {"c2", "interrupted"}}));
    // The log line gives the type of the exception and leaves out its text, "offline".
    EXPECT_EQ(lines.lines,
              std::vector<std::string>{"interrupted stop not sent: std::runtime_error"});
    EXPECT_EQ(rig.rows(), 1) << "only the stopped row stays";
}

}  // namespace
}  // namespace velmarin::sharing

namespace velmarin::sharing {
namespace {

// A live update whose list, with the empty pad, measures `base` bytes.
std::vector<models::Block> updateOfSize(std::size_t base) {
    const auto t = jsonkit::DateTime::fromUnixMicros(0);
    // Each letter of the share id adds one byte to the encoded list, so the id's length sets the
    // size exactly.
    auto make = [&](std::size_t idLength) {
        std::vector<models::Block> blocks{models::Block(LiveShareBlock::update(
                                              std::string(idLength, 'a'), 1, 48.1, 11.5, 5, t, t)),
                                          models::Block(models::PadBlock{})};
        return blocks;
    };
    const std::size_t empty = location::encodedLength(make(0));
    // base must be at least the size with an empty id, since the unsigned subtraction would wrap
    // otherwise.
    auto blocks = make(base - empty);
    // The pad was only there for measuring; padToBucket() adds its own.
    blocks.pop_back();
    return blocks;
}

const models::PadBlock& padOf(const std::vector<models::Block>& padded) {
    // Valid only for a list whose last block is a pad, as padToBucket() leaves it.
    return *padded.back().as<models::PadBlock>();
}

TEST(LiveUpdatePadding, UpdatesGoOutInShareBuckets) {
    // 300 bytes need 212 more to reach 512. A count of 210 takes two digits more than 0, and 210
    // zeros bring the rest.
    auto padded = location::padToBucket(updateOfSize(300));
    EXPECT_EQ(location::encodedLength(padded), 512u);
    EXPECT_EQ(padOf(padded).n, 210);
    EXPECT_EQ(padOf(padded).zeros, 210u);
    // Ten bytes are missing. A count of 10 would take a second digit and end at 513, a count of 9
    // with nine zeros at 511. So the count stays at 9 while ten zeros are written.
    padded = location::padToBucket(updateOfSize(502));
    EXPECT_EQ(location::encodedLength(padded), 512u);
    EXPECT_EQ(padOf(padded).n, 9);
    EXPECT_EQ(padOf(padded).zeros, 10u);
    try {
        // One byte more than 32768, so the call has to throw, and the error reports the measured
        // size.
        location::padToBucket(updateOfSize(32769));
        ADD_FAILURE() << "no bucket fits";
    } catch (const location::ShareTooLarge& e) {
        EXPECT_EQ(e.size(), 32769u);
        EXPECT_STREQ(e.what(), "ShareTooLarge(32769)");
    }
}

}  // namespace
}  // namespace velmarin::sharing

#include "app/location/coarsener.h"
#include "test_support/scripted_channel.h"

namespace velmarin::sharing {
namespace {

TEST(FixSource, PreciseAsGivenApproximateAsItsCellFailuresAsNoFix) {
    channels::Channels channels;
    test::ScriptedChannel native{channels};
    auto platform = std::make_shared<location::ChannelLocationPlatform>(channels);
    auto fix = fixSourceOver(platform);
    const int64_t atMs = 1'767'225'600'123;
    // The answer leaves out the accuracy on purpose, so the fallback of 50 is used. The time is in
    // milliseconds and comes back as microseconds, hence the factor of 1000 below.
    native.on("currentFix", channels::Value(channels::ValueMap{{"lat", channels::Value(48.137154)},
                                                               {"lon", channels::Value(11.576124)},
                                                               {"at", channels::Value(atMs)}}));
    auto precise = waitFor(fix(true));
    ASSERT_TRUE(precise);
    EXPECT_DOUBLE_EQ(precise->latitude, 48.137154);
    EXPECT_EQ(precise->accuracy, 50) << "no accuracy given";
    EXPECT_EQ(precise->time.unixMicros(), atMs * 1000);
    // Read before the approximate request, because back() gives the latest call and that one would
    // replace it.
    const auto args = native.calls("currentFix").back().args;
    EXPECT_EQ(args,
              channels::Value(channels::ValueMap{{"timeoutMs", channels::Value(int64_t{10000})},
                                                 {"precise", channels::Value(true)}}));
    // The platform gives the same exact position again; the source itself replaces it with the
    // cell's coordinates, so an approximate share does not carry the true point.
    auto coarse = waitFor(fix(false));
    ASSERT_TRUE(coarse);
    const auto cell = location::LocationCoarsener::cellOf(48.137154, 11.576124);
    EXPECT_EQ(coarse->latitude, cell.lat);
    EXPECT_EQ(coarse->longitude, cell.lon);
    EXPECT_EQ(coarse->accuracy, 1626);
    for (const char* code : {"timeout", "denied", "unavailable"}) {
        // Replaces the scripted answer with an error. The source turns each code into an empty
        // result, which the controller treats as a tick without a position.
        native.fail("currentFix", code);
        EXPECT_FALSE(waitFor(fix(true))) << code;
    }
    // Without a platform there is still a callable source, and it gives no fix.
    EXPECT_FALSE(waitFor(fixSourceOver(nullptr)(true)));
}

}  // namespace
}  // namespace velmarin::sharing

#include "app/providers/chat_pairing.h"
#include "app/providers/clients_providers.h"
#include "app/providers/database_providers.h"
#include "app/providers/version_providers.h"
#include "test_support/loopback_host.h"

namespace velmarin::sharing {
namespace {

// A pairing state that starts signed out and signs in on demand.
class Switchable : public providers::ChatPairingNotifier {
public:
    explicit Switchable(std::string url) : ChatPairingNotifier({}), url_(std::move(url)) {}
    // Completes at once as signed out, so a test controls the moment of sign-in itself.
    async::Future<providers::ChatPairingState> build() override {
        return async::Future<providers::ChatPairingState>::ready(providers::PairingUnpaired{});
    }
    void signIn(std::string token) {
        models::Session s;
        s.enrollmentId = "e1";
        s.velmarin = kOwn;
        s.token = std::move(token);
        // Points the session at the loopback host, so requests made after sign-in reach the
        // replies a test has set up.
        s.operatorBaseUrl = url_;
        setState(state::AsyncValue<providers::ChatPairingState>::data(
            providers::PairingAuthenticated{s}));
    }
    void signOut() {
        setState(
            state::AsyncValue<providers::ChatPairingState>::data(providers::PairingUnpaired{}));
    }

private:
    std::string url_;
};

struct Wired : Rig {
    test::LoopbackHost host{{false, clock}};
    std::shared_ptr<Switchable> pairing;
    std::vector<std::string> recovered;
    // Separate from the container in Rig, which holds only the live share controller.
    std::unique_ptr<state::ProviderContainer> providers;

    // Created on first use. The pairing pointer stays null until something reads the pairing
    // provider, so a test has to do that before it calls signIn().
    state::ProviderContainer& p() {
        if (providers) return *providers;
        providers = std::make_unique<state::ProviderContainer>(std::vector<state::Override>{
            startup::appClockProvider.overrideWithValue(clock),
            providers::accountRepositoryProvider.overrideWithValue(repository),
            providers::chatPairingProvider.overrideWith([this](state::Ref&) {
                pairing = std::make_shared<Switchable>(host.baseUrl());
                return pairing;
            }),
            liveShareRecoverySendProvider.overrideWithValue(
                SendBlocksTo([this](std::string conversationId, std::vector<models::Block>) {
                    // Notes the conversation and succeeds; the blocks themselves are checked in
                    // the store tests.
                    recovered.push_back(conversationId);
                    return async::Future<void>::ready();
                })),
        });
        return *providers;
    }
    ~Wired() {
        // Runs before Rig's destructor, so the providers using the repository are gone and their
        // work is drained when it closes.
        providers.reset();
        async::drainMicrotasks();
    }
};

TEST(LiveShareRecovery, RunsOnceAtTheFirstSignedInState) {
    Wired w;
    auto db = waitFor(w.repository->liveShareDatabase());
    db->exec(
        "INSERT INTO live_shares VALUES ('s1', 'c1', 'whileOpen', 5, 'precise', 0, "
        "'running', 0)");
    // The subscription starts the recovery and keeps it in place across the changes of sign-in
    // that follow.
    auto keep = w.p().listen(liveShareRecoveryProvider, [](const bool*, const bool&) {});
    // Waiting for the pairing state also creates the notifier that signIn() is called on.
    waitFor(w.p().read(providers::chatPairingProvider.future()));
    async::drainMicrotasks();
    EXPECT_TRUE(w.recovered.empty()) << "signed out";
    w.pairing->signIn("tok");
    // Recovery reads, sends and deletes in several asynchronous steps, so the loop runs until the
    // row is gone. The limit of 50 rounds lets a broken recovery fail the check and not hang.
    for (int i = 0; i < 50 && w.rows() != 0; ++i)
        async::runUntilIdle();
    EXPECT_EQ(w.rows(), 0);
    EXPECT_EQ(w.recovered, std::vector<std::string>{"c1"});
    db->exec(
        "INSERT INTO live_shares VALUES ('s2', 'c2', 'whileOpen', 5, 'precise', 0, "
        "'running', 0)");
    // A new sign-in in the same run must not start recovery again: by then a row in the table
    // could belong to a share that is running right now.
    w.pairing->signOut();
    w.pairing->signIn("tok2");
    async::drainMicrotasks();
    EXPECT_EQ(w.recovered.size(), 1u) << "not a second time";
    EXPECT_EQ(w.rows(), 1);
}

// Quiet delivery needs the boolean true in its exact place. The text "true", a missing entry, the
// entry outside "features" and a server error all count as no.
TEST(QuietDelivery, OnlyATrueDeliveryQuietCounts) {
    struct Case {
        int status;
        const char* body;
        bool quiet;
    };
    for (const auto& c :
         std::vector<Case>{{200, R"({"features":{"delivery_quiet":true}})", true},
                           {200, R"({"features":{"delivery_quiet":"true"}})", false},
                           {200, R"({"features":{}})", false},
                           {200, R"({"delivery_quiet":true})", false},
                           {500, R"({})", false}}) {
        // A new set of providers for each case, so no answer is carried over from the one before.
        Wired w;
        w.host.on("GET", "/v1/chat/clients/config", [c](const test::HandlerRequest&) {
            return test::Reply::json(c.status, *jsonkit::parse(c.body));
        });
        EXPECT_FALSE(waitFor(w.p().read(quietDeliveryProvider.future()))) << "signed out";
        w.pairing->signIn("tok");
        async::drainMicrotasks();
        // The same provider was read as false before sign-in, so it has to work out its value
        // again when the pairing state changes.
        EXPECT_EQ(waitFor(w.p().read(quietDeliveryProvider.future())), c.quiet) << c.body;
    }
}

}  // namespace
}  // namespace velmarin::sharing
