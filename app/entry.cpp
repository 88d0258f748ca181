// The application's entry point, called by the runner with its host record.
#include <gtkmm.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/data/map_native/map_native.h"
#include "app/features/desktop/desktop_shortcuts.h"
#include "app/features/root/envelope_pump_lifecycle.h"
#include "app/features/root/gtk_clipboard.h"
#include "app/features/root/velmarin_chat_app.h"
#include "app/features/root/view_report.h"
#include "app/features/shells/presence/presence_dialog.h"
#include "app/features/splash/brand_splash.h"
#include "app/include/velmarin_app_host.h"
#include "app/platform/app_channels.h"
#include "app/platform/app_directories.h"
#include "app/platform/geoclue_location.h"
#include "app/platform/heap_trim.h"
#include "app/providers/preferences.h"
#include "app/providers/push_providers.h"
#include "app/providers/version_providers.h"
#include "app/startup/app_main.h"
#include "app/storage/key_value_store.h"
#include "toolkit/async/microtask.h"
#include "toolkit/log/logger.h"
#include "toolkit/sqlite/database.h"

namespace velmarin {
namespace {

// The interface of one process: created once, never destroyed (the runner
// keeps the window until the process ends).
struct App {
    const VelmarinAppHost* record = nullptr;
    std::unique_ptr<features::ViewReport> report;
    // The splash drawn while the start-up runs; the root view replaces it.
    std::unique_ptr<features::BrandSplash> splash;
    bool splashShown = false;
    startup::AppRoot root;
    std::unique_ptr<features::VelmarinChatApp> view;
    std::unique_ptr<features::EnvelopePumpLifecycle> pumpLifecycle;
    state::ProviderSubscription pushWakes;
    async::Subscription links;
    bool quit = false;
};

App* theApp = nullptr;

const log::Logger kLog("velmarin.app");

// How long a quit waits for store operations under way to let their
// connections go.
constexpr gint64 kQuitWaitUs = 150'000;

// The end of the application, once its loop has stopped: closing the window
// and SIGTERM or SIGINT (which the runner turns into the same close) reach
// it alike. The envelope pump's stream ends, then the root scope is
// disposed, which closes the stores; an operation under way keeps its
// connection until it ends, so the loop runs on until the last connection
// has closed (SQLite then checkpoints the database and drops its WAL), for
// a bounded time: what is stored survives a kill as well. The view is left
// as it is: its widgets went with the window.
void quitApp(GApplication*, gpointer) {
    if (theApp == nullptr || theApp->quit) return;
    App& app = *theApp;
    app.quit = true;
    {
        async::DrainOnExit drain;
        app.links.cancel();
        app.pushWakes.close();
        app.pumpLifecycle.reset();
        if (app.root.container) app.root.container->dispose();
    }
    const gint64 until = g_get_monotonic_time() + kQuitWaitUs;
    while (sqlite::Database::openConnections() > 0 && g_get_monotonic_time() < until) {
        // Wakes the blocking iteration to look again.
        GSource* tick = g_timeout_source_new(5);
        g_source_set_callback(
            tick, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(tick, nullptr);
        g_main_context_iteration(nullptr, TRUE);
        g_source_destroy(tick);
        g_source_unref(tick);
        async::drainMicrotasks();
    }
    const int open = sqlite::Database::openConnections();
    if (open == 0) {
        kLog.info("quit: streams ended, stores closed");
    } else {
        kLog.warning("quit: streams ended, " + std::to_string(open) +
                     " store connections still open");
    }
}

// The body of the start-up's last step: the root view in the runner's
// container, then the first frame.
void startInterface(startup::AppRoot root) {
    App& app = *theApp;
    app.root = std::move(root);
    Gtk::Container* container = Glib::wrap(GTK_CONTAINER(app.record->container));
    app.view = std::make_unique<features::VelmarinChatApp>(*container, app.root.container);
    // Within one turn of the loop, so no frame falls between the two; after
    // the root view, so the splash route's page shares the splash's mark.
    if (app.splash) {
        container->remove(*app.splash);
        app.splash.reset();
    }
    // Laid out now rather than at the next frame: the phase that picks the
    // first page may settle before then, and a signed-in shell decides its
    // panes from the width its frame has when it is made (without one, the
    // list was built in one pane and then again in two).
    if (Gtk::Window* window = app.view->window(); window && window->get_visible())
        window->check_resize();
    app.pumpLifecycle = std::make_unique<features::EnvelopePumpLifecycle>(app.root.container);
    if (Gtk::Window* window = app.view->window()) app.pumpLifecycle->observe(*window);
    // Beside the notification taps the router attached: push wakes reach
    // their handlers for the whole run.
    app.pushWakes = app.root.container->listen(providers::pushWakeSubscriptionProvider,
                                               [](const bool*, const bool&) {});
    features::installClipboard();
    features::installShellPresence(
        platform::appChannels(), app.root.container->read(providers::secureStorageProvider),
        [] { return theApp->view->window(); }, [] { return theApp->view->texts(); });
    platform::installGeoclueLocation(platform::appChannels(),
                                     app.root.container->read(startup::appClockProvider));
    {
        platform::map_native::MapNativeOptions map;
        map.clock = app.root.container->read(startup::appClockProvider);
        map.keyring = data::keyringKeyValueStore();
        map.cacheDir = platform::applicationSupportDirectory() / "map-cache";
        platform::map_native::installMapNative(platform::appChannels(), std::move(map));
    }
    // A native application menu that sends "openSettings" reaches the router.
    features::attachAppMenu(platform::appChannels(), [](const std::string& location) {
        theApp->view->router().go(location);
    });
    app.view->signalPageShown().connect([](const std::string& route) {
        if (theApp->report && theApp->view->pages().top())
            theApp->report->pageShown(*theApp->view->pages().top(), route);
        platform::trimHeapWhenSettled();
    });
    platform::trimHeapWhenSettled();
    if (app.report && app.view->pages().top())
        app.report->pageShown(*app.view->pages().top(), app.view->routeName());
    if (app.report) app.report->watchWindows();

    // Without the splash (no box to put it in) the first page is the first
    // frame: measure it, then let the runner show the window.
    if (!app.splashShown) {
        int minimum = 0, natural = 0;
        app.view->pages().get_preferred_height(minimum, natural);
        if (app.report) app.report->firstFrame();
        if (app.root.host) app.root.host->firstFrame();
    }
}

// The first frame is the brand splash, which needs nothing the start-up
// prepares: the window shows it while the keyring is probed and the root
// view is built, instead of staying hidden for all of that.
void showSplash(App& app) {
    auto* box = Glib::wrap(GTK_BOX(app.record->container));
    app.splash = std::make_unique<features::BrandSplash>();
    box->pack_start(*app.splash, true, true);
    app.splash->show();
    int minimum = 0, natural = 0;
    app.splash->get_preferred_height(minimum, natural);
    app.splashShown = true;
    if (app.report) app.report->firstFrame();
    if (app.record->first_frame != nullptr) app.record->first_frame(app.record->host_data);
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
    Gtk::Main::init_gtkmm_internals();
    async::DrainOnExit drain;

    theApp = new App();
    App& app = *theApp;
    app.record = host;
    app.report = features::ViewReport::fromEnvironment();
    if (app.report) {
        // Before the runner bridge is attached, so no queued link is missed.
        app.links = platform::appChannels()
                        .events(VELMARIN_APP_LINKS_CHANNEL)
                        .listen([](const channels::Value& v) {
                            if (const auto* link = std::get_if<std::string>(&v.data))
                                theApp->report->link(*link);
                        });
    }
    const bool headless = std::find(args.begin(), args.end(), "--unifiedpush-bg") != args.end();
    if (!headless && host->application != nullptr)
        g_signal_connect(host->application, "shutdown", G_CALLBACK(quitApp), nullptr);
    if (!headless && GTK_IS_BOX(host->container)) showSplash(app);
    async::detach(startup::appMain(std::move(args), host, startInterface), "start-up");
    return 0;
}
