/*
 * Follows a link from its text to the page it opens. The first tests cover classification and the
 * handler alone: duplicates, the one-place stash and launch arguments. The attach tests run the
 * whole router with a fake link source and move the phase while links wait. The last ones cover
 * links handed over by a later launch. Launch arguments live in a static member, so whoever sets
 * them also clears them for the next test.
 */
#include "app/routing/deep_links.h"

#include <gtest/gtest.h>

#include "app/include/velmarin_app_host.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/clients_providers.h"
#include "app/providers/identity_providers.h"
#include "app/providers/onboarding.h"
#include "app/providers/preferences.h"
#include "app/push/tests/notification_fixture.h"
#include "app/routing/app_router.h"
#include "toolkit/async/microtask.h"
#include "toolkit/log/logger.h"

using namespace velmarin;
using namespace velmarin::routing;
using providers::ChatPairingState;
using state::AsyncValue;

namespace {

// The two keys differ by one character: a join link with 43 is accepted below, one with 42 is
// rejected.
const std::string kKey32(43, 'A');
const std::string kKey31(42, 'A');
// Differs from the next link only in its secret, which is enough for the handler to treat them as
// two links.
const std::string kPair = "velmarin-pair://alice.example/p?s=sec";
const std::string kPair2 = "velmarin-pair://alice.example/p?s=other";
// Uses kKey32 at static initialization, so it must stay below that definition in this file.
const std::string kJoin =
    "velmarin-chat://join?a=alice.example&u=https%3A%2F%2Fop.example&r=req-1&k=" + kKey32;
const std::string kPlace = "velmarin-chat://share/place?lat=52.5&lng=13.4&name=Cafe";

// Stands in for the platform: one opening link answered on request, and a stream for links that
// come while the app runs.
class FakeLinks : public platform::AppLinkSource {
public:
    std::optional<std::string> initial;
    bool failInitial = false;
    async::StreamController<std::string> later;
    async::Future<std::optional<std::string>> initialLink() override {
        // The failure arrives through the future, not as a throw from the call itself.
        if (failInitial)
            return async::Future<std::optional<std::string>>::failedWith(
                std::runtime_error("no bridge"));
        return async::Future<std::optional<std::string>>::ready(initial);
    }
    async::Stream<std::string> links() override { return later.stream(); }
};

struct LogCapture {
    std::vector<std::string> lines;
    std::uint64_t id;
    LogCapture() {
        id = log::subscribe([this](const log::LogRecord& r) {
            // Keeps the deep-link lines, which end in "(phase …)", and drops the phase changes,
            // which begin with "phase:". "pair link stashed (phase starting)" passes; "phase:
            // starting → unpaired" does not, nor do redirect and page lines, which lack the word.
            if (r.loggerName == "velmarin.router" && r.message.find("phase") != std::string::npos &&
                r.message.rfind("phase:", 0) != 0)
                lines.push_back(r.message);
        });
    }
    ~LogCapture() { log::unsubscribe(id); }
};

models::Session session() {
    models::Session s;
    s.enrollmentId = "e1";
    return s;
}

// The app with a fake link source whose phase the test drives through the
// pairing state (signed in) or the onboarding flag.
struct App {
    // Shared with the override, so a test can still feed links after the container has taken the
    // source.
    std::shared_ptr<FakeLinks> links = std::make_shared<FakeLinks>();
    // Shared with the provider override, which reads it each time the provider is built.
    std::shared_ptr<bool> onboardingSeen = std::make_shared<bool>(true);
    std::unique_ptr<state::ProviderContainer> c;
    std::shared_ptr<router::Router> router;
    explicit App(AsyncValue<ChatPairingState> initial, std::vector<std::string> args = {}) {
        // Has to be set before the router is read below, since reading it starts the link handling
        // that looks at the arguments.
        DeepLinkHandler::initialArgs = std::move(args);
        auto seen = onboardingSeen;
        std::vector<state::Override> overrides = push::testing::quietNotificationStartup();
        overrides.insert(
            overrides.end(),
            {
                appLinkSourceProvider.overrideWithValue(links),
                providers::accountProvider.overrideWith([](state::Ref&) {
                    return providers::AccountNotifier::answering([] {
                        models::AccountProfile p;
                        p.userId = "u1";
                        return async::Future<std::optional<models::AccountProfile>>::ready(p);
                    });
                }),
                providers::onboardingSeenProvider.overrideWith(
                    [seen](state::Ref&) { return async::Future<bool>::ready(*seen); }),
            });
        c = std::make_unique<state::ProviderContainer>(std::move(overrides));
        (void)c->read(providers::accountProvider);
        (void)c->read(providers::onboardingSeenProvider);
        c->read(providers::chatPairingProvider.notifier());
        // Lets the providers finish starting, so that the initial state set next is not overtaken
        // by their own first value.
        async::runUntilIdle();
        set(std::move(initial));
        // Comes after the phase is in place: links from the arguments are stashed or routed by the
        // phase they meet.
        router = c->read(appRouterProvider);
        async::runUntilIdle();
    }
    // The arguments are static and would otherwise reach the handler of the next test.
    ~App() { DeepLinkHandler::initialArgs.clear(); }
    void set(AsyncValue<ChatPairingState> v) {
        c->read(providers::chatPairingProvider.notifier())->setForTest(std::move(v));
        async::runUntilIdle();
    }
    void setOnboardingSeen(bool seen) {
        *onboardingSeen = seen;
        // Changing the flag alone goes unnoticed; the provider has to be rebuilt to read it again.
        c->invalidate(providers::onboardingSeenProvider);
        async::runUntilIdle();
    }
    void open(const std::string& link) {
        links->later.add(link);
        async::runUntilIdle();
    }
    // Locations from the bottom page to the top one.
    std::vector<std::string> stack() const {
        std::vector<std::string> out;
        for (auto& p : router->pages())
            out.push_back(p.location);
        return out;
    }
};

AsyncValue<ChatPairingState> ready() {
    return AsyncValue<ChatPairingState>::data(providers::PairingAuthenticated{session()});
}
AsyncValue<ChatPairingState> unpaired() {
    return AsyncValue<ChatPairingState>::data(providers::PairingUnpaired{});
}

}  // namespace

