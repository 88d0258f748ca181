// The group inbox against the bare engine calls it wraps, measured in the
// same run, in a group of 32 persons and 137 leaves:
//  - a 1 KiB application message through GroupInbox::receive (framing
//    reads, epoch check, proposal offer, decryption, payload decoding)
//    against decryptBound of a message of the same size;
//  - a commit (a self update) through GroupInbox::receive (two snapshots of
//    extensions and roster, membership changes) against processCommit.
// Both halves are timed in turn inside one loop; commits are made outside
// the timing.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>

#include "app/services/groups/group_inbox.h"
#include "app/services/mls/mls_lookups.h"
#include "app/services/mls/mls_session.h"
#include "app/storage/root_key_store.h"
#include "crypto_core/ed25519.h"
#include "crypto_core/encoding.h"
#include "toolkit/keyring/key_value_store.h"

namespace {

namespace c = velmarin::crypto;
namespace g = velmarin::groups;
using velmarin::async::waitFor;
using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

// Leaves are dealt out to persons in turn: 137 = 4 * 32 + 9, so p0 to p8 have five devices each
// and the other 23 persons have four.
constexpr int kPersons = 32;
constexpr int kLeaves = 137;

// Owns the directory, the published keys and the sessions. The lookup clients capture this
// object's address, so it must stay where it was built, as the static instance in group() does.
struct Group {
    std::filesystem::path dir;
    std::map<std::string, std::string> published;
    std::map<std::string, c::Ed25519KeyPair> roots;
    std::vector<std::shared_ptr<c::MlsSession>> sessions;  // [0] founds, [1] receives
    Bytes group;

    std::shared_ptr<c::MlsSession> open(const std::string& velmarin, int device) {
        auto store = std::make_shared<velmarin::keyring::MemoryKeyValueStore>();
        // All devices of a person share one root key. Leaf 33 is device 1 of p1 and finds the key
        // made for leaf 1; a new key for each device would replace the published one that the
        // earlier devices were opened with.
        auto it = roots.find(velmarin);
        if (it == roots.end()) {
            it = roots.emplace(velmarin, *c::ed25519Generate()).first;
            published["https://" + velmarin + "/v1/endpoints/velmarins/" + velmarin + "/root-key"] =
                R"({"root_public_key":")" + c::base64UrlEncode(it->second.publicKey) + "\"}";
        }
        waitFor(c::RootKeyStore(store).persistSeed(velmarin, it->second.seed));
        c::MlsSession::OpenOptions o;
        o.store = store;
        // Person and device together name the directory, such as "p1.test-1", so no two sessions
        // share their state on disk.
        o.supportDir = dir / (velmarin + "-" + std::to_string(device));
        o.rootKeyClient = [this] {
            return c::lookupClientOf([this](c::LookupRequest r) {
                auto found = published.find(r.url);
                return velmarin::async::Future<c::LookupResponse>::ready(
                    found == published.end() ? c::LookupResponse{404, ""}
                                             : c::LookupResponse{200, found->second});
            });
        };
        return waitFor(c::MlsSession::open(velmarin, "Bench", nullptr, false, o));
    }

    Group() {
        char tmpl[] = "/tmp/velmarin-group-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        for (int leaf = 0; leaf < kLeaves; ++leaf)
            sessions.push_back(
                open("p" + std::to_string(leaf % kPersons) + ".test", leaf / kPersons));
        auto& founder = *sessions[0];
        g::GroupExtensions x;
        x.profile = {"Bench", std::nullopt};
        x.roles = {{"p0.test"}, {"p0.test"}};
        x.policy = {false, true};
        x.sequencer = {"operator.test", "k"};
        group = founder.groupCreateWithExtensions(x.toJsonText());
        // One key package from each of the 136 sessions other than the founder, which is in the
        // group already as its creator.
        std::vector<Bytes> packages;
        for (int i = 1; i < kLeaves; ++i)
            packages.push_back(sessions[static_cast<std::size_t>(i)]->generateKeyPackages(1).at(0));
        // All adds are proposed first and then covered by a single commit, so one welcome serves
        // the new members and the group does not go through 136 separate commits.
        auto outcome = waitFor(sessions[0]->verifying(
            [this, packages] {
                for (const auto& kp : packages)
                    sessions[0]->proposeAdd(group, kp);
                return sessions[0]->commitPending(group);
            },
            4 * kPersons));
        // The founder confirms its own commit before going on; the benchmark loops below keep the
        // same order of commitPending, then confirmCommit.
        sessions[0]->confirmCommit(group);
        // Only this session processes the welcome. The other 135 added sessions count as leaves in
        // the tree but take no part in the measurements.
        auto receiver = sessions[1];
        waitFor(receiver->verifying(
            [receiver, w = *outcome.welcome] { return receiver->processWelcome(w); },
            4 * kPersons));
        std::printf("group of %d persons and %zu leaves\n", kPersons,
                    g::RosterEntry::listFromText(receiver->groupRosterJson(group)).size());
    }
    // Sessions are disposed before the directory that holds their files is removed.
    ~Group() {
        for (auto& s : sessions)
            s->dispose();
        std::filesystem::remove_all(dir);
    }
};

