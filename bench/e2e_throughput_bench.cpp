// Two processes, one conversation: messages per second that one peer sends
// and the other decrypts and stores (chat_core_peer beside the test host,
// over TLS, each with its own keyring and database), against the engine's
// own decrypt limit measured in the same run (two sessions in this process,
// one decrypting a batch the other encrypted, nothing else in the way).
//
// Runs beside the test host (root, a private namespace):
//   scripts/test-host-env -- build/release/bench/e2e_throughput_bench [messages]
// The last line is the ratio line (bench/README.md).
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "app/services/mls/mls_lookups.h"
#include "app/services/mls/mls_session.h"
#include "app/storage/root_key_store.h"
#include "crypto_core/ed25519.h"
#include "crypto_core/encoding.h"
#include "e2e_support.h"
#include "ratio_line.h"
#include "toolkit/async/future.h"
#include "toolkit/keyring/key_value_store.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;
namespace c = velmarin::crypto;
using velmarin::e2e::Peer;

// Gives seconds as a floating-point number, so short spans keep their fraction: 1,500,000 ns
// becomes 0.0015.
double seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// Decrypts per second of one durable session, the same text size as the
// peers send.
double engineDecryptsPerSecond(const std::filesystem::path& dir, int n) {
    // Answers the sessions' root key lookups: URL to JSON body, with a 404 for a URL that is not
    // in it. The lookup clients hold the map by reference, so it is declared before the sessions
    // and outlives them.
    std::map<std::string, std::string> published;
    auto open = [&](const std::string& velmarin) {
        auto store = std::make_shared<velmarin::keyring::MemoryKeyValueStore>();
        auto root = *c::ed25519Generate();
        // The seed must be in the store before the session opens on that same store; the public
        // half of the same key is published for the other side to look up.
        velmarin::async::waitFor(c::RootKeyStore(store).persistSeed(velmarin, root.seed));
        published["https://" + velmarin + "/v1/endpoints/velmarins/" + velmarin + "/root-key"] =
            R"({"root_public_key":")" + c::base64UrlEncode(root.publicKey) + "\"}";
        c::MlsSession::OpenOptions o;
        o.store = store;
        o.supportDir = dir / velmarin;
        o.rootKeyClient = [&published] {
            return c::lookupClientOf([&published](c::LookupRequest r) {
                auto it = published.find(r.url);
                return velmarin::async::Future<c::LookupResponse>::ready(
                    it == published.end() ? c::LookupResponse{404, ""}
                                          : c::LookupResponse{200, it->second});
            });
        };
        return velmarin::async::waitFor(c::MlsSession::open(velmarin, "Bench", nullptr, false, o));
    };
    auto alice = open("alice.test");
    auto bob = open("bob.test");
    const Bytes kp = bob->generateKeyPackages(1).at(0);
    // The handshake is untimed and its order matters: alice starts the group from bob's key
    // package, bob joins through her welcome, and only then can he decrypt the ciphertext that
    // came with it.
    auto started = velmarin::async::waitFor(
        alice->verifying([&] { return alice->startGroupBound(kp, Bytes{'x'}, "alice.test"); }));
    velmarin::async::waitFor(bob->verifying([&] { return bob->processWelcome(started.welcome); }));
    velmarin::async::waitFor(bob->verifying([&] {
        return bob->decryptBoundWithSender(started.groupId, started.ciphertext, "alice.test");
    }));
    std::vector<Bytes> batch;
    const Bytes text(48, 'm');
    // The whole batch is encrypted before the clock starts, so the rate covers bob's decrypts
    // alone, taken in the order alice encrypted them.
    for (int i = 0; i < n; ++i)
        batch.push_back(alice->encryptBound(started.groupId, text, "alice.test"));
    const auto t0 = Clock::now();
    for (const auto& ciphertext : batch)
        bob->decryptBoundWithSender(started.groupId, ciphertext, "alice.test");
    const double rate = n / seconds(Clock::now() - t0);
    alice->dispose();
    bob->dispose();
    return rate;
}

}  // namespace

int main(int argc, char** argv) {
    // Without an argument 200 messages are sent. Small or non-numeric arguments are raised to 10:
    // "5" gives 10, and "abc", which atoi reads as 0, gives 10 too.
    const int n = argc > 1 ? std::max(10, std::atoi(argv[1])) : 200;
    auto host = velmarin::e2e::HostInfo::fromEnvironment();
    if (!host) {
        std::fprintf(stderr, "run beside the test host: scripts/test-host-env -- %s\n", argv[0]);
        return 2;
    }
    char tmpl[] = "/tmp/velmarin-e2e-bench-XXXXXX";
    const std::filesystem::path dir = mkdtemp(tmpl);

    double endToEnd = 0;
    double sendRate = 0;
    {
        Peer alice("alice", dir / "alice", host->links.at("alice.test").at(0));
        Peer bob("bob", dir / "bob", host->links.at("bob.test").at(0));
        if (!alice.start() || !bob.start()) {
            std::fprintf(stderr, "the peers did not start\n");
            return 1;
        }
        const std::string conversation = alice.open("bob.test");
        alice.send(conversation, "warm-up");
        // Timing waits until the warm-up message is stored, which keeps opening the conversation
        // and the first delivery out of both rates.
        while (bob.storedCount() < 1)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const std::size_t before = bob.storedCount();
        const auto t0 = Clock::now();
        for (int i = 0; i < n; ++i) {
            // Lengths stay close to the 48 bytes of the engine's batch: message 7 has 8 + 1 + 36 =
            // 45 bytes, message 199 has 47.
            const std::string text = "message " + std::to_string(i) + std::string(36, 'm');
            if (!alice.send(conversation, text)) {
                std::fprintf(stderr, "send %d failed\n", i);
                return 1;
            }
        }
        const auto sent = Clock::now();
        // The 120 seconds count from the end of sending, so a slow sender does not use up the time
        // the receiver has to catch up.
        const auto deadline = sent + std::chrono::seconds(120);
        while (bob.storedCount() < before + static_cast<std::size_t>(n) && Clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        // Taken after the wait and without the warm-up, so after a timeout only what arrived
        // counts: 150 of 200 messages in 130 s make about 1.2/s, not 1.5/s.
        const std::size_t stored = bob.storedCount() - before;
        sendRate = n / seconds(sent - t0);
        // Measured from the first send, so it spans sending and catching up, while sendRate stops
        // at the last send.
        endToEnd = static_cast<double>(stored) / seconds(Clock::now() - t0);
        std::printf("sent %d in %.2f s (%.1f/s); stored by the other peer: %zu (%.1f/s)\n", n,
                    seconds(sent - t0), sendRate, stored, endToEnd);
        alice.quit();
        bob.quit();
    }
    const double engine = engineDecryptsPerSecond(dir / "engine", n);
    std::printf("engine decrypts in one process: %.1f/s\n", engine);
    std::filesystem::remove_all(dir);
    velmarin::bench::printRatios(
        "e2e_throughput", {{"stored_vs_decrypt", endToEnd / engine, velmarin::bench::Goal::none, 0},
                           {"sent_vs_decrypt", sendRate / engine, velmarin::bench::Goal::none, 0}});
    return 0;
}