TEST(DeepLink, ClassifiesFirstMatchWins) {
    // Index 0 is a shared place, 1 a pairing link, 2 a join offer, 3 a link in one of the app's
    // own schemes that cannot be used, such as a latitude of 91, and 4 anything else. Reordering
    // the variant's alternatives changes these numbers.
    struct Case {
        std::string link;
        size_t kind;  // index in DeepLinkKind
    } cases[] = {
        {kPlace, 0},
        {kPair, 1},
        {"velmarin-chat://pair?s=sec&o=https%3A%2F%2Falice.example", 3},
        {kJoin, 2},
        {"velmarin-chat://join?a=a&u=https%3A%2F%2Fop&r=r&k=" + kKey31, 3},  // bad key
        {"velmarin-pair://localhost/p?s=sec", 3},
        {"velmarin-chat://share/place?lat=91&lng=0", 3},
        {"https://example.org/", 4},
        {"mailto:ann@example.org", 4},
        {"not a link", 4},
        // Texts GLib parses but cannot write back.
        {"x:/.//b", 4},
        {"a:b/..//c", 4},
        {"velmarin-chat:/.//pair", 3},
        {"velmarin-chat://pair?u=x%3A%2F.%2F%2Fb&a=alice&k=abc", 3},
    };
    for (const auto& c : cases) {
        // Names the link in a failure message, as the loop shares one assertion.
        SCOPED_TRACE(c.link);
        EXPECT_EQ(DeepLink::classify(c.link).index(), c.kind);
    }
    const auto rejected = DeepLink::classify("velmarin-pair://localhost/p?s=sec");
    EXPECT_EQ(std::get<DeepLinkRejected>(rejected).rejection,
              models::PairingUriRejection::unreachableOperator);
}

