#pragma once

#include <gtkmm.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace velmarin::features {

// A hook for tests and start-up benchmarks, on only when the environment
// variable VELMARIN_VIEW_REPORT names a directory. Once a page is shown and
// drawn it writes "<dir>/<route>.txt" (the window's title and icon, then one
// "name<TAB>text" line per named widget), "<dir>/<route>.png" (a screenshot of the window) and
// "<dir>/<route>.time" (the monotonic clock in microseconds), and, before the
// text, "<dir>/<route>.places" (each shown named widget's screen rectangle,
// "name<TAB>x y width height"); VELMARIN_VIEW_REPORT_SHOTS=0 leaves the
// screenshots out. Links from later
// launches are appended to "<dir>/links.txt" as SHA-256 digests (a link
// may carry a pairing code). Once `watchWindows` is called it also keeps
// "<dir>/window.txt" and "<dir>/window.places" current: every shown window
// of the process (a "window<TAB>title" line, then its named widgets), written
// at most five times a second after a window drew or moved, and only when
// something in them changed. With VELMARIN_VIEW_REPORT_FIRST_NAMED set, the
// end of the first window draw that shows a widget whose name begins with it
// is stamped in "<dir>/first-named.time".
class ViewReport {
public:
    // Null when the hook is off.
    static std::unique_ptr<ViewReport> fromEnvironment();
    explicit ViewReport(std::string directory) : directory_(std::move(directory)) {}
    ~ViewReport();
    ViewReport(const ViewReport&) = delete;
    ViewReport& operator=(const ViewReport&) = delete;

    // Reports `page` under `routeName` once it has been allocated and drawn.
    void pageShown(Gtk::Widget& page, const std::string& routeName);
    void firstFrame();
    void link(const std::string& link);
    // Reports every shown window on change, from now on.
    void watchWindows();

    // The report text of a widget tree (also used by in-process tests).
    static std::string describe(Gtk::Widget& root);

private:
    void write(Gtk::Widget& page, const std::string& routeName);
    void stamp(const std::string& file);
    void watch(Gtk::Window& window);
    void changed();
    void writeWindows();
    void stampFirstNamed(Gtk::Window& window);

    std::string directory_;
    unsigned generation_ = 0;
    bool pending_ = false;
    bool firstNamedStamped_ = false;
    std::string lastWindows_;
    std::string lastFocus_;
    // Closures handed to GTK check it: the report may go before a window.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<std::pair<guint, gulong>> hooks_;
};

}  // namespace velmarin::features
