// The map: time per frame while a 1600 x 1000 Cairo map view pans over
// cached zoom-15 tiles, on the wall clock, against the 16.7 ms budget of a
// 60 Hz display (budget_ratio), and reading 1,000 tiles from the encrypted
// tile cache against the same schema on plain SQLite (the ratio is printed
// at the end). Needs a display:
//   xvfb-run -a build/release/bench/map_bench
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <gtkmm.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>

#include "app/data/map_native/map_native.h"
#include "app/data/map_native/mercator.h"
#include "app/features/map/cairo_map_view.h"
#include "app/features/map/map_session.h"
#include "bench/ratio_line.h"
#include "toolkit/async/microtask.h"

namespace {

namespace fs = std::filesystem;
namespace mn = velmarin::platform::map_native;
using velmarin::async::waitFor;
using velmarin::bench::Goal;
using velmarin::bench::Ratio;

constexpr double kFrameBudgetSeconds = 1.0 / 60.0;
// Laid out as 40 columns by 25 rows: tile i sits at column i % 40 and row i / 40, so 999 is column
// 39, row 24.
constexpr int kTiles = 1000;

// Created once per process; later calls return a copy of the same path. Both benchmarks put their
// cache files below it.
fs::path benchDir() {
    static const fs::path dir = [] {
        fs::path d = fs::temp_directory_path() / ("velmarin_map_bench_" + std::to_string(getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

// A 256 px PNG like a map tile: flat areas and a few lines.
std::string tilePng(int x, int y) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 256, 256);
    cairo_t* cr = cairo_create(s);
    // The remainders keep green within 0.88 to 0.96 and blue within 0.85 to 0.97, so neighbouring
    // tiles differ but no channel passes 1.
    cairo_set_source_rgb(cr, 0.9, 0.88 + (x % 5) * 0.02, 0.85 + (y % 7) * 0.02);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0.6, 0.7, 0.9);
    cairo_set_line_width(cr, 6);
    // The line runs from the left edge to the right at heights taken from the coordinates: for x =
    // 1, y = 2 from 59 to 71. Tiles thus differ in content, not only in colour.
    cairo_move_to(cr, 0, (x * 37 + y * 11) % 256);
    cairo_line_to(cr, 256, (x * 13 + y * 29) % 256);
    cairo_stroke(cr);
    cairo_destroy(cr);
    std::string png;
    cairo_surface_write_to_png_stream(
        s,
        [](void* c, const unsigned char* d, unsigned int n) {
            // Cairo hands over the PNG in pieces, so each is appended. The lambda captures
            // nothing, as it must to serve as a C callback, and reaches the string through the
            // closure pointer.
            static_cast<std::string*>(c)->append(reinterpret_cast<const char*>(d), n);
            return CAIRO_STATUS_SUCCESS;
        },
        &png);
    cairo_surface_destroy(s);
    return png;
}

std::vector<uint8_t> bytesOf(const std::string& s) {
    return {s.begin(), s.end()};
}

// Mean seconds per pass over all tiles, under 0 for the plain cache and 1 for the encrypted one;
// main needs both for the ratio.
std::map<int, double> readSeconds;
// Stays negative when the pan benchmark did not run, which main uses to leave its ratio out.
double frameBudgetRatio = -1;

void BM_TileCacheRead(benchmark::State& state) {
    const bool encrypted = state.range(0) == 1;
    const std::string path =
        (benchDir() / (encrypted ? "tiles_encrypted.db" : "tiles_plain.db")).string();
    auto cache = mn::TileCache::openFile(
        path, encrypted ? std::optional(std::vector<uint8_t>(32, 7)) : std::nullopt);
    // The library may call this function several times to settle on an iteration count. The file
    // outlives each call, so the tiles are drawn and stored only while some are missing.
    if (cache->tileCount() < kTiles)
        for (int i = 0; i < kTiles; ++i)
            cache->put({15, 17000 + i % 40, 11000 + i / 40}, bytesOf(tilePng(i % 40, i / 40)), 1);
    double seconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // DoNotOptimize keeps the compiler from dropping reads whose results nobody uses.
        for (int i = 0; i < kTiles; ++i)
            benchmark::DoNotOptimize(cache->get({15, 17000 + i % 40, 11000 + i / 40}));
        seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // Each call overwrites the entry, so the figure from the last run is the one main prints.
    readSeconds[encrypted] = seconds / static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * kTiles);
}

void BM_MapPanFrame(benchmark::State& state) {
    velmarin::channels::Channels channels;
    mn::MapNativeOptions o;
    o.keyring = std::make_shared<velmarin::keyring::MemoryKeyValueStore>();
    o.cacheDir = benchDir() / "native";
    o.origin = "http://127.0.0.1:9";  // nothing is fetched: every tile is cached
    auto native = std::make_shared<mn::MapNative>(channels, std::move(o));
    native->install();
    // Waited for, so the key is set before native->cache() is used below.
    waitFor(channels.invokeMethod(mn::kMapChannelName, "setCacheKey",
                                  velmarin::channels::ValueMap{{"profileId", "bench"}}));
    const mn::WorldPoint centre = mn::toWorld(52.52, 13.405, 15);
    // World coordinates are pixels at this zoom, so dividing by 256 gives the tile that holds the
    // centre.
    const int cx = static_cast<int>(centre.x / 256), cy = static_cast<int>(centre.y / 256);
    // 21 by 13 tiles, 273 in all, leaving at least 2,560 px to each side and 1,536 px above and
    // below the centre. A longer pan or a larger window needs more.
    for (int dy = -6; dy <= 6; ++dy)
        for (int dx = -10; dx <= 10; ++dx)
            native->cache()->put({15, cx + dx, cy + dy}, bytesOf(tilePng(cx + dx, cy + dy)),
                                 std::numeric_limits<int64_t>::max() / 2);
    Gtk::Window window;
    window.set_default_size(1600, 1000);
    velmarin::map::CairoMapView view(channels, native, nullptr, {52.52, 13.405, 15});
    window.add(view);
    window.show_all();
    // Stops after 50 events, so a source that keeps queuing new ones cannot hold a frame forever;
    // then it runs the queued asynchronous work.
    auto pump = [&] {
        for (int i = 0; i < 50 && Gtk::Main::events_pending(); ++i)
            Gtk::Main::iteration(false);
        velmarin::async::runUntilIdle();
    };
    // Loads and draws until the view has every tile it needs, so the timed loop starts with a full
    // picture. The limit of 200 rounds ends the wait if some tile does not arrive.
    for (int i = 0; i < 200 && view.missingTiles() != 0; ++i) {
        pump();
        window.get_window()->process_updates(true);
    }
    double step = 23;
    int frame = 0;
    // A frame is as long as it takes on the wall clock, waits included.
    double wallSeconds = 0;
    for (auto _ : state) {
        const auto start = std::chrono::steady_clock::now();
        // Back and forth over the cached area.
        if (++frame % 60 == 0) step = -step;
        view.panBy(step, step * 0.6);
        window.get_window()->process_updates(true);
        pump();
        wallSeconds +=
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    // Seconds per frame over the budget: 100 frames in 0.5 s are 5 ms each, a ratio of 0.30.
    frameBudgetRatio = wallSeconds / static_cast<double>(state.iterations()) / kFrameBudgetSeconds;
    // Taken after the last frame; a value above 0 means that the view was still short of tiles, so
    // the frame times do not stand for a full map.
    state.counters["missing_tiles"] = view.missingTiles();
    state.counters["frame_ms"] = wallSeconds / static_cast<double>(state.iterations()) * 1e3;
    state.counters["budget_ratio"] = frameBudgetRatio;
    // Detaches the view while both it and the window still exist.
    window.remove();
}

BENCHMARK(BM_TileCacheRead)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MapPanFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    Gtk::Main kit(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::vector<Ratio> line;
    if (frameBudgetRatio >= 0)
        line.push_back({"budget_ratio", frameBudgetRatio, Goal::atMost, 1.0});
    // A filter may have run only one of the two. The count checks come first because operator[]
    // would insert a missing entry as 0, and the last test avoids dividing by zero.
    if (readSeconds.count(0) && readSeconds.count(1) && readSeconds[0] > 0) {
        std::printf("tile_cache_read_ratio (encrypted / plain, 1000 tiles): %.2f\n",
                    readSeconds[1] / readSeconds[0]);
        // Passed without a goal, unlike budget_ratio, which must be at most 1.0.
        line.push_back({"tile_cache_read_ratio", readSeconds[1] / readSeconds[0]});
    }
    velmarin::bench::printRatios("map_bench", line);
    std::error_code ec;
    fs::remove_all(benchDir(), ec);
    return 0;
}
