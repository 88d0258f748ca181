// The camera service on test pipelines in place of a camera: frames, QR
// codes read from them, failures as the user reads them, stills within a
// byte limit, and the live picture that stops while it is not shown.
#include <gst/gst.h>
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <cerrno>
#include <random>

#include "app/platform/camera/camera_service.h"
#include "app/platform/camera/camera_still.h"
#include "app/platform/camera/camera_view.h"
#include "app/platform/camera/tests/qr_picture.h"
#include "test_support/gtk_test_program.h"
#include "test_support/loopback_host.h"
#include "test_support/test_support.h"

namespace velmarin::platform::camera {
namespace {

using testing::stillPipeline;
using testing::writeQrPng;

struct Received {
    int frames = 0;
    std::vector<Detections> codes;
    std::optional<CameraError> error;

    // The callbacks capture this, so the record has to stay where it is for as long as a session
    // may call them.
    SessionCallbacks callbacks() {
        SessionCallbacks c;
        c.onFrame = [this] { ++frames; };
        c.onCodes = [this](Detections d) { codes.push_back(std::move(d)); };
        c.onError = [this](CameraError e) { error = std::move(e); };
        return c;
    }
};

// With no pipeline and the monitor off, the service has no source of cameras at all. The monitor
// defaults to off so that a camera of the machine cannot change a result.
std::shared_ptr<CameraService> serviceWith(std::optional<std::string> pipeline,
                                           bool monitor = false) {
    CameraConfig config;
    config.pipeline = std::move(pipeline);
    config.monitor = monitor;
    return std::make_shared<CameraService>(config);
}

// Runs each pipeline through a full session: either the expected error arrives and the session
// ends by itself, or three frames arrive with the expected width, layout and codes, and stop()
// then silences the callbacks.
TEST(CameraSession, TestPipelinesGiveFramesCodesOrTheirFailure) {
    ::velmarin::test::TempDir dir;
    const std::string link = "velmarin-pair://alice.test/p?s=c2VjcmV0";
    writeQrPng(dir / "qr.png", link);
    writeQrPng(dir / "other.png", "https://example.org/not-a-pairing-link");
    {
        // The file opens and starts like a PNG, so this failure comes from the decoder, whereas
        // missing.png fails at the file source. Both have to be reported as the same kind.
        FILE* f = std::fopen((dir / "broken.png").c_str(), "wb");
        std::fputs("\x89PNG but not really", f);
        std::fclose(f);
    }
    const struct Case {
        const char* name;
        std::optional<std::string> pipeline;
        bool scan;
        int width;  // of the frames; 0: none come
        std::optional<std::string> code;
        std::optional<CameraErrorKind> error;
    } cases[] = {
        {"a pairing QR code", stillPipeline(dir / "qr.png"), true, 640, link, std::nullopt},
        {"another QR code", stillPipeline(dir / "other.png"), true, 640,
         "https://example.org/not-a-pairing-link", std::nullopt},
        {"frames only, not scanned", stillPipeline(dir / "qr.png"), false, 640, std::nullopt,
         std::nullopt},
        {"a test picture", "videotestsrc is-live=true ! video/x-raw,width=320,height=240", true,
         320, std::nullopt, std::nullopt},
        {"no camera at all", std::nullopt, true, 0, std::nullopt, CameraErrorKind::noCamera},
        {"a description that does not parse", "nosuchelement ! alsonot", true, 0, std::nullopt,
         CameraErrorKind::other},
        {"a missing file", stillPipeline(dir / "missing.png"), true, 0, std::nullopt,
         CameraErrorKind::other},
        {"a broken picture", stillPipeline(dir / "broken.png"), true, 0, std::nullopt,
         CameraErrorKind::other},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto service = serviceWith(c.pipeline);
        // A configured pipeline counts as a camera even when its description cannot be parsed;
        // that failure shows only once a session starts.
        EXPECT_EQ(service->hasCamera(), c.pipeline.has_value());
        auto session = service->open({.scan = c.scan});
        Received run;
        session->start(run.callbacks());
        ::velmarin::test::spinUntil([&] {
            // An error ends every wait. Cases that expect one never finish on frames, and cases
            // with a code also wait for the first detection, which may come later than the third
            // frame.
            if (run.error) return true;
            if (c.width == 0) return false;
            return run.frames >= 3 && (!c.code || !run.codes.empty());
        });
        if (c.error) {
            ASSERT_TRUE(run.error.has_value());
            EXPECT_EQ(run.error->kind, *c.error) << run.error->detail;
            // A failed session is already stopped, without a call to stop().
            EXPECT_FALSE(session->running());
            continue;
        }
        ASSERT_FALSE(run.error.has_value()) << run.error->detail;
        EXPECT_GE(run.frames, 3);
        auto frame = session->currentFrame();
        ASSERT_NE(frame, nullptr);
        EXPECT_EQ(frame->width, c.width);
        // Rows are packed at four bytes a pixel with no padding: a 640x480 frame has a stride of
        // 2560 and 1,228,800 bytes.
        EXPECT_EQ(frame->stride, frame->width * 4);
        EXPECT_EQ(frame->pixels.size(), static_cast<size_t>(frame->stride) * frame->height);
        if (c.code) {
            ASSERT_FALSE(run.codes.empty());
            ASSERT_EQ(run.codes.front().size(), 1u);
            EXPECT_EQ(run.codes.front().front(), c.code);
        } else {
            // Holds both for a scanned picture without a code and for a QR picture in a session
            // that does not scan.
            EXPECT_TRUE(run.codes.empty());
        }
        session->stop();
        EXPECT_FALSE(session->running());
        // Nothing reaches the callbacks once stopped.
        const int framesThen = run.frames;
        ::velmarin::test::spinUntil([] { return false; }, 200);
        // The predicate above never holds, so that spin uses up its whole limit and gives a stray
        // frame time to be counted.
        EXPECT_EQ(run.frames, framesThen);
        // The last frame stays to be taken.
        EXPECT_NE(session->currentFrame(), nullptr);
    }
}

TEST(CameraSession, WithoutADeviceMonitorThereIsNoCamera) {
    auto service = serviceWith(std::nullopt, false);
    EXPECT_FALSE(service->hasCamera());
    EXPECT_TRUE(service->cameraNames().empty());
}

TEST(CameraSession, ErrorsReadAsPermissionOnlyWhenTheSourceSaysSo) {
    const auto resource = GST_RESOURCE_ERROR;
    // The permission kind needs the resource domain together with either the not-authorised code
    // or a debug text that speaks of permission. The text alone is not enough: the same words
    // under NOT_FOUND, or in the stream domain, stay other. The g_strerror row covers the system's
    // own wording, which follows the locale.
    const struct {
        std::uint32_t domain;
        int code;
        std::string debug;
        CameraErrorKind kind;
    } cases[] = {
        {resource, GST_RESOURCE_ERROR_NOT_AUTHORIZED, "", CameraErrorKind::permissionDenied},
        {resource, GST_RESOURCE_ERROR_OPEN_READ_WRITE, "system error: Permission denied",
         CameraErrorKind::permissionDenied},
        {resource, GST_RESOURCE_ERROR_OPEN_READ, std::string("system error: ") + g_strerror(EACCES),
         CameraErrorKind::permissionDenied},
        {resource, GST_RESOURCE_ERROR_BUSY, "Operation not permitted",
         CameraErrorKind::permissionDenied},
        {resource, GST_RESOURCE_ERROR_OPEN_READ, "No such file or directory",
         CameraErrorKind::other},
        {resource, GST_RESOURCE_ERROR_NOT_FOUND, "Permission denied", CameraErrorKind::other},
        {GST_STREAM_ERROR, GST_STREAM_ERROR_DECODE, "Permission denied", CameraErrorKind::other},
        {GST_CORE_ERROR, GST_CORE_ERROR_NEGOTIATION, "", CameraErrorKind::other},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.debug);
        EXPECT_EQ(classifyCameraError(c.domain, c.code, c.debug), c.kind);
    }
}

// Noise hardly compresses, so the JPEG sizes are large enough for the limits to matter. The fixed
// seed gives the same picture, and so the same sizes, on each run.
CameraFrame noise(int width, int height, unsigned seed) {
    CameraFrame f{width, height, width * 4, {}};
    f.pixels.resize(static_cast<size_t>(f.stride) * height);
    std::mt19937 random(seed);
    for (auto& b : f.pixels)
        b = static_cast<std::uint8_t>(random());
    return f;
}

TEST(CameraStill, TheLargestQualityWithinTheLimit) {
    // 640x480 has 4800 luma blocks of 8x8 pixels, so 3000 bytes leave at most 5 bits a block
    // before colour and headers, and only a smaller picture fits. At the other end, 64x48 fits its
    // limit at any quality, so the search has to reach 100.
    const struct {
        int width, height;
        std::size_t limit;
        bool halved;  // the frame fits only at a smaller size
    } cases[] = {
        {320, 240, 65520, false}, {640, 480, 65520, false},   {640, 480, 30000, false},
        {640, 480, 3000, true},   {64, 48, 1'000'000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " in " +
                     std::to_string(c.limit));
        const CameraFrame frame = noise(c.width, c.height, 7);
        auto still = jpegWithin(frame, c.limit);
        ASSERT_TRUE(still.has_value());
        EXPECT_LE(still->size(), c.limit);
        GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("jpeg", nullptr);
        ASSERT_TRUE(gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(still->data()),
                                            still->size(), nullptr));
        ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
        GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader);
        const int width = gdk_pixbuf_get_width(decoded);
        // The loader owns the decoded pixbuf, so the width is read before the loader is released.
        g_object_unref(loader);
        // At a reduced size only the narrower width is checked; the quality comparison below works
        // on the full-size frame.
        if (c.halved) {
            EXPECT_LT(width, c.width);
            continue;
        }
        EXPECT_EQ(width, c.width);
        // No higher quality fits.
        int largest = 0;
        // Tries every quality instead of searching by halves, so the expected value does not rest
        // on sizes rising steadily with quality. The last one that fits wins.
        for (int q = 1; q <= 100; ++q)
            if (jpegOf(frame, q).size() <= c.limit) largest = q;
        // Zero would mean that no quality fits at full size, and the comparison below would have
        // nothing valid to encode.
        ASSERT_GT(largest, 0);
        EXPECT_EQ(*still, jpegOf(frame, largest));
    }
    // A frame without pixels gives no still, and an empty string from the encoder, rather than a
    // failure.
    EXPECT_FALSE(jpegWithin(CameraFrame{}, 65520).has_value());
    EXPECT_TRUE(jpegOf(CameraFrame{}, 90).empty());
}

