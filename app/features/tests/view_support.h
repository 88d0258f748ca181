// What the screen tests share: pumping the loop, reading widgets by name and
// saving what the window shows for a person to compare.
#pragma once

#include <gtkmm.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>

#include "app/theme/theme_css.h"
#include "app/theme/velmarin_tokens.h"
#include "toolkit/async/microtask.h"
#include "toolkit/ui/style.h"

namespace velmarin::features::viewtest {

inline void pump() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
    while (std::chrono::steady_clock::now() < until) {
        while (Gtk::Main::events_pending())
            Gtk::Main::iteration(false);
        g_usleep(5000);
    }
    for (int i = 0; i < 3; ++i) {
        while (Gtk::Main::events_pending())
            Gtk::Main::iteration(false);
        async::runUntilIdle();
        for (Gtk::Window* w : Gtk::Window::list_toplevels())
            w->check_resize();
    }
}

inline std::string textOf(Gtk::Widget& root, const std::string& name) {
    Gtk::Widget* w = ui::findByName(root, name);
    if (w == nullptr) return "<missing " + name + ">";
    if (auto* label = dynamic_cast<Gtk::Label*>(w)) return label->get_text();
    if (auto* button = dynamic_cast<Gtk::Button*>(w)) return button->get_label();
    if (auto* entry = dynamic_cast<Gtk::Entry*>(w)) return entry->get_text();
    return "<not text>";
}

// Present and drawn (every ancestor visible).
inline bool shown(Gtk::Widget& root, const std::string& name) {
    Gtk::Widget* w = ui::findByName(root, name);
    return w != nullptr && w->get_is_drawable();
}

inline void lightTheme() {
    ui::installScreenCss(theme::velmarinTheme(theme::VelmarinTokens::light(), true));
}

// The window drawn into an image, child windows included.
inline Cairo::RefPtr<Cairo::ImageSurface> render(Gtk::Widget& widget) {
    pump();
    Gtk::Widget& top = *widget.get_toplevel();
    auto surface = Cairo::ImageSurface::create(Cairo::FORMAT_RGB24, top.get_allocated_width(),
                                               top.get_allocated_height());
    auto cr = Cairo::Context::create(surface);
    gtk_widget_draw(top.gobj(), cr->cobj());
    surface->flush();
    return surface;
}

// The pixel at (x, y) of `widget`, as 0xRRGGBB.
inline uint32_t pixelAt(Gtk::Widget& widget, int x, int y) {
    auto surface = render(widget);
    int wx = 0, wy = 0;
    widget.translate_coordinates(*widget.get_toplevel(), x, y, wx, wy);
    const unsigned char* row = surface->get_data() + wy * surface->get_stride();
    uint32_t pixel = 0;
    std::memcpy(&pixel, row + wx * 4, 4);
    return pixel & 0xFFFFFF;
}

// The colour most of `area` of an image shows, as 0xRRGGBB (every third
// pixel of every third row).
inline uint32_t dominantColour(const Cairo::RefPtr<Cairo::ImageSurface>& surface,
                               const Gdk::Rectangle& area) {
    std::map<uint32_t, int> counts;
    const int bottom = std::min(area.get_y() + area.get_height(), surface->get_height());
    const int right = std::min(area.get_x() + area.get_width(), surface->get_width());
    for (int y = std::max(0, area.get_y()); y < bottom; y += 3) {
        const unsigned char* row = surface->get_data() + y * surface->get_stride();
        for (int x = std::max(0, area.get_x()); x < right; x += 3) {
            uint32_t pixel = 0;
            std::memcpy(&pixel, row + x * 4, 4);
            ++counts[pixel & 0xFFFFFF];
        }
    }
    uint32_t best = 0;
    int most = -1;
    for (auto [colour, n] : counts) {
        if (n > most) best = colour, most = n;
    }
    return best;
}

// "<artefacts>/<name>.png" beside the test program.
inline void saveShot(Gtk::Window& window, const std::string& name) {
    const auto dir = std::filesystem::path(VELMARIN_ARTEFACTS_DIR);
    std::filesystem::create_directories(dir);
    render(window)->write_to_png((dir / (name + ".png")).string());
}

}  // namespace velmarin::features::viewtest
