/*
 * Turns each delivered record into a bare console line and keeps the full record in a bounded
 * in-memory buffer. One subscriber feeds both, and it runs inside the hub's delivery.
 */
#include "toolkit/log/sinks.h"

namespace velmarin::log {

std::string consoleLine(const LogRecord& record) {
    std::string line;
    line.reserve(record.loggerName.size() + record.message.size() + 3);
    line += '[';
    line += record.loggerName;
    line += "] ";
    line += record.message;
    return line;
}

void DeveloperLog::add(const LogRecord& record) {
    std::lock_guard lock(mutex_);
    if (capacity_ == 0) return;
    // A full buffer gives up its oldest record. Zero capacity has to return before this, since
    // pop_front on an empty deque is undefined.
    if (records_.size() == capacity_) records_.pop_front();
    records_.push_back(record);
}

std::vector<LogRecord> DeveloperLog::records() const {
    std::lock_guard lock(mutex_);
    return {records_.begin(), records_.end()};
}

void DeveloperLog::clear() {
    std::lock_guard lock(mutex_);
    records_.clear();
}

DeveloperLog& developerLog() {
    static DeveloperLog* log = new DeveloperLog;  // lives to the end of the process
    return *log;
}

std::uint64_t installStandardSinks(std::FILE* console) {
    static std::mutex mutex;
    static std::uint64_t installed = 0;
    std::lock_guard lock(mutex);
    // Zero means none installed yet, as ids start at 1. Without this removal a second call would
    // make each record arrive twice.
    if (installed != 0) unsubscribe(installed);
    installed = subscribe([console](const LogRecord& record) {
        if (console != nullptr) {
            std::string line = consoleLine(record);
            line += '\n';
            std::fwrite(line.data(), 1, line.size(), console);
            std::fflush(console);
        }
        developerLog().add(record);
    });
    return installed;
}

}  // namespace velmarin::log
