/*
 * Finds the application's directories, makes them private and replaces files in one step. Failed
 * system calls become filesystem_error built from errno, so errno has to survive any clean-up that
 * runs before the throw. mlsStateDirectory builds on ensurePrivateDirectory for each level of its
 * path.
 */
#include "app/platform/app_directories.h"

#include <fcntl.h>
#include <glib.h>
#include <glib/gstdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

namespace velmarin::platform {

namespace fs = std::filesystem;

std::filesystem::path applicationSupportDirectory() {
    return fs::path(g_get_user_data_dir()) / "co.velmarin.chat";
}

std::filesystem::path applicationDocumentsDirectory() {
    const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    return fs::path(documents != nullptr ? documents : g_get_home_dir());
}

void ensurePrivateDirectory(const fs::path& dir) {
    auto fail = [&dir](const char* what) {
        throw fs::filesystem_error(what, dir, std::error_code(errno, std::generic_category()));
    };
    if (g_mkdir_with_parents(dir.c_str(), 0700) != 0) fail("cannot create the directory");
    // g_mkdir_with_parents also succeeds for a directory that exists and leaves its mode alone, so
    // the mode is checked here. lstat does not follow links, so a symbolic link at `dir` is
    // refused even if it leads to a directory.
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) fail("cannot check the directory");
    if (!S_ISDIR(st.st_mode)) {
        // lstat succeeded, so errno has to be set by hand for fail to report.
        errno = ENOTDIR;
        fail("not a directory");
    }
    // Only a directory of ours is narrowed; anyone else's is left alone.
    if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid() &&
        ::chmod(dir.c_str(), st.st_mode & 0700) != 0) {
        fail("cannot make the directory private");
    }
}

void writeFileAtomically(const fs::path& path, std::string_view text) {
    auto fail = [](const char* what, const fs::path& where) {
        throw fs::filesystem_error(what, where, std::error_code(errno, std::generic_category()));
    };
    // Kept beside the target because rename replaces a file atomically only within one file
    // system.
    std::string temporary = path.string() + ".XXXXXX";
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);  // mode 0600
    if (fd < 0) fail("cannot create a temporary file", temporary);
    // Saves errno because unlink may change it. It always throws, so no code after a call to it
    // runs.
    auto discard = [&](const char* what) {
        const int saved = errno;
        ::unlink(temporary.c_str());
        errno = saved;
        fail(what, temporary);
    };
    size_t done = 0;
    // write may take only part of the text; `done` moves on by what was written, and an
    // interrupted call is repeated.
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            const int saved = errno;
            ::close(fd);
            errno = saved;
            discard("cannot write the temporary file");
        }
        done += static_cast<size_t>(n);
    }
    // Flushed before the rename, or a crash could leave the new name on a file whose content never
    // reached the disk.
    if (::fsync(fd) != 0) {
        const int saved = errno;
        ::close(fd);
        errno = saved;
        discard("cannot flush the temporary file");
    }
    if (::close(fd) != 0) discard("cannot close the temporary file");
    if (::rename(temporary.c_str(), path.c_str()) != 0) discard("cannot replace the file");
    const int dir = ::open(path.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
}

fs::path mlsStateDirectory(std::string_view velmarin, const fs::path& support) {
    // The length 2 is needed so that the NUL counts as a forbidden character and does not end the
    // literal.
    if (velmarin.empty() || velmarin == "." || velmarin == ".." ||
        velmarin.find_first_of(std::string_view("/\0", 2)) != std::string_view::npos) {
        throw std::invalid_argument("not a velmarin name for a directory");
    }
    const fs::path mls = support / "mls";
    const fs::path dir = mls / std::string(velmarin);
    // Parents come first, and each level is passed by itself because only the directory named in
    // the call is narrowed.
    for (const fs::path& d : {support, mls, dir})
        ensurePrivateDirectory(d);
    return dir;
}

}  // namespace velmarin::platform
