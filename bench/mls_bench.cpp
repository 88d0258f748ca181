// MLS costs against their limits, measured in the same run:
//  - an application message of 1 KiB, encrypted and decrypted, against raw
//    Ed25519 sign and verify plus ChaCha20-Poly1305 seal and open of the same
//    bytes; each half also alone against one sign (verify) and one AEAD pass
//    through kept OpenSSL contexts, the way `openssl speed` runs them, the two
//    timed in turn inside one loop;
//  - the same 1 KiB message through the engine's C interface
//    (velmarin_mls_encrypt_bound, velmarin_mls_decrypt_bound_with_sender),
//    which adds the sealed state store's load and write on both sides;
//  - the same 1 KiB message through the application's MlsSession
//    (encryptBound, decryptBoundWithSender), against the same two C calls made
//    directly on the sessions' engines: the binding's copies and checks;
//  - commit creation plus processing for groups of 2, 16, 138 and 1024
//    members: a self update and a removal should grow as log n, an addition
//    (whose Welcome carries the whole tree) as n at most; and the three kinds
//    at 16, 256 and 1024 members timed in turn inside one loop, the add
//    without the Welcome's tree encoding (timed apart): 1024 against 16 at
//    most 1.5x for an update or a removal, 2x for an add.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/services/mls/mls_session.h"
#include "app/storage/root_key_store.h"
#include "bench/ratio_line.h"
#include "crypto_core/aead.h"
#include "crypto_core/ed25519.h"
#include "crypto_core/encoding.h"
#include "engine_io.h"
#include "mls/group.h"
#include "mls/messages.h"
#include "toolkit/keyring/key_value_store.h"
#include "velmarin_mls.h"