TEST(DeepLinkHandler, DeliversOnceStashesOneAndStopsAfterDispose) {
    auto links = std::make_shared<FakeLinks>();
    auto handler = std::make_shared<DeepLinkHandler>(links);
    std::vector<std::string> got;
    // The subscriptions are held in variables so that they last for the whole test.
    auto s1 = handler->credentials().listen([&](auto& c) { got.push_back("pair " + c.secret); });
    auto s2 = handler->joinOffers().listen([&](auto& o) { got.push_back("join " + o.requestId); });
    auto s3 = handler->places().listen([&](auto& p) { got.push_back("place " + *p.name); });
    auto s4 = handler->failures().listen(
        [&](auto& r) { got.push_back("rejected " + std::string(rejectionName(r))); });
    const std::string bad = "velmarin-pair://localhost/p?s=sec";
    // Each good link is sent twice and arrives once. The rejected one arrives both times, so a
    // user who opens it again is told again. kPair2 comes last and still gets through because its
    // secret is new.
    for (const auto& l : {kPair, kPair, kJoin, kJoin, kPlace, kPlace, bad, bad, kPair2})
        handler->handleUri(l);
    async::runUntilIdle();
    EXPECT_EQ(got, (std::vector<std::string>{"pair sec", "join req-1", "place Cafe",
                                             "rejected unreachableOperator",
                                             "rejected unreachableOperator", "pair other"}));

    // A pairing link that did not pair is handled again when it comes again.
    got.clear();
    models::PairingCredential failed;
    failed.secret = "sec";
    // Only the secret is filled in, and that is enough to forget the link. Of the three links that
    // follow, the first kPair is delivered, its repeat is ignored, and kPair2 is ignored because
    // it is still remembered from before.
    handler->forgetPairing(failed);
    handler->handleUri(kPair);
    handler->handleUri(kPair);
    handler->handleUri(kPair2);
    async::runUntilIdle();
    EXPECT_EQ(got, (std::vector<std::string>{"pair sec"}));

    // The second argument asks for the link to be stashed for later. There is one place for a
    // credential, so "fourth" pushes out "third".
    handler->handleUri("velmarin-pair://alice.example/p?s=third", true);
    handler->handleUri("velmarin-pair://alice.example/p?s=fourth", true);  // replaces
    EXPECT_EQ(handler->consumeStashedCredential()->secret, "fourth");
    // Consuming empties the place, so a second call finds nothing.
    EXPECT_FALSE(handler->consumeStashedCredential());

    handler->dispose();
    got.clear();
    // A secret not seen before, so the silence comes from dispose and not from the duplicate
    // check.
    handler->handleUri("velmarin-pair://alice.example/p?s=fifth");
    async::runUntilIdle();
    EXPECT_TRUE(got.empty());
}

TEST(DeepLinkHandler, TakesOnlyPairingAndJoinLinksFromTheArguments) {
    // In the first row the flag and the place link are passed over and the join offer wins by
    // standing before the pairing link. A place link among the arguments is not stashed at all.
    struct Case {
        std::vector<std::string> args;
        std::optional<std::string> initial;
        const char* stashed;  // "pair", "join", "none"
    } cases[] = {
        {{"--verbose", kPlace, kJoin, kPair}, std::nullopt, "join"},
        {{kPlace}, std::nullopt, "none"},
        {{kJoin}, kPair, "pair"},  // the platform's opening link comes first
        {{}, std::nullopt, "none"},
    };
    for (const auto& c : cases) {
        auto links = std::make_shared<FakeLinks>();
        links->initial = c.initial;
        DeepLinkHandler::initialArgs = c.args;
        // A new handler for each row, so links remembered from one row cannot suppress those of
        // the next.
        auto handler = std::make_shared<DeepLinkHandler>(links);
        // Runs the queue until initialize has finished; the stash is read only after that.
        async::waitFor(handler->initialize());
        const bool pair = handler->consumeStashedCredential().has_value();
        const bool join = handler->consumeStashedJoinOffer().has_value();
        // One side is a std::string so that the texts are compared and not the pointers.
        EXPECT_EQ(pair ? "pair" : join ? "join" : "none", std::string(c.stashed));
        EXPECT_FALSE(handler->consumeStashedPlace());
    }
    DeepLinkHandler::initialArgs.clear();
}

