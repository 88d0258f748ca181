// The terminal view against VTE (Debian 12's 0.70, the comparator only):
// both widgets, of one pixel size and font, get the same deterministic
// 16 MiB stream, 64 KiB at a time, each chunk followed at once by a frame
// drawn through the widget's own draw into an image surface, until all of it
// is shown. No frame clock paces either side, so the figure is the widgets'
// own cost, not the 60 Hz clock's. Prints each widget's frames drawn per
// second and MiB/s, and the ratio of the two times. Needs a display:
//   scripts/test-env --display -- build/release/bench/terminal_view_bench
#include <gtkmm.h>
#include <vte/vte.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "app/features/shells/terminal/terminal_view.h"
#include "app/ffi/term_library.h"
#include "bench/ratio_line.h"

using namespace velmarin;

namespace {

constexpr std::size_t kTotal = 16u << 20;
constexpr std::size_t kChunk = 64u << 10;
constexpr int kWidth = 1000, kHeight = 640;

// A fixed mix of what terminals show: coloured ls -l lines, 256-colour and
// true-colour SGR, CJK, emoji and long lines that wrap.
std::string makeStream() {
    std::string s;
    s.reserve(kTotal + 4096);
    uint32_t seed = 12345;
    auto next = [&seed] {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 8) & 0xFFFFFF;
    };
    static const char* cjk[] = {"中", "文", "日", "本", "語", "漢", "字", "한", "국", "어"};
    static const char* emoji[] = {"😀", "🚀", "✅", "🔥", "🎉", "📦"};
    int line = 0;
    while (s.size() < kTotal) {
        switch (line++ % 6) {
            case 0:
                s += "drwxr-xr-x  " + std::to_string(next() % 9) + " user user " +
                     std::to_string(next() % 99999) +
                     " Dec 26 12:" + std::to_string(10 + next() % 50) + " \x1b[1;34mdir" +
                     std::to_string(next() % 1000) + "\x1b[0m\r\n";
                break;
            case 1:
                for (int i = 0; i < 16; ++i)
                    s += "\x1b[38;5;" + std::to_string(next() % 256) + "mcolour" +
                         std::to_string(i) + " ";
                s += "\x1b[0m\r\n";
                break;
            case 2:
                for (int i = 0; i < 12; ++i)
                    s += "\x1b[38;2;" + std::to_string(next() % 256) + ";" +
                         std::to_string(next() % 256) + ";" + std::to_string(next() % 256) +
                         ";48;2;20;20;" + std::to_string(next() % 80) + "m true ";
                s += "\x1b[0m\r\n";
                break;
            case 3:
                for (int i = 0; i < 40; ++i)
                    s += cjk[next() % 10];
                s += "\r\n";
                break;
            case 4:
                for (int i = 0; i < 20; ++i) {
                    s += emoji[next() % 6];
                    s += " ";
                }
                s += "\r\n";
                break;
            default:
                for (int i = 0; i < 400; ++i)
                    s += static_cast<char>('a' + next() % 26);
                s += "\r\n";
                break;
        }
    }
    s.resize(kTotal);
    return s;
}

struct Result {
    double seconds = 0;
    int frames = 0;
};

void pumpUntil(const std::function<bool()>& done) {
    while (!done())
        Gtk::Main::iteration(true);
}

void pumpPending() {
    while (Gtk::Main::events_pending())
        Gtk::Main::iteration(false);
}

// Feeds `feed` a chunk at a time, each followed by a frame drawn at once
// (gtk_widget_draw into an image surface of the widget's size). After the
// last chunk, a frame is drawn whenever `changed` says the shown contents
// changed, while `busy` says the widget still has input to take; the run
// ends with the first frame after that.
Result run(Gtk::Widget& widget, const std::string& stream,
           const std::function<void(const char*, std::size_t)>& feed,
           const std::function<bool()>& busy, const std::function<bool()>& changed) {
    Gtk::Window window;
    window.set_default_size(kWidth, kHeight);
    window.set_resizable(false);
    window.add(widget);
    window.show_all();
    pumpUntil([&] { return widget.get_mapped() && widget.get_allocated_width() > 1; });
    pumpPending();
    cairo_surface_t* surface = cairo_image_surface_create(
        CAIRO_FORMAT_RGB24, widget.get_allocated_width(), widget.get_allocated_height());
    Result r;
    auto frame = [&] {
        pumpPending();
        cairo_t* cr = cairo_create(surface);
        gtk_widget_draw(widget.gobj(), cr);
        cairo_destroy(cr);
        ++r.frames;
    };
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t offset = 0; offset < stream.size(); offset += kChunk) {
        feed(stream.data() + offset, std::min(kChunk, stream.size() - offset));
        frame();
    }
    while (busy()) {
        pumpPending();
        if (changed()) frame();
    }
    frame();
    r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    cairo_surface_destroy(surface);
    window.remove();
    return r;
}

}  // namespace

