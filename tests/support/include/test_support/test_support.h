#pragma once

#include <filesystem>
#include <locale>
#include <optional>
#include <string>

namespace velmarin::test {

// The public vectors directory: $VELMARIN_VECTORS_DIR, else ../shared/vectors
// beside the checkout. Empty when it does not exist.
std::optional<std::filesystem::path> vectorsDir();

// Prints the loud skip line that ctest turns into a skipped test.
void announceVectorsAbsent(const std::string& what);

// The repository root and the build tree.
std::filesystem::path sourceDir();
std::filesystem::path binaryDir();

// A temporary directory removed with everything in it on destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

private:
    std::filesystem::path path_;
};

// German numbers (a decimal comma) for C's printf family and for C++ streams,
// as GTK and glibmm set them up on a German desktop, until destroyed.
// `active()` is false when de_DE.UTF-8 is not installed (scripts/install-deps
// generates it).
class CommaDecimalLocale {
public:
    CommaDecimalLocale();
    ~CommaDecimalLocale();
    CommaDecimalLocale(const CommaDecimalLocale&) = delete;
    CommaDecimalLocale& operator=(const CommaDecimalLocale&) = delete;
    bool active() const { return active_; }

private:
    std::string numeric_;
    std::locale streams_;
    bool active_ = false;
};

std::string readFile(const std::filesystem::path& p);
void writeFile(const std::filesystem::path& p, const std::string& bytes);

}  // namespace velmarin::test

// In a GoogleTest body: declares `var` as the vectors directory, or skips the
// test loudly (ctest reports it skipped) when the vectors are absent.
#define VELMARIN_VECTORS_DIR_OR_SKIP(var)                                     \
    auto var##_found_ = ::velmarin::test::vectorsDir();                       \
    if (!var##_found_) {                                                      \
        ::velmarin::test::announceVectorsAbsent(                              \
            ::testing::UnitTest::GetInstance()->current_test_info()->name()); \
        GTEST_SKIP() << "VECTORS ABSENT";                                     \
    }                                                                         \
    const std::filesystem::path var = *var##_found_
