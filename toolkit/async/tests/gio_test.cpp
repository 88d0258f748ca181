/*
 * Checks that GIO requests can be awaited as futures and stopped through a GCancellable, using
 * real files in a temporary directory. loadFile joins the start and finish halves of one request,
 * and the tests wait on the future it returns. Cancellation is driven by a token and by timers on
 * a FakeClock, so no real time has to pass.
 */
#include "toolkit/async/gio.h"

#include <gtest/gtest.h>

#include <string>

#include "test_support/test_support.h"
#include "toolkit/async/microtask.h"

namespace velmarin::async {
namespace {

using namespace std::chrono_literals;

Future<std::string> loadFile(const std::string& path, GCancellable* cancellable) {
    GFile* file = g_file_new_for_path(path.c_str());
    // The start lambda captures locals by reference, so it may run only while gioCall is on the
    // stack. The finish lambda runs after loadFile has returned and therefore captures nothing.
    auto future = gioCall<std::string>(
        [&](GAsyncReadyCallback cb, gpointer data) {
            g_file_load_contents_async(file, cancellable, cb, data);
        },
        [](GObject* source, GAsyncResult* result) {
            char* contents = nullptr;
            gsize length = 0;
            GError* error = nullptr;
            if (!g_file_load_contents_finish(G_FILE(source), result, &contents, &length, nullptr,
                                             &error)) {
                throw GioError::take(error);
            }
            // Passing the length keeps any zero bytes in the file. The copy must be made before
            // the buffer is freed.
            std::string out(contents, length);
            g_free(contents);
            return out;
        });
    // The pending operation holds its own reference to the file.
    g_object_unref(file);
    return future;
}

TEST(Gio, CallsCompleteWithTheirValueOrTheirError) {
    test::TempDir dir;
    test::writeFile(dir / "note", "hello");
    EXPECT_EQ(waitFor(loadFile((dir / "note").string(), nullptr)), "hello");
    try {
        waitFor(loadFile((dir / "missing").string(), nullptr));
        FAIL() << "a missing file must fail";
    } catch (const GioError& e) {
        EXPECT_TRUE(e.matches(G_IO_ERROR, G_IO_ERROR_NOT_FOUND)) << e.what();
    }
}

TEST(Gio, TokensAndClockTimersCancelRequests) {
    test::TempDir dir;
    test::writeFile(dir / "note", "hello");

    CancellationSource source;
    GCancellable* byToken = g_cancellable_new();
    auto link = cancelOnToken(source.token(), byToken);
    auto first = loadFile((dir / "note").string(), byToken);
    // The loop has not run since the request began, so its completion cannot have been delivered
    // yet.
    source.cancel();
    try {
        waitFor(first);
        FAIL() << "the request must be cancelled";
    } catch (const GioError& e) {
        EXPECT_TRUE(e.cancelled()) << e.what();
    }
    g_object_unref(byToken);

    FakeClock clock;
    GCancellable* byTimer = g_cancellable_new();
    Timer timeout = cancelAfter(clock, 30s, byTimer);
    // 29s leaves the 30s deadline one second away; the next 1s lands exactly on it, which already
    // counts as expired.
    clock.advance(29s);
    EXPECT_FALSE(g_cancellable_is_cancelled(byTimer));
    clock.advance(1s);
    EXPECT_TRUE(g_cancellable_is_cancelled(byTimer));
    GCancellable* stopped = g_cancellable_new();
    { Timer dropped = cancelAfter(clock, 1s, stopped); }
    // Goes well past the 1s deadline: the timer was destroyed first, so it must not fire.
    clock.advance(5s);
    EXPECT_FALSE(g_cancellable_is_cancelled(stopped));
    g_object_unref(byTimer);
    g_object_unref(stopped);
}

}  // namespace
}  // namespace velmarin::async
