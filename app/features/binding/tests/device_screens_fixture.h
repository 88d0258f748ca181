// The device-join and root-transfer screens in a real GTK window, driven by
// the real notifiers of two devices on one loopback host and one account
// server, all on one fake clock.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

#include "app/features/tests/qr_read.h"
#include "app/features/tests/screen_driver.h"
#include "app/providers/tests/two_devices.h"
#include "app/theme/theme_css.h"
#include "toolkit/ui/style.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::features::testing {

struct DeviceScreens : providers::testing::TwoDevices, viewtest::ScreenDriver {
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
    void shot(const std::string& name) {
        ScreenDriver::shot(*screen, VELMARIN_ARTEFACTS_DIR, name);
    }
};

}  // namespace velmarin::features::testing
