// Terminal feed throughput: fixed 16 MiB streams through velmarin_term_feed
// at two screen sizes, each with its ratio against a plain copy of the same
// bytes measured in the same run (the "x_copy" counter: feed time over copy
// time). Also the snapshot of a full 200 x 50 screen.
//
// After the benchmarks, one line per stream at 80 x 24 with 10,000 lines of
// history gives the best of several feeds in MB/s, its time against the
// copy of the same bytes in the same run, how many times faster that is
// than before the feed's fast paths (the same ratio measured by this code
// on the core before them, the median of six runs), and the goal: every
// stream at least twice as fast, plain text at least 1 GB/s. The copy's
// speed swings too on a shared machine, so repeat and compare medians.
#include <benchmark/benchmark.h>
#include <velmarin_term.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr std::size_t kStreamSize = 16u << 20;

enum Stream { kPlain, kSgr, kUnicode, kScrolling };

std::string makeStream(Stream kind) {
    std::string s;
    s.reserve(kStreamSize + 256);
    unsigned n = 0;
    static const char* kWords[] = {"compiling", "src/core/terminal.cpp",
                                   "-O2",       "warning:",
                                   "unused",    "variable",
                                   "[100%]",    "Linking",
                                   "CXX",       "done"};
    while (s.size() < kStreamSize) {
        switch (kind) {
            case kPlain:  // long lines that wrap, like a build log
                for (int w = 0; w < 30; ++w) {
                    s += kWords[(n + w) % 10];
                    s += ' ';
                }
                s += "\r\n";
                break;
            case kSgr:  // a colour change every word
                for (int w = 0; w < 12; ++w) {
                    s += "\x1b[" + std::to_string(31 + (n + w) % 7) + ";1m";
                    s += kWords[(n + w) % 10];
                    s += "\x1b[38;5;" + std::to_string((n * 7 + w) % 256) + "m ";
                }
                s += "\x1b[0m\r\n";
                break;
            case kUnicode:  // wide characters, accents and combining marks
                for (int w = 0; w < 10; ++w) {
                    s += "\xe4\xb8\xad\xe6\x96\x87 caf\xc3\xa9 e\xcc\x81 \xf0\x9f\x98\x80 ";
                }
                s += "\r\n";
                break;
            case kScrolling:  // short lines, one scroll each
                s += "line " + std::to_string(n) + "\n\r";
                break;
        }
        ++n;
    }
    s.resize(kStreamSize);
    return s;
}

const std::string& stream(Stream kind) {
    static std::string streams[4] = {makeStream(kPlain), makeStream(kSgr), makeStream(kUnicode),
                                     makeStream(kScrolling)};
    return streams[kind];
}

double copySeconds(const std::string& s) {
    std::vector<char> dst(s.size());
    double best = 1e9;
    for (int i = 0; i < 5; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        std::memcpy(dst.data(), s.data(), s.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
        const auto t1 = std::chrono::steady_clock::now();
        best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
    }
    return best;
}

void BM_Feed(benchmark::State& state) {
    const auto kind = static_cast<Stream>(state.range(0));
    const auto cols = static_cast<uint16_t>(state.range(1));
    const auto rows = static_cast<uint16_t>(state.range(2));
    const std::string& s = stream(kind);
    VelmarinTerm* t = velmarin_term_new(cols, rows, 10000);
    double feedSeconds = 0;
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        velmarin_term_feed(t, reinterpret_cast<const uint8_t*>(s.data()),
                           static_cast<intptr_t>(s.size()));
        const auto t1 = std::chrono::steady_clock::now();
        feedSeconds += std::chrono::duration<double>(t1 - t0).count();
    }
    velmarin_term_free(t);
    const double copy = copySeconds(s);
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) *
                            static_cast<int64_t>(s.size()));
    state.counters["x_copy"] = feedSeconds / static_cast<double>(state.iterations()) / copy;
}

void feedArgs(benchmark::internal::Benchmark* b) {
    b->ArgNames({"stream", "cols", "rows"});
    for (int kind = kPlain; kind <= kScrolling; ++kind) {
        b->Args({kind, 80, 24});
        b->Args({kind, 200, 50});
    }
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}
BENCHMARK(BM_Feed)->Apply(feedArgs);

void BM_Snapshot(benchmark::State& state) {
    VelmarinTerm* t = velmarin_term_new(200, 50, 1000);
    const std::string& s = stream(kSgr);
    velmarin_term_feed(t, reinterpret_cast<const uint8_t*>(s.data()), 1 << 20);
    std::vector<uint32_t> cells(200 * 50 * 4);
    for (auto _ : state) {
        velmarin_term_snapshot(t, cells.data(), static_cast<intptr_t>(cells.size()));
        benchmark::DoNotOptimize(cells.data());
    }
    velmarin_term_free(t);
    state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * 200 * 50);
}
BENCHMARK(BM_Snapshot)->Unit(benchmark::kMicrosecond);

}  // namespace

namespace {

struct Goal {
    Stream kind;
    const char* name;
    double before;  // feed time over copy time before the fast paths
    double floor;   // MB/s the goal asks for at least
};

void printGoals() {
    const Goal goals[] = {
        {kPlain, "plain text", 35.5, 1000},
        {kSgr, "dense SGR", 66.5, 0},
        {kUnicode, "wide and combining", 93.9, 0},
        {kScrolling, "scrolling", 69.8, 0},
    };
    for (const Goal& g : goals) {
        const std::string& s = stream(g.kind);
        VelmarinTerm* t = velmarin_term_new(80, 24, 10000);
        double best = 1e9;
        for (int i = 0; i < 7; ++i) {
            const auto t0 = std::chrono::steady_clock::now();
            velmarin_term_feed(t, reinterpret_cast<const uint8_t*>(s.data()),
                               static_cast<intptr_t>(s.size()));
            const auto t1 = std::chrono::steady_clock::now();
            best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
        }
        velmarin_term_free(t);
        const double copy = copySeconds(s);
        const double mbs = static_cast<double>(s.size()) / best / 1e6;
        const double ratio = best / copy;
        const double faster = g.before / ratio;
        const bool met = faster >= 2 && mbs >= g.floor;
        std::printf(
            "term feed 80x24 %-18s %6.0f MB/s, %5.1fx the copy (%.1f GB/s), %.2fx faster than "
            "before (%.1fx the copy); goal >= 2x%s: %s\n",
            g.name, mbs, ratio, static_cast<double>(s.size()) / copy / 1e9, faster, g.before,
            g.floor > 0 ? " and >= 1000 MB/s" : "", met ? "met" : "not met");
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    printGoals();
    return 0;
}
