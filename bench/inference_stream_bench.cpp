// An inference answer of 2,000 deltas (about 40 KB of Markdown) streamed
// from the loopback host into the inference chat screen of a chat holding
// 500 stored messages, against the same answer into an empty chat, in one
// run (CPU time of the loop's thread); and, in the empty chat, the cost of
// a delta once the answer is 40 KB long against one at 1 KB (goal: at most
// twice). Each delta is timed from its send to the end of the frame that
// draws it, so every delta carries its own redraw; the loop waits for that
// frame blocked, so the wait costs no CPU time. Needs a display:
//   scripts/test-env --display -- build/release/bench/inference_stream_bench

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "app/data/local/tests/store_fixture.h"
#include "app/features/hosted/tests/hosted_world.h"
#include "app/features/inference/inference_chat_screen.h"
#include "app/features/inference/inference_session.h"
#include "app/features/inference/tests/inference_chat_events.h"
#include "app/providers/chat_repository_providers.h"
#include "app/providers/database_providers.h"
#include "app/theme/theme_css.h"
#include "bench/ratio_line.h"
#include "toolkit/ui/style.h"

namespace {

using namespace velmarin;
using hosted::testing::HostedWorld;

constexpr int kDeltas = 2000;
constexpr int kStored = 500;
const inference::InferenceSessionKey kKey{"gpu-1", "small"};

double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

void pumpGtk() {
    while (Gtk::Main::events_pending())
        Gtk::Main::iteration(false);
    async::runUntilIdle();
}

bool spinUntil(const std::function<bool()>& done) {
    for (int i = 0; i < 200000; ++i) {
        if (done()) return true;
        g_main_context_iteration(nullptr, false);
        async::runUntilIdle();
        if (i % 64 == 63) g_usleep(100);
    }
    return done();
}

// About 40 KB of an answer's Markdown (paragraphs, a heading, a list and a
// code block now and then), in slices of about 20 bytes.
std::vector<std::string> deltas(int count) {
    std::string text;
    for (int i = 0; text.size() < 20 * static_cast<std::size_t>(count); ++i) {
        if (i % 6 == 0) text += "## Part " + std::to_string(i / 6 + 1) + "\n\n";
        for (int s = 0; s < 12; ++s)
            text += "The **answer** weighs each `option` against the others, sentence " +
                    std::to_string(s) + ". ";
        text += "\n\n";
        if (i % 6 == 3) text += "- a first point\n- a *second* point\n\n";
        if (i % 6 == 5) text += "```cpp\nint x = " + std::to_string(i) + ";\n```\n\n";
    }
    std::vector<std::string> out;
    const std::size_t step = text.size() / count;
    for (int i = 0; i < count; ++i)
        out.push_back(text.substr(i * step, i + 1 == count ? std::string::npos : step));
    return out;
}

models::ChatMessage stored(int seq) {
    models::ChatMessage m;
    m.id = "stored-" + std::to_string(seq);
    m.conversationId = inference::inferenceConversationId(kKey);
    m.seq = seq;
    m.role = seq % 2 == 0 ? models::ChatRole::user : models::ChatRole::assistant;
    models::TextBlock t;
    t.text = "an earlier message of ordinary length, number " + std::to_string(seq);
    m.blocks.push_back(t);
    return m;
}

// Counts the window's painted frames.
void countPaint(GdkFrameClock*, gpointer data) {
    ++*static_cast<int*>(data);
}

// Blocks on the loop until a frame after `before` has been painted, or
// `limit` has passed (a delta that changed nothing on the screen).
bool waitForFrame(const int& paints, int before, std::chrono::milliseconds limit) {
    bool late = false;
    const guint timer = g_timeout_add(
        static_cast<guint>(limit.count()),
        [](gpointer flag) {
            *static_cast<bool*>(flag) = true;
            return G_SOURCE_REMOVE;
        },
        &late);
    while (paints <= before && !late)
        g_main_context_iteration(nullptr, TRUE);
    if (!late) g_source_remove(timer);
    async::runUntilIdle();
    return paints > before;
}

// CPU seconds of each delta, from its send to its drawn frame.
struct Streamed {
    double total = 0;
    std::vector<double> deltas;
    std::vector<std::size_t> lengths;  // the answer's length after each
    int undrawn = 0;                   // deltas after which no frame came
};

// Streaming an answer of `pieces` deltas into the screen of a chat of
// `count`.
Streamed streamInto(int count, int pieces) {
    data::testing::StoreFixture stores;
    auto db = std::make_shared<data::MessageDb>(stores.environment());
    std::vector<models::ChatMessage> earlier;
    for (int i = 0; i < count; ++i)
        earlier.push_back(stored(i));
    async::waitFor(db->upsertAll(earlier, "ann.example"));
    HostedWorld w{{providers::messageDbProvider.overrideWithValue(db),
                   providers::ownerVelmarinProvider.overrideWith(
                       [](state::Ref&) { return std::string("ann.example"); })}};
    w.signIn();

    Gtk::Window window;
    window.set_default_size(480, 800);
    ui::ViewHost host{w.clock};
    window.add(host);
    inference::InferenceChatDeps deps;
    deps.providers = w.c;
    deps.host = &host;
    models::InferencePoolMember member;
    member.name = kKey.member;
    auto* screen = Gtk::make_managed<inference::InferenceChatScreen>(deps, member, kKey.model);
    host.setContent(*screen);
    window.show_all();
    auto notifier = w.c->read(inference::inferenceSessionProvider(kKey).notifier());
    spinUntil([&] { return notifier->restored().isReady(); });
    pumpGtk();

    async::detach(notifier->sendMessage("Explain"), "bench send");
    spinUntil([&] { return !w.fake.chatStreams.empty() && w.fake.chatStream().attached(); });
    auto& ch = w.fake.chatStream();
    inference::testing::startAnswer(ch, "a1");
    pumpGtk();

    int paints = 0;
    GdkFrameClock* clock = gtk_widget_get_frame_clock(GTK_WIDGET(window.gobj()));
    const gulong painted = g_signal_connect(clock, "after-paint", G_CALLBACK(countPaint), &paints);
    std::size_t changes = 0;
    auto heard = w.c->listen(inference::inferenceSessionProvider(kKey),
                             [&changes](const auto*, const auto&) { ++changes; });
    const auto slices = deltas(pieces);
    Streamed out;
    std::size_t length = 0;
    const double start = cpuSeconds();
    for (const std::string& slice : slices) {
        // Whatever the last delta left queued is drawn before this one starts.
        pumpGtk();
        const int framesBefore = paints;
        const double at = cpuSeconds();
        const std::size_t target = changes + 1;
        inference::testing::delta(ch, slice);
        // Until the preview holds this delta, then the frame that draws it.
        spinUntil([&] { return changes >= target; });
        if (!waitForFrame(paints, framesBefore, std::chrono::milliseconds(100))) ++out.undrawn;
        out.deltas.push_back(cpuSeconds() - at);
        out.lengths.push_back(length += slice.size());
    }
    inference::testing::finishAnswer(ch, "a1");
    spinUntil([&] { return !notifier->state().isStreaming; });
    pumpGtk();
    out.total = cpuSeconds() - start;
    g_signal_handler_disconnect(clock, painted);
    benchmark::DoNotOptimize(notifier->state().messages->size());
    heard.close();
    host.setContent(*Gtk::make_managed<Gtk::Box>());
    pumpGtk();
    async::waitFor(db->close());
    return out;
}

// The costs of the 50 deltas that end nearest `length` bytes, sorted.
std::vector<double> deltasAt(const Streamed& s, std::size_t length) {
    std::size_t at = 0;
    while (at + 1 < s.lengths.size() && s.lengths[at] < length)
        ++at;
    const std::size_t from = at >= 25 ? at - 25 : 0;
    const std::size_t to = std::min(s.deltas.size(), from + 50);
    std::vector<double> window(s.deltas.begin() + static_cast<long>(from),
                               s.deltas.begin() + static_cast<long>(to));
    std::sort(window.begin(), window.end());
    return window;
}

double quantile(const std::vector<double>& sorted, double q) {
    if (sorted.empty()) return 0;
    return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(q * sorted.size()))];
}

