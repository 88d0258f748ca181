/*
 * Moves a database's main file and its side files to one shared timestamped name, then prunes
 * older copies. The stamp in the file name is the only record of a copy's age, so sorting,
 * choosing the next name and pruning all depend on its fixed format. setAsideDatabaseFiles lists
 * the copies twice: before the move to pick a later stamp, and after it to find those beyond the
 * limit.
 */
#include "app/data/local/set_aside.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <system_error>

namespace velmarin::data {
namespace {

namespace fs = std::filesystem;

constexpr const char* kSideSuffixes[] = {"-wal", "-shm", "-journal"};
constexpr std::string_view kMarker = ".reset-";
constexpr size_t kStampLength = 19;  // 20261221T143500123Z

// Takes milliseconds since the epoch and formats them in UTC: 1500 gives 19700101T000001500Z.
std::string stampOf(int64_t unixMillis) {
    const std::time_t seconds = static_cast<std::time_t>(unixMillis / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char text[96];
    std::snprintf(text, sizeof text, "%04d%02d%02dT%02d%02d%02d%03dZ", utc.tm_year + 1900,
                  utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec,
                  static_cast<int>(unixMillis % 1000));
    return text;
}

// Inverse of stampOf for text that passed isStamp; std::stoi would throw on a part without digits.
// timegm reads the fields as UTC, where mktime would shift them by the local zone.
int64_t millisOf(const std::string& stamp) {
    std::tm utc{};
    utc.tm_year = std::stoi(stamp.substr(0, 4)) - 1900;
    utc.tm_mon = std::stoi(stamp.substr(4, 2)) - 1;
    utc.tm_mday = std::stoi(stamp.substr(6, 2));
    utc.tm_hour = std::stoi(stamp.substr(9, 2));
    utc.tm_min = std::stoi(stamp.substr(11, 2));
    utc.tm_sec = std::stoi(stamp.substr(13, 2));
    return static_cast<int64_t>(timegm(&utc)) * 1000 + std::stoi(stamp.substr(15, 3));
}

// Looks at the link itself and not its target, so a dangling symbolic link still counts as a taken
// name.
bool present(const fs::path& p) {
    std::error_code ec;
    return fs::symlink_status(p, ec).type() != fs::file_type::not_found && !ec;
}

bool isStamp(std::string_view s) {
    if (s.size() != kStampLength || s[8] != 'T' || s.back() != 'Z') return false;
    for (size_t i = 0; i + 1 < s.size(); ++i) {
        if (i == 8) continue;
        if (s[i] < '0' || s[i] > '9') return false;
    }
    return true;
}

}  // namespace

std::vector<fs::path> setAsideCopies(const fs::path& path) {
    const std::string prefix = path.filename().string() + std::string(kMarker);
    std::vector<fs::path> out;
    std::error_code ec;
    for (fs::directory_iterator it(path.parent_path(), ec), end; !ec && it != end;
         it.increment(ec)) {
        const std::string name = it->path().filename().string();
        // The exact length keeps out side files such as "...Z-wal", so a copy is listed once, by
        // its main file. A directory that cannot be opened gives an empty list.
        if (name.size() != prefix.size() + kStampLength || name.compare(0, prefix.size(), prefix))
            continue;
        if (isStamp(std::string_view(name).substr(prefix.size()))) out.push_back(it->path());
    }
    // The fixed-width stamp sorts as the time does.
    std::sort(out.begin(), out.end(), [](const fs::path& a, const fs::path& b) {
        return a.filename().string() > b.filename().string();
    });
    return out;
}

fs::path setAsideDatabaseFiles(const fs::path& path) {
    int64_t millis = std::chrono::duration_cast<std::chrono::milliseconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    // Never older than an earlier copy, even when the clock stepped back:
    // the newest copy must be the last one pruned.
    const auto earlier = setAsideCopies(path);
    if (!earlier.empty()) {
        const std::string name = earlier.front().filename().string();
        // With the clock at 12:00:00.000 and the newest copy stamped 12:00:05.000, the new stamp
        // becomes 12:00:05.001.
        millis = std::max(millis, millisOf(name.substr(name.size() - kStampLength)) + 1);
    }
    fs::path target;
    // Steps one millisecond at a time until the main name and all side names are free, because a
    // POSIX rename silently replaces an existing file.
    for (;; ++millis) {
        target = path;
        target += std::string(kMarker) + stampOf(millis);
        bool taken = present(target);
        for (const char* suffix : kSideSuffixes) {
            fs::path side = target;
            side += suffix;
            taken = taken || present(side);
        }
        if (!taken) break;
    }
    // Side files first: a main file already moved with its WAL left behind
    // would let SQLite play that WAL into the new database.
    for (const char* suffix : kSideSuffixes) {
        fs::path from = path;
        from += suffix;
        if (!present(from)) continue;
        fs::path to = target;
        to += suffix;
        // A failure throws here while the main file is still under its old name.
        fs::rename(from, to);
    }
    if (present(path)) fs::rename(path, target);

    const auto copies = setAsideCopies(path);
    // The list is newest first, so with four copies only index 3, the oldest, is removed. Removal
    // errors do not fail the call; a main file left behind is listed again next time.
    for (size_t i = kKeptSetAsideCopies; i < copies.size(); ++i) {
        std::error_code ec;
        fs::remove(copies[i], ec);
        for (const char* suffix : kSideSuffixes) {
            fs::path side = copies[i];
            side += suffix;
            fs::remove(side, ec);
        }
    }
    return target;
}

}  // namespace velmarin::data