namespace {

using namespace velmarin::mls;

class Packages : public KeyPackageStorage {
public:
    std::optional<SecretBytes> get(const Bytes& ref) override {
        auto it = m_.find(ref);
        if (it == m_.end()) return std::nullopt;
        return it->second;
    }
    void insert(const Bytes& ref, const SecretBytes& data) override { m_[ref] = data; }
    void remove(const Bytes& ref) override { m_.erase(ref); }

private:
    std::map<Bytes, SecretBytes> m_;
};

const CipherSuite& suite() {
    return CipherSuite::get(kSuiteChaCha20);
}

struct Member {
    SignatureKeyPair sig = suite().generateSignatureKeyPair();
    Credential cred;
    Packages packages;
    ClientConfig config;
    std::optional<Group> group;
    explicit Member(int i) : cred(Credential::basic(toBytes("member-" + std::to_string(i)))) {
        config.keyPackages = &packages;
    }
    KeyPackage keyPackage() {
        KeyPackageBundle b = createKeyPackage(suite(), cred, sig.priv.bytes(),
                                              defaultCapabilities(suite().id()), {}, 1'800'000'000);
        packages.insert(b.ref, b.privateData);
        return b.keyPackage;
    }
};

// A group of n members in steady use: the first commits, the second
// processes, and one member at the left edge of each subtree beside the first
// member's path (leaves 2, 4, 8, ...) has committed once, so the nodes next to
// that path hold keys as they do in a group that has been running a while. In
// a group built only by additions those nodes are blank and an update has to
// encrypt to every member, whatever the implementation. Commits in the loop
// are built and staged, never merged, so every iteration sees the same group.
struct Fixture {
    std::vector<std::unique_ptr<Member>> members;  // index = leaf
    KeyPackage spare;
    uint32_t victim = 0;
    Member& alice() { return *members[0]; }
    Member& bob() { return *members[1]; }
};

Fixture& groupOf(size_t n) {
    static std::map<size_t, Fixture> cache;
    auto it = cache.find(n);
    if (it != cache.end()) return it->second;
    Fixture& f = cache[n];
    for (size_t i = 0; i < n; ++i) {
        f.members.push_back(std::make_unique<Member>(static_cast<int>(i)));
        f.members.back()->config.now = [] { return uint64_t{1'800'000'000}; };
    }
    std::vector<size_t> real{0, 1};
    for (size_t l = 2; l < n; l *= 2)
        real.push_back(l);
    Member& alice = f.alice();
    alice.group = Group::create(suite(), toBytes("bench"), alice.cred, alice.sig,
                                defaultCapabilities(suite().id()), {}, {}, alice.config);
    std::vector<Proposal> adds;
    for (size_t i = 1; i < n; ++i)
        adds.push_back(Proposal{AddProposal{f.members[i]->keyPackage()}});
    CommitBundle c = alice.group->commit(std::move(adds));
    alice.group->merge(c.pending);
    for (size_t i : real)
        if (i != 0)
            f.members[i]->group =
                Group::join(std::get<Welcome>(c.welcome->body), f.members[i]->sig.priv.bytes(),
                            std::nullopt, f.members[i]->config);
    for (size_t committer : real) {
        if (committer == 1) continue;
        CommitBundle e = f.members[committer]->group->commit({});
        f.members[committer]->group->merge(e.pending);
        for (size_t i : real)
            if (i != committer)
                f.members[i]->group->merge(
                    std::get<PendingCommit>(f.members[i]->group->process(e.commit)));
    }
    Member extra(static_cast<int>(n + 1));
    f.spare = extra.keyPackage();
    // Leaf 3 sits beside leaf 2 (which has committed); in the smallest group
    // the only one to remove is the processing member itself.
    f.victim = static_cast<uint32_t>(n > 3 ? 3 : n - 1);
    return f;
}

void BM_RawSignAead(benchmark::State& state) {
    using namespace velmarin::crypto;
    auto kp = ed25519Generate();
    Bytes key(32, 1), nonce(12, 2), msg(1024, 3);
    for (auto _ : state) {
        auto sig = ed25519Sign(kp->seed, msg);
        auto ct = aeadSeal(AeadAlgorithm::ChaCha20Poly1305, key, nonce, {}, msg);
        auto pt = aeadOpen(AeadAlgorithm::ChaCha20Poly1305, key, nonce, {}, *ct);
        bool ok = ed25519Verify(kp->publicKey, *pt, *sig);
        benchmark::DoNotOptimize(ok);
    }
}
BENCHMARK(BM_RawSignAead);

void BM_MlsMessage(benchmark::State& state) {
    Fixture& f = groupOf(2);
    Bytes msg(1024, 3);
    for (auto _ : state) {
        MlsMessage m = f.alice().group->encrypt(msg);
        Bytes wire = encodeToBytes(m);
        Processed p = f.bob().group->process(decodeAll(wire, decodeMlsMessage));
        benchmark::DoNotOptimize(p);
    }
}
BENCHMARK(BM_MlsMessage);

// The primitives' own cost at `openssl speed` rates: a signing and a
// verifying context set up once and an AEAD context keyed once.
struct RawLimits {
    velmarin::crypto::Ed25519KeyPair pair = *velmarin::crypto::ed25519Generate();
    EVP_PKEY* priv = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, pair.seed.data(), 32);
    EVP_PKEY* pub =
        EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, pair.publicKey.data(), 32);
    EVP_MD_CTX* sign = EVP_MD_CTX_new();
    EVP_MD_CTX* verify = EVP_MD_CTX_new();
    Bytes key = Bytes(32, 1), nonce = Bytes(12, 2), msg = Bytes(1024, 3);
    Bytes sealed = Bytes(1024 + 16), opened = Bytes(1024);
    uint8_t sig[64] = {};
    // Verifying takes a time that depends on the signature, so the verify
    // side goes through signatures of 64 messages in turn, as the MLS
    // receiver meets a new one with every message.
    struct Signed {
        Bytes sealed = Bytes(1024 + 16);
        uint8_t sig[64] = {};
    };
    std::vector<Signed> received = std::vector<Signed>(64);
    size_t nextReceived = 0;
    std::optional<velmarin::crypto::AeadCipher> aead = velmarin::crypto::AeadCipher::create(
        velmarin::crypto::AeadAlgorithm::ChaCha20Poly1305, key);
    RawLimits() {
        EVP_DigestSignInit(sign, nullptr, nullptr, nullptr, priv);
        EVP_DigestVerifyInit(verify, nullptr, nullptr, nullptr, pub);
        for (size_t i = 0; i < received.size(); ++i) {
            msg[0] = static_cast<uint8_t>(i);
            doSign();
            std::copy(std::begin(sig), std::end(sig), received[i].sig);
            received[i].sealed = sealed;
        }
        msg[0] = 3;
        doSign();
    }
    ~RawLimits() {
        EVP_MD_CTX_free(sign);
        EVP_MD_CTX_free(verify);
        EVP_PKEY_free(priv);
        EVP_PKEY_free(pub);
    }
    bool doSign() {
        size_t len = sizeof sig;
        return EVP_DigestSign(sign, sig, &len, msg.data(), msg.size()) == 1 &&
               aead->seal(nonce, {}, msg, sealed);
    }
    bool doVerify() {
        const Signed& in = received[nextReceived];
        nextReceived = (nextReceived + 1) % received.size();
        return aead->open(nonce, {}, in.sealed, opened) &&
               EVP_DigestVerify(verify, in.sig, sizeof in.sig, opened.data(), opened.size()) == 1;
    }
};

// This thread's CPU time. The goal rows time their two halves in turn inside
// one loop, so load that comes and goes on a shared machine falls on both.
double threadCpu() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

void reportPair(benchmark::State& state, const char* first, double a, const char* second,
                double b) {
    double n = static_cast<double>(state.iterations());
    state.counters[first] = a / n * 1e6;
    state.counters[second] = b / n * 1e6;
    state.counters["ratio"] = b > 0 ? a / b : 0.0;
}

// One sign and AEAD seal at openssl speed rates, then an MLS encrypt of the
// same 1 KiB. Sent by the second member, whose messages nobody opens, so the
// first member's sending ratchet stays where the receiving benchmarks need it.
void BM_EncryptVsRaw(benchmark::State& state) {
    RawLimits raw;
    Fixture& f = groupOf(2);
    Bytes msg(1024, 3);
    double rawTime = 0, mlsTime = 0;
    for (auto _ : state) {
        double t0 = threadCpu();
        benchmark::DoNotOptimize(raw.doSign());
        double t1 = threadCpu();
        Bytes wire = encodeToBytes(f.bob().group->encrypt(msg));
        benchmark::DoNotOptimize(wire.data());
        double t2 = threadCpu();
        rawTime += t1 - t0;
        mlsTime += t2 - t1;
    }
    reportPair(state, "raw_us", rawTime, "mls_us", mlsTime);
}
BENCHMARK(BM_EncryptVsRaw);

// One AEAD open and verify, then an MLS decrypt. Messages are made in batches
// outside the timed part; each is opened once, in order, as a receiver meets
// them.
void BM_DecryptVsRaw(benchmark::State& state) {
    RawLimits raw;
    Fixture& f = groupOf(2);
    Bytes msg(1024, 3);
    std::vector<Bytes> batch;
    size_t next = 0;
    double rawTime = 0, mlsTime = 0;
    for (auto _ : state) {
        if (next == batch.size()) {
            state.PauseTiming();
            batch.clear();
            for (int i = 0; i < 64; ++i)
                batch.push_back(encodeToBytes(f.alice().group->encrypt(msg)));
            next = 0;
            state.ResumeTiming();
        }
        double t0 = threadCpu();
        benchmark::DoNotOptimize(raw.doVerify());
        double t1 = threadCpu();
        Processed p = f.bob().group->process(decodeAll(batch[next++], decodeMlsMessage));
        benchmark::DoNotOptimize(p);
        double t2 = threadCpu();
        rawTime += t1 - t0;
        mlsTime += t2 - t1;
    }
    reportPair(state, "raw_us", rawTime, "mls_us", mlsTime);
}
BENCHMARK(BM_DecryptVsRaw);

// Two engines over temporary state directories sharing a two-party group.
struct EnginePair {
    std::filesystem::path dir;
    uint64_t alice = 0, bob = 0;
    Bytes group;

