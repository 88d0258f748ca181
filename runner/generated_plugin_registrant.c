#include "generated_plugin_registrant.h"

// Of the platform plugins the app knows, this desktop build carries only the
// application bridge (links from later launches). The app reaches the keyring,
// files, audio and URLs through its own toolkit, and the crash reporter is
// switched off, so nothing else registers here.
void fl_register_plugins(AppHost* registry) {
    app_host_enable_links(registry);
}
