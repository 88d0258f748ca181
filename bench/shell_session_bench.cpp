// The session's reading of host output against the library alone: 16 MiB of
// "out" messages in records of 16 KiB and 256 KiB of plaintext, opened and
// decoded by the library (channel_open + messages_decode), then the same
// through ShellSession::receive (which adds the JSON reading, base64 and
// reassembly). Reported as library time / session time (1.0 = no cost
// added by the session).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

#include "app/features/shells/protocol/shell_session.h"
#include "app/ffi/shell_proto.h"
#include "handshake.h"
#include "messages.h"
#include "record.h"

using namespace velmarin;
namespace shell = velmarin::shell;

namespace {

using Bytes = std::vector<uint8_t>;
// A floor, not an exact size: records() adds whole chunks until the offset reaches it, so the
// stream ends up to one chunk past 16,777,216 bytes.
constexpr std::size_t kTotal = 16u << 20;

std::shared_ptr<ffi::ShellProto> proto() {
    // The static local runs the lambda on the first call only, so the variable is set before
    // open() and every caller shares one library object.
    static auto p = [] {
        setenv("VELMARIN_SHELL_PROTO_LIB", SHELL_PROTO_LIBRARY, 1);
        return ffi::ShellProto::open();
    }();
    return p;
}

jsonkit::Value object(std::initializer_list<std::pair<const char*, jsonkit::Value>> members) {
    jsonkit::Value v = jsonkit::Value::object();
    for (const auto& [k, m] : members)
        v[k] = m;
    return v;
}

// One handshake: the device's half (a session, or a bare channel) and the
// host's channel that seals the output.
struct Pair {
    ffi::ShellProto::Keypair host = proto()->generateKeypair();
    std::unique_ptr<shell::Channel> hostChannel;

    // Has to run before records(), because it creates the hostChannel that seals them. With
    // session "s", the prologue values here are the same five as in kPrologue.
    Bytes answer(const Bytes& msg1, const std::string& session) {
        auto rng = shell::makeHandshakeResolver().takeHandshakeSeed();
        auto r = shell::respondToInitiator(
            host.secret.data(),
            shell::prologueBytes({"h", "m", session, "sh", shell::PrologueAction::Open}), msg1, {},
            nullptr, *rng, 0);
        hostChannel = std::move(r.channel);
        return r.msg2;
    }
    // 16 MiB of output in records of `plaintext` bytes.
    std::vector<Bytes> records(std::size_t plaintext) {
        // Leaves 13 bytes of each record for the framing around the data: 16384 gives chunks of
        // 16371 bytes and 1025 records, 262144 gives 262131 and 65. A plaintext of 13 or less
        // would leave no data or wrap around.
        const std::size_t chunk = plaintext - 5 - 8;
        std::vector<Bytes> out;
        uint64_t offset = 0;
        Bytes data(chunk);
        // Printable ASCII only, from the space (32) to 'y' (121), then over again.
        for (std::size_t i = 0; i < chunk; ++i)
            data[i] = static_cast<uint8_t>(' ' + i % 90);
        while (offset < kTotal) {
            const Bytes frames = shell::encodeFrames({shell::msg::Out{offset, data}});
            out.push_back(shell::sealRecord(*hostChannel, frames.data(), frames.size(), 0));
            // Each message starts where the one before it ended (0, 16371, 32742 and so on), so
            // the stream has no gap or overlap.
            offset += chunk;
        }
        return out;
    }
};

const jsonkit::Value kPrologue = object({{"velmarin", "h"},
                                         {"machineId", "m"},
                                         {"sessionId", "s"},
                                         {"profileId", "sh"},
                                         {"action", "open"}});
const jsonkit::Value kHello =
    object({{"device", "d"}, {"cols", 80}, {"rows", 24}, {"clientVersion", "velmarin-chat"}});

void BM_Library(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        // A new handshake each iteration: the records are sealed by this pair's host channel, for
        // the device channel made with it.
        Pair pair;
        auto device = proto()->generateKeypair();
        auto [handshake, msg1] =
            proto()->startHandshake(device.secret, kHello, pair.host.publicKey, kPrologue);
        auto [channel, hello] = handshake->finish(pair.answer(msg1, "s"), 0);
        const auto records = pair.records(size);
        const auto& fn = proto()->fn();
        // The clock starts after the handshake and the sealing, so neither is counted.
        const auto start = std::chrono::steady_clock::now();
        for (const Bytes& r : records) {
            uint64_t seq = 0;
            ShellBuf plain{nullptr, 0};
            fn.channelOpen(channel->native(), r.data(), static_cast<int64_t>(r.size()), &seq,
                           &plain);
            ShellBuf json{nullptr, 0};
            fn.messagesDecode(plain.data, static_cast<int64_t>(plain.len), &json);
            benchmark::DoNotOptimize(json.data);
            // Both buffers are given back for each record within the timed span, as BM_Session
            // destroys each `received` within its own.
            fn.bufFree(json.data, json.len);
            fn.bufFree(plain.data, plain.len);
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

void BM_Session(benchmark::State& state) {
    const auto size = static_cast<std::size_t>(state.range(0));
    for (auto _ : state) {
        Pair pair;
        auto device = proto()->generateKeypair();
        shells::ShellSession session(std::move(device.secret), proto(), "s",
                                     {"h", "m", pair.host.publicKey, "sh", "d"});
        // The order is fixed: begin() yields the message that answer() needs, and finish() takes
        // the reply. Only then is there a host channel to seal records with.
        const Bytes msg1 = session.begin("open", 80, 24);
        session.finish(pair.answer(msg1, "s"), 0);
        const auto records = pair.records(size);
        std::size_t delivered = 0;
        const auto start = std::chrono::steady_clock::now();
        for (const Bytes& r : records) {
            auto received = session.receive(r, 0);
            for (const auto& e : received.events)
                delivered += std::get<shells::ShellOutput>(e).data.size();
        }
        state.SetIterationTime(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
        // Tested with "less than" because a full delivery exceeds kTotal: 16,780,275 bytes with 16
        // KiB records.
        if (delivered < kTotal) state.SkipWithError("output went missing");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kTotal));
}

// Prints the usual console table while keeping each run's time by name, then works out the ratios
// once all runs are in.
class Ratios : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        for (const auto& r : runs)
            times_[r.benchmark_name()] = r.GetAdjustedRealTime();
        ConsoleReporter::ReportRuns(runs);
    }
    void Finalize() override {
        ConsoleReporter::Finalize();
        std::printf("\nlibrary / session (1.0 = the session adds nothing):\n");
        for (const char* size : {"16384", "262144"}) {
            // The key must match the registered name, argument and "/manual_time" suffix. A
            // benchmark left out by a filter reads as 0 here, and its line is not printed. Times
            // of 40 and 50 ms would print 0.800.
            const double lib = times_[std::string("BM_Library/") + size + "/manual_time"];
            const double ses = times_[std::string("BM_Session/") + size + "/manual_time"];
            if (lib > 0 && ses > 0) std::printf("  records of %6s B: %.3f\n", size, lib / ses);
        }
    }

private:
    std::map<std::string, double> times_;
};

}  // namespace

// UseManualTime makes the SetIterationTime values count. The arguments must stay the same as the
// sizes listed in Finalize.
BENCHMARK(BM_Library)->Arg(16384)->Arg(262144)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Session)->Arg(16384)->Arg(262144)->UseManualTime()->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Ratios reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
