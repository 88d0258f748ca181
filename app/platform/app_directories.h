// Where the application keeps its files on the desktop (XDG base
// directories).
#pragma once

#include <filesystem>

namespace velmarin::platform {

// $XDG_DATA_HOME/co.velmarin.chat (usually ~/.local/share/co.velmarin.chat).
std::filesystem::path applicationSupportDirectory();
// The XDG documents directory, or the home directory when none is set.
std::filesystem::path applicationDocumentsDirectory();

}  // namespace velmarin::platform
