// Several accounts in one process with real MLS engines, databases and
// device-held repositories, each with a group lane, thread recorder and
// group service, all on one loopback host that orders and relays group
// envelopes.
#pragma once

#include "app/services/chat_repository/tests/repository_fixture.h"
#include "app/services/groups/group_lane.h"
#include "app/services/groups/group_service.h"
#include "app/services/groups/group_thread_store.h"
#include "test_support/loopback_groups.h"

namespace velmarin::groups::testing {

using data::testing::World;

// A test creates one GroupWorld and puts several Members on it, so they meet through the same
// host, relay and clock. A Member wires its device to a lane first, starts the device, then builds
// the group service from the enrollment token, the session and the lane's held commits. Events
// from the lane collect in a vector, while the recorder is fed by the lane's thread events and the
// thread helpers read the store behind it. Teardown and restart close the recorder before the
// lane.
struct GroupWorld : World {
    test::GroupsFake& groups = test::installGroups(host, relay);
    GroupSequencer sequencer{"operator.example", "seq-1"};
};

struct Member {
    GroupWorld& world;
    data::testing::Device device;
    std::shared_ptr<GroupLane> lane;
    std::shared_ptr<GroupThreadStore> store;
    std::shared_ptr<GroupThreadRecorder> recorder;
    std::shared_ptr<GroupService> service;
    std::vector<GroupEvent> events;
    async::Subscription sub;

    // The order matters: the device must hold the lane before it starts, and buildService reads
    // the enrollment token and the session, so it comes last. The world is kept by reference and
    // must outlive the member.
    Member(GroupWorld& w, std::string velmarin) : world(w), device(w, std::move(velmarin)) {
        attachLane();
        device.start();
        buildService();
    }
    // This body runs while the members still exist. Afterwards they are destroyed in reverse order
    // of declaration, so the subscription goes before the events vector its listener writes to.
    ~Member() {
        if (recorder) recorder->close();
        if (lane) async::waitFor(lane->close());
    }
    const std::string& address() const { return device.velmarin; }

    // Shared by construction and restart. Assigning `sub` replaces the earlier subscription, but
    // `events` is not cleared.
    void attachLane() {
        lane = std::make_shared<GroupLane>(world.clock);
        device.groupLane = lane;
        store = std::make_shared<GroupThreadStore>(device.db, device.keyring, device.velmarin,
                                                   world.clock);
        recorder = GroupThreadRecorder::start(store, lane->threadEvents());
        lane->setRecorder(recorder);
        sub = lane->events().listen([this](const GroupEvent& e) { events.push_back(e); });
    }

    // SessionGroupEngine is given a plain reference, so this type also owns the session to keep it
    // alive. The base is initialised before the member, which means *s is read before s is moved
    // from.
    struct HeldEngine final : SessionGroupEngine {
        explicit HeldEngine(std::shared_ptr<crypto::MlsSession> s)
            : SessionGroupEngine(*s), session(std::move(s)) {}
        std::shared_ptr<crypto::MlsSession> session;
    };

    void buildService() {
        auto base = *net::Url::parse(world.base());
        const std::string token = device.enrollment->token;
        auto envelopes = std::make_shared<data::EnvelopeApi>(base, token, world.clock);
        GroupService::Inputs in;
        in.engine = std::make_shared<HeldEngine>(device.session);
        // The closure holds its own share of the envelope client, which therefore lives as long as
        // the key package lookup that calls it.
        in.api = std::make_shared<data::GroupsApi>(
            base, token, [envelopes](std::string a) { return envelopes->fetchPeerKeyPackage(a); },
            world.clock);
        in.db = device.db;
        in.dbOwner = device.velmarin;
        in.heldCommits = lane->heldCommits();
        in.clock = world.clock;
        service = std::make_shared<GroupService>(std::move(in));
    }

    // Closed and opened again over the same files: a new lane and service.
    void restart() {
        // Everything is closed before the new lane is attached, and the lane is attached before
        // the device starts again, as in the constructor.
        recorder->close();
        async::waitFor(lane->close());
        device.stop();
        world.settle(50);
        attachLane();
        device.start();
        buildService();
    }

    // Counts from the member's construction on, events before a restart included.
    template <class T>
    int count() const {
        int n = 0;
        for (const auto& e : events)
            n += std::holds_alternative<T>(e);
        return n;
    }
    GroupState state(const Bytes& groupId) { return service->stateNow(groupId); }
    int64_t epoch(const Bytes& groupId) { return device.session->groupEpoch(groupId); }
    std::vector<GroupThreadEntry> thread(const std::string& conversation) {
        return async::waitFor(store->entries(conversation));
    }
    // A line whose "change" cannot be read gives an empty string, so the result keeps one element
    // for each group line in the thread.
    std::vector<std::string> changeLines(const std::string& conversation) {
        std::vector<std::string> out;
        for (const auto& e : thread(conversation))
            if (const auto* line = std::get_if<GroupThreadLine>(&e))
                out.push_back(jsonkit::tolerantString(line->map, "change").value_or(""));
        return out;
    }
    // One element per text block, not per message: a message from a.example with the blocks "hi"
    // and "there" gives "a.example: hi" and "a.example: there". Other blocks are skipped.
    std::vector<std::string> messageTexts(const std::string& conversation) {
        std::vector<std::string> out;
        for (const auto& e : thread(conversation))
            if (const auto* m = std::get_if<GroupThreadMessage>(&e))
                for (const auto& b : m->blocks)
                    if (const auto* t = b.as<models::TextBlock>())
                        out.push_back(m->from + ": " + t->text);
        return out;
    }
};

inline std::vector<models::Block> say(std::string text) {
    return {models::TextBlock{std::move(text), {}, {}, {}, {}}};
}

}  // namespace velmarin::groups::testing
