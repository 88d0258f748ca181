// The voice overlay's entry point: native code outside this build starts a
// process of its own with it and the runner's host record. The runner never
// calls it.
#include <gtkmm.h>

#include <memory>

#include "app/features/root/gtk_clipboard.h"
#include "app/features/voice_overlay/overlay_main.h"
#include "app/include/velmarin_app_host.h"
#include "app/platform/app_channels.h"
#include "app/platform/runner_host.h"
#include "app/services/app_logging.h"
#include "toolkit/async/microtask.h"

namespace velmarin {
namespace {

async::Future<void> startOverlay(const VelmarinAppHost* host,
                                 std::shared_ptr<platform::RunnerHost> runner) {
    auto starting = voice_overlay::overlayMain(Glib::wrap(GTK_CONTAINER(host->container)));
    // Lives as long as the process.
    static std::shared_ptr<voice_overlay::OverlayApp> app;
    app = co_await starting;
    runner->firstFrame();
}

}  // namespace
}  // namespace velmarin

extern "C" __attribute__((visibility("default"))) int velmarin_overlay_main(
    const VelmarinAppHost* host) {
    using namespace velmarin;
    static std::shared_ptr<platform::RunnerHost> runner;
    if (host == nullptr || host->version != VELMARIN_APP_HOST_VERSION ||
        host->container == nullptr || runner != nullptr)
        return 1;
    Gtk::Main::init_gtkmm_internals();
    async::DrainOnExit drain;
    services::initAppLogging();
    runner = platform::RunnerHost::attach(host, platform::appChannels());
    features::installClipboard();
    async::detach(startOverlay(host, runner), "overlay start-up");
    return 0;
}
