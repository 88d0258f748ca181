#pragma once

#include <gtkmm.h>

#include <string>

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
// may carry a pairing code).
class ViewReport {
public:
    // Null when the hook is off.
    static std::unique_ptr<ViewReport> fromEnvironment();
    explicit ViewReport(std::string directory) : directory_(std::move(directory)) {}

    // Reports `page` under `routeName` once it has been allocated and drawn.
    void pageShown(Gtk::Widget& page, const std::string& routeName);
    void firstFrame();
    void link(const std::string& link);

    // The report text of a widget tree (also used by in-process tests).
    static std::string describe(Gtk::Widget& root);

private:
    void write(Gtk::Widget& page, const std::string& routeName);
    void stamp(const std::string& file);

    std::string directory_;
    unsigned generation_ = 0;
};

}  // namespace velmarin::features
