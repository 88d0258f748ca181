/*
 * Writes what the windows show to files in a directory named by the environment, for another
 * process to read. Two paths run side by side. pageShown waits until a page is allocated and drawn
 * and then has write report it once; watchWindows hooks every window, and changed gathers their
 * events into a delayed writeWindows. Files that a reader may wait for are written under a .tmp
 * name and then renamed, so they appear whole. Delayed callbacks check either the page generation
 * or the alive_ token before they act.
 */
#include "app/features/root/view_report.h"

#include <cstdlib>
#include <fstream>
#include <string_view>

#include "toolkit/ui/rich_text.h"
#include "toolkit/ui/style.h"

namespace velmarin::features {

// Reporting is off, and the result null, when the variable is unset or empty. Mode 0700 applies
// only to directories created here; one that already exists keeps its mode.
std::unique_ptr<ViewReport> ViewReport::fromEnvironment() {
    const char* dir = std::getenv("VELMARIN_VIEW_REPORT");
    if (dir == nullptr || *dir == '\0') return nullptr;
    g_mkdir_with_parents(dir, 0700);
    return std::make_unique<ViewReport>(dir);
}

namespace {

// A GTK widget without a name of its own answers get_name with its type name, such as GtkLabel, so
// the prefix test leaves the names the application has set.
bool reported(const std::string& name) {
    return !name.empty() && !name.starts_with("Gtk") && !name.starts_with("gtkmm");
}

// What a label, button or text block shows, on one line.
std::string shownText(Gtk::Widget& w) {
    std::string text;
    if (auto* label = dynamic_cast<Gtk::Label*>(&w)) {
        text = label->get_text();
    } else if (auto* button = dynamic_cast<Gtk::Button*>(&w)) {
        text = button->get_label();
    } else if (auto* rich = dynamic_cast<ui::RichText*>(&w)) {
        text = rich->text();
    }
    // Tab and newline separate the columns and rows of the report, so a label reading "a",
    // newline, "b" must become "a b" to stay one row.
    for (char& c : text) {
        if (c == '\n' || c == '\t') c = ' ';
    }
    return text;
}

}  // namespace

std::string ViewReport::describe(Gtk::Widget& root) {
    std::string out;
    ui::forEachDescendant(root, [&out](Gtk::Widget& w) {
        std::string name = w.get_name();
        // Only the name is tested, not whether the widget is mapped, so a row here may have no
        // partner in the .places file.
        if (!reported(name)) return;
        out += name + "\t" + shownText(w) + "\n";
    });
    return out;
}

ViewReport::~ViewReport() {
    // Emission hooks belong to the signal, not to an object, and hold a bare pointer to this
    // report; left in place, the next widget to map would call into a destroyed object.
    for (const auto& [signal, hook] : hooks_)
        g_signal_remove_emission_hook(signal, hook);
}

void ViewReport::pageShown(Gtk::Widget& page, const std::string& routeName) {
    // Each page takes a new number and its callbacks keep a copy. If page 2 is shown before page 1
    // is drawn, the callbacks of page 1 find 1 != 2 and give up.
    unsigned generation = ++generation_;
    Gtk::Widget* target = &page;
    // Once the page is allocated, wait for the next draw of its window, then
    // report after that frame.
    auto afterDraw = [this, target, routeName, generation] {
        Gtk::Widget* top = target->get_toplevel();
        if (top == nullptr || generation != generation_) return;
        // The handler must disconnect itself, but its connection exists only once connect has
        // returned, hence the shared holder.
        auto drawn = std::make_shared<sigc::connection>();
        *drawn = top->signal_draw().connect(
            [this, target, routeName, generation, drawn](const Cairo::RefPtr<Cairo::Context>&) {
                drawn->disconnect();
                Glib::signal_idle().connect_once(
                    [this, target, routeName, generation] {
                        // The page may have changed between the frame and this idle turn, so the
                        // number is compared again.
                        if (generation == generation_) write(*target, routeName);
                    },
                    Glib::PRIORITY_LOW);
                return false;
            },
            true);
        // A window at rest draws no new frame by itself, and the report would then wait for some
        // unrelated redraw.
        top->queue_draw();
    };
    // GTK gives a widget that has had no allocation yet a width of 1, so only a larger width
    // counts as laid out.
    if (page.get_allocated_width() > 1 && page.get_mapped()) {
        afterDraw();
        return;
    }
    // A page allocated before it is mapped gets no second allocation of the
    // same size: its mapping starts the wait then.
    auto waits = std::make_shared<std::vector<sigc::connection>>();
    auto ready = [this, target, generation, waits, afterDraw] {
        // Both signals lead here. The first to find a real width drops both connections, so a
        // later resize does not start a second report.
        if (target->get_allocated_width() <= 1 || generation != generation_) return;
        for (auto& c : *waits)
            c.disconnect();
        afterDraw();
    };
    waits->push_back(page.signal_size_allocate().connect([ready](Gtk::Allocation&) { ready(); }));
    waits->push_back(page.signal_map().connect(ready));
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

// The time is GLib's monotonic clock in microseconds, not the time of day. The unnamed stream
// closes at the end of its statement, so the content is flushed before the rename.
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
    // Only the exact value "0" turns screenshots off; unset or empty leaves them on.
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
        // The stream closes at the end of this block, before the text file is given its final
        // name.
        std::ofstream places(directory_ + "/" + routeName + ".places");
        ui::forEachDescendant(page, [&](Gtk::Widget& w) {
            const std::string name = w.get_name();
            if (!reported(name) || !w.get_mapped()) return;
            int x = 0, y = 0;
            if (!w.translate_coordinates(*top, 0, 0, x, y)) return;
            // Window origin plus offset inside the window: an origin of 100, 50 and a widget at
            // 20, 30 give "120 80".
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

namespace {

// The window report stays small: a long text is cut (on a character
// boundary), and so is a window with very many widgets.
constexpr std::size_t kTextLimit = 400;
constexpr std::size_t kLineLimit = 3000;

// The limit counts bytes. Bytes of the form 10xxxxxx continue a UTF-8 character, so the cut moves
// back to a character's start: with a three-byte character at bytes 399 to 401, end goes from 400
// to 399 and the whole character is dropped. The dots come on top of the limit.
std::string cut(std::string text) {
    if (text.size() <= kTextLimit) return text;
    std::size_t end = kTextLimit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    text.resize(end);
    return text + "...";
}

const char* const kWatched = "velmarin-view-report-watched";

}  // namespace

void ViewReport::watchWindows() {
    if (!hooks_.empty()) return;
    // A window shown later (a dialog, a menu) is watched once it maps; a
    // window hidden changes what is shown too.
    const auto hook = [](GSignalInvocationHint*, guint count, const GValue* values,
                         gpointer data) -> gboolean {
        // Returning TRUE keeps the hook installed; FALSE would remove it after this emission.
        if (count == 0) return TRUE;
        GObject* object = static_cast<GObject*>(g_value_get_object(&values[0]));
        // The hooks sit on GtkWidget's signals, so every mapped label or button passes through
        // here too.
        if (!GTK_IS_WINDOW(object)) return TRUE;
        auto* self = static_cast<ViewReport*>(data);
        self->watch(*Glib::wrap(GTK_WINDOW(object)));
        self->changed();
        return TRUE;
    };
    for (const char* signal : {"map", "unmap"}) {
        const guint id = g_signal_lookup(signal, GTK_TYPE_WIDGET);
        hooks_.emplace_back(id, g_signal_add_emission_hook(id, 0, hook, this, nullptr));
    }
    // Windows already on screen will not emit map again, so they are picked up here.
    for (Gtk::Window* window : Gtk::Window::list_toplevels())
        watch(*window);
    changed();
}

void ViewReport::watch(Gtk::Window& window) {
    // A dialog hidden and shown again maps each time; the mark keeps it from gaining another pair
    // of handlers.
    if (window.get_data(kWatched) != nullptr) return;
    window.set_data(kWatched, this);
    std::weak_ptr<bool> alive = alive_;
    window.signal_draw().connect(
        [this, alive, &window](const Cairo::RefPtr<Cairo::Context>&) {
            // The window can outlive the report, so the token is tested before this is touched.
            // Returning false lets drawing go on.
            if (alive.expired()) return false;
            stampFirstNamed(window);
            changed();
            return false;
        },
        true);
    window.signal_configure_event().connect(
        [this, alive](GdkEventConfigure*) {
            if (!alive.expired()) changed();
            return false;
        },
        true);
}

// The start-up bench's list is drawn with its rows once a frame shows a
// widget whose name begins with VELMARIN_VIEW_REPORT_FIRST_NAMED.
void ViewReport::stampFirstNamed(Gtk::Window& window) {
    if (firstNamedStamped_) return;
    const char* prefix = std::getenv("VELMARIN_VIEW_REPORT_FIRST_NAMED");
    if (prefix == nullptr || *prefix == '\0') {
        firstNamedStamped_ = true;
        return;
    }
    bool found = false;
    ui::forEachDescendant(window, [&](Gtk::Widget& w) {
        // rfind from position 0 matches only at the start: prefix "row" accepts "row-1" but not
        // "my-row".
        if (!found && w.get_mapped() && w.get_name().raw().rfind(prefix, 0) == 0) found = true;
    });
    if (!found) return;
    firstNamedStamped_ = true;
    stamp("first-named.time");
}

void ViewReport::changed() {
    // The first change of a burst starts the timer and the rest are dropped: changes at 0, 50 and
    // 190 ms give one write at about 200 ms, which reads the state of that moment and so includes
    // them all.
    if (pending_) return;
    pending_ = true;
    std::weak_ptr<bool> alive = alive_;
    Glib::signal_timeout().connect_once(
        [this, alive] {
            if (alive.expired()) return;
            // Cleared before writing, so a change raised meanwhile can schedule another write.
            pending_ = false;
            writeWindows();
        },
        200, Glib::PRIORITY_LOW);
}

void ViewReport::writeWindows() {
    std::string text;
    std::string places;
    std::size_t lines = 0;
    for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
        if (!window->get_mapped() || !window->get_window()) continue;
        int ox = 0, oy = 0;
        window->get_window()->get_origin(ox, oy);
        std::string title = window->get_title();
        text += "window\t" + cut(title) + "\n";
        places += "window\t" + std::to_string(ox) + " " + std::to_string(oy) + " " +
                  std::to_string(window->get_width()) + " " + std::to_string(window->get_height()) +
                  "\n";
        ui::forEachDescendant(*window, [&](Gtk::Widget& w) {
            const std::string name = w.get_name();
            // The counter runs across all windows and, being tested last, counts only named,
            // mapped widgets. Windows past the limit still get their own "window" row.
            if (!reported(name) || !w.get_mapped() || ++lines > kLineLimit) return;
            text += name + "\t" + cut(shownText(w)) + "\n";
            int x = 0, y = 0;
            if (!w.translate_coordinates(*window, 0, 0, x, y)) return;
            places += name + "\t" + std::to_string(ox + x) + " " + std::to_string(oy + y) + " " +
                      std::to_string(w.get_allocated_width()) + " " +
                      std::to_string(w.get_allocated_height()) + "\n";
        });
    }
    // Where the keyboard is, for a walk by keys: the focus widget's type
    // and the named widgets it sits in, innermost first.
    std::string focus;
    for (Gtk::Window* window : Gtk::Window::list_toplevels()) {
        if (!window->get_mapped() || !window->has_toplevel_focus()) continue;
        Gtk::Widget* w = window->get_focus();
        if (w == nullptr) continue;
        focus += cut(window->get_title()) + "\t" + G_OBJECT_TYPE_NAME(w->gobj());
        // The walk starts at the focus widget itself and stops after three reported names or at
        // the top.
        for (int named = 0; w != nullptr && named < 3; w = w->get_parent()) {
            const std::string name = w->get_name();
            if (!reported(name)) continue;
            focus += "\t" + name;
            ++named;
        }
        focus += "\n";
    }
    // Focus has its own comparison ahead of the early return below, so moving it is recorded even
    // when text and places stay the same.
    if (focus != lastFocus_) {
        lastFocus_ = focus;
        const std::string file = directory_ + "/window.focus";
        std::ofstream(file + ".tmp") << focus;
        std::rename((file + ".tmp").c_str(), file.c_str());
    }
    // Redraws that alter nothing, such as a blinking caret, end here without touching the files.
    if (text + places == lastWindows_) return;
    lastWindows_ = text + places;
    // The places first: the text marks the report done.
    const std::string base = directory_ + "/window";
    std::ofstream(base + ".places.tmp") << places;
    std::rename((base + ".places.tmp").c_str(), (base + ".places").c_str());
    std::ofstream(base + ".txt.tmp") << text;
    std::rename((base + ".txt.tmp").c_str(), (base + ".txt").c_str());
}

}  // namespace velmarin::features
