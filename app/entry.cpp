// The application's entry point, called by the runner with its host record.
#include <gtkmm.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/features/desktop/desktop_shortcuts.h"
#include "app/features/root/velmarin_chat_app.h"
#include "app/features/root/view_report.h"
#include "app/include/velmarin_app_host.h"
#include "app/platform/app_channels.h"
#include "app/platform/runner_host.h"
#include "app/services/app_logging.h"
#include "app/startup/keyring_status.h"
#include "toolkit/async/microtask.h"
#include "toolkit/log/logger.h"
#include "toolkit/state/container.h"

namespace velmarin {
namespace {

const log::Logger& startLog() {
    static const log::Logger logger("velmarin.startup");
    return logger;
}

// The interface of one process: created once, never destroyed (the runner
// keeps the window until the process ends).
struct App {
    const VelmarinAppHost* record = nullptr;
    std::shared_ptr<platform::RunnerHost> host;
    std::unique_ptr<features::ViewReport> report;
    std::shared_ptr<state::ProviderContainer> providers;
    std::unique_ptr<features::VelmarinChatApp> root;
    async::Subscription links;
};

App* theApp = nullptr;

// Until the full start-up sequence lands: probe the keyring, run the
// start-up steps that need it, then start the interface under a root
// container whose keyring status is the measured one.
async::Future<void> startInterface() {
    App& app = *theApp;
    startup::KeyringStatus status = co_await startup::checkKeyring();
    if (status == startup::KeyringStatus::available) co_await startup::keyringStartup();

    startup::KeyringStatusNotifier::Options options;
    options.initial = status;
    options.onAvailable = [] { return startup::keyringStartup(); };
    app.providers = std::make_shared<state::ProviderContainer>(std::vector<state::Override>{
        startup::keyringStatusProvider.overrideWith([options](state::Ref&) {
            return std::make_shared<startup::KeyringStatusNotifier>(options);
        })});

    Gtk::Container* container = Glib::wrap(GTK_CONTAINER(app.record->container));
    app.root = std::make_unique<features::VelmarinChatApp>(*container, app.providers);
    // A native application menu that sends "openSettings" reaches the router.
    features::attachAppMenu(platform::appChannels(), [](const std::string& location) {
        theApp->root->router().go(location);
    });
    app.root->signalPageShown().connect([](const std::string& route) {
        if (theApp->report && theApp->root->pages().top())
            theApp->report->pageShown(*theApp->root->pages().top(), route);
    });
    if (app.report && app.root->pages().top())
        app.report->pageShown(*app.root->pages().top(), app.root->routeName());

    // The first page is built; measure it, then let the runner show the window.
    int minimum = 0, natural = 0;
    app.root->pages().get_preferred_height(minimum, natural);
    if (app.report) app.report->firstFrame();
    app.host->firstFrame();
}

}  // namespace
}  // namespace velmarin

extern "C" __attribute__((visibility("default"))) int velmarin_app_run(
    const VelmarinAppHost* host) {
    using namespace velmarin;
    if (host == nullptr || host->version != VELMARIN_APP_HOST_VERSION || theApp != nullptr)
        return 1;
    std::vector<std::string> args;
    for (int i = 0; i < host->argc; ++i) {
        if (host->argv[i] != nullptr) args.emplace_back(host->argv[i]);
    }
    services::initAppLogging();
    if (std::find(args.begin(), args.end(), "--unifiedpush-bg") != args.end()) {
        startLog().info("headless push engine: not part of this desktop build");
        return 0;
    }
    Gtk::Main::init_gtkmm_internals();
    async::DrainOnExit drain;

    theApp = new App();
    App& app = *theApp;
    app.record = host;
    app.report = features::ViewReport::fromEnvironment();
    // Listen before the bridge is attached, so no link of a later launch is lost.
    app.links = platform::appChannels()
                    .events(VELMARIN_APP_LINKS_CHANNEL)
                    .listen([](const channels::Value& v) {
                        const auto* link = std::get_if<std::string>(&v.data);
                        if (link == nullptr) return;
                        startLog().info("a link reached the running instance (" +
                                        std::to_string(link->size()) + " characters)");
                        if (theApp->report) theApp->report->link(*link);
                    });
    app.host = platform::RunnerHost::attach(host, platform::appChannels());
    async::detach(startInterface(), "interface start-up");
    return 0;
}