TEST(CameraStill, TheColoursKeepTheirPlaces) {
    // Red on the left, blue on the right, as the frames hold them (B, G, R, x).
    CameraFrame frame{16, 8, 64, {}};
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 16; ++x) {
            // Byte 0 is blue and byte 2 is red: columns 0 to 7 become 0, 0, 255 and columns 8 to
            // 15 become 255, 0, 0. The fourth byte is unused.
            const std::uint8_t pixel[4] = {static_cast<std::uint8_t>(x < 8 ? 0 : 255), 0,
                                           static_cast<std::uint8_t>(x < 8 ? 255 : 0), 0};
            frame.pixels.insert(frame.pixels.end(), pixel, pixel + 4);
        }
    const std::string jpeg = jpegOf(frame, 100);
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("jpeg", nullptr);
    gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(jpeg.data()), jpeg.size(),
                            nullptr);
    gdk_pixbuf_loader_close(loader, nullptr);
    GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader);
    // The decoded picture is in R, G, B order, the reverse of the frame's. Row 4 is in the middle
    // of the eight rows.
    const guchar* row = gdk_pixbuf_get_pixels(decoded) + 4 * gdk_pixbuf_get_rowstride(decoded);
    const int step = gdk_pixbuf_get_n_channels(decoded);
    // Columns 2 and 13 keep clear of the colour edge at column 8, where JPEG loss can blend the
    // two sides.
    const guchar* left = row + 2 * step;
    const guchar* right = row + 13 * step;
    // Swapped channels would put a value near 0 where more than 200 is expected; the wide margins
    // only allow for compression loss.
    EXPECT_GT(left[0], 200);
    EXPECT_LT(left[2], 60);
    EXPECT_GT(right[2], 200);
    EXPECT_LT(right[0], 60);
    g_object_unref(loader);
    // Scaled to fit a side.
    const std::string small = jpegOf(noise(400, 200, 3), 90, 100);
    loader = gdk_pixbuf_loader_new_with_type("jpeg", nullptr);
    gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(small.data()), small.size(),
                            nullptr);
    gdk_pixbuf_loader_close(loader, nullptr);
    // The longer side sets the factor: 400 to 100 is a quarter, so 200 becomes 50 and the
    // proportions hold.
    EXPECT_EQ(gdk_pixbuf_get_width(gdk_pixbuf_loader_get_pixbuf(loader)), 100);
    EXPECT_EQ(gdk_pixbuf_get_height(gdk_pixbuf_loader_get_pixbuf(loader)), 50);
    g_object_unref(loader);
}