int main(int argc, char** argv) {
    Gtk::Main kit(argc, argv);
    setenv("VELMARIN_TERM_LIB", TERM_LIBRARY, 0);
    const std::string stream = makeStream();

    auto model = std::make_shared<shells::FfiTerminalModel>(ffi::TermLibrary::open());
    shells::TerminalViewOptions options;
    options.fontSize = 13;
    options.active = true;
    options.onSize = [&](int cols, int rows) {
        model->resize(static_cast<uint16_t>(cols), static_cast<uint16_t>(rows));
    };
    shells::TerminalView view(model, options);
    double feedSeconds = 0;
    const Result ours = run(
        view, stream,
        [&](const char* p, std::size_t n) {
            const auto t0 = std::chrono::steady_clock::now();
            model->feed(crypto::ByteSpan(reinterpret_cast<const uint8_t*>(p), n));
            feedSeconds +=
                std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        },
        // The library takes each chunk as it is fed.
        [] { return false; }, [] { return false; });

    GtkWidget* vte = vte_terminal_new();
    PangoFontDescription* font =
        pango_font_description_from_string("monospace,Noto Sans Mono,Noto Sans CJK");
    pango_font_description_set_absolute_size(font, 13 * PANGO_SCALE);
    vte_terminal_set_font(VTE_TERMINAL(vte), font);
    pango_font_description_free(font);
    vte_terminal_set_scrollback_lines(VTE_TERMINAL(vte), 10000);
    Gtk::Widget* vteWidget = Glib::wrap(vte);
    // VTE parses what it is fed on a timer of its own; it is busy until its
    // contents have stopped changing for 100 ms, which the time then leaves
    // out.
    struct Changes {
        std::chrono::steady_clock::time_point last = std::chrono::steady_clock::now();
        bool unseen = false;
    } changes;
    g_signal_connect(vte, "contents-changed", G_CALLBACK(+[](VteTerminal*, gpointer data) {
                         auto* c = static_cast<Changes*>(data);
                         c->last = std::chrono::steady_clock::now();
                         c->unseen = true;
                     }),
                     &changes);
    constexpr auto kQuiet = std::chrono::milliseconds(100);
    Result theirs = run(
        *vteWidget, stream,
        [&](const char* p, std::size_t n) {
            vte_terminal_feed(VTE_TERMINAL(vte), p, static_cast<gssize>(n));
        },
        [&] {
            Glib::usleep(500);
            return std::chrono::steady_clock::now() - changes.last < kQuiet;
        },
        [&] { return std::exchange(changes.unseen, false); });
    theirs.seconds -= std::chrono::duration<double>(kQuiet).count();

    // The painter alone, on an image surface, over the last screen.
    double paintMs = 0;
    {
        shells::GlyphAtlas atlas(1.0, 13);
        shells::TerminalFrame frame;
        cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, kWidth, kHeight);
        constexpr int kPaints = 200;
        cairo_t* cr = cairo_create(surface);
        shells::TerminalPainter(*model, atlas, frame, true).paint(cr, kWidth, kHeight);
        const auto t0 = std::chrono::steady_clock::now();
        for (int i = 0; i < kPaints; ++i)
            shells::TerminalPainter(*model, atlas, frame, true).paint(cr, kWidth, kHeight);
        paintMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                      .count() /
                  kPaints;
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
    }

    const double mib = static_cast<double>(kTotal) / (1 << 20);
    std::printf("stream: %.0f MiB in %zu KiB per frame, %dx%d px, 13 px font\n", mib, kChunk >> 10,
                kWidth, kHeight);
    std::printf("TerminalView: %6.2f s, %4d frames, %6.1f frames/s, %6.2f MiB/s\n", ours.seconds,
                ours.frames, ours.frames / ours.seconds, mib / ours.seconds);
    std::printf("  of which the terminal library's feed: %.2f s\n", feedSeconds);
    std::printf("  the painter alone on an image surface: %.2f ms a frame\n", paintMs);
    std::printf("VteTerminal:  %6.2f s, %4d frames, %6.1f frames/s, %6.2f MiB/s\n", theirs.seconds,
                theirs.frames, theirs.frames / theirs.seconds, mib / theirs.seconds);
    std::printf("time_ratio (TerminalView / VteTerminal): %.2f\n", ours.seconds / theirs.seconds);
    velmarin::bench::printRatios("terminal_view_bench",
                                 {{"time_ratio", ours.seconds / theirs.seconds}});
    return 0;
}
