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
#include "app/platform/runner_host.h"
#include "app/services/app_logging.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/microtask.h"
#include "toolkit/channels/channels.h"
#include "toolkit/log/logger.h"

namespace velmarin {
namespace {

using namespace std::chrono_literals;

const log::Logger& startLog() {
    static const log::Logger logger("velmarin.startup");
    return logger;
}

constexpr auto kKeyringTimeout = 3500ms;
const char* const kKeyringChannel = "co.velmarin.chat/keyring";
const char* const kNoKeyringMessage = "No system keyring is running.";

// The interface of one process: created once, never destroyed (the runner
// keeps the window until the process ends).
struct App {
    channels::Channels channels;
    std::shared_ptr<platform::RunnerHost> host;
    std::shared_ptr<async::Clock> clock = async::Clock::system();
    std::unique_ptr<features::ViewReport> report;
    std::unique_ptr<features::VelmarinChatApp> root;
    async::Subscription links;
    bool keyringProbeRunning = false;
    bool firstFrameSent = false;
};

App* theApp = nullptr;

// Probes the keyring through the runner. The probe runs in this process, so
// a probe that cannot run at all (no handler) counts as unavailable too.
async::Future<bool> checkKeyring(App& app) {
    async::Completer<bool> done;
    auto timer = std::make_shared<async::Timer>();
    *timer = app.clock->startTimer(kKeyringTimeout, [done]() mutable {
        if (done.isCompleted()) return;
        startLog().fine("keyring check: unavailable (timeout)");
        done.complete(false);
    });
    auto probe = app.channels.invokeMethod(kKeyringChannel, "probe");
    probe.onComplete([probe, done, timer]() mutable {
        timer->cancel();
        if (done.isCompleted()) return;
        if (probe.hasValue()) {
            done.complete(true);
            return;
        }
        startLog().fine("keyring check: unavailable (" + log::describeException(probe.error()) +
                        ")");
        done.complete(false);
    });
    return done.future();
}

// Until the account and pairing providers exist, a usable keyring means the
// stand-ins' state: signed out, unpaired, onboarding seen.
features::RootPhase phaseFor(bool keyringAvailable) {
    if (keyringAvailable) return {"signed-out", {}};
    return {"blocked", {true, true, kNoKeyringMessage}};
}

void retryKeyring() {
    App& app = *theApp;
    if (app.keyringProbeRunning || app.root->phase().kind != "blocked" ||
        !app.root->phase().blocked.keyringCause)
        return;
    app.keyringProbeRunning = true;
    auto check = checkKeyring(app);
    check.onComplete([check] {
        theApp->keyringProbeRunning = false;
        if (check.hasValue() && *check.peek()) theApp->root->setPhase(phaseFor(true));
    });
}

void sendFirstFrame(App& app) {
    if (app.firstFrameSent) return;
    app.firstFrameSent = true;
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
    app.host = platform::RunnerHost::attach(host, app.channels);
    app.report = features::ViewReport::fromEnvironment();
    app.links =
        app.channels.events(VELMARIN_APP_LINKS_CHANNEL).listen([](const channels::Value& v) {
            const auto* link = std::get_if<std::string>(&v.data);
            if (link == nullptr) return;
            startLog().info("a link reached the running instance (" + std::to_string(link->size()) +
                            " characters)");
            if (theApp->report) theApp->report->link(*link);
        });

    Gtk::Container* container = Glib::wrap(GTK_CONTAINER(host->container));
    app.root = std::make_unique<features::VelmarinChatApp>(
        *container,
        features::RootActions{retryKeyring, [] {},
                              [] { startLog().info("sign out: no session on this device"); }});
    // A native application menu that sends "openSettings" reaches the router.
    features::attachAppMenu(app.channels,
                            [](const std::string& location) { theApp->root->go(location); });
    app.root->signalPageShown().connect([](const std::string& route) {
        if (theApp->report && theApp->root->pages().top())
            theApp->report->pageShown(*theApp->root->pages().top(), route);
    });
    if (app.report && app.root->pages().top())
        app.report->pageShown(*app.root->pages().top(), app.root->routeName());

    // The first page (the splash) is built; measure it, then let the runner
    // show the window.
    int minimum = 0, natural = 0;
    app.root->pages().get_preferred_height(minimum, natural);
    sendFirstFrame(app);

    auto check = checkKeyring(app);
    check.onComplete([check] {
        bool available = check.hasValue() && *check.peek();
        theApp->root->setPhase(phaseFor(available));
    });
    return 0;
}
