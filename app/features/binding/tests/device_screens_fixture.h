// The device-join and root-transfer screens in a real GTK window, driven by
// the real notifiers of two devices on one loopback host and one account
// server, all on one fake clock.
#pragma once

#include <gtkmm.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/features/root/view_report.h"
#include "app/features/tests/qr_read.h"
#include "app/providers/tests/two_devices.h"
#include "app/theme/theme_css.h"
#include "toolkit/ui/style.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::features::testing {

struct DeviceScreens : providers::testing::TwoDevices {
    Gtk::Window window;
    std::unique_ptr<ui::ViewHost> view;
    std::unique_ptr<Gtk::Widget> screen;
    std::vector<std::string> went;  // where the screen navigated

    DeviceScreens() {
        ui::installScreenCss(theme::velmarinTheme(theme::VelmarinTokens::light(), true));
        window.set_default_size(520, 900);
        view = std::make_unique<ui::ViewHost>(clock);
        window.add(*view);
    }
    ~DeviceScreens() override {
        view->dismissSnackBar();
        close();
        window.remove();
        view.reset();
        pump();
    }

    static void pump() {
        for (int i = 0; i < 4; ++i) {
            while (Gtk::Main::events_pending())
                Gtk::Main::iteration(false);
            async::runUntilIdle();
            for (Gtk::Window* w : Gtk::Window::list_toplevels())
                w->check_resize();
        }
    }
    template <class W>
    W& show(std::unique_ptr<W> w) {
        W& ref = *w;
        close();
        screen = std::move(w);
        view->setContent(*screen);
        window.show_all();
        pump();
        return ref;
    }
    void close() {
        if (!screen) return;
        screen.reset();
        pump();
    }
    Gtk::Widget* find(const std::string& name) {
        if (!screen) return nullptr;
        return ui::findByName(window, name);
    }
    std::string text(const std::string& name) {
        Gtk::Widget* w = find(name);
        if (w == nullptr) return "<missing " + name + ">";
        if (auto* l = dynamic_cast<Gtk::Label*>(w)) return l->get_text();
        if (auto* b = dynamic_cast<Gtk::Button*>(w)) return b->get_label();
        if (auto* e = dynamic_cast<Gtk::Entry*>(w)) return e->get_text();
        return "<not text>";
    }
    bool visible(const std::string& name) {
        Gtk::Widget* w = find(name);
        return w != nullptr && w->is_visible() && w->get_mapped();
    }
    void click(const std::string& name) {
        auto* b = dynamic_cast<Gtk::Button*>(find(name));
        ASSERT_NE(b, nullptr) << name;
        if (b->is_sensitive()) b->clicked();
        pump();
    }
    void type(const std::string& name, const std::string& value) {
        auto* e = dynamic_cast<Gtk::Entry*>(find(name));
        ASSERT_NE(e, nullptr) << name;
        e->set_text(value);
        pump();
    }
    std::vector<std::string> qr(const std::string& name) {
        Gtk::Widget* w = find(name);
        if (w == nullptr) return {};
        return viewtest::scanQr(*w);
    }
    // Moves the clock, letting the loop and the window answer.
    void tickBy(async::Duration d) {
        advance(d);
        pump();
    }
    void spin(const std::function<bool()>& done) {
        ASSERT_TRUE(test::spinUntil(
            [&] {
                pump();
                return done();
            },
            10000));
        pump();
    }
    // Through the view report hook: "<name>.png" and ".txt" in the artefacts.
    void shot(const std::string& name) {
        const std::string dir = VELMARIN_ARTEFACTS_DIR;
        std::filesystem::create_directories(dir);
        std::filesystem::remove(dir + "/" + name + ".txt");
        ViewReport report(dir);
        report.pageShown(*screen, name);
        window.queue_draw();
        spin([&] { return std::filesystem::exists(dir + "/" + name + ".txt"); });
        EXPECT_TRUE(std::filesystem::exists(dir + "/" + name + ".png")) << name;
    }
};

}  // namespace velmarin::features::testing
