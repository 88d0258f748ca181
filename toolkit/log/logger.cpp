/*
 * Filters log records by one process-wide threshold and hands those that pass to the subscribers,
 * on the thread that logs. A Logger holds only its name; threshold, subscriber table and sequence
 * counter sit in one shared hub. The threshold is atomic and checked before locking, so a dropped
 * record takes no lock.
 */
#include "toolkit/log/logger.h"

#include <cxxabi.h>

#include <atomic>
#include <cstdlib>
#include <exception>
#include <map>
#include <mutex>
#include <stdexcept>
#include <typeinfo>

namespace velmarin::log {

const Level Level::all{"ALL", 0};
const Level Level::finest{"FINEST", 300};
const Level Level::finer{"FINER", 400};
const Level Level::fine{"FINE", 500};
const Level Level::config{"CONFIG", 700};
const Level Level::info{"INFO", 800};
const Level Level::warning{"WARNING", 900};
const Level Level::severe{"SEVERE", 1000};
const Level Level::shout{"SHOUT", 1200};
const Level Level::off{"OFF", 2000};

namespace {

// Records are delivered on the thread that logs; workers may log too, so
// the subscriber table and the delivery are serialised.
struct Hub {
    // Recursive because a subscriber runs with the lock held and may itself log, subscribe or
    // unsubscribe on the same thread; a plain mutex would deadlock there.
    std::recursive_mutex mutex;
    std::atomic<int> level{800};
    std::map<std::uint64_t, LogSubscriber> subscribers;
    // Ids start at 1, which leaves 0 free to mean no subscription.
    std::uint64_t nextId = 1;
    std::uint64_t nextSequence = 0;
};

Hub& hub() {
    static Hub* h = new Hub;  // never destroyed: loggers may run during exit
    return *h;
}

}  // namespace

bool Logger::isLoggable(const Level& level) const {
    // The second test keeps off a threshold only: with the root at 2000 no value is both at least
    // 2000 and below it, so nothing passes.
    return level.value >= hub().level.load() && level.value < Level::off.value;
}

void Logger::log(const Level& level, std::string message, std::string error,
                 std::shared_ptr<const LogObject> object, std::string stackTrace) const {
    if (!isLoggable(level)) return;
    LogRecord record{level,
                     std::move(message),
                     name_,
                     std::chrono::system_clock::now(),
                     std::move(error),
                     std::move(stackTrace),
                     std::move(object)};
    Hub& h = hub();
    std::lock_guard lock(h.mutex);
    // Numbered under the lock, so the numbers follow the order in which records enter delivery.
    record.sequenceNumber = h.nextSequence++;
    // A copy: a subscriber may unsubscribe itself while being called.
    auto subscribers = h.subscribers;
    for (auto& [id, fn] : subscribers) {
        try {
            fn(record);
        } catch (...) {
            // Logging never fails towards its callers.
        }
    }
}

void setRootLevel(const Level& level) {
    hub().level.store(level.value);
}

Level rootLevel() {
    int v = hub().level.load();
    for (const Level* l :
         {&Level::all, &Level::finest, &Level::finer, &Level::fine, &Level::config, &Level::info,
          &Level::warning, &Level::severe, &Level::shout, &Level::off}) {
        if (l->value == v) return *l;
    }
    // A value between the named ones, such as 850, keeps its number under a generic name.
    return Level{"LEVEL", v};
}

std::uint64_t subscribe(LogSubscriber subscriber) {
    Hub& h = hub();
    std::lock_guard lock(h.mutex);
    std::uint64_t id = h.nextId++;
    h.subscribers.emplace(id, std::move(subscriber));
    return id;
}

void unsubscribe(std::uint64_t id) {
    Hub& h = hub();
    std::lock_guard lock(h.mutex);
    h.subscribers.erase(id);
}

std::string describeException(const std::exception_ptr& e) {
    if (!e) return {};
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        return ex.what();
    } catch (...) {
        return "unknown error";
    }
}

std::string exceptionTypeName(const std::exception_ptr& e) {
    if (!e) return "unknown";
    try {
        std::rethrow_exception(e);
    } catch (...) {
        const std::type_info* type = abi::__cxa_current_exception_type();
        if (type == nullptr) return "unknown";
        int status = 0;
        char* demangled = abi::__cxa_demangle(type->name(), nullptr, nullptr, &status);
        std::string name = status == 0 && demangled ? demangled : type->name();
        // The demangler allocates with malloc, so free releases it, after the name was copied; a
        // null from a failed call is harmless.
        std::free(demangled);
        return name;
    }
}

}  // namespace velmarin::log
