#pragma once

// Keeping a database that could not be opened instead of deleting it: when a
// key does not fit or the file is damaged, the store starts over with an
// empty file, and the old one stays beside it under a timestamped name so
// that history which exists nowhere else is not lost.

#include <filesystem>
#include <string>
#include <vector>

namespace velmarin::data {

inline constexpr int kKeptSetAsideCopies = 3;

// Renames `path` and its "-wal", "-shm" and "-journal" files to
// `path` + ".reset-<UTC stamp>" (+ the same suffix), then removes all but
// the `kKeptSetAsideCopies` newest set-aside copies of `path`. Returns the
// new name of the main file. Throws std::filesystem::filesystem_error when
// a present file cannot be moved (the caller must not start over then).
std::filesystem::path setAsideDatabaseFiles(const std::filesystem::path& path);

// The set-aside copies of `path` (their main files), newest first.
std::vector<std::filesystem::path> setAsideCopies(const std::filesystem::path& path);

}  // namespace velmarin::data
