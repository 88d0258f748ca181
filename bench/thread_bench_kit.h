// What the thread benchmarks share: the messages of every block kind, the
// drawn frame, the scroll from the newest message to the oldest, the
// baseline list of labels and the resident memory.
#pragma once

#include <gtkmm.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/models/block.h"
#include "toolkit/async/microtask.h"
#include "toolkit/json/value.h"
#include "toolkit/ui/lazy_list.h"

namespace velmarin::bench {

using BenchClock = std::chrono::steady_clock;

inline constexpr int kThreadMessages = 10000;
inline constexpr double kFrameBudgetMs = 1000.0 / 60.0;
inline constexpr double kRssBudgetBytes = 100.0 * 1024 * 1024;

// Message i's one block; the kinds take turns.
inline models::Block threadBlockOf(int i) {
    using models::RichBlockKind;
    auto rich = [&](RichBlockKind kind, int64_t level, int64_t depth) {
        models::RichTextBlock b;
        b.kind = kind;
        b.level = level;
        b.depth = depth;
        b.spans = {
            {"Rich text line " + std::to_string(i), i % 2 == 0, false, false, false, std::nullopt}};
        return models::Block(b);
    };
    switch (i % 14) {
        case 0: {
            models::TextBlock t;
            t.text = "Message " + std::to_string(i) + " for @scout: see https://example.com/" +
                     std::to_string(i) + ". It runs on for a while so that it wraps in the bubble.";
            return t;
        }
        case 1:
            return models::CodeBlock{
                "for (int k = 0; k < " + std::to_string(i) + "; ++k)\n    step(k);", "cpp"};
        case 2:
            return rich(RichBlockKind::heading, 1 + i % 3, 0);
        case 3:
            return rich(RichBlockKind::listItem, 0, i % 3);
        case 4:
            return rich(RichBlockKind::quote, 0, 1);
        case 5:
            return models::SystemBlock{"Scout joined"};
        case 6:
            return models::DividerBlock{};
        case 7: {
            models::ToolUseBlock t;
            t.id = "t" + std::to_string(i);
            t.name = "search";
            t.input = jsonkit::Value::object({{"query", "velmarin"}, {"page", i}});
            return t;
        }
        case 8: {
            models::ToolResultBlock r;
            r.toolUseId = "t";
            models::TextBlock t;
            t.text = "3 results";
            r.content.push_back(models::Block(t));
            return r;
        }
        case 9: {
            models::AudioBurstBlock a;
            a.opus = "AAAA";
            a.durationMs = 1000 + i % 20000;
            a.envelope = "AAgQGCAoMDhASFBYYGhweICIkJigqLC4wMjQ2ODw";
            a.transcript = "Voice note " + std::to_string(i);
            return a;
        }
        case 10:
            return models::UndecryptableBlock{};
        case 11:
            return models::UnknownBlock{};
        case 12:
            return models::ImageBlock{"https://images.invalid/" + std::to_string(i) + ".png",
                                      std::nullopt};
        default:
            return models::PadBlock{};
    }
}

inline long rssBytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

inline void pump(Gtk::Window& window) {
    while (Gtk::Main::events_pending())
        Gtk::Main::iteration(false);
    async::runUntilIdle();
    window.check_resize();
}

inline double msSince(BenchClock::time_point start) {
    return std::chrono::duration<double, std::milli>(BenchClock::now() - start).count();
}

inline void drawNow(Gtk::Window& window) {
    pump(window);
    if (window.get_window()) window.get_window()->process_updates(true);
}

// Shows the window and waits until it has drawn once; the time from `start`
// to the end of that draw, not of the work the loop runs after it.
inline double firstFrame(Gtk::Window& window, BenchClock::time_point start) {
    std::optional<double> drawn;
    auto connection = window.signal_draw().connect(
        [&](const Cairo::RefPtr<Cairo::Context>&) {
            if (!drawn) drawn = msSince(start);
            return false;
        },
        true);
    window.show_all();
    while (!drawn)
        drawNow(window);
    connection.disconnect();
    return *drawn;
}

// The first frame of a reversed LazyList of `count` one-line labels.
inline double labelsFirstFrame(std::size_t count) {
    Gtk::Window window;
    window.set_default_size(480, 800);
    ui::LazyList list;
    list.setReversed(true);
    list.setBuilder([](std::size_t i) {
        return std::unique_ptr<Gtk::Widget>(
            std::make_unique<Gtk::Label>("label " + std::to_string(i)));
    });
    auto start = BenchClock::now();
    list.setItemCount(count);
    window.add(list);
    const double ms = firstFrame(window, start);
    window.remove();
    return ms;
}

// The same list drawn warm, as a window after the first one is: one draw
// loads the fonts and styles, then the median of `rounds`.
inline double warmLabelsFirstFrame(std::size_t count, int rounds = 5) {
    labelsFirstFrame(count);
    std::vector<double> times;
    for (int r = 0; r < rounds; ++r)
        times.push_back(labelsFirstFrame(count));
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

struct ScrollTimes {
    int frames = 0;
    double meanMs = 0;
    double worstMs = 0;
};

// From the bottom up to the top, 120 pixels and one drawn frame a step.
inline ScrollTimes scrollToTop(Gtk::Window& window, const Glib::RefPtr<Gtk::Adjustment>& a) {
    ScrollTimes t;
    auto start = BenchClock::now();
    while (a->get_value() > 0 && t.frames < 200000) {
        auto frame = BenchClock::now();
        a->set_value(std::max(0.0, a->get_value() - 120.0));
        drawNow(window);
        t.worstMs = std::max(t.worstMs, msSince(frame));
        ++t.frames;
    }
    t.meanMs = msSince(start) / std::max(1, t.frames);
    return t;
}

}  // namespace velmarin::bench