TEST(AttachDeepLinks, ArgumentLinkIsStashedThenReplayedWhenUnpaired) {
    LogCapture log;
    // Loading keeps the app in the starting phase, where there is no page yet to take the link, so
    // it waits.
    App app(AsyncValue<ChatPairingState>::loading(), {kPair});
    EXPECT_EQ(app.stack(), std::vector<std::string>{"/splash"});
    // The credential is already in the provider while the splash is still showing; the phase
    // change then replays it.
    EXPECT_TRUE(app.c->read(pendingPairingProvider));
    app.set(unpaired());
    EXPECT_EQ(app.stack(), std::vector<std::string>{"/connect"});
    EXPECT_EQ(log.lines, (std::vector<std::string>{"pair link stashed (phase starting)",
                                                   "pair link replayed (phase unpaired)"}));
    // The same link again, from the link stream: ignored.
    app.open(kPair);
    EXPECT_EQ(log.lines.size(), 2u);
}

TEST(AttachDeepLinks, RoutesEachKindWhileReady) {
    LogCapture log;
    App app(ready());
    app.open(kPair);
    // In Ready a pairing link adds a further velmarin, so it opens the settings' pairing page and
    // leaves the home page below.
    EXPECT_EQ(app.stack(), (std::vector<std::string>{"/", "/settings/pair"}));
    app.open(kPair);
    // The repeated link neither stacks a second page nor adds a log line.
    EXPECT_EQ(app.stack(), (std::vector<std::string>{"/", "/settings/pair"}));
    app.open(kJoin);
    // The devices page takes the place of the pairing page, while the shared place below goes on
    // top of what is open.
    EXPECT_EQ(app.stack(), (std::vector<std::string>{"/", "/settings/devices"}));
    EXPECT_EQ(app.c->read(pendingJoinOfferProvider)->requestId, "req-1");
    app.open(kPlace);
    EXPECT_EQ(app.stack(), (std::vector<std::string>{"/", "/settings/devices", "/share/place"}));
    // A web link is none of the app's kinds: no page, and no line in the expected log.
    app.open("https://example.org/");
    EXPECT_EQ(log.lines,
              (std::vector<std::string>{
                  "pair link accepted as an additional velmarin (phase ready)",
                  "join offer accepted (phase ready)", "shared place accepted (phase ready)"}));
}

TEST(AttachDeepLinks, WaitingItemsAndRejections) {
    LogCapture log;
    App app(unpaired());
    app.setOnboardingSeen(false);
    EXPECT_EQ(app.stack(), std::vector<std::string>{"/onboarding"});
    // The place is sent before the join offer on purpose: the stash lines follow arrival, but the
    // replay puts the join offer first.
    app.open(kPlace);
    app.open(kJoin);
    EXPECT_EQ(app.stack(), std::vector<std::string>{"/onboarding"});
    // Moves on to the unpaired phase. Both items keep waiting there, as they need Ready.
    app.setOnboardingSeen(true);
    app.router->go("/settings");  // redirected to the pairing screen
    // The short key makes the link malformed. The rejection is shown on the pairing screen and
    // does not disturb the waiting join offer.
    app.open("velmarin-chat://join?a=a&u=https%3A%2F%2Fop&r=r2&k=" + kKey31);
    EXPECT_EQ(app.stack(), std::vector<std::string>{"/connect"});
    EXPECT_EQ(app.c->read(pendingPairingRejectionProvider), models::PairingUriRejection::malformed);
    // Ready: the join offer and the share are replayed, in that order.
    app.set(ready());
    // The share ends on top because it is replayed second.
    EXPECT_EQ(app.stack(), (std::vector<std::string>{"/", "/settings/devices", "/share/place"}));
    EXPECT_EQ(
        log.lines,
        (std::vector<std::string>{
            "shared place stashed (phase onboarding)", "join offer stashed (phase onboarding)",
            "pair link rejected (malformed) (phase unpaired)", "join offer replayed (phase ready)",
            "shared place replayed (phase ready)"}));
}