    static std::string delegation(const std::array<uint8_t, 32>& root, const char* velmarin,
                                  const std::array<uint8_t, 32>& seed) {
        auto pub = velmarin::crypto::ed25519PublicFromSeed(seed);
        FfiBytes d = velmarin_mls_mint_agent_delegation(root.data(), 32, velmarin, "bench",
                                                        pub->data(), 32, "bench", "Bench",
                                                        static_cast<uint64_t>(std::time(nullptr)));
        std::string text(reinterpret_cast<const char*>(d.data), d.len);
        velmarin_mls_free_bytes(d.data, d.len);
        return text;
    }
    static uint64_t engine(const std::filesystem::path& dir, const char* velmarin, uint8_t fill) {
        std::array<uint8_t, 32> root{}, seed{}, key{};
        root.fill(0x52);
        seed.fill(fill);
        key.fill(0x53);
        auto root_pub = velmarin::crypto::ed25519PublicFromSeed(root);
        std::string d = delegation(root, velmarin, seed);
        std::string path = (dir / velmarin).string();
        FfiHandleResult r =
            velmarin_mls_create_engine_from_seed(velmarin, seed.data(), 32, root_pub->data(), 32,
                                                 d.c_str(), path.c_str(), key.data(), 32);
        if (r.error) {
            std::fprintf(stderr, "engine: %s\n", r.error);
            std::abort();
        }
        velmarin_mls_free_bytes(r.signature_key_data, r.signature_key_len);
        return r.engine;
    }
    EnginePair() {
        char tmpl[] = "/tmp/velmarin-mls-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        alice = engine(dir, "alice", 0x41);
        bob = engine(dir, "bob", 0x42);
        FfiBytesList kps = velmarin_mls_stored_key_packages(bob);
        FfiStartGroupResult s =
            velmarin_mls_start_group_bound(alice, kps.items[0].data, kps.items[0].len,
                                           reinterpret_cast<const uint8_t*>("x"), 1, "alice");
        velmarin_mls_free_bytes_list(kps);
        if (s.error) {
            std::fprintf(stderr, "start: %s\n", s.error);
            std::abort();
        }
        group.assign(s.group_id_data, s.group_id_data + s.group_id_len);
        FfiBytes joined = velmarin_mls_process_welcome(bob, s.welcome_data, s.welcome_len);
        velmarin_mls_free_bytes(joined.data, joined.len);
        velmarin_mls_free_bytes(s.group_id_data, s.group_id_len);
        velmarin_mls_free_bytes(s.welcome_data, s.welcome_len);
        velmarin_mls_free_bytes(s.ciphertext_data, s.ciphertext_len);
    }
    ~EnginePair() {
        velmarin_mls_destroy_engine(alice);
        velmarin_mls_destroy_engine(bob);
        std::filesystem::remove_all(dir);
    }
};

double cpuSeconds(const timeval& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6;
}

// A 1 KiB message from engine `a` to engine `b`, made by the C interface alone.
void directRounds(benchmark::State& state, uint64_t a, uint64_t b, const Bytes& group,
                  const char* sender) {
    Bytes msg(1024, 3);
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    EngineIo io{}, sent{}, opened{};
    engine_io_take(&io);
    for (auto _ : state) {
        FfiBytes c = velmarin_mls_encrypt_bound(a, group.data(), group.size(), msg.data(),
                                                msg.size(), sender);
        engine_io_take(&io);
        sent.group_reads += io.group_reads;
        sent.fsyncs += io.fsyncs;
        FfiBytesList o = velmarin_mls_decrypt_bound_with_sender(b, group.data(), group.size(),
                                                                c.data, c.len, sender);
        engine_io_take(&io);
        opened.group_reads += io.group_reads;
        opened.fsyncs += io.fsyncs;
        if (c.error || o.error) {
            state.SkipWithError("engine message failed");
            break;
        }
        benchmark::DoNotOptimize(o.items);
        velmarin_mls_free_bytes(c.data, c.len);
        velmarin_mls_free_bytes_list(o);
    }
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    // User and kernel CPU apart: the kernel's share is mostly the two slot syncs.
    double n = static_cast<double>(state.iterations());
    state.counters["user_us"] =
        (cpuSeconds(after.ru_utime) - cpuSeconds(before.ru_utime)) / n * 1e6;
    state.counters["sys_us"] = (cpuSeconds(after.ru_stime) - cpuSeconds(before.ru_stime)) / n * 1e6;
    // File operations per call, counted by engine_io.c.
    state.counters["enc_reads"] = static_cast<double>(sent.group_reads) / n;
    state.counters["enc_fsyncs"] = static_cast<double>(sent.fsyncs) / n;
    state.counters["dec_reads"] = static_cast<double>(opened.group_reads) / n;
    state.counters["dec_fsyncs"] = static_cast<double>(opened.fsyncs) / n;
}

void BM_EngineMessage(benchmark::State& state) {
    EnginePair p;
    directRounds(state, p.alice, p.bob, p.group, "alice");
}
BENCHMARK(BM_EngineMessage);

// The engine's own cost: a 1 KiB message through the protocol core alone,
// then one through the C interface (with the sealed store), timed in turn
// inside one loop in this thread's CPU time, kernel included (the store's
// writes are the engine's cost too). Goal: the core at least half of it.
void BM_EngineShare(benchmark::State& state) {
    Fixture& f = groupOf(2);
    EnginePair p;
    Bytes msg(1024, 3);
    double core = 0, engine = 0;
    for (auto _ : state) {
        double t0 = threadCpu();
        Bytes wire = encodeToBytes(f.alice().group->encrypt(msg));
        Processed opened = f.bob().group->process(decodeAll(wire, decodeMlsMessage));
        benchmark::DoNotOptimize(opened);
        double t1 = threadCpu();
        FfiBytes c = velmarin_mls_encrypt_bound(p.alice, p.group.data(), p.group.size(), msg.data(),
                                                msg.size(), "alice");
        FfiBytesList o = velmarin_mls_decrypt_bound_with_sender(
            p.bob, p.group.data(), p.group.size(), c.data, c.len, "alice");
        double t2 = threadCpu();
        if (c.error || o.error) {
            state.SkipWithError("engine message failed");
            break;
        }
        velmarin_mls_free_bytes(c.data, c.len);
        velmarin_mls_free_bytes_list(o);
        core += t1 - t0;
        engine += t2 - t1;
    }
    reportPair(state, "core_us", core, "engine_us", engine);
}
BENCHMARK(BM_EngineShare);

// Two accounts' sessions, each over its own keyring store and state
// directory, in one group.
struct SessionPair {
    std::filesystem::path dir;
    std::shared_ptr<velmarin::crypto::MlsSession> alice, bob;
    Bytes group;

