/*
 * Checks on a real temporary tree that private directories end up with mode 0700, whether created,
 * nested or already there with wider rights. The account directory test expects the same of the
 * support directory and its mls level, and an account name that is not a single plain path
 * component to be refused.
 */
#include "app/platform/app_directories.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <stdexcept>

#include "test_support/test_support.h"

namespace velmarin::platform {
namespace {

namespace fs = std::filesystem;

// A failed stat gives 0, so a missing path fails the comparison with 0700.
mode_t modeOf(const fs::path& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0 ? st.st_mode & 0777 : 0;
}

// Under the usual umask, as the application runs.
struct Umask {
    // With 022 a plain mkdir of 0777 gives 0755, so 0700 has to come from the code under test.
    mode_t old = ::umask(022);
    ~Umask() { ::umask(old); }
};

TEST(PrivateDirectories, AreCreatedAndNarrowedToTheirOwner) {
    Umask umask;
    test::TempDir dir;
    const fs::path nested = dir / "a" / "b" / "c";
    ensurePrivateDirectory(nested);
    for (const fs::path& p : {dir / "a", dir / "a" / "b", nested})
        EXPECT_EQ(modeOf(p), 0700u) << p;

    const fs::path wide = dir / "wide";
    fs::create_directory(wide);
    fs::permissions(wide, static_cast<fs::perms>(0755));
    ensurePrivateDirectory(wide);
    EXPECT_EQ(modeOf(wide), 0700u);
    ensurePrivateDirectory(wide);  // again: nothing changes
    EXPECT_EQ(modeOf(wide), 0700u);

    test::writeFile(dir / "file", "x");
    // A regular file in the way, as the target or as a parent, has to surface as an error.
    EXPECT_THROW(ensurePrivateDirectory(dir / "file"), fs::filesystem_error);
    EXPECT_THROW(ensurePrivateDirectory(dir / "file" / "below"), fs::filesystem_error);
}

TEST(PrivateDirectories, MlsStateDirectoryOfOneAccount) {
    Umask umask;
    test::TempDir dir;
    const fs::path support = dir / "co.velmarin.chat";
    fs::create_directory(support);
    fs::permissions(support, static_cast<fs::perms>(0755));
    const fs::path state = mlsStateDirectory("alice.example", support);
    EXPECT_EQ(state, support / "mls" / "alice.example");
    for (const fs::path& p : {support, support / "mls", state})
        EXPECT_EQ(modeOf(p), 0700u) << p;
    for (const char* bad : {"", ".", "..", "../alice", "a/b"}) {
        EXPECT_THROW(mlsStateDirectory(bad, support), std::invalid_argument) << bad;
    }
    EXPECT_FALSE(fs::exists(dir / "alice"));
}

}  // namespace
}  // namespace velmarin::platform
