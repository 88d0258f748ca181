// Where the application keeps its files on the desktop (XDG base
// directories).
#pragma once

#include <filesystem>
#include <string_view>

namespace velmarin::platform {

// $XDG_DATA_HOME/co.velmarin.chat (usually ~/.local/share/co.velmarin.chat).
std::filesystem::path applicationSupportDirectory();
// The XDG documents directory, or the home directory when none is set:
// where older builds kept the databases, which now live in the support
// directory.
std::filesystem::path applicationDocumentsDirectory();

// Creates `dir` and its missing parents with mode 0700, and takes the group
// and other permissions off `dir` itself when it already exists with some
// (only when it is ours). Throws std::filesystem::filesystem_error when it
// cannot.
void ensurePrivateDirectory(const std::filesystem::path& dir);

// Replaces `path` with `text` so that a kill at any instant leaves the old
// file or the new one whole: a temporary file (mode 0600) beside it, flushed
// to disk, renamed over it, and the directory flushed. Throws
// std::filesystem::filesystem_error when it cannot; nothing is left behind.
void writeFileAtomically(const std::filesystem::path& path, std::string_view text);

// The MLS state directory of one account, <support>/mls/<velmarin>/, made
// private as ensurePrivateDirectory does, and so are the support directory
// and its "mls" folder. Throws std::invalid_argument for a name that is not
// one path component. For the code that will create the MLS engines.
std::filesystem::path mlsStateDirectory(
    std::string_view velmarin,
    const std::filesystem::path& support = applicationSupportDirectory());

}  // namespace velmarin::platform
