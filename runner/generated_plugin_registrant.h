#ifndef VELMARIN_RUNNER_GENERATED_PLUGIN_REGISTRANT_H
#define VELMARIN_RUNNER_GENERATED_PLUGIN_REGISTRANT_H

#include "app_host.h"

// Registers the desktop plugins the app uses, in a fixed order.
void fl_register_plugins(AppHost* registry);

#endif
