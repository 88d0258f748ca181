// A launch that meets an instance on its way out becomes the window itself:
// the name "co.velmarin.chat" is held by an instance that has just ended
// (the bus lets its name go a moment after the exit, and the launch's call
// gets no answer) or by one that is quitting (it answers the command line
// with the quitting status); and the real program quit by SIGTERM and
// launched again at once, over and over.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kName = "co.velmarin.chat";

std::string readFile(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Turns the default main context (the holder's calls come in there) until
// `done`, or the time runs out.
bool spinUntil(const std::function<bool()>& done, int seconds) {
    const auto until = Clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (Clock::now() >= until) return false;
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        g_usleep(20000);
    }
    return true;
}

// The pid of the name's owner on the session bus; 0 when nobody owns it.
pid_t ownerPid(GDBusConnection* bus) {
    GVariant* reply = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "GetConnectionUnixProcessID", g_variant_new("(s)", kName), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
    if (reply == nullptr) return 0;
    guint32 pid = 0;
    g_variant_get(reply, "(u)", &pid);
    g_variant_unref(reply);
    return static_cast<pid_t>(pid);
}

// The program, its output in `log`.
pid_t launch(const fs::path& log) {
    const pid_t pid = fork();
    if (pid == 0) {
        FILE* out = std::freopen(log.c_str(), "w", stdout);
        if (out == nullptr || dup2(fileno(stdout), 2) < 0) _exit(126);
        execl(VELMARIN_CHAT_PROGRAM, VELMARIN_CHAT_PROGRAM, static_cast<char*>(nullptr));
        _exit(127);
    }
    return pid;
}

// Whether `pid` still runs (reaping it when it has ended).
bool running(pid_t pid) {
    return waitpid(pid, nullptr, WNOHANG) == 0;
}

void endProgram(pid_t pid) {
    kill(pid, SIGTERM);
    const auto until = Clock::now() + std::chrono::seconds(20);
    while (running(pid) && Clock::now() < until)
        g_usleep(20000);
    if (running(pid)) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
    }
}

// A connection of its own that holds the name as an ending instance would.
class Holder {
public:
    enum class Ends { gone, quitting };

    explicit Holder(Ends ends) : ends_(ends) {
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        bus_ = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        g_free(address);
        if (bus_ == nullptr) return;
        if (ends_ == Ends::gone) {
            filter_ = g_dbus_connection_add_filter(bus_, &Holder::incoming, this, nullptr);
        } else {
            GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kInterfaces, nullptr);
            static const GDBusInterfaceVTable vtable = {&Holder::call, nullptr, nullptr, {}};
            for (int i = 0; node->interfaces[i] != nullptr; ++i)
                g_dbus_connection_register_object(bus_, "/co/velmarin/chat", node->interfaces[i],
                                                  &vtable, this, nullptr, nullptr);
            g_dbus_node_info_unref(node);
        }
        GVariant* reply = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "RequestName", g_variant_new("(su)", kName, 4u /* do not queue */),
            G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, -1, nullptr, nullptr);
        if (reply != nullptr) {
            guint32 answer = 0;
            g_variant_get(reply, "(u)", &answer);
            owns_ = answer == 1;
            g_variant_unref(reply);
        }
    }
    ~Holder() {
        if (bus_ == nullptr) return;
        if (filter_ != 0) g_dbus_connection_remove_filter(bus_, filter_);
        g_dbus_connection_close_sync(bus_, nullptr, nullptr);
        g_object_unref(bus_);
    }

    bool owns() const { return owns_; }
    // The launch has called the holder, and the holder has let the name go.
    bool done() const { return g_atomic_int_get(&done_) != 0; }

private:
    static constexpr const char* kInterfaces = R"(<node>
  <interface name="org.gtk.Actions">
    <method name="DescribeAll"><arg type="a{s(bgav)}" direction="out"/></method>
  </interface>
  <interface name="org.gtk.Application">
    <method name="CommandLine">
      <arg type="o" direction="in"/><arg type="aay" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="out"/>
    </method>
  </interface>