    static std::shared_ptr<velmarin::crypto::MlsSession> open(
        const std::filesystem::path& support, const std::string& velmarin,
        std::map<std::string, std::string>& published) {
        namespace c = velmarin::crypto;
        auto store = std::make_shared<velmarin::keyring::MemoryKeyValueStore>();
        auto root = *c::ed25519Generate();
        velmarin::async::waitFor(c::RootKeyStore(store).persistSeed(velmarin, root.seed));
        published["https://" + velmarin + "/v1/endpoints/velmarins/" + velmarin + "/root-key"] =
            R"({"root_public_key":")" + c::base64UrlEncode(root.publicKey) + "\"}";
        c::MlsSession::OpenOptions o;
        o.store = store;
        o.supportDir = support;
        o.rootKeyClient = [&published] {
            return c::lookupClientOf([&published](c::LookupRequest r) {
                auto it = published.find(r.url);
                return velmarin::async::Future<c::LookupResponse>::ready(
                    it == published.end() ? c::LookupResponse{404, ""}
                                          : c::LookupResponse{200, it->second});
            });
        };
        return velmarin::async::waitFor(c::MlsSession::open(velmarin, "Bench", nullptr, false, o));
    }
    SessionPair() {
        char tmpl[] = "/tmp/velmarin-session-bench-XXXXXX";
        dir = mkdtemp(tmpl);
        alice = open(dir / "a", "alice.test", published);
        bob = open(dir / "b", "bob.test", published);
        const Bytes kp = bob->generateKeyPackages(1).at(0);
        auto started = velmarin::async::waitFor(
            alice->verifying([&] { return alice->startGroupBound(kp, Bytes{'x'}, "alice.test"); }));
        group = started.groupId;
        velmarin::async::waitFor(
            bob->verifying([&] { return bob->processWelcome(started.welcome); }));
        velmarin::async::waitFor(bob->verifying(
            [&] { return bob->decryptBoundWithSender(group, started.ciphertext, "alice.test"); }));
    }
    ~SessionPair() {
        alice->dispose();
        bob->dispose();
        std::filesystem::remove_all(dir);
    }
    std::map<std::string, std::string> published;
};

SessionPair& sessionPair() {
    static SessionPair pair;
    return pair;
}

void BM_SessionMessage(benchmark::State& state) {
    SessionPair& p = sessionPair();
    Bytes msg(1024, 3);
    for (auto _ : state) {
        Bytes c = p.alice->encryptBound(p.group, msg, "alice.test");
        auto opened = p.bob->decryptBoundWithSender(p.group, c, "alice.test");
        benchmark::DoNotOptimize(opened.plaintext.data());
    }
}
BENCHMARK(BM_SessionMessage);

void BM_SessionDirect(benchmark::State& state) {
    SessionPair& p = sessionPair();
    directRounds(state, p.alice->engine(), p.bob->engine(), p.group, "alice.test");
}
BENCHMARK(BM_SessionDirect);

// The kernel's part of one durable write of a group file, as the sealed
// store does it: the record written over the older of two slots of a kept
// file and synced with fdatasync.
void BM_DurableWrite(benchmark::State& state) {
    char tmpl[] = "/tmp/velmarin-mls-bench-XXXXXX";
    std::filesystem::path dir = mkdtemp(tmpl);
    std::string target = (dir / "group").string();
    Bytes slot(3 * 1024, 7);  // about the size of the benchmark's group record
    Bytes file(4096 + 2 * 8192, 0);
    int fd = ::open(target.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && ::write(fd, file.data(), file.size()) == ssize_t(file.size()) &&
              ::fsync(fd) == 0;
    off_t at = 4096;
    for (auto _ : state) {
        if (!ok) break;
        ok = ::pwrite(fd, slot.data(), slot.size(), at) == ssize_t(slot.size()) &&
             ::fdatasync(fd) == 0;
        at = at == 4096 ? 4096 + 8192 : 4096;
    }
    if (!ok) state.SkipWithError("durable write failed");
    if (fd >= 0) ::close(fd);
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_DurableWrite);

template <typename Make>
void commitRound(benchmark::State& state, Make make) {
    Fixture& f = groupOf(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        CommitBundle c = make(f);
        Bytes wire = encodeToBytes(c.commit);
        Processed p = f.bob().group->process(decodeAll(wire, decodeMlsMessage));
        benchmark::DoNotOptimize(p);
    }
}

void BM_CommitUpdate(benchmark::State& state) {
    commitRound(state, [](Fixture& f) { return f.alice().group->commit({}); });
}
void BM_CommitRemove(benchmark::State& state) {
    commitRound(state, [](Fixture& f) {
        return f.alice().group->commit({Proposal{RemoveProposal{f.victim}}});
    });
}
void BM_CommitAdd(benchmark::State& state) {
    commitRound(state, [](Fixture& f) {
        return f.alice().group->commit({Proposal{AddProposal{f.spare}}});
    });
}
// Add, update and remove at 16, 256 and 1024 members in turn inside one
// loop, the order of the sizes and of the kinds turning each round: each a
// commit built, encoded and processed by the second member, on the thread's
// CPU clock. An add's Welcome carries the whole ratchet tree, whose encoding
// grows with n whatever the implementation: it is timed apart, on the same
// group's tree, and taken out of the add's time.
constexpr std::size_t kScalingSizes[] = {16, 256, 1024};
enum CommitKind { kAddCommit, kUpdateCommit, kRemoveCommit };
constexpr const char* kCommitKindNames[] = {"add", "update", "remove"};

CommitBundle commitOf(Fixture& f, int kind) {
    switch (kind) {
        case kAddCommit:
            return f.alice().group->commit({Proposal{AddProposal{f.spare}}});
        case kUpdateCommit:
            return f.alice().group->commit({});
        default:
            return f.alice().group->commit({Proposal{RemoveProposal{f.victim}}});
    }
}

void BM_CommitScalingInTurn(benchmark::State& state) {
    Fixture* groups[3] = {&groupOf(16), &groupOf(256), &groupOf(1024)};
    double times[3][3] = {};  // [size][kind], seconds
    double tree[3] = {};
    int round = 0;
    for (auto _ : state) {
        for (int s = 0; s < 3; ++s) {
            const int size = (s + round) % 3;
            Fixture& f = *groups[size];
            for (int k = 0; k < 3; ++k) {
                const int kind = (k + round) % 3;
                const double t0 = threadCpu();
                CommitBundle c = commitOf(f, kind);
                Bytes wire = encodeToBytes(c.commit);
                Processed p = f.bob().group->process(decodeAll(wire, decodeMlsMessage));
                benchmark::DoNotOptimize(p);
                times[size][kind] += threadCpu() - t0;
            }
            const double t0 = threadCpu();
            Writer tw;
            encodeRatchetTree(tw, f.alice().group->tree().toNodes());
            Bytes encoded = tw.take();
            benchmark::DoNotOptimize(encoded);
            tree[size] += threadCpu() - t0;
        }
        ++round;
    }
    const double n = static_cast<double>(state.iterations());
    for (int size = 0; size < 3; ++size) {
        const std::string at = "n" + std::to_string(kScalingSizes[size]);
        for (int kind = 0; kind < 3; ++kind)
            state.counters[std::string(kCommitKindNames[kind]) + "_" + at + "_us"] =
                times[size][kind] / n * 1e6;
        state.counters["tree_" + at + "_us"] = tree[size] / n * 1e6;
    }
}
BENCHMARK(BM_CommitScalingInTurn)->Unit(benchmark::kMillisecond);

BENCHMARK(BM_CommitUpdate)->Arg(2)->Arg(16)->Arg(138)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CommitRemove)->Arg(2)->Arg(16)->Arg(138)->Arg(1024)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CommitAdd)->Arg(2)->Arg(16)->Arg(138)->Arg(1024)->Unit(benchmark::kMicrosecond);

