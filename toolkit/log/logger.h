#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace velmarin::log {

// Ordered levels with their numeric values; only the value is compared.
struct Level {
    std::string_view name;
    int value;

    friend bool operator==(const Level& a, const Level& b) { return a.value == b.value; }
    friend auto operator<=>(const Level& a, const Level& b) { return a.value <=> b.value; }

    static const Level all;
    static const Level finest;
    static const Level finer;
    static const Level fine;
    static const Level config;
    static const Level info;
    static const Level warning;
    static const Level severe;
    static const Level shout;
    static const Level off;
};

// An object that travels with a record (for example a security event).
class LogObject {
public:
    virtual ~LogObject() = default;
    // The object's text form, which is also the record's message.
    virtual std::string text() const = 0;
};

// One log record as every subscriber sees it.
struct LogRecord {
    Level level;
    std::string message;
    std::string loggerName;
    std::chrono::system_clock::time_point time;
    std::string error;       // text form of the attached error; empty when none
    std::string stackTrace;  // empty when none
    std::shared_ptr<const LogObject> object;
    std::uint64_t sequenceNumber = 0;
};

using LogSubscriber = std::function<void(const LogRecord&)>;

// A named logger, "velmarin.<area>". Cheap to construct; all loggers share
// the root level and the subscribers.
class Logger {
public:
    explicit Logger(std::string name) : name_(std::move(name)) {}

    const std::string& name() const { return name_; }

    bool isLoggable(const Level& level) const;

    void log(const Level& level, std::string message, std::string error = {},
             std::shared_ptr<const LogObject> object = nullptr, std::string stackTrace = {}) const;

    void fine(std::string message, std::string error = {}) const {
        log(Level::fine, std::move(message), std::move(error));
    }
    void info(std::string message, std::string error = {}) const {
        log(Level::info, std::move(message), std::move(error));
    }
    void warning(std::string message, std::string error = {}) const {
        log(Level::warning, std::move(message), std::move(error));
    }
    void severe(std::string message, std::string error = {}) const {
        log(Level::severe, std::move(message), std::move(error));
    }

private:
    std::string name_;
};

// The level below which records are dropped everywhere.
void setRootLevel(const Level& level);
Level rootLevel();

// Subscribers receive every record that passes the root level, synchronously
// and in order. Returns an id for unsubscribe.
std::uint64_t subscribe(LogSubscriber subscriber);
void unsubscribe(std::uint64_t id);

// The text of the exception in flight, or of `e`; for the error part of a line.
std::string describeException(const std::exception_ptr& e);

// The demangled type of the exception `e` holds ("std::runtime_error"), for
// lines that name a failure without its text; "unknown" when none can be had.
std::string exceptionTypeName(const std::exception_ptr& e);

}  // namespace velmarin::log