// ---- the live picture ------------------------------------------------------------

struct LivePicture : ::testing::Test {
    ::velmarin::test::TempDir dir;
    // As a fixture member it outlives the views and panels, which are locals of the tests, so each
    // test takes its widget out with remove() before it ends.
    Gtk::Window window;
    void SetUp() override {
        writeQrPng(dir / "qr.png", "velmarin-pair://alice.test/p?s=c2VjcmV0");
        window.set_default_size(480, 400);
    }
    // Mapping, drawing and window-state changes are delivered as GTK events, so each round drains
    // the queue, without blocking, before it asks whether the condition holds.
    void spin(const std::function<bool()>& done) {
        ::velmarin::test::spinUntil([&] {
            while (Gtk::Main::events_pending())
                Gtk::Main::iteration(false);
            return done();
        });
    }
};

// Follows one session, started once, through being shown, hidden, shown again, minimised where
// possible, and removed. The view alone pauses and resumes it; the test never calls start() a
// second time.
TEST_F(LivePicture, ThePipelineRunsOnlyWhileThePictureIsShown) {
    auto service = serviceWith(stillPipeline(dir / "qr.png"));
    auto session = service->open({});
    CameraView view(*session, CameraFit::cover, false);
    Received run;
    auto callbacks = run.callbacks();
    // Replaces only the frame callback, so that a frame is both counted and passed to the view.
    // The error callback still writes to run, for the last check.
    callbacks.onFrame = [&] {
        ++run.frames;
        view.frameArrived();
    };
    // The view's constructor has already paused the session, so this start takes effect only when
    // the view is mapped.
    session->start(std::move(callbacks));
    // Not shown yet: held.
    EXPECT_FALSE(session->running());
    window.add(view);
    window.show_all();
    spin([&] { return view.hasFrame(); });
    ASSERT_TRUE(view.hasFrame());
    EXPECT_TRUE(session->running());
    window.hide();
    spin([&] { return !session->running(); });
    EXPECT_FALSE(session->running());
    // Taken after the session has stopped running, so any higher count later must come from the
    // resumed pipeline.
    const int framesThen = run.frames;
    window.show();
    spin([&] { return session->running() && run.frames > framesThen; });
    EXPECT_GT(run.frames, framesThen);
    // Minimising reaches the view through the window-state event and windowHidden_, a different
    // path from the unmap that hide() causes.
    window.iconify();
    ::velmarin::test::spinUntil(
        [&] {
            // Written out instead of using spin() so that the wait can have its own limit; running
            // out of time is an accepted outcome here.
            while (Gtk::Main::events_pending())
                Gtk::Main::iteration(false);
            return !session->running();
        },
        3000);
    // Some window managers keep a window when asked to minimise it; Xvfb has
    // none, so the state changes only when one runs.
    if (!session->running()) {
        window.deiconify();
        spin([&] { return session->running(); });
        EXPECT_TRUE(session->running());
    }
    window.remove();
    // Checked without a spin: removing the view unmaps it at once, and on_unmap pauses the session
    // within that call.
    EXPECT_FALSE(session->running());
    EXPECT_FALSE(run.error.has_value());
}

