#include <gtest/gtest.h>

#include "app/features/location_sharing/sharing_now.h"
#include "toolkit/async/microtask.h"

namespace velmarin::sharing {
namespace {

using async::waitFor;
using models::LiveShareBlock;
using models::LiveStopReason;

const std::string kOwn = "alice.example";
const jsonkit::DateTime kNow = jsonkit::DateTime::fromUnixMicros(1'767'225'600'000'000);

jsonkit::DateTime in(int64_t seconds) {
    return jsonkit::DateTime::fromUnixMicros(kNow.unixMicros() + seconds * 1'000'000);
}

LiveShareBlock startOf(const std::string& id, int64_t endsIn = 600) {
    return LiveShareBlock::start(id, models::LiveMode::whileOpen, in(endsIn),
                                 models::PlacePrecision::approximate, 15);
}

models::ChatMessage message(const std::string& conversation, models::ChatRole role,
                            std::vector<LiveShareBlock> blocks) {
    models::ChatMessage m;
    m.conversationId = conversation;
    m.role = role;
    for (auto& b : blocks)
        m.blocks.emplace_back(std::move(b));
    return m;
}

TEST(SharingNow, EventsCountOnlyFromTheOwnAddress) {
    SharingNow s;
    auto event = [](LiveShareBlock b, std::optional<std::string> sender) {
        return data::LiveShareReceived{"c1", std::move(b), std::move(sender), kNow};
    };
    s = s.apply(event(startOf("x"), "bob.example"), kOwn);
    s = s.apply(event(startOf("y"), std::nullopt), kOwn);
    s = s.apply(event(startOf("z"), kOwn), std::nullopt);
    EXPECT_FALSE(s.any()) << "other senders, no sender, no own address";
    s = s.withEntry({"a", "c0", ShareSource::thisDevice, models::PlacePrecision::precise, in(60)});
    s = s.apply(event(startOf("a"), kOwn), kOwn);
    EXPECT_EQ(s.find("a")->source, ShareSource::thisDevice) << "the local entry stays";
    s = s.apply(event(startOf("b"), kOwn), kOwn);
    ASSERT_TRUE(s.find("b"));
    EXPECT_EQ(s.find("b")->source, ShareSource::sibling);
    EXPECT_EQ(s.find("b")->conversationId, "c1");
    s = s.apply(event(LiveShareBlock::stop("b", LiveStopReason::stopped), std::nullopt), kOwn);
    EXPECT_TRUE(s.find("b")) << "a stop without a sender";
    s = s.apply(event(LiveShareBlock::stop("b", LiveStopReason::stopped), kOwn), kOwn);
    EXPECT_FALSE(s.find("b"));
    EXPECT_TRUE(s.prune(in(59)).find("a"));
    EXPECT_FALSE(s.prune(in(60)).any());
}

TEST(SharingNow, RestoreFromStoredMessages) {
    using R = models::ChatRole;
    const std::vector<models::ChatMessage> newestFirst = {
        message("c1", R::user, {LiveShareBlock::stop("stopped", LiveStopReason::stopped)}),
        message("c1", R::user, {startOf("stopped")}),
        message("c2", R::user, {startOf("running")}),
        message("c3", R::user, {startOf("over", -1)}),
        message("c4", R::user, {startOf("mine")}),
        message("c5", R::assistant, {startOf("theirs")}),
        message("c6", R::system, {startOf("system")}),
    };
    const auto s = SharingNow::fromStored(newestFirst, {"mine"}, kNow);
    ASSERT_EQ(s.entries().size(), 1u);
    EXPECT_EQ(s.entries()[0].shareId, "running");
    EXPECT_EQ(s.entries()[0].conversationId, "c2");
}

TEST(SharingNowNotifier, StopsOwnSharesThroughTheirStopperAndSiblingsByAStopBlock) {
    std::vector<std::pair<std::string, std::string>> sent;
    bool failSend = false;
    int stopped = 0;
    SharingNowNotifier::Inputs inputs;
    inputs.stoppers = std::make_shared<StopperMap>();
    inputs.ownAddress = kOwn;
    inputs.now = [] { return kNow; };
    inputs.send = [&](std::string conversation, std::vector<models::Block> blocks) {
        if (failSend)
            return async::Future<void>::failed(
                std::make_exception_ptr(std::runtime_error("offline")));
        const auto* b = blocks.at(0).as<LiveShareBlock>();
        sent.emplace_back(conversation,
                          b->shareId() + " " + std::string(models::wireOf(*b->reason())));
        return async::Future<void>::ready();
    };
    inputs.stored = [] {
        return async::Future<std::vector<models::ChatMessage>>::ready(
            {message("c2", models::ChatRole::user, {startOf("sib")}),
             message("c3", models::ChatRole::user, {startOf("other")})});
    };
    inputs.ownShareIds = [] { return async::Future<std::set<std::string>>::ready({}); };
    auto n = std::make_shared<SharingNowNotifier>(std::move(inputs));
    n->registerLocal(
        {"own", "c1", ShareSource::thisDevice, models::PlacePrecision::precise, in(30)}, [&] {
            ++stopped;
            return async::Future<void>::ready();
        });
    n->start();
    async::drainMicrotasks();
    ASSERT_EQ(n->state().entries().size(), 3u);
    failSend = true;
    EXPECT_ANY_THROW(waitFor(n->stop("sib")));
    EXPECT_TRUE(n->state().find("sib")) << "a failed send leaves the entry";
    failSend = false;
    waitFor(n->stop("sib"));
    EXPECT_EQ(sent, (std::vector<std::pair<std::string, std::string>>{{"c2", "sib stopped"}}));
    waitFor(n->stopAll());
    EXPECT_EQ(stopped, 1);
    EXPECT_EQ(sent.size(), 2u);
    EXPECT_FALSE(n->state().any());
}

}  // namespace
}  // namespace velmarin::sharing