</node>)";

    // Gone: the launch's first call meets a connection that closes without
    // an answer, as a process ends.
    static GDBusMessage* incoming(GDBusConnection*, GDBusMessage* message, gboolean in,
                                  gpointer data) {
        auto* self = static_cast<Holder*>(data);
        if (!in || g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL ||
            g_strcmp0(g_dbus_message_get_path(message), "/co/velmarin/chat") != 0)
            return message;
        g_idle_add(&Holder::close, self);
        g_object_unref(message);
        return nullptr;
    }
    static gboolean close(gpointer data) {
        auto* self = static_cast<Holder*>(data);
        g_dbus_connection_close_sync(self->bus_, nullptr, nullptr);
        g_atomic_int_set(&self->done_, 1);
        return G_SOURCE_REMOVE;
    }

    // Quitting: no actions, the quitting status for the command line, then
    // the name goes.
    static void call(GDBusConnection*, const gchar*, const gchar*, const gchar*,
                     const gchar* method, GVariant*, GDBusMethodInvocation* invocation,
                     gpointer data) {
        auto* self = static_cast<Holder*>(data);
        if (g_strcmp0(method, "DescribeAll") == 0) {
            g_dbus_method_invocation_return_value(
                invocation,
                g_variant_new("(@a{s(bgav)})",
                              g_variant_new_array(G_VARIANT_TYPE("{s(bgav)}"), nullptr, 0)));
            return;
        }
        g_dbus_method_invocation_return_value(invocation, g_variant_new("(i)", 75));
        g_idle_add(&Holder::close, self);
    }

    Ends ends_;
    GDBusConnection* bus_ = nullptr;
    guint filter_ = 0;
    bool owns_ = false;
    gint done_ = 0;
};

class Relaunch : public ::testing::Test {
protected:
    void SetUp() override {
        char dir[] = "/tmp/relaunch-XXXXXX";
        ASSERT_TRUE(mkdtemp(dir));
        work_ = dir;
        setenv("XDG_DATA_HOME", (work_ / "data").c_str(), 1);
        setenv("XDG_CONFIG_HOME", (work_ / "config").c_str(), 1);
        setenv("XDG_CACHE_HOME", (work_ / "cache").c_str(), 1);
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        ASSERT_NE(bus_, nullptr);
    }
    void TearDown() override {
        if (bus_ != nullptr) g_object_unref(bus_);
        fs::remove_all(work_);
    }

    fs::path work_;
    GDBusConnection* bus_ = nullptr;
};

TEST_F(Relaunch, ALaunchThatMeetsAnEndingInstanceWaitsForTheNameAndTakesIt) {
    const struct {
        Holder::Ends ends;
        const char* name;
    } cases[] = {{Holder::Ends::gone, "gone"}, {Holder::Ends::quitting, "quitting"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto holder = std::make_unique<Holder>(c.ends);
        ASSERT_TRUE(holder->owns());
        const fs::path log = work_ / (std::string(c.name) + ".log");
        const pid_t pid = launch(log);
        EXPECT_TRUE(spinUntil([&] { return holder->done(); }, 60)) << readFile(log);
        EXPECT_TRUE(spinUntil([&] { return ownerPid(bus_) == pid || !running(pid); }, 60))
            << readFile(log);
        EXPECT_EQ(ownerPid(bus_), pid) << readFile(log);
        EXPECT_TRUE(running(pid)) << readFile(log);
        endProgram(pid);
        holder.reset();
    }
}

TEST_F(Relaunch, AWindowQuitAndLaunchedAgainAtOnceComesBackEachTime) {
    // Shown: the app has loaded and routed to its first page.
    const auto shown = [&](pid_t pid, const fs::path& log) {
        return spinUntil(
                   [&] {
                       return (ownerPid(bus_) == pid &&
                               readFile(log).find("push: ") != std::string::npos) ||
                              !running(pid);
                   },
                   60) &&
               running(pid);
    };
    pid_t last = launch(work_ / "start-0.log");
    ASSERT_TRUE(shown(last, work_ / "start-0.log")) << readFile(work_ / "start-0.log");
    for (int i = 1; i <= 10; ++i) {
        SCOPED_TRACE(i);
        const fs::path log = work_ / ("start-" + std::to_string(i) + ".log");
        // The next launch while this one closes its stores.
        kill(last, SIGTERM);
        const pid_t next = launch(log);
        endProgram(last);
        ASSERT_TRUE(shown(next, log)) << readFile(log);
        last = next;
    }
    endProgram(last);
}

}  // namespace