TEST_F(LivePicture, TheCapturePanelTakesTheCurrentFrame) {
    auto service = serviceWith(stillPipeline(dir / "qr.png"));
    // Shared ownership keeps the captured frame valid after the session moves on to newer ones, or
    // is gone.
    std::shared_ptr<const CameraFrame> taken;
    bool cancelled = false;
    auto panel = std::make_unique<CameraCapture>(service, CaptureTexts{"Take photo", "Back"}, 240,
                                                 "capture");
    panel->signalCaptured().connect([&](std::shared_ptr<const CameraFrame> f) { taken = f; });
    panel->signalCancelled().connect([&] { cancelled = true; });
    // Nothing to take before the first frame.
    EXPECT_FALSE(panel->captureButton().is_sensitive());
    window.add(*panel);
    window.show_all();
    // The button turns sensitive in the view's first-frame handler, so this wait covers the whole
    // path from showing the window to a delivered frame.
    spin([&] { return panel->captureButton().is_sensitive(); });
    ASSERT_TRUE(panel->captureButton().is_sensitive());
    EXPECT_TRUE(panel->captureButton().is_focus());
    // clicked() runs its handlers before it returns, so taken can be checked on the next line.
    panel->captureButton().clicked();
    ASSERT_NE(taken, nullptr);
    // The captured frame has the camera's full size, not the panel's requested height of 240:
    // fitting and mirroring belong to drawing and leave the frame as it is.
    EXPECT_EQ(taken->width, 640);
    EXPECT_EQ(taken->height, 480);
    EXPECT_FALSE(cancelled);
    // Taken out of the window while the panel still exists, so that the unmap reaches a live view
    // and session.
    window.remove();
    panel.reset();
}

TEST_F(LivePicture, TheCapturePanelReportsACameraThatFails) {
    auto service = serviceWith(stillPipeline(dir / "missing.png"));
    std::optional<CameraError> failed;
    CameraCapture panel(service, CaptureTexts{"Take photo", "Back"}, 240, "capture");
    // The panel's constructor has already called start(), but its view is not yet mapped and holds
    // the session, so connecting here is early enough to hear the error.
    panel.signalFailed().connect([&](CameraError e) { failed = e; });
    window.add(panel);
    window.show_all();
    spin([&] { return failed.has_value(); });
    ASSERT_TRUE(failed.has_value());
    EXPECT_EQ(failed->kind, CameraErrorKind::other);
    // With no first frame the button is never enabled, so a failed camera offers nothing to
    // capture.
    EXPECT_FALSE(panel.captureButton().is_sensitive());
    window.remove();
}

}  // namespace
}  // namespace velmarin::platform::camera
