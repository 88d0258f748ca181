#include "app/features/root/view_report.h"

#include <cstdlib>
#include <fstream>
#include <string_view>

#include "toolkit/ui/style.h"

namespace velmarin::features {

std::unique_ptr<ViewReport> ViewReport::fromEnvironment() {
    const char* dir = std::getenv("VELMARIN_VIEW_REPORT");
    if (dir == nullptr || *dir == '\0') return nullptr;
    g_mkdir_with_parents(dir, 0700);
    return std::make_unique<ViewReport>(dir);
}

std::string ViewReport::describe(Gtk::Widget& root) {
    std::string out;
    ui::forEachDescendant(root, [&out](Gtk::Widget& w) {
        std::string name = w.get_name();
        if (name.empty() || name.starts_with("Gtk") || name.starts_with("gtkmm")) return;
        std::string text;
        if (auto* label = dynamic_cast<Gtk::Label*>(&w)) {
            text = label->get_text();
        } else if (auto* button = dynamic_cast<Gtk::Button*>(&w)) {
            text = button->get_label();
        }
        for (char& c : text) {
            if (c == '\n' || c == '\t') c = ' ';
        }
        out += name + "\t" + text + "\n";
    });
    return out;
}

void ViewReport::pageShown(Gtk::Widget& page, const std::string& routeName) {
    unsigned generation = ++generation_;
    Gtk::Widget* target = &page;
    // Once the page is allocated, wait for the next draw of its window, then
    // report after that frame.
    auto afterDraw = [this, target, routeName, generation] {
        Gtk::Widget* top = target->get_toplevel();
        if (top == nullptr || generation != generation_) return;
        auto drawn = std::make_shared<sigc::connection>();
        *drawn = top->signal_draw().connect(
            [this, target, routeName, generation, drawn](const Cairo::RefPtr<Cairo::Context>&) {
                drawn->disconnect();
                Glib::signal_idle().connect_once(
                    [this, target, routeName, generation] {
                        if (generation == generation_) write(*target, routeName);
                    },
                    Glib::PRIORITY_LOW);
                return false;
            },
            true);
        top->queue_draw();
    };
    if (page.get_allocated_width() > 1 && page.get_mapped()) {
        afterDraw();
        return;
    }
    auto allocated = std::make_shared<sigc::connection>();
    *allocated = page.signal_size_allocate().connect(
        [this, generation, allocated, afterDraw](Gtk::Allocation& a) {
            if (a.get_width() <= 1 || generation != generation_) return;
            allocated->disconnect();
            afterDraw();
        });
}

void ViewReport::firstFrame() {
    stamp("first-frame.time");
}

void ViewReport::link(const std::string& link) {
    // Links may carry pairing codes: only their digest reaches the file.
    gchar* digest = g_compute_checksum_for_string(G_CHECKSUM_SHA256, link.data(),
                                                  static_cast<gssize>(link.size()));
    std::ofstream(directory_ + "/links.txt", std::ios::app) << digest << "\n";
    g_free(digest);
}

void ViewReport::stamp(const std::string& file) {
    std::string tmp = directory_ + "/" + file + ".tmp";
    std::ofstream(tmp) << g_get_monotonic_time() << "\n";
    std::rename(tmp.c_str(), (directory_ + "/" + file).c_str());
}

void ViewReport::write(Gtk::Widget& page, const std::string& routeName) {
    Gtk::Widget* top = page.get_toplevel();
    // The start-up bench reads the memory of the idle first screen, which a
    // screenshot would grow by a window-sized image.
    const char* shots = std::getenv("VELMARIN_VIEW_REPORT_SHOTS");
    const bool shot = shots == nullptr || std::string_view(shots) != "0";
    if (shot && top != nullptr && top->get_window()) {
        Glib::RefPtr<Gdk::Window> window = top->get_window();
        GdkPixbuf* shot = gdk_pixbuf_get_from_window(window->gobj(), 0, 0, window->get_width(),
                                                     window->get_height());
        if (shot != nullptr) {
            gdk_pixbuf_save(shot, (directory_ + "/" + routeName + ".png").c_str(), "png", nullptr,
                            nullptr);
            g_object_unref(shot);
        }
    }
    std::string title;
    std::string icon;  // "theme <name>", "<width>x<height>" from a file, or empty
    if (auto* window = dynamic_cast<Gtk::Window*>(top)) {
        title = window->get_title();
        if (const gchar* name = gtk_window_get_icon_name(window->gobj())) {
            icon = std::string("theme ") + name;
        } else if (GdkPixbuf* pixbuf = gtk_window_get_icon(window->gobj())) {
            icon = std::to_string(gdk_pixbuf_get_width(pixbuf)) + "x" +
                   std::to_string(gdk_pixbuf_get_height(pixbuf));
        }
    }
    // Where each shown named widget sits on the screen, so a launch test can
    // point at it; written before the text, which marks the report done.
    if (top != nullptr && top->get_window()) {
        int ox = 0, oy = 0;
        top->get_window()->get_origin(ox, oy);
        std::ofstream places(directory_ + "/" + routeName + ".places");
        ui::forEachDescendant(page, [&](Gtk::Widget& w) {
            const std::string name = w.get_name();
            if (name.empty() || name.starts_with("Gtk") || name.starts_with("gtkmm") ||
                !w.get_mapped())
                return;
            int x = 0, y = 0;
            if (!w.translate_coordinates(*top, 0, 0, x, y)) return;
            places << name << "\t" << ox + x << " " << oy + y << " " << w.get_allocated_width()
                   << " " << w.get_allocated_height() << "\n";
        });
    }
    std::string tmp = directory_ + "/" + routeName + ".txt.tmp";
    std::ofstream(tmp) << "window-title\t" << title << "\n"
                       << "window-icon\t" << icon << "\n"
                       << describe(page);
    std::rename(tmp.c_str(), (directory_ + "/" + routeName + ".txt").c_str());
    stamp(routeName + ".time");
}

}  // namespace velmarin::features
