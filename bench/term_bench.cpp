// Terminal feed throughput: fixed 16 MiB streams through velmarin_term_feed
// at two screen sizes, each with its ratio against a plain copy of the same
// bytes measured in the same run (the "x_copy" counter: feed time over copy
// time). Also the snapshot of a full 200 x 50 screen.
//
// After the benchmarks, one line per stream at 80 x 24 with 10,000 lines of
// history: the best of seven feeds in MB/s, its time against the copy, and
// against libvterm (Debian 12's 0.1.4, linked by this program only) fed the
// same bytes in turn in the same process, keeping a history of the same
// length. Goal: every stream at least ten times libvterm, plain text at
// least 1 GB/s; the last line prints the ratios for scripts.
#include <benchmark/benchmark.h>
#include <velmarin_term.h>
#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>
#include "bench/ratio_line.h"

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

// libvterm as a terminal uses it: a screen with a history of 10,000 lines
// kept through its scroll-back callback, the cells copied out as they leave.
// Both are fed in reads of 64 KiB, as from a pty: libvterm 0.1.4 overflows
// its stack on a single write of a few megabytes.
constexpr std::size_t kChunk = 64u << 10;

void feedChunks(VelmarinTerm* t, const std::string& s) {
    for (std::size_t at = 0; at < s.size(); at += kChunk)
        velmarin_term_feed(t, reinterpret_cast<const uint8_t*>(s.data() + at),
                           static_cast<intptr_t>(std::min(kChunk, s.size() - at)));
}

struct VtermSide {
    VTerm* vt = nullptr;
    std::vector<VTermScreenCell> history;
    std::size_t next = 0;
    int cols = 0;

    VtermSide(int c, int r, std::size_t lines) : cols(c) {
        vt = vterm_new(r, c);
        vterm_set_utf8(vt, 1);
        VTermScreen* screen = vterm_obtain_screen(vt);
        static const VTermScreenCallbacks callbacks = [] {
            VTermScreenCallbacks cb{};
            cb.sb_pushline = [](int n, const VTermScreenCell* cells, void* user) {
                auto* self = static_cast<VtermSide*>(user);
                const std::size_t rows = self->history.size() / self->cols;
                std::memcpy(&self->history[self->next * self->cols], cells,
                            sizeof(VTermScreenCell) * std::min(n, self->cols));
                self->next = (self->next + 1) % rows;
                return 1;
            };
            return cb;
        }();
        history.resize(lines * c);
        vterm_screen_set_callbacks(screen, &callbacks, this);
        vterm_screen_reset(screen, 1);
    }
    ~VtermSide() { vterm_free(vt); }
    void feed(const std::string& s) {
        for (std::size_t at = 0; at < s.size(); at += kChunk)
            vterm_input_write(vt, s.data() + at, std::min(kChunk, s.size() - at));
    }
};

double secondsOf(const std::function<void()>& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Goal {
    Stream kind;
    const char* name;
    const char* key;
    double floor;  // MB/s the goal asks for at least
};

constexpr double kTimesVterm = 10;

// Both terminals fed the same stream in turn, best of seven each; the ratio
// is libvterm's time over ours.
void printGoals() {
    const Goal goals[] = {
        {kPlain, "plain text", "plain", 1000},
        {kSgr, "dense SGR", "sgr", 0},
        {kUnicode, "wide and combining", "unicode", 0},
        {kScrolling, "scrolling", "scrolling", 0},
    };
    std::vector<velmarin::bench::Ratio> ratios;
    for (const Goal& g : goals) {
        const std::string& s = stream(g.kind);
        VelmarinTerm* t = velmarin_term_new(80, 24, 10000);
        VtermSide vterm(80, 24, 10000);
        double best = 1e9, bestVterm = 1e9;
        for (int i = 0; i < 7; ++i) {
            best = std::min(best, secondsOf([&] { feedChunks(t, s); }));
            bestVterm = std::min(bestVterm, secondsOf([&] { vterm.feed(s); }));
        }
        velmarin_term_free(t);
        const double copy = copySeconds(s);
        const double mbs = static_cast<double>(s.size()) / best / 1e6;
        const double times = bestVterm / best;
        const bool met = times >= kTimesVterm && mbs >= g.floor;
        std::printf(
            "term feed 80x24 %-18s %6.0f MB/s, %5.1fx the copy, libvterm %5.0f MB/s: %5.1fx "
            "libvterm; goal >= %.0fx%s: %s\n",
            g.name, mbs, best / copy, static_cast<double>(s.size()) / bestVterm / 1e6, times,
            kTimesVterm, g.floor > 0 ? " and >= 1000 MB/s" : "", met ? "met" : "not met");
        ratios.push_back(
            {std::string(g.key) + "_x_vterm", times, velmarin::bench::Goal::atLeast, kTimesVterm});
        if (g.floor > 0)
            ratios.push_back(
                {std::string(g.key) + "_mb_s", mbs, velmarin::bench::Goal::atLeast, g.floor});
    }
    velmarin::bench::printRatios("term_bench", ratios);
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