// Built on the first call and shared by both benchmarks, so the commits continue in the group
// state that the messages left behind.
Group& group() {
    static Group instance;
    return instance;
}

Bytes kibPayload() {
    const std::vector<velmarin::models::Block> blocks = {
        velmarin::models::TextBlock{std::string(1000, 'x'), {}, {}, {}, {}}};
    return g::GroupPayload::encode(blocks, std::nullopt);
}

void BM_InboxMessage(benchmark::State& state) {
    // The first call builds the whole group here, ahead of the loop, so the setup is in no
    // measured time.
    Group& gr = group();
    g::GroupInbox inbox;
    // The engine wraps the same session that the bare calls use, so both halves work on one group
    // state.
    g::SessionGroupEngine engine(*gr.sessions[1]);
    const Bytes payload = kibPayload();
    double inboxSeconds = 0, bareSeconds = 0;
    int64_t n = 0;
    for (auto _ : state) {
        // Two ciphertexts of one payload, because MLS drops a message key after use and the same
        // ciphertext could not be decrypted a second time. They are opened in the order they were
        // made.
        const Bytes a = gr.sessions[0]->encryptBound(gr.group, payload, "p0.test");
        const Bytes b = gr.sessions[0]->encryptBound(gr.group, payload, "p0.test");
        auto t0 = Clock::now();
        auto receipt =
            inbox.receive(engine, {"e" + std::to_string(n), "mls_application", a, "p0.test"});
        auto t1 = Clock::now();
        auto plain = gr.sessions[1]->decryptBound(gr.group, b, "p0.test");
        auto t2 = Clock::now();
        benchmark::DoNotOptimize(receipt.events.data());
        benchmark::DoNotOptimize(plain.data());
        inboxSeconds += std::chrono::duration<double>(t1 - t0).count();
        bareSeconds += std::chrono::duration<double>(t2 - t1).count();
        ++n;
    }
    // A ratio of sums: 0.30 s against 0.20 s prints 1.50. The library's own time per iteration
    // also includes the two encryptions, so this line is the one that compares the halves.
    std::printf("ratio inbox/decryptBound (1 KiB message): %.2f\n", inboxSeconds / bareSeconds);
}
BENCHMARK(BM_InboxMessage)->Iterations(200);

void BM_InboxCommit(benchmark::State& state) {
    Group& gr = group();
    g::GroupInbox inbox;
    g::SessionGroupEngine engine(*gr.sessions[1]);
    double inboxSeconds = 0, bareSeconds = 0;
    int64_t n = 0;
    for (auto _ : state) {
        state.PauseTiming();
        // The first commit is confirmed before the second is made, so the second builds on the
        // epoch that the first one opens.
        auto first = gr.sessions[0]->commitPending(gr.group);
        gr.sessions[0]->confirmCommit(gr.group);
        auto second = gr.sessions[0]->commitPending(gr.group);
        gr.sessions[0]->confirmCommit(gr.group);
        state.ResumeTiming();
        auto t0 = Clock::now();
        auto receipt =
            inbox.receive(engine, {"c" + std::to_string(n), "mls_commit", first.commit, "p0.test"});
        auto t1 = Clock::now();
        // Must come after the inbox has taken the first commit, since this one belongs to the next
        // epoch. Each iteration moves both sides on by two epochs and leaves them level for the
        // next.
        auto outcome = gr.sessions[1]->processCommit(gr.group, second.commit);
        auto t2 = Clock::now();
        benchmark::DoNotOptimize(receipt.events.data());
        benchmark::DoNotOptimize(outcome.epoch);
        inboxSeconds += std::chrono::duration<double>(t1 - t0).count();
        bareSeconds += std::chrono::duration<double>(t2 - t1).count();
        ++n;
    }
    std::printf("ratio inbox/processCommit (self update, 137 leaves): %.2f\n",
                inboxSeconds / bareSeconds);
}
// A fixed count, as every iteration moves the shared group forward: 20 iterations make 40 commits.
BENCHMARK(BM_InboxCommit)->Iterations(20);

}  // namespace

BENCHMARK_MAIN();