// MLS's own share of a 1 KiB message beside the signature and the AEAD: the
// sender data's AEAD, five key derivations and the reuse guard.
constexpr double kEncryptGoal = 0.9;
constexpr double kDecryptGoal = 0.95;

class Collect : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const Run& r : runs) {
            times[r.benchmark_name()] = r.GetAdjustedCPUTime();
            for (const auto& [name, c] : r.counters)
                counters[r.benchmark_name() + ":" + name] = c.value;
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> times;
    std::map<std::string, double> counters;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Collect reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    auto& t = reporter.times;
    // With --benchmark_repetitions the median of the repetitions counts.
    auto get = [&](const std::string& n) {
        if (t.count(n + "_median")) return t[n + "_median"];
        return t.count(n) ? t[n] : 0.0;
    };
    if (get("BM_RawSignAead") > 0 && get("BM_MlsMessage") > 0)
        std::printf("ratio message/raw: %.2f (MLS encrypt+decrypt of 1 KiB vs sign+verify+AEAD)\n",
                    get("BM_MlsMessage") / get("BM_RawSignAead"));
    if (get("BM_MlsMessage") > 0 && get("BM_EngineMessage") > 0)
        std::printf(
            "ratio engine/protocol: %.2f (1 KiB through the C interface and the sealed "
            "store vs the protocol core alone)\n",
            get("BM_EngineMessage") / get("BM_MlsMessage"));
    if (get("BM_SessionDirect") > 0 && get("BM_SessionMessage") > 0)
        std::printf(
            "ratio session/direct: %.2f (1 KiB through MlsSession vs the same two C calls on its "
            "engines)\n",
            get("BM_SessionMessage") / get("BM_SessionDirect"));
    auto counter = [&](const std::string& bench, const std::string& name) {
        auto& c = reporter.counters;
        if (c.count(bench + "_median:" + name)) return c[bench + "_median:" + name];
        return c.count(bench + ":" + name) ? c[bench + ":" + name] : 0.0;
    };
    const double encryptRatio = counter("BM_EncryptVsRaw", "ratio");
    if (encryptRatio > 0)
        std::printf(
            "ratio encrypt raw/MLS: %.2f (goal >= %.2f: %s; one Ed25519 sign + 1 KiB AEAD at "
            "openssl speed rates vs MLS encrypt of 1 KiB, timed in turn)\n",
            encryptRatio, kEncryptGoal, encryptRatio >= kEncryptGoal ? "met" : "not met");
    const double decryptRatio = counter("BM_DecryptVsRaw", "ratio");
    if (decryptRatio > 0)
        std::printf(
            "ratio decrypt raw/MLS: %.2f (goal >= %.2f: %s; one Ed25519 verify + 1 KiB AEAD "
            "vs MLS decrypt of 1 KiB, timed in turn)\n",
            decryptRatio, kDecryptGoal, decryptRatio >= kDecryptGoal ? "met" : "not met");
    if (get("BM_MlsMessage") > 0 && get("BM_EngineMessage") > 0) {
        double user = counter("BM_EngineMessage", "user_us") * 1e3;
        std::printf(
            "ratio engine CPU core/engine: %.2f (goal >= 0.5; user space only, as the "
            "kernel's ticks split it: %.2f)\n",
            get("BM_MlsMessage") / get("BM_EngineMessage"),
            user > 0 ? get("BM_MlsMessage") / user : 0.0);
        std::printf(
            "engine I/O per call: encrypt_bound %.1f group-file reads, %.1f fsyncs; "
            "decrypt_bound_with_sender %.1f reads, %.1f fsyncs (goal: at most 1 read)\n",
            counter("BM_EngineMessage", "enc_reads"), counter("BM_EngineMessage", "enc_fsyncs"),
            counter("BM_EngineMessage", "dec_reads"), counter("BM_EngineMessage", "dec_fsyncs"));
    }
    if (get("BM_DurableWrite") > 0 && get("BM_EngineMessage") > 0)
        std::printf(
            "durable writes alone: 2 x %.0f us CPU = %.2f of the engine's CPU per message "
            "pair; the core's share cannot pass %.2f\n",
            get("BM_DurableWrite") / 1e3, 2 * get("BM_DurableWrite") / get("BM_EngineMessage"),
            get("BM_MlsMessage") > 0
                ? get("BM_MlsMessage") / (get("BM_MlsMessage") + 2 * get("BM_DurableWrite"))
                : 0.0);
    if (counter("BM_EngineShare", "ratio") > 0)
        std::printf(
            "ratio engine CPU core/engine, timed in turn: %.2f (goal >= 0.5; %.0f us against "
            "%.0f us per message, kernel included)\n",
            counter("BM_EngineShare", "ratio"), counter("BM_EngineShare", "core_us"),
            counter("BM_EngineShare", "engine_us"));
    // Commits at 1024 and 256 members against 16, timed in turn; the add
    // without the Welcome's tree, whose encoding is printed beside it.
    struct CommitGoal {
        int kind;
        double goal;
    };
    std::vector<velmarin::bench::Ratio> commitRatios;
    for (const CommitGoal g : {CommitGoal{kUpdateCommit, 1.5}, CommitGoal{kRemoveCommit, 1.5},
                               CommitGoal{kAddCommit, 2.0}}) {
        const std::string kind = kCommitKindNames[g.kind];
        auto us = [&](std::size_t members) {
            const std::string at = "n" + std::to_string(members);
            double v = counter("BM_CommitScalingInTurn", kind + "_" + at + "_us");
            if (g.kind == kAddCommit) v -= counter("BM_CommitScalingInTurn", "tree_" + at + "_us");
            return v;
        };
        if (us(16) <= 0) continue;
        const double r256 = us(256) / us(16), r1024 = us(1024) / us(16);
        std::printf(
            "ratio commit %s n=1024/n=16 (CPU time, timed in turn%s): %.2f (n=256: %.2f; %.0f / "
            "%.0f / %.0f us); goal <= %.1f: %s\n",
            kind.c_str(), g.kind == kAddCommit ? ", the Welcome's tree apart" : "", r1024, r256,
            us(16), us(256), us(1024), g.goal, r1024 <= g.goal ? "met" : "not met");
        commitRatios.push_back(
            {"commit_" + kind + "_1024_16", r1024, velmarin::bench::Goal::atMost, g.goal});
    }
    if (counter("BM_CommitScalingInTurn", "tree_n16_us") > 0)
        std::printf(
            "the Welcome's ratchet tree encoded alone: %.0f / %.0f / %.0f us at 16 / 256 / "
            "1024 members (no goal: it is linear)\n",
            counter("BM_CommitScalingInTurn", "tree_n16_us"),
            counter("BM_CommitScalingInTurn", "tree_n256_us"),
            counter("BM_CommitScalingInTurn", "tree_n1024_us"));
    for (const char* kind : {"BM_CommitUpdate", "BM_CommitRemove", "BM_CommitAdd"}) {
        double base = get(std::string(kind) + "/2");
        if (base <= 0) continue;
        for (int n : {16, 138, 1024}) {
            double v = get(std::string(kind) + "/" + std::to_string(n));
            if (v <= 0) continue;
            std::printf("ratio %s n=%d/n=2 (CPU time): %.2f (log2 ratio %.2f, linear ratio %.1f)\n",
                        kind, n, v / base, std::log2(n) / std::log2(2.0), n / 2.0);
        }
    }
    // Last, for scripts: each ratio with the goal it must reach.
    std::vector<velmarin::bench::Ratio> ratios;
    auto add = [&](const char* name, double value, double goal) {
        if (value > 0) ratios.push_back({name, value, velmarin::bench::Goal::atLeast, goal});
    };
    add("encrypt", counter("BM_EncryptVsRaw", "ratio"), kEncryptGoal);
    add("decrypt", counter("BM_DecryptVsRaw", "ratio"), kDecryptGoal);
    add("engine", counter("BM_EngineShare", "ratio"), 0.5);
    ratios.insert(ratios.end(), commitRatios.begin(), commitRatios.end());
    velmarin::bench::printRatios("mls_bench", ratios);
    benchmark::Shutdown();
    return 0;
}
