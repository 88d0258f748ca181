// Driving a screen in a real GTK window as a user would: widgets found by
// name, buttons clicked, text typed, the loop pumped, and the window saved
// through the view report hook.
#pragma once

#include <gtest/gtest.h>
#include <gtkmm.h>

#include <filesystem>
#include <functional>
#include <string>

#include "app/features/root/view_report.h"
#include "test_support/loopback_host.h"
#include "toolkit/async/microtask.h"
#include "toolkit/ui/style.h"

namespace velmarin::features::viewtest {

struct ScreenDriver {
    Gtk::Window window;

    static void pump() {
        for (int i = 0; i < 4; ++i) {
            while (Gtk::Main::events_pending())
                Gtk::Main::iteration(false);
            async::runUntilIdle();
            for (Gtk::Window* w : Gtk::Window::list_toplevels())
                w->check_resize();
        }
    }
    Gtk::Widget* find(const std::string& name) { return ui::findByName(window, name); }
    std::string text(const std::string& name) {
        Gtk::Widget* w = find(name);
        if (w == nullptr) return "<missing " + name + ">";
        if (auto* l = dynamic_cast<Gtk::Label*>(w)) return l->get_text();
        if (auto* b = dynamic_cast<Gtk::Button*>(w)) return b->get_label();
        if (auto* e = dynamic_cast<Gtk::Entry*>(w)) return e->get_text();
        return "<not text>";
    }
    // Present and drawn.
    bool visible(const std::string& name) {
        Gtk::Widget* w = find(name);
        return w != nullptr && w->is_visible() && w->get_mapped();
    }
    // As a user clicks: a disabled button does nothing.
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
    void spin(const std::function<bool()>& done) {
        ASSERT_TRUE(test::spinUntil(
            [&] {
                pump();
                return done();
            },
            10000));
        pump();
    }
    // "<dir>/<name>.png" and ".txt" of the window showing `page`.
    void shot(Gtk::Widget& page, const std::string& dir, const std::string& name) {
        std::filesystem::create_directories(dir);
        std::filesystem::remove(dir + "/" + name + ".txt");
        ViewReport report(dir);
        report.pageShown(page, name);
        window.queue_draw();
        spin([&] { return std::filesystem::exists(dir + "/" + name + ".txt"); });
        EXPECT_TRUE(std::filesystem::exists(dir + "/" + name + ".png")) << name;
    }
};

}  // namespace velmarin::features::viewtest
