// The group code's logger and the text of a failure, for log lines.
#pragma once

#include <exception>
#include <string>

#include "toolkit/log/logger.h"

namespace velmarin::groups {

inline const log::Logger& groupLogger() {
    static const log::Logger l("velmarin.groups");
    return l;
}

inline std::string failureText(std::exception_ptr e) {
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& x) {
        return x.what();
    } catch (...) {
        return "unknown failure";
    }
}

}  // namespace velmarin::groups
