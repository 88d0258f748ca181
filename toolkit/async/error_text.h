// The message of a failure caught as an exception_ptr, for showing or
// logging.
#pragma once

#include <exception>
#include <string>

namespace velmarin::async {

inline std::string errorText(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
        return "unknown error";
    }
}

}  // namespace velmarin::async
