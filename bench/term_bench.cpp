// Terminal feed throughput: 16 MiB streams drawn at random from a fixed
// seed, through velmarin_term_feed at two screen sizes, each with its ratio
// against a plain copy of the same bytes measured in the same run (the
// "x_copy" counter: feed time over copy time). Every feed starts on a fresh
// terminal. Also the snapshot of a full 200 x 50 screen.
//
// After the benchmarks, one line per stream at 80 x 24 with 10,000 lines of
// history: the mean of seven feeds in MB/s, its time against the copy, and
// against libvterm (Debian 12's 0.1.4, linked by this program only) fed the
// same bytes in turn in the same process, each feed on a fresh terminal of
// either side, keeping a history of the same length. Goal: every stream at
// least ten times libvterm, plain text at least 1 GB/s; the last line
// prints the ratios for scripts.
#include <benchmark/benchmark.h>
#include <velmarin_term.h>
#include <vterm.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>
#include "bench/ratio_line.h"

namespace {

constexpr std::size_t kStreamSize = 16u << 20;

enum Stream { kPlain, kSgr, kUnicode, kScrolling };

void putUtf8(std::string& s, char32_t c) {
    if (c < 0x80) {
        s += static_cast<char>(c);
    } else if (c < 0x800) {
        s += static_cast<char>(0xC0 | (c >> 6));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        s += static_cast<char>(0xE0 | (c >> 12));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        s += static_cast<char>(0xF0 | (c >> 18));
        s += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        s += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        s += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Streams of random words, so that no run, line or sequence repeats and no
// cache of a repeated shape flatters either side. Each kind has its own
// seed; the same bytes go to both terminals.
class StreamMaker {
public:
    explicit StreamMaker(unsigned seed) : rng_(seed) {}

    int upTo(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

    void word(std::string& s) {
        const int n = upTo(1, 12);
        for (int i = 0; i < n; ++i)
            s += static_cast<char>(upTo(0, 3) == 0 ? upTo('!', '~') : upTo('a', 'z'));
    }

    // One SGR sequence of one to four attributes: the basic and bright
    // colours, 256-colour and true colour on either plane, the renditions
    // and their resets. At most 16 parameters, as many as libvterm keeps
    // (0.1.4 writes past its array with more).
    void sgr(std::string& s) {
        s += "\x1b[";
        int params = 0;
        for (int n = upTo(1, 4), i = 0; i < n; ++i) {
            std::string attribute;
            int count = 1;
            switch (upTo(0, 6)) {
                case 0:
                    attribute = std::to_string(upTo(0, 9));
                    break;
                case 1:
                    attribute = std::to_string(upTo(21, 29));
                    break;
                case 2:
                    attribute = std::to_string(upTo(0, 1) ? upTo(30, 37) : upTo(40, 47));
                    break;
                case 3:
                    attribute = std::to_string(upTo(0, 1) ? upTo(90, 97) : upTo(100, 107));
                    break;
                case 4:
                    attribute = (upTo(0, 1) ? "38;5;" : "48;5;") + std::to_string(upTo(0, 255));
                    count = 3;
                    break;
                case 5:
                    attribute = (upTo(0, 1) ? "38;2;" : "48;2;") + std::to_string(upTo(0, 255)) +
                                ';' + std::to_string(upTo(0, 255)) + ';' +
                                std::to_string(upTo(0, 255));
                    count = 5;
                    break;
                default:
                    attribute = upTo(0, 1) ? "39" : "49";
                    break;
            }
            if (params + count > 16) break;
            if (params > 0) s += ';';
            s += attribute;
            params += count;
        }
        s += 'm';
    }

    // A word of wide, accented, emoji and combined characters mixed with ASCII.
    void unicodeWord(std::string& s) {
        const int n = upTo(1, 8);
        for (int i = 0; i < n; ++i) {
            switch (upTo(0, 5)) {
                case 0:
                    putUtf8(s, static_cast<char32_t>(upTo(0x4E00, 0x9FFF)));
                    break;  // CJK
                case 1:
                    putUtf8(s, static_cast<char32_t>(upTo(0xAC00, 0xD7A3)));
                    break;  // Hangul
                case 2:
                    putUtf8(s, static_cast<char32_t>(upTo(0x1F300, 0x1F64F)));
                    break;  // emoji
                case 3: {   // a letter with one to three combining marks
                    s += static_cast<char>(upTo('a', 'z'));
                    for (int m = upTo(1, 3); m > 0; --m)
                        putUtf8(s, static_cast<char32_t>(upTo(0x300, 0x36F)));
                    break;
                }
                case 4:
                    putUtf8(s, static_cast<char32_t>(upTo(0xC0, 0xFF)));
                    break;  // Latin-1
                default:
                    s += static_cast<char>(upTo('a', 'z'));
                    break;
            }
        }
    }

    std::string make(Stream kind) {
        std::string s;
        s.reserve(kStreamSize + 1024);
        while (s.size() < kStreamSize) {
            switch (kind) {
                case kPlain:  // lines of 0 to 300 columns, most of them wrapping
                    for (int w = upTo(0, 50); w > 0; --w) {
                        word(s);
                        s += ' ';
                    }
                    s += "\r\n";
                    break;
                case kSgr:  // an attribute change before most words
                    for (int w = upTo(1, 20); w > 0; --w) {
                        if (upTo(0, 4) != 0) sgr(s);
                        word(s);
                        s += ' ';
                    }
                    s += "\x1b[0m\r\n";
                    break;
                case kUnicode:
                    for (int w = upTo(1, 16); w > 0; --w) {
                        if (upTo(0, 2) == 0)
                            word(s);
                        else
                            unicodeWord(s);
                        s += ' ';
                    }
                    s += "\r\n";
                    break;
                case kScrolling:  // short lines, one scroll each
                    for (int w = upTo(0, 3); w > 0; --w) {
                        word(s);
                        s += ' ';
                    }
                    s += "\n\r";
                    break;
            }
        }
        // Cut at a line's end, so no stream ends inside a sequence or a
        // character.
        s.resize(s.rfind('\n', kStreamSize) + 1);
        return s;
    }

private:
    std::mt19937 rng_;
};

std::string makeStream(Stream kind) {
    return StreamMaker(0x7e41u + static_cast<unsigned>(kind)).make(kind);
}

const std::string& stream(Stream kind) {
    static std::string streams[4] = {makeStream(kPlain), makeStream(kSgr), makeStream(kUnicode),
                                     makeStream(kScrolling)};
    return streams[kind];
}

// The mean of five copies.
double copySeconds(const std::string& s) {
    std::vector<char> dst(s.size());
    double total = 0;
    for (int i = 0; i < 5; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        std::memcpy(dst.data(), s.data(), s.size());
        benchmark::DoNotOptimize(dst.data());
        benchmark::ClobberMemory();
        const auto t1 = std::chrono::steady_clock::now();
        total += std::chrono::duration<double>(t1 - t0).count();
    }
    return total / 5;
}

void BM_Feed(benchmark::State& state) {
    const auto kind = static_cast<Stream>(state.range(0));
    const auto cols = static_cast<uint16_t>(state.range(1));
    const auto rows = static_cast<uint16_t>(state.range(2));
    const std::string& s = stream(kind);
    double feedSeconds = 0;
    for (auto _ : state) {
        // A fresh terminal each feed: a warm one would hold the last feed's
        // lines and history.
        state.PauseTiming();
        VelmarinTerm* t = velmarin_term_new(cols, rows, 10000);
        state.ResumeTiming();
        const auto t0 = std::chrono::steady_clock::now();
        velmarin_term_feed(t, reinterpret_cast<const uint8_t*>(s.data()),
                           static_cast<intptr_t>(s.size()));
        const auto t1 = std::chrono::steady_clock::now();
        feedSeconds += std::chrono::duration<double>(t1 - t0).count();
        state.PauseTiming();
        velmarin_term_free(t);
        state.ResumeTiming();
    }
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

constexpr int kFeeds = 7;

// Both terminals fed the same stream in turn, the first side swapping each
// round, each feed on a fresh terminal (made and freed outside the timed
// span); the ratio is libvterm's mean time over ours.
void printGoals() {
    const Goal goals[] = {
        {kPlain, "plain text", "plain", 1000},
        {kSgr, "random SGR", "sgr", 0},
        {kUnicode, "wide and combining", "unicode", 0},
        {kScrolling, "scrolling", "scrolling", 0},
    };
    std::vector<velmarin::bench::Ratio> ratios;
    for (const Goal& g : goals) {
        const std::string& s = stream(g.kind);
        double total = 0, totalVterm = 0;
        for (int i = 0; i < kFeeds; ++i) {
            VelmarinTerm* t = velmarin_term_new(80, 24, 10000);
            auto vterm = std::make_unique<VtermSide>(80, 24, 10000);
            if (i % 2 == 0) {
                total += secondsOf([&] { feedChunks(t, s); });
                totalVterm += secondsOf([&] { vterm->feed(s); });
            } else {
                totalVterm += secondsOf([&] { vterm->feed(s); });
                total += secondsOf([&] { feedChunks(t, s); });
            }
            velmarin_term_free(t);
        }
        const double mean = total / kFeeds, meanVterm = totalVterm / kFeeds;
        const double copy = copySeconds(s);
        const double mbs = static_cast<double>(s.size()) / mean / 1e6;
        const double times = meanVterm / mean;
        const bool met = times >= kTimesVterm && mbs >= g.floor;
        std::printf(
            "term feed 80x24 %-18s %6.0f MB/s, %5.1fx the copy, libvterm %5.0f MB/s: %5.1fx "
            "libvterm; goal >= %.0fx%s: %s\n",
            g.name, mbs, mean / copy, static_cast<double>(s.size()) / meanVterm / 1e6, times,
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