void printSpread(const char* name, const std::vector<double>& sorted) {
    std::printf("  %-10s min %.2f  p10 %.2f  median %.2f  p90 %.2f  max %.2f ms\n", name,
                quantile(sorted, 0) * 1e3, quantile(sorted, 0.1) * 1e3, quantile(sorted, 0.5) * 1e3,
                quantile(sorted, 0.9) * 1e3, sorted.empty() ? 0 : sorted.back() * 1e3);
}

void BM_AnswerIntoALongChatAgainstAnEmptyOne(benchmark::State& state) {
    ui::installScreenCss(theme::velmarinTheme(theme::VelmarinTokens::light(), true));
    for (auto _ : state) {
        streamInto(0, 100);  // fonts, caches and the store's first open
        const Streamed empty = streamInto(0, kDeltas);
        const Streamed full = streamInto(kStored, kDeltas);
        std::printf(
            "%d deltas into a chat of %d messages / into an empty chat: %.2fx (%.0f ms against "
            "%.0f ms)\n",
            kDeltas, kStored, full.total / empty.total, full.total * 1e3, empty.total * 1e3);
        const auto earlyDeltas = deltasAt(empty, 1000);
        const auto lateDeltas = deltasAt(empty, empty.lengths.back());
        const double early = quantile(earlyDeltas, 0.5);
        const double late = quantile(lateDeltas, 0.5);
        std::printf("each delta to its drawn frame (%d of %d without a frame); spread:\n",
                    empty.undrawn, kDeltas);
        printSpread("at 1 KB", earlyDeltas);
        printSpread("at 40 KB", lateDeltas);
        std::vector<double> all = empty.deltas;
        std::sort(all.begin(), all.end());
        printSpread("all", all);
        std::printf(
            "a delta at %zu bytes / a delta at 1 KB: %.2fx (median %.2f ms against %.2f ms); "
            "goal <= 2: %s\n",
            empty.lengths.back(), late / early, late * 1e3, early * 1e3,
            late / early <= 2 ? "met" : "not met");
        velmarin::bench::printRatios(
            "inference_stream_bench",
            {{"delta_40k_over_1k", late / early, velmarin::bench::Goal::atMost, 2.0}});
    }
}

BENCHMARK(BM_AnswerIntoALongChatAgainstAnEmptyOne)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    Gtk::Main kit(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
