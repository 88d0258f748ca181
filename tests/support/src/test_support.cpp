/*
 * Gives tests their fixtures: a comma-decimal locale held for one scope, directory lookups,
 * whole-file reads and writes, and a scratch directory. The two guard objects change process or
 * disk state in the constructor and undo it in the destructor, so they belong in a scope that
 * outlives the code relying on them. Lookups prefer a non-empty environment variable over the
 * built-in path, except for the binary directory, which has no override.
 */
#include "test_support/test_support.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace velmarin::test {

CommaDecimalLocale::CommaDecimalLocale() : numeric_(std::setlocale(LC_NUMERIC, nullptr)) {
    if (std::setlocale(LC_NUMERIC, "de_DE.UTF-8") == nullptr) return;
    // Set as soon as the C locale has changed, so the destructor restores it even when the C++
    // locale below cannot be built.
    active_ = true;
    try {
        streams_ = std::locale::global(std::locale("de_DE.UTF-8"));
    } catch (const std::runtime_error&) {
        streams_ = std::locale();
    }
}

CommaDecimalLocale::~CommaDecimalLocale() {
    if (!active_) return;
    std::setlocale(LC_NUMERIC, numeric_.c_str());
    std::locale::global(streams_);
}

std::optional<std::filesystem::path> vectorsDir() {
    std::filesystem::path dir = VELMARIN_DEFAULT_VECTORS_DIR;
    // A variable that is set but empty counts as unset.
    if (const char* env = std::getenv("VELMARIN_VECTORS_DIR"); env && *env) dir = env;
    std::error_code ec;
    if (!std::filesystem::is_directory(dir, ec)) return std::nullopt;
    return std::filesystem::canonical(dir, ec);
}

void announceVectorsAbsent(const std::string& what) {
    std::fprintf(stderr,
                 "\n*** VECTORS ABSENT: %s skipped; set VELMARIN_VECTORS_DIR to the public "
                 "vectors directory ***\n\n",
                 what.c_str());
}

std::filesystem::path sourceDir() {
    if (const char* env = std::getenv("VELMARIN_SOURCE_DIR"); env && *env) return env;
    return VELMARIN_SOURCE_DIR_DEFAULT;
}

std::filesystem::path binaryDir() {
    return VELMARIN_BINARY_DIR_DEFAULT;
}

TempDir::TempDir() {
    auto base = std::filesystem::temp_directory_path();
    std::random_device rd;
    for (int i = 0; i < 100; ++i) {
        auto candidate = base / ("velmarin-test-" + std::to_string(rd()));
        std::error_code ec;
        // create_directory returns false for a name that already exists, so the object only
        // adopts, and later deletes, a directory it made itself.
        if (std::filesystem::create_directory(candidate, ec)) {
            path_ = candidate;
            return;
        }
    }
    throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
}

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read " + p.string());
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + p.string());
    out << bytes;
}

}  // namespace velmarin::test
