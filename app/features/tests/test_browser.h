// A throwaway desktop for tests that open links: a "browser" registered for
// the given schemes in a private XDG_DATA_HOME and XDG_CONFIG_HOME, which
// appends every URL it is handed to a file. Set up before GTK starts.
#pragma once

#include <gdkmm.h>
#include <glib.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace velmarin::features::testing {

inline std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Under `root`, the browser for each "x-scheme-handler/<scheme>" writing to `out`.
inline void installTestBrowser(const std::filesystem::path& root, const std::string& out,
                               const std::vector<std::string>& schemes) {
    std::filesystem::create_directories(root / "data/applications");
    std::filesystem::create_directories(root / "config");
    std::string types, defaults;
    for (const std::string& scheme : schemes) {
        types += "x-scheme-handler/" + scheme + ";";
        defaults += "x-scheme-handler/" + scheme + "=velmarin-test-browser.desktop\n";
    }
    std::ofstream(root / "data/applications/velmarin-test-browser.desktop")
        << "[Desktop Entry]\nType=Application\nName=Test browser\n"
        << "Exec=sh -c 'echo \"$1\" >> " << out << "' sh %u\n"
        << "MimeType=" << types << "\n";
    std::ofstream(root / "config/mimeapps.list") << "[Default Applications]\n" << defaults;
    setenv("XDG_DATA_HOME", (root / "data").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    setenv("XDG_DATA_DIRS", ((root / "data").string() + ":/usr/local/share:/usr/share").c_str(), 1);
}

// A plain blue image of that size in `type` ("png", "jpeg").
inline std::string imageBytes(int w, int h, const char* type = "png") {
    auto pix = Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, false, 8, w, h);
    pix->fill(0x3390ecff);
    gchar* buf = nullptr;
    gsize size = 0;
    pix->save_to_buffer(buf, size, type);
    std::string out(buf, size);
    g_free(buf);
    return out;
}

}  // namespace velmarin::features::testing
