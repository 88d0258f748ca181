#pragma once

#include <exception>
#include <type_traits>

#include "toolkit/async/future.h"
#include "toolkit/async/microtask.h"

namespace velmarin::profiles::test {

// Runs the main loop until `future` completes; its value, or its error thrown.
template <class T>
T wait(const async::Future<T>& future) {
    async::runUntil([&] { return future.isReady(); });
    if (future.hasError()) std::rethrow_exception(future.error());
    if constexpr (!std::is_void_v<T>) return *future.peek();
}

}  // namespace velmarin::profiles::test
