// Time from process start to the first frame and to the sign-in page of the
// real program, against a minimal GTK program opening an empty window, in the
// same run. Needs a display and a running Secret Service:
//   scripts/test-env --display --keyring -- build/release/bench/startup_bench
#include <benchmark/benchmark.h>
#include <glib.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;

gint64 readStamp(const fs::path& file) {
    for (int i = 0; i < 600; ++i) {
        std::ifstream in(file);
        gint64 value = 0;
        if (in >> value) return value;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
}

GPid spawn(std::vector<std::string> argv, const std::string& reportDir) {
    std::vector<char*> raw;
    for (auto& a : argv)
        raw.push_back(a.data());
    raw.push_back(nullptr);
    gchar** env = g_get_environ();
    // The runner turns GDK's OpenGL off; the empty window gets the same so the
    // ratio compares like with like.
    env = g_environ_setenv(env, "GDK_GL", "disable", FALSE);
    if (!reportDir.empty())
        env = g_environ_setenv(env, "VELMARIN_VIEW_REPORT", reportDir.c_str(), TRUE);
    GPid pid = 0;
    g_spawn_async(nullptr, raw.data(), env,
                  GSpawnFlags(G_SPAWN_DO_NOT_REAP_CHILD | G_SPAWN_STDOUT_TO_DEV_NULL |
                              G_SPAWN_STDERR_TO_DEV_NULL),
                  nullptr, nullptr, &pid, nullptr);
    g_strfreev(env);
    return pid;
}

void reap(GPid pid, bool stop) {
    if (pid <= 0) return;
    if (stop) kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    g_spawn_close_pid(pid);
}

std::vector<double> emptyWindow, firstFrame, signIn;

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

void BM_EmptyGtkWindow(benchmark::State& state) {
    fs::path dir = fs::temp_directory_path() / ("startup-bench-" + std::to_string(getpid()));
    fs::create_directories(dir);
    for (auto _ : state) {
        fs::path out = dir / "empty.time";
        fs::remove(out);
        gint64 start = g_get_monotonic_time();
        GPid pid = spawn({VELMARIN_EMPTY_WINDOW_PROGRAM, out.string()}, "");
        gint64 drawn = readStamp(out);
        reap(pid, false);
        double seconds = static_cast<double>(drawn - start) / 1e6;
        emptyWindow.push_back(seconds);
        state.SetIterationTime(seconds);
    }
    fs::remove_all(dir);
}

void BM_VelmarinStartup(benchmark::State& state, bool toSignIn) {
    for (auto _ : state) {
        fs::path dir = fs::temp_directory_path() / ("startup-bench-" + std::to_string(getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        gint64 start = g_get_monotonic_time();
        GPid pid = spawn({VELMARIN_CHAT_PROGRAM}, dir.string());
        gint64 frame = readStamp(dir / "first-frame.time");
        gint64 page = readStamp(dir / "SignInRoute.time");
        reap(pid, true);
        fs::remove_all(dir);
        double frameSeconds = static_cast<double>(frame - start) / 1e6;
        double pageSeconds = static_cast<double>(page - start) / 1e6;
        if (frame < 0 || page < 0) {
            state.SkipWithError("the program never reached the sign-in page");
            return;
        }
        (toSignIn ? signIn : firstFrame).push_back(toSignIn ? pageSeconds : frameSeconds);
        state.SetIterationTime(toSignIn ? pageSeconds : frameSeconds);
    }
}

BENCHMARK(BM_EmptyGtkWindow)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_VelmarinStartup, first_frame, false)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_VelmarinStartup, sign_in_page, true)
    ->UseManualTime()
    ->Iterations(10)
    ->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    double base = median(emptyWindow);
    if (base > 0) {
        std::printf("empty GTK window:      %8.1f ms (median)\n", base * 1e3);
        const double ratio = median(firstFrame) / base;
        std::printf("first frame:           %8.1f ms, ratio %.2f (limit 1.5) %s\n",
                    median(firstFrame) * 1e3, ratio, ratio <= 1.5 ? "ok" : "OVER");
        std::printf("sign-in page (drawn):  %8.1f ms, ratio %.2f\n", median(signIn) * 1e3,
                    median(signIn) / base);
    }
    return 0;
}
