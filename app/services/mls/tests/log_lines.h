// The lines one logger writes while a test runs (fine level included).
#pragma once

#include <string>
#include <vector>

#include "toolkit/log/logger.h"

namespace velmarin::crypto::testing {

struct LogLines {
    struct Line {
        log::Level level;
        std::string text;
    };
    std::vector<Line> lines;

    explicit LogLines(std::string logger) : logger_(std::move(logger)), before_(log::rootLevel()) {
        log::setRootLevel(log::Level::all);
        id_ = log::subscribe([this](const log::LogRecord& r) {
            if (r.loggerName == logger_) lines.push_back({r.level, r.message});
        });
    }
    ~LogLines() {
        log::unsubscribe(id_);
        log::setRootLevel(before_);
    }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;

    // Lines holding `part`.
    int count(const std::string& part) const {
        int n = 0;
        for (const auto& l : lines)
            n += l.text.find(part) != std::string::npos;
        return n;
    }

private:
    std::string logger_;
    log::Level before_;
    std::uint64_t id_ = 0;
};

}  // namespace velmarin::crypto::testing