TEST(AttachDeepLinks, AFailingLinkSourceLeavesTheAppRunning) {
    std::vector<std::string> warnings;
    // Subscribes to every logger, so the count below also shows that the failure brings no other
    // warning with it.
    auto id = log::subscribe([&](const log::LogRecord& r) {
        if (r.level == log::Level::warning) warnings.push_back(r.message);
    });
    {
        // The block ends the router and container before unsubscribing, so warnings during their
        // teardown would be counted too.
        auto links = std::make_shared<FakeLinks>();
        links->failInitial = true;
        // No pairing state is driven here; the in-memory store takes the place of the secure
        // storage the start-up reads.
        state::ProviderContainer c({appLinkSourceProvider.overrideWithValue(links),
                                    providers::secureStorageProvider.overrideWithValue(
                                        std::make_shared<keyring::MemoryKeyValueStore>())});
        auto router = c.read(appRouterProvider);
        async::runUntilIdle();
        EXPECT_FALSE(router->pages().empty());
    }
    log::unsubscribe(id);
    // Stops the test before the index below if there is no warning.
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0], "deep links unavailable: no bridge");
}

// Links of a later launch arrive as runner events, possibly before anyone
// listens; none is lost.
TEST(RunnerAppLinks, KeepsLinksUntilTheHandlerListens) {
    channels::Channels registry;
    platform::RunnerAppLinks source(registry);
    registry.deliverEvent(VELMARIN_APP_LINKS_CHANNEL, std::string(kPair));
    registry.deliverEvent(VELMARIN_APP_LINKS_CHANNEL, std::string(kJoin));
    // Running the queue dry before anyone listens shows that the links are stored, not merely
    // still on their way.
    async::runUntilIdle();
    std::vector<std::string> got;
    auto sub = source.links().listen([&](const std::string& l) { got.push_back(l); });
    registry.deliverEvent(VELMARIN_APP_LINKS_CHANNEL, std::string(kPlace));
    async::runUntilIdle();
    // The two early links come first, in the order they were sent, then the one delivered while
    // listening.
    EXPECT_EQ(got, (std::vector<std::string>{kPair, kJoin, kPlace}));
    // This source offers nothing as an opening link; what the runner delivers comes through the
    // stream alone.
    EXPECT_EQ(async::waitFor(source.initialLink()), std::nullopt);
}

TEST(AttachDeepLinks, ASecretThatIsNotTextIsRefusedOnBothLaunchPaths) {
    // The percent escapes are plain ASCII and cross unchanged, though they decode to a lone 0xFF,
    // to 0xC3 without its continuation byte, and to a zero byte. A raw 0xFF in the link itself is
    // not UTF-8, and only the scheme with its colon crosses.
    struct Case {
        std::string link;
        std::string crossing;  // what a later launch hands over (the runner's UTF-8 rule)
    } cases[] = {
        {"velmarin-pair://alice.example/p?s=%ff", "velmarin-pair://alice.example/p?s=%ff"},
        {"velmarin-pair://alice.example/p?s=%c3%28", "velmarin-pair://alice.example/p?s=%c3%28"},
        {"velmarin-pair://alice.example/p?s=x%00y", "velmarin-pair://alice.example/p?s=x%00y"},
        {"velmarin-pair://alice.example/p?s=\xff", "velmarin-pair:"},
        {"velmarin-chat://pair?u=https%3A%2F%2Fop.example&a=alice.example&t=T\xff",
         "velmarin-chat:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        // First launch: the link among the arguments is no pairing link.
        {
            // The inner scope ends this app before the second one starts, and its destructor
            // clears the arguments.
            App app(unpaired(), {c.link});
            EXPECT_FALSE(app.c->read(pendingPairingProvider));
            EXPECT_EQ(app.stack(), std::vector<std::string>{"/connect"});
        }
        // A later launch: the pairing screen says the link could not be read.
        App app(unpaired());
        app.open(c.crossing);
        EXPECT_FALSE(app.c->read(pendingPairingProvider));
        // The same link that is passed over among the arguments is reported here, because it came
        // through the link stream.
        EXPECT_EQ(app.c->read(pendingPairingRejectionProvider),
                  models::PairingUriRejection::malformed);
        // Both forms must classify alike, so that the shortened one is still known as a link of
        // the app and not as a foreign one.
        EXPECT_EQ(DeepLink::classify(c.link).index(), DeepLink::classify(c.crossing).index());
    }
}
