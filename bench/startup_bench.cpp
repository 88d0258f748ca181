// Time from process start to the first drawn frame of the real program,
// against a minimal GTK program opening an empty window, in turn in the same
// run; then to the first page a user can use: the drawn sign-in page of a
// new user, then (a chat-only profile stored) the drawn conversation list,
// each against the empty window (goal: at most twice), and the resident
// memory of both once idle on their first screen. Both programs load the
// same GTK module (first_draw_stamp.c), which stamps the end of the first
// frame of the first top-level window. Needs a display and a running Secret
// Service:
//   scripts/test-env --display --keyring -- build/release/bench/startup_bench
#include <benchmark/benchmark.h>
#include <glib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "app/data/local/encrypted_database.h"
#include "app/data/local/message_db.h"
#include "app/data/local/store_environment.h"
#include "app/features/tests/paired_profile.h"
#include "app/profiles/profile_registry.h"
#include "bench/ratio_line.h"
#include "test_support/launched_program.h"

namespace {

namespace fs = std::filesystem;
using velmarin::bench::meanOf;
namespace test = velmarin::test;

// How long each program stays on its first screen before its memory is read.
constexpr auto kSettle = std::chrono::milliseconds(300);

// The first of the routes' stamps to appear in `report`.
gint64 readStamp(const fs::path& report, const std::vector<std::string>& routes) {
    for (int i = 0; i < 2000; ++i) {
        for (const std::string& route : routes) {
            std::ifstream in(report / (route + ".time"));
            gint64 value = 0;
            if (in >> value) return value;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return -1;
}

gint64 readStamp(const fs::path& file) {
    for (int i = 0; i < 2000; ++i) {
        std::ifstream in(file);
        gint64 value = 0;
        if (in >> value) return value;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return -1;
}

double residentMegabytes(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (in >> key) {
        if (key == "VmRSS:") {
            double kb = 0;
            in >> kb;
            return kb / 1024.0;
        }
        std::string rest;
        std::getline(in, rest);
    }
    return 0;
}

// The first-draw stamp into `stampFile`; with `reportDir`, the view report
// of the real program's pages.
test::LaunchOptions launchOptions(const char* program, const fs::path& stampFile,
                                  const std::string& reportDir) {
    test::LaunchOptions o{{program}, {}, {}, {}};
    // The runner turns GDK's OpenGL off; the empty window gets the same so the
    // ratio compares like with like.
    o.setEnv = {{"GDK_GL", "disable"},
                {"GTK_MODULES", VELMARIN_FIRST_DRAW_MODULE},
                {"VELMARIN_FIRST_DRAW_FILE", stampFile.string()}};
    if (!reportDir.empty()) {
        o.setEnv.emplace_back("VELMARIN_VIEW_REPORT", reportDir);
        // A screenshot would be counted in the memory of the first screen.
        o.setEnv.emplace_back("VELMARIN_VIEW_REPORT_SHOTS", "0");
        // A conversation's row in the list: the list drawn with its rows.
        o.setEnv.emplace_back("VELMARIN_VIEW_REPORT_FIRST_NAMED", "chat-group:");
    }
    return o;
}

void stop(test::LaunchedProgram& program) {
    program.stop();
    // A launch before the bus has let the application's name go would hand
    // its command line to the program just gone.
    test::waitForBusNameReleased(test::kApplicationBusName, std::chrono::seconds(4));
}

struct Launch {
    double firstFrame = -1;  // seconds from spawn
    double signIn = -1;      // the real program only
    double rssMb = 0;
};

Launch launchEmpty(const fs::path& dir) {
    fs::path stampFile = dir / "empty-draw.time";
    fs::remove(stampFile);
    Launch l;
    gint64 start = g_get_monotonic_time();
    test::LaunchedProgram program(launchOptions(VELMARIN_EMPTY_WINDOW_PROGRAM, stampFile, ""));
    gint64 drawn = readStamp(stampFile);
    if (drawn >= 0) {
        l.firstFrame = static_cast<double>(drawn - start) / 1e6;
        std::this_thread::sleep_for(kSettle);
        l.rssMb = residentMegabytes(program.pid());
    }
    stop(program);
    return l;
}

Launch launchVelmarin(const fs::path& dir, const std::vector<std::string>& routes) {
    fs::path report = dir / "report";
    fs::remove_all(report);
    fs::create_directories(report);
    fs::path stampFile = dir / "velmarin-draw.time";
    fs::remove(stampFile);
    Launch l;
    gint64 start = g_get_monotonic_time();
    test::LaunchedProgram program(launchOptions(VELMARIN_CHAT_PROGRAM, stampFile, report.string()));
    gint64 drawn = readStamp(stampFile);
    gint64 page = drawn >= 0 ? readStamp(report, routes) : -1;
    if (drawn < 0 || page < 0) {
        std::string pages;
        for (const auto& e : fs::directory_iterator(report))
            pages += " " + e.path().filename().string();
        std::fprintf(stderr, "launch: first frame %s, page %s; the report holds:%s\n",
                     drawn >= 0 ? "drawn" : "never drawn", page >= 0 ? "drawn" : "never drawn",
                     pages.c_str());
    }
    if (drawn >= 0 && page >= 0) {
        l.firstFrame = static_cast<double>(drawn - start) / 1e6;
        l.signIn = static_cast<double>(page - start) / 1e6;
        std::this_thread::sleep_for(kSettle);
        l.rssMb = residentMegabytes(program.pid());
    }
    stop(program);
    return l;
}

struct Series {
    std::vector<double> emptyFrame, firstFrame, page, frameRatio, pageRatio, emptyRss, rss;
    int undrawn = 0;  // launches that never drew their page
};
Series newUser, signedIn;

// One round launches each program once, the first side swapping each round.
void rounds(benchmark::State& state, const std::vector<std::string>& routes, Series& out) {
    fs::path dir = fs::temp_directory_path() / ("startup-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    // One untimed launch of each first: caches filled, the install's first
    // start done.
    launchEmpty(dir);
    launchVelmarin(dir, routes);
    bool emptyFirst = true;
    for (auto _ : state) {
        Launch empty, app;
        if (emptyFirst) {
            empty = launchEmpty(dir);
            app = launchVelmarin(dir, routes);
        } else {
            app = launchVelmarin(dir, routes);
            empty = launchEmpty(dir);
        }
        emptyFirst = !emptyFirst;
        if (empty.firstFrame <= 0) {
            state.SkipWithError("the empty window never drew");
            break;
        }
        if (app.firstFrame <= 0) {
            // Counted and printed, not timed: a launch that never draws
            // has no time to compare.
            ++out.undrawn;
            continue;
        }
        out.emptyFrame.push_back(empty.firstFrame);
        out.firstFrame.push_back(app.firstFrame);
        out.page.push_back(app.signIn);
        out.frameRatio.push_back(app.firstFrame / empty.firstFrame);
        out.pageRatio.push_back(app.signIn / empty.firstFrame);
        out.emptyRss.push_back(empty.rssMb);
        out.rss.push_back(app.rssMb);
        state.SetIterationTime(app.signIn);
    }
    fs::remove_all(dir);
}

void BM_StartupNewUser(benchmark::State& state) {
    // Signed out, or (the install's first start) the connect page.
    rounds(state, {"SignInRoute", "ConnectRoute"}, newUser);
}

constexpr int kConversations = 30;

// The stored profile's message store gets conversations, so the list has
// rows: its first start made the profile and the store.
bool seedConversations() {
    using namespace velmarin;
    auto keyring = data::keyringKeyValueStore();
    const auto doc = async::waitFor(profiles::ProfileRegistry(keyring).load());
    const auto* active = doc.active();
    if (active == nullptr) return false;
    const std::string id = active->id;
    data::initSqlite();
    auto db = std::make_shared<data::MessageDb>(data::profileStoreEnvironment(
        [id] { return async::Future<data::ProfileId>::ready(data::ProfileId(id)); }, keyring));
    std::vector<models::Conversation> list;
    for (int i = 0; i < kConversations; ++i) {
        models::Conversation c;
        c.id = "conversation-" + std::to_string(i);
        c.targetVelmarin = "friend" + std::to_string(i) + ".example";
        c.title = "Friend " + std::to_string(i);
        c.createdAt = models::DateTime::fromUnixMicros(1'700'000'000'000'000LL + i * 1000LL);
        c.updatedAt = c.createdAt;
        list.push_back(c);
    }
    async::waitFor(db->saveConversations(std::move(list)));
    async::waitFor(db->close());
    return true;
}

// A stored session: the list with its rows is the first page.
void BM_StartupSignedIn(benchmark::State& state) {
    velmarin::features::testing::pairChatOnlyProfile();
    fs::path dir = fs::temp_directory_path() / ("startup-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    launchVelmarin(dir, {"first-named", "HomeRoute"});
    if (!seedConversations()) {
        state.SkipWithError("the stored profile has no store");
        return;
    }
    // The list's first frame that shows one of its rows.
    rounds(state, {"first-named"}, signedIn);
}

BENCHMARK(BM_StartupNewUser)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StartupSignedIn)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);

constexpr double kFrameGoal = 1.5;
constexpr double kPageGoal = 2.0;

const char* met(bool yes) {
    return yes ? "met" : "not met";
}

}  // namespace

int main(int argc, char** argv) {
    // The program's files (and the stored session) in a folder of the
    // bench's own; the Secret Service is the one the bench runs beside.
    const fs::path home =
        fs::temp_directory_path() / ("startup-bench-home-" + std::to_string(getpid()));
    for (const char* var : {"XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
        const fs::path sub = home / var;
        fs::create_directories(sub);
        setenv(var, sub.c_str(), 1);
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    fs::remove_all(home);
    if (newUser.frameRatio.empty() || signedIn.frameRatio.empty()) return 1;
    const double frame = meanOf(newUser.frameRatio);
    const double signInPage = meanOf(newUser.pageRatio);
    const double listPage = meanOf(signedIn.pageRatio);
    std::printf("empty GTK window drawn: %8.1f ms (mean)\n", meanOf(newUser.emptyFrame) * 1e3);
    std::printf("first frame drawn:      %8.1f ms, ratio %.2f; goal <= %.1f: %s\n",
                meanOf(newUser.firstFrame) * 1e3, frame, kFrameGoal, met(frame <= kFrameGoal));
    std::printf("sign-in page drawn:     %8.1f ms, ratio %.2f; goal <= %.1f: %s\n",
                meanOf(newUser.page) * 1e3, signInPage, kPageGoal, met(signInPage <= kPageGoal));
    std::printf(
        "signed in, list drawn:  %8.1f ms, ratio %.2f (empty window %.1f ms); goal <= %.1f: "
        "%s\n",
        meanOf(signedIn.page) * 1e3, listPage, meanOf(signedIn.emptyFrame) * 1e3, kPageGoal,
        met(listPage <= kPageGoal));
    std::printf("launches that never drew their page (left out): %d of %zu, %d of %zu\n",
                newUser.undrawn, newUser.page.size() + static_cast<std::size_t>(newUser.undrawn),
                signedIn.undrawn,
                signedIn.page.size() + static_cast<std::size_t>(signedIn.undrawn));
    std::printf("idle resident memory:   %8.1f MB against %.1f MB (no goal)\n", meanOf(newUser.rss),
                meanOf(newUser.emptyRss));
    const double base = meanOf(newUser.emptyRss);
    velmarin::bench::printRatios(
        "startup_bench", {{"first_frame", frame, velmarin::bench::Goal::atMost, kFrameGoal},
                          {"sign_in_page", signInPage, velmarin::bench::Goal::atMost, kPageGoal},
                          {"signed_in_list", listPage, velmarin::bench::Goal::atMost, kPageGoal},
                          {"idle_rss", base > 0 ? meanOf(newUser.rss) / base : 0}});
    return 0;
}
