#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "toolkit/log/logger.h"

namespace velmarin::log {

// "[<logger>] <message>": level, time, error and stack trace are not part of it.
std::string consoleLine(const LogRecord& record);

// The developer log: an in-memory ring that keeps what the console line
// leaves out (level, time, error, stack trace). Nothing leaves the process.
class DeveloperLog {
public:
    explicit DeveloperLog(std::size_t capacity = 2000) : capacity_(capacity) {}

    void add(const LogRecord& record);
    std::vector<LogRecord> records() const;
    void clear();

private:
    mutable std::mutex mutex_;
    std::size_t capacity_;
    std::deque<LogRecord> records_;
};

// The process's developer log.
DeveloperLog& developerLog();

// Installs the one subscriber of the process: each record becomes one console
// line on `console` and goes to the developer log. Calling it again replaces
// the earlier subscriber (and its stream). Returns the subscriber id.
std::uint64_t installStandardSinks(std::FILE* console = stdout);

}  // namespace velmarin::log
