// STAND-INS for neighbours of the devices screen that other work builds.
#pragma once

#include <optional>
#include <string>

#include "toolkit/async/future.h"

namespace velmarin::settings {

// STAND-IN: replaced by the real pushAddPersonScreen of the add-person
// screen (app/features/members); it pushes that screen and completes with
// what it returns. This one opens nothing and answers none.
inline async::Future<std::optional<std::string>> pushAddPersonScreen() {
    return async::Future<std::optional<std::string>>::ready(std::nullopt);
}

}  // namespace velmarin::settings
