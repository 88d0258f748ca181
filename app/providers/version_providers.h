// The two versions the settings screen shows.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/providers/operator_version.h"
#include "toolkit/async/clock.h"
#include "toolkit/net/http_client.h"
#include "toolkit/state/providers.h"

namespace velmarin::startup {

// The clock of application timers and request time limits; tests override it.
extern const state::Provider<std::shared_ptr<async::Clock>> appClockProvider;
// The HTTP session of the application.
extern const state::Provider<std::shared_ptr<net::HttpSession>> httpSessionProvider;

// While paired and authenticated: "operator_version" of GET "/v1/ping" on
// the operator (5 s, no authorisation); otherwise, and on any failure, "".
extern const state::FutureProvider<std::string> operatorVersionProvider;

// The package version alone, without the build number.
extern const state::FutureProvider<std::string> packageVersionProvider;

}  // namespace velmarin::startup
