// Received bytes of any kind reach an engine with a stored group: every
// path that takes outside input must end in an error or a result.
#include <cstdint>
#include <cstdlib>
#include <filesystem>

#include "engine.h"
#include "test_identities.h"

namespace {

namespace t = velmarin::mls::service::testing;
using velmarin::mls::Bytes;

// One engine holding a group with Alice as its sole member. A failed set-up aborts, so the calls
// below never run without an engine or a group.
struct World {
    std::filesystem::path dir;
    std::unique_ptr<velmarin::mls::MlsEngine> engine;
    Bytes group;
    World() {
        char tmpl[] = "/tmp/velmarin-mls-fuzz-XXXXXX";
        dir = mkdtemp(tmpl);
        t::Account acc = t::account("alice", 0x10);
        t::Device dev = t::device_key(0x11);
        std::string d =
            t::signed_delegation(acc, dev,
                                 velmarin::mls::service::Json{
                                     {"device_id", "d"}, {"expires_at", "2999-01-01T00:00:00Z"}})
                .dump();
        std::array<uint8_t, 32> key{};
        auto e = velmarin::mls::MlsEngine::from_seed("alice", dev.seed, acc.root_public_key, d,
                                                     dir.string(), key);
        if (!e) std::abort();
        engine = std::move(e.value());
        auto g = engine->start_group_solo({}, "alice");
        if (!g) std::abort();
        group = g->group_id;
    }
    ~World() { std::filesystem::remove_all(dir); }
};

// Built at the first input and kept for the life of the process. State that one input leaves
// behind is therefore met by the next, and a finding may depend on the inputs before it.
World& world() {
    static World w;
    return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    World& w = world();
    // One owned copy serves the seven calls below; their results are dropped, since a crash or a
    // sanitizer report is the signal here.
    Bytes in(data, data + size);
    (void)velmarin::mls::message_group_id(in);
    (void)velmarin::mls::message_epoch(in);
    (void)w.engine->decrypt_with_sender(w.group, in, "alice");
    (void)w.engine->process_commit(w.group, in);
    (void)w.engine->process_proposal(w.group, in);
    (void)w.engine->process_welcome(in);
    (void)w.engine->propose_add(w.group, in);
    // Zero tells libFuzzer that the input may be kept in the corpus.
    return 0;
}
