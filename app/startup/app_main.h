// The first code of the application: the headless push engine or the
// interactive start-up, in a fixed order.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/include/velmarin_app_host.h"
#include "app/platform/runner_host.h"
#include "app/providers/keyring_status.h"
#include "toolkit/state/container.h"

namespace velmarin::startup {

// What the interface starts with: the root scope and the runner bridge.
struct AppRoot {
    std::shared_ptr<state::ProviderContainer> container;
    std::shared_ptr<platform::RunnerHost> host;  // null without a runner record
    KeyringStatus keyringStatus = KeyringStatus::available;
    std::string version;
};

using StartInterface = std::function<void(AppRoot)>;

// Seams for tests; every empty member takes the real step.
struct AppMainHooks {
    std::function<async::Future<void>()> headlessMain;  // the push engine
    KeyringProbe probe;
    std::shared_ptr<async::Clock> clock;
    AsyncCallback keyringStartup;
    std::function<async::Future<std::string>()> resolveVersion;
    std::vector<state::Override> overrides;  // added after the two start-up overrides
};

async::Future<void> appMain(std::vector<std::string> args, const VelmarinAppHost* host,
                            StartInterface start, AppMainHooks hooks = {});

}  // namespace velmarin::startup
