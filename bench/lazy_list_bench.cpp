// Time per frame while a LazyList of 10,000 rows of mixed heights scrolls,
// against the 16.7 ms budget of a 60 Hz display. Needs a display:
//   xvfb-run -a build/release/bench/lazy_list_bench
#include <benchmark/benchmark.h>
#include <gtkmm.h>

#include "toolkit/ui/lazy_list.h"

namespace {

constexpr double kFrameBudgetSeconds = 1.0 / 60.0;

// Handles events until none are left, then settles pending size requests, so that rows just
// created have their place before the frame is drawn.
void pump(Gtk::Window& window) {
    while (Gtk::Main::events_pending())
        Gtk::Main::iteration(false);
    window.check_resize();
}

void scrolling(benchmark::State& state, bool reversed) {
    Gtk::Window window;
    window.set_default_size(480, 800);
    velmarin::ui::LazyList list;
    list.setBuilder([](std::size_t i) {
        auto row = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
        // One to five labels, depending on the index alone, so a row built again has the same
        // height: row 0 has 1 label, row 1 has 37 % 5 + 1 = 3.
        for (std::size_t line = 0; line <= (i * 37 + i / 7) % 5; ++line)
            row->pack_start(*Gtk::manage(
                new Gtk::Label("message " + std::to_string(i) + " line " + std::to_string(line))));
        return std::unique_ptr<Gtk::Widget>(std::move(row));
    });
    list.setReversed(reversed);
    list.setItemCount(10000);
    window.add(list);
    window.show_all();
    pump(window);
    auto adjustment = list.get_vadjustment();
    double step = reversed ? -61.0 : 61.0;
    std::size_t maxLive = 0;
    for (auto _ : state) {
        // Read anew for each frame, so a change in the list's total height moves the limit too.
        double upper = adjustment->get_upper() - adjustment->get_page_size();
        double next = adjustment->get_value() + step;
        // Wraps at either end to keep scrolling: with a limit of 4200, 4190 + 61 goes back to 0,
        // and in reverse 30 - 61 jumps to 4200.
        if (next < 0 || next > upper) next = reversed ? upper : 0;
        adjustment->set_value(next);
        pump(window);
        // Draw the frame as the frame clock would.
        window.get_window()->process_updates(true);
        maxLive = std::max(maxLive, list.liveRowCount());
    }
    state.counters["max_live_rows"] = static_cast<double>(maxLive);
    // The inverted rate is the mean frame time over the budget: 1000 frames in 4 s give 16.67 / 4
    // = 4.17, inverted 0.24. Below 1 is within budget.
    state.counters["budget_ratio"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kFrameBudgetSeconds,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_LazyListScrollFrame(benchmark::State& state) {
    scrolling(state, false);
}
void BM_LazyListScrollFrameReversed(benchmark::State& state) {
    scrolling(state, true);
}

BENCHMARK(BM_LazyListScrollFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LazyListScrollFrameReversed)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // GTK must be initialised before the benchmarks create their windows.
    Gtk::Main kit(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
