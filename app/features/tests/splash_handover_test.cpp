// The window's first frame is the runner's own splash, drawn before the app
// library is loaded; the app's splash then takes the view over. The two must
// be one picture, or the user sees the splash jump when the app arrives.
#include <gtest/gtest.h>
#include <gtkmm.h>

#include <memory>
#include <string>

#include "app/features/splash/brand_splash.h"
extern "C" {
#include "runner/app_host.h"
}

namespace velmarin::features {
namespace {

constexpr int kWidth = 1280;
constexpr int kHeight = 720;

struct Surface {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kWidth, kHeight);
    ~Surface() { cairo_surface_destroy(s); }
    guint32 at(int x, int y) const {
        cairo_surface_flush(s);
        const unsigned char* row =
            cairo_image_surface_get_data(s) + y * cairo_image_surface_get_stride(s);
        return reinterpret_cast<const guint32*>(row)[x] & 0xFFFFFF;
    }
};

// Lays the window out at the window's size and draws it, without running
// the main loop (which would start loading the app library).
void drawWindow(GtkWidget* window, Surface& out) {
    gtk_widget_set_size_request(window, kWidth, kHeight);
    gtk_widget_show(window);
    GtkRequisition minimum, natural;
    gtk_widget_get_preferred_size(window, &minimum, &natural);
    GtkAllocation all = {0, 0, kWidth, kHeight};
    gtk_widget_size_allocate(window, &all);
    cairo_t* cr = cairo_create(out.s);
    gtk_widget_draw(window, cr);
    cairo_destroy(cr);
}

int firstFrames = 0;

void countFirstFrame(void*) {
    ++firstFrames;
}

TEST(SplashHandover, TheRunnersSplashIsTheAppsSplashAndGivesWayToTheAppsFrame) {
    gtk_init(nullptr, nullptr);
    Gtk::Main::init_gtkmm_internals();

    Surface app;
    {
        Gtk::OffscreenWindow window;
        BrandSplash splash;
        window.add(splash);
        splash.show();
        drawWindow(GTK_WIDGET(window.gobj()), app);
        window.remove();
    }

    Surface runner, afterApp;
    GtkWidget* window = gtk_offscreen_window_new();
    AppHost* host = app_host_new(GTK_WINDOW(window), countFirstFrame, nullptr);
    firstFrames = 0;
    app_host_start(host, 0, nullptr);
    EXPECT_EQ(firstFrames, 1) << "the splash is the first frame, before any library";
    drawWindow(window, runner);
    // The app puts its own first frame in the view and says so.
    const VelmarinAppHost* record = app_host_record(host);
    record->first_frame(record->host_data);
    EXPECT_EQ(firstFrames, 2);
    drawWindow(window, afterApp);
    app_host_free(host);
    gtk_widget_destroy(window);

    EXPECT_EQ(app.at(10, 10), 0x111110u) << "the app's splash ground";
    // The mark's ring, left of the middle.
    EXPECT_NE(app.at(kWidth / 2 - 144 + 70, kHeight / 2), 0x111110u) << "the mark is drawn";
    int differing = 0;
    std::string first;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            if (app.at(x, y) == runner.at(x, y)) continue;
            if (differing++ == 0)
                first = std::to_string(x) + "," + std::to_string(y) + ": app " +
                        std::to_string(app.at(x, y)) + ", runner " +
                        std::to_string(runner.at(x, y));
        }
    }
    EXPECT_EQ(differing, 0) << "first at " << first;
    // Nothing of the runner's splash stays over what the app draws.
    EXPECT_EQ(afterApp.at(kWidth / 2 - 144 + 70, kHeight / 2), 0x000000u);
    EXPECT_EQ(afterApp.at(kWidth / 2, kHeight / 2 + 91), 0x000000u);
}

}  // namespace
}  // namespace velmarin::features
