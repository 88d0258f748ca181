// Two real velmarin_chat windows of two people, side by side on one X
// display beside the test host: each pairs by typing its code, one writes to
// the other, the other accepts the request and answers, and both keep the
// conversation across a quit and a kill. The windows are read through their
// view report (window.txt, window.places) and driven with xdotool, as a user
// would; screenshots of both stay in the test's folder.
#include <gdk/gdk.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

#include "e2e_support.h"
#include "test_support/test_support.h"

// Xlib's macros (None, Bool) after every other header.
#include <gdk/gdkx.h>

namespace velmarin::e2e {
namespace {

struct Place {
    int x = 0, y = 0, width = 0, height = 0;
};

// One line of a window report, in the order the widgets are laid out.
struct Item {
    std::string name, text;
    Place place;
    bool placed = false;
};

// What xdotool printed; throws when it failed.
std::string xdotool(const std::vector<std::string>& args) {
    std::vector<char*> argv;
    std::vector<std::string> store = {"xdotool"};
    store.insert(store.end(), args.begin(), args.end());
    for (auto& a : store)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    gchar* out = nullptr;
    gint status = 0;
    GError* error = nullptr;
    const bool ok = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr,
                                 nullptr, &out, nullptr, &status, &error);
    std::string text = out != nullptr ? out : "";
    g_free(out);
    if (!ok) {
        std::string why = error != nullptr ? error->message : "?";
        g_clear_error(&error);
        throw std::runtime_error("xdotool: " + why);
    }
    return text;
}

// The machine's processes as /proc shows them.
struct ProcessEntry {
    pid_t parent = 0;
    std::string name;
    char state = 0;
};
std::map<pid_t, ProcessEntry> processes() {
    std::map<pid_t, ProcessEntry> out;
    for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        const std::string name = entry.path().filename();
        if (name.empty() || !std::all_of(name.begin(), name.end(), ::isdigit)) continue;
        std::ifstream stat(entry.path() / "stat");
        std::string line;
        std::getline(stat, line);
        const auto open = line.find('('), close = line.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        ProcessEntry p;
        p.name = line.substr(open + 1, close - open - 1);
        std::istringstream rest(line.substr(close + 2));
        rest >> p.state >> p.parent;
        out[std::stoi(name)] = std::move(p);
    }
    return out;
}

// Whether `pid` runs below `root` (its children, theirs...).
bool isBelow(const std::map<pid_t, ProcessEntry>& table, pid_t pid, pid_t root) {
    for (auto it = table.find(pid); it != table.end() && it->second.parent > 1;
         it = table.find(it->second.parent))
        if (it->second.parent == root) return true;
    return false;
}

// The process below `root` running `program`.
pid_t descendantRunning(pid_t root, const std::string& program) {
    const auto table = processes();
    for (const auto& [pid, p] : table) {
        std::error_code error;
        const auto exe =
            std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
        if (!error && exe.filename() == program && isBelow(table, pid, root)) return pid;
    }
    return -1;
}

// The processes below `root`, one line each: pid, name, state and where in
// the kernel it waits, to tell which step of a start hangs.
std::string processesBelow(pid_t root) {
    const auto table = processes();
    std::string out;
    for (const auto& [pid, p] : table) {
        if (!isBelow(table, pid, root)) continue;
        std::ifstream wchan("/proc/" + std::to_string(pid) + "/wchan");
        std::string waits;
        std::getline(wchan, waits);
        out += std::to_string(pid) + " " + p.name + " " + p.state + " " + waits + "\n";
    }
    return out;
}

// One person's window: velmarin_chat under tests/e2e/peer-env, its own HOME
// (databases and keyring) and its own view report folder for each start.
class ChatWindow {
public:
    ChatWindow(std::string name, std::filesystem::path home, int x)
        : name_(std::move(name)), home_(std::move(home)), x_(x) {
        std::filesystem::create_directories(home_);
    }
    ~ChatWindow() {
        if (process_ && process_->running()) kill();
    }

    const std::string& name() const { return name_; }

    bool start() {
        ++starts_;
        report_ = home_ / ("report-" + std::to_string(starts_));
        std::filesystem::remove_all(report_);
        process_ = std::make_unique<LineProcess>();
        process_->start({(test::sourceDir() / "tests/e2e/peer-env").string(), home_.string(), "--",
                         "/usr/bin/env", "VELMARIN_VIEW_REPORT=" + report_.string(), "LANGUAGE=en",
                         "LC_ALL=C.UTF-8", (test::binaryDir() / "bin/velmarin_chat").string()},
                        home_ / ("window-" + std::to_string(starts_) + ".log"));
        // The window of this process, placed beside the other one. On a loaded
        // machine its bus and keyring alone can take half a minute.
        const auto until = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < until) {
            if (pid_ <= 0) pid_ = descendantRunning(process_->pid(), "velmarin_chat");
            if (pid_ > 0) {
                std::istringstream found(
                    xdotool({"search", "--all", "--onlyvisible", "--pid", std::to_string(pid_),
                             "--name", "^Velmarin Chat$"}));
                found >> window_;
                if (!window_.empty()) break;
            }
            std::this_thread::sleep_for(100ms);
        }
        if (window_.empty()) {
            std::ofstream(home_ / ("start-" + std::to_string(starts_) + ".processes"))
                << processesBelow(process_->pid());
            return false;
        }
        xdotool({"windowmove", window_, std::to_string(x_), "0"});
        return true;
    }

    // SIGTERM, as the desktop closes it; or SIGKILL.
    void quit() { end(SIGTERM); }
    void kill() { end(SIGKILL); }

    // The report as last written.
    std::vector<Item> items() const {
        std::vector<Item> out;
        std::ifstream text(report_ / "window.txt");
        std::string line;
        while (std::getline(text, line)) {
            const auto tab = line.find('\t');
            if (tab == std::string::npos) continue;
            out.push_back({line.substr(0, tab), line.substr(tab + 1), {}, false});
        }
        // Places come in the same order, for the shown widgets only.
        std::ifstream places(report_ / "window.places");
        std::size_t at = 0;
        while (std::getline(places, line)) {
            const auto tab = line.find('\t');
            if (tab == std::string::npos) continue;
            const std::string name = line.substr(0, tab);
            while (at < out.size() && out[at].name != name)
                ++at;
            if (at == out.size()) break;
            std::istringstream(line.substr(tab + 1)) >> out[at].place.x >> out[at].place.y >>
                out[at].place.width >> out[at].place.height;
            out[at].placed = true;
            ++at;
        }
        return out;
    }
    std::string reportText() const {
        std::ifstream in(report_ / "window.txt");
        std::stringstream s;
        s << in.rdbuf();
        return s.str();
    }
    bool shows(const std::string& name, const std::string& text = {}) const {
        for (const auto& i : items())
            if (i.name == name && (text.empty() || i.text == text)) return true;
        return false;
    }
    // The texts of the message blocks on screen, top to bottom (a list
    // lays its rows out in another order than it holds them).
    std::vector<std::string> thread() const {
        std::vector<Item> blocks;
        for (const auto& i : items())
            if (i.name == "block-text" && i.placed) blocks.push_back(i);
        std::stable_sort(blocks.begin(), blocks.end(),
                         [](const Item& a, const Item& b) { return a.place.y < b.place.y; });
        std::vector<std::string> out;
        for (const auto& b : blocks)
            out.push_back(b.text);
        return out;
    }
    bool await(const std::function<bool()>& done, std::chrono::milliseconds within = 60s) const {
        const auto until = std::chrono::steady_clock::now() + within;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= until || !process_->running()) return false;
            std::this_thread::sleep_for(100ms);
        }
        return true;
    }
    bool awaitShown(const std::string& name, const std::string& text = {},
                    std::chrono::milliseconds within = 60s) const {
        return await([&] { return placeOf(name, text).has_value(); }, within);
    }
    std::optional<Place> placeOf(const std::string& name, const std::string& text = {}) const {
        for (const auto& i : items())
            if (i.name == name && (text.empty() || i.text == text) && i.placed &&
                i.place.width > 1 && i.place.height > 1)
                return i.place;
        return std::nullopt;
    }
    // The list row whose title is `title`.
    std::optional<Place> tileOf(const std::string& title) const {
        std::optional<Place> row;
        for (const auto& i : items()) {
            // A row is a conversation, or several of one person folded.
            if ((i.name.starts_with("conversation:") || i.name.starts_with("chat-group:")) &&
                i.placed)
                row = i.place;
            if (i.name == "tile-title" && i.text == title && row) return row;
        }
        return std::nullopt;
    }

    void clickAt(const Place& p) {
        xdotool({"mousemove", std::to_string(p.x + p.width / 2), std::to_string(p.y + p.height / 2),
                 "sleep", "0.2", "click", "1"});
        std::this_thread::sleep_for(300ms);
    }
    // Once the widget stands still (a page sliding in or a card opening
    // moves it for a while).
    bool click(const std::string& name, const std::string& text = {}) {
        return clickOnceStill([&] { return placeOf(name, text); });
    }
    // Clicks where `place` says once it answers the same twice in a row.
    bool clickOnceStill(const std::function<std::optional<Place>()>& place) {
        std::optional<Place> last;
        const bool settled = await([&] {
            const auto now = place();
            const bool still = now && last && now->x == last->x && now->y == last->y &&
                               now->width == last->width && now->height == last->height;
            last = now;
            if (!still) std::this_thread::sleep_for(150ms);
            return still;
        });
        if (!settled) return false;
        clickAt(*last);
        return true;
    }
    // Into the widget under the pointer, which has the keyboard (no window
    // manager: the focus follows the pointer).
    // After "--": a pairing code may start with "-".
    void type(const std::string& text) { xdotool({"type", "--delay", "40", "--", text}); }
    void key(const std::string& key) {
        xdotool({"key", key});
        std::this_thread::sleep_for(200ms);
    }
    // The list row whose title is `title`, once the list has taken its
    // shape: a person with one device is nudged to add another, and the
    // nudge comes in above the rows when the devices are known, moving
    // every row down.
    bool clickTile(const std::string& title) {
        return clickOnceStill(
            [&] { return placeOf("one-device-nudge") ? tileOf(title) : std::nullopt; });
    }
    bool typeInto(const std::string& name, const std::string& text) {
        if (!click(name)) return false;
        type(text);
        return true;
    }

    // The window as it is on the screen.
    bool screenshot(const std::filesystem::path& png) const {
        static const bool opened = gdk_init_check(nullptr, nullptr);
        if (!opened) return false;
        GdkDisplay* display = gdk_display_get_default();
        GdkWindow* window = gdk_x11_window_foreign_new_for_display(display, std::stoul(window_));
        if (window == nullptr) return false;
        GdkPixbuf* shot = gdk_pixbuf_get_from_window(window, 0, 0, gdk_window_get_width(window),
                                                     gdk_window_get_height(window));
        g_object_unref(window);
        if (shot == nullptr) return false;
        const bool saved = gdk_pixbuf_save(shot, png.c_str(), "png", nullptr, nullptr);
        g_object_unref(shot);
        return saved;
    }

private:
    void end(int sig) {
        if (!process_ || !process_->running()) return;
        if (pid_ > 0) ::kill(pid_, sig);
        process_->wait(30s);
        // What it logged on its standard output, beside the error log.
        std::ofstream out(home_ / ("window-" + std::to_string(starts_) + ".out"));
        for (const auto& line : process_->seen(""))
            out << line << "\n";
        pid_ = -1;
        window_.clear();
    }

    std::string name_;
    std::filesystem::path home_;
    int x_ = 0;
    std::filesystem::path report_;
    std::unique_ptr<LineProcess> process_;
    pid_t pid_ = -1;
    std::string window_;
    int starts_ = 0;
};

class TwoWindowE2e : public ::testing::Test {
protected:
    void SetUp() override {
        auto info = HostInfo::fromEnvironment();
        if (!info) GTEST_SKIP() << "not beside a test host (run through scripts/test-host-env)";
        if (std::getenv("DISPLAY") == nullptr) GTEST_SKIP() << "no X display";
        host = *info;
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        dir =
            test::binaryDir() / "e2e" / (std::string(test->test_suite_name()) + "." + test->name());
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
    }
    std::string codeOf(const std::string& velmarin) {
        const std::string link = host.links.at(velmarin).at(0);
        return link.substr(link.find("s=") + 2);
    }
    // A first start as a user goes: no account, skip the slides, then the
    // typed code with the operator's address and the velmarin.
    void pair(ChatWindow& w, const std::string& velmarin) {
        ASSERT_TRUE(w.click("sign-in-without-account")) << w.name() << ": no sign-in screen";
        ASSERT_TRUE(w.click("onboarding-skip")) << w.name() << ": no onboarding";
        ASSERT_TRUE(w.click("code-card-open")) << w.name() << ": no connect screen";
        ASSERT_TRUE(w.typeInto("code-operator", "https://" + velmarin));
        ASSERT_TRUE(w.typeInto("code-velmarin", velmarin));
        ASSERT_TRUE(w.typeInto("code-pairing", codeOf(velmarin)));
        w.key("Return");
        ASSERT_TRUE(w.awaitShown("connection-status", "Connected"))
            << w.name() << " did not connect:\n"
            << w.reportText();
    }
    // Types a line into the open conversation's composer and sends it.
    void write(ChatWindow& w, const std::string& text) {
        ASSERT_TRUE(w.typeInto("composer-field", text)) << w.name() << ": no composer";
        w.key("Return");
    }
    bool threadHolds(const ChatWindow& w, const std::vector<std::string>& texts,
                     std::chrono::milliseconds within = 60s) {
        return w.await(
            [&] {
                // Each once, in this order.
                const auto shown = w.thread();
                auto at = shown.begin();
                for (const auto& t : texts) {
                    if (std::count(shown.begin(), shown.end(), t) != 1) return false;
                    at = std::find(at, shown.end(), t);
                    if (at == shown.end()) return false;
                }
                return true;
            },
            within);
    }
    void shoot(const ChatWindow& w, const std::string& file) {
        EXPECT_TRUE(w.screenshot(dir / file)) << "no screenshot " << file;
    }

    HostInfo host;
    std::filesystem::path dir;
};

TEST_F(TwoWindowE2e, TwoWindowsPairWriteAcceptAnswerAndKeepTheirHistoryAcrossARestart) {
    ChatWindow alice("alice", dir / "alice", 0);
    ChatWindow bob("bob", dir / "bob", 1300);
    ASSERT_TRUE(alice.start()) << "alice's window never showed";
    ASSERT_TRUE(bob.start()) << "bob's window never showed";
    ASSERT_NO_FATAL_FAILURE(pair(alice, "alice.test"));
    ASSERT_NO_FATAL_FAILURE(pair(bob, "bob.test"));

    // Alice writes to bob.test: New conversation, Another velmarin.
    ASSERT_TRUE(alice.click("desktop-new-conversation"));
    ASSERT_TRUE(alice.click("anotherVelmarinTile"));
    ASSERT_TRUE(alice.typeInto("anotherVelmarinField", "bob.test"));
    alice.key("Return");
    ASSERT_TRUE(alice.awaitShown("composer-field")) << "alice's chat did not open:\n"
                                                    << alice.reportText();
    EXPECT_FALSE(alice.shows("message-request-screen")) << "alice is asked to accept her own";
    const std::string hello = "Hello Bob, Alice here";
    ASSERT_NO_FATAL_FAILURE(write(alice, hello));
    ASSERT_TRUE(threadHolds(alice, {hello})) << alice.reportText();

    // Bob's list shows the request; he opens it and accepts, as a user does.
    ASSERT_TRUE(bob.clickTile("alice.test")) << "bob's list never showed alice's request:\n"
                                             << bob.reportText();
    EXPECT_TRUE(bob.shows("tile-subtitle", "Message request"));
    ASSERT_TRUE(bob.click("message-request-accept")) << bob.reportText();
    ASSERT_TRUE(threadHolds(bob, {hello})) << "alice's message is not in bob's thread:\n"
                                           << bob.reportText();
    const std::string reply = "Hi Alice, Bob answers";
    ASSERT_NO_FATAL_FAILURE(write(bob, reply));
    ASSERT_TRUE(threadHolds(bob, {hello, reply}));
    ASSERT_TRUE(threadHolds(alice, {hello, reply})) << "bob's answer did not reach alice:\n"
                                                    << alice.reportText();
    shoot(alice, "alice.png");
    shoot(bob, "bob.png");

    // Alice's window is closed, bob's killed; both open on their history.
    alice.quit();
    bob.kill();
    ASSERT_TRUE(alice.start()) << "alice's window did not come back";
    ASSERT_TRUE(bob.start()) << "bob's window did not come back";
    for (ChatWindow* w : {&alice, &bob}) {
        const std::string other = w == &alice ? "bob.test" : "alice.test";
        ASSERT_TRUE(w->clickTile(other)) << w->name() << "'s list lost the conversation:\n"
                                         << w->reportText();
        EXPECT_TRUE(threadHolds(*w, {hello, reply})) << w->name() << " lost the history:\n"
                                                     << w->reportText();
    }
    // And they still talk, both ways.
    const std::string again = "Still here after the restart";
    ASSERT_NO_FATAL_FAILURE(write(alice, again));
    ASSERT_TRUE(threadHolds(bob, {hello, reply, again})) << bob.reportText();
    const std::string last = "So am I";
    ASSERT_NO_FATAL_FAILURE(write(bob, last));
    ASSERT_TRUE(threadHolds(alice, {hello, reply, again, last})) << alice.reportText();
    shoot(alice, "alice-after-restart.png");
    shoot(bob, "bob-after-restart.png");
    // One founding, and every envelope acknowledged by its recipient.
    const auto unacked = [&](const jsonkit::Value& relay) {
        std::vector<std::string> out;
        for (const auto& device : relay["devices"]) {
            const std::string enrollment = device["enrollment_id"].get<std::string>();
            if (!relay["lanes"].contains(enrollment)) continue;
            for (const auto& e : relay["lanes"][enrollment])
                if (!e["acked"].get<bool>()) out.push_back(jsonkit::write(e));
        }
        return out;
    };
    jsonkit::Value relay = host.relay();
    for (int i = 0; i < 100 && !unacked(relay).empty(); ++i) {
        std::this_thread::sleep_for(100ms);
        relay = host.relay();
    }
    EXPECT_TRUE(unacked(relay).empty()) << jsonkit::write(relay);
    int welcomes = 0;
    for (const auto& e : relay["sent"])
        if (e["kind"] == std::string("mls_welcome")) ++welcomes;
    EXPECT_EQ(welcomes, 1) << "a restart founded the conversation's group again: "
                           << jsonkit::write(relay);
    alice.quit();
    bob.quit();
}

// A thread longer than its band, walked by the keyboard alone: Shift+Tab
// from the composer into the thread, Up and Page Up through rows kept and
// rebound on the way, End back to the newest. Every line on screen is one
// message once, in order, whatever row showed another message before.
TEST_F(TwoWindowE2e, ALongThreadWalkedByTheKeyboardShowsEachMessageOnce) {
    ChatWindow erin("erin", dir / "erin", 0);
    Peer frank("frank", dir / "frank", host.links.at("frank.test").at(0));
    ASSERT_TRUE(erin.start()) << "erin's window never showed";
    ASSERT_NO_FATAL_FAILURE(pair(erin, "erin.test"));
    const auto published = [&] {
        const jsonkit::Value relay = host.relay();
        for (const auto& d : relay["devices"])
            if (d["velmarin"] == std::string("erin.test") && d["key_packages"].get<int64_t>() > 0)
                return true;
        return false;
    };
    ASSERT_TRUE(erin.await(published)) << jsonkit::write(host.relay());
    ASSERT_TRUE(frank.start());
    const std::string c = frank.open("erin.test");
    ASSERT_FALSE(c.empty());
    constexpr int kLines = 80;
    auto line = [](int n) {
        return "Line " + std::to_string(n) + std::string(static_cast<std::size_t>(n % 4) * 12, '.');
    };
    for (int n = 1; n <= kLines; ++n)
        ASSERT_TRUE(frank.send(c, line(n))) << n;
    ASSERT_TRUE(erin.clickTile("frank.test")) << erin.reportText();
    ASSERT_TRUE(erin.click("message-request-accept")) << erin.reportText();
    ASSERT_TRUE(threadHolds(erin, {line(kLines - 1), line(kLines)})) << erin.reportText();
    shoot(erin, "long-thread-bottom.png");

    // What the thread shows: lines once each, oldest at the top, and the
    // numbers on screen.
    auto shownLines = [&] {
        std::vector<int> out;
        for (const std::string& t : erin.thread()) {
            if (!t.starts_with("Line ")) continue;
            const int n = std::stoi(t.substr(5));
            EXPECT_EQ(t, line(n)) << "a row shows another message's text";
            out.push_back(n);
        }
        for (std::size_t k = 1; k < out.size(); ++k)
            EXPECT_LT(out[k - 1], out[k]) << "line " << out[k] << " shown out of place";
        return out;
    };
    ASSERT_FALSE(shownLines().empty());
    erin.key("shift+Tab");
    for (int k = 0; k < 30; ++k)
        erin.key("Up");
    ASSERT_TRUE(erin.await([&] {
        const auto shown = shownLines();
        return !shown.empty() && shown.back() < kLines - 10;
    })) << erin.reportText();
    shoot(erin, "long-thread-focus-up.png");
    // Page Up goes about a screen at a time, here to the oldest line loaded.
    const int top = shownLines().front();
    for (int k = 0; k < 4; ++k)
        erin.key("Page_Up");
    ASSERT_TRUE(erin.await([&] {
        const auto shown = shownLines();
        return !shown.empty() && shown.front() <= top - 15;
    })) << erin.reportText();
    shoot(erin, "long-thread-page-up.png");
    erin.key("End");
    ASSERT_TRUE(erin.await([&] {
        const auto shown = shownLines();
        return !shown.empty() && shown.back() == kLines;
    })) << erin.reportText();
    shoot(erin, "long-thread-end.png");
}

TEST_F(TwoWindowE2e, SearchFindsByPrefixAndReadsAQueryThatDoesNotParseAsWords) {
    ChatWindow carol("carol", dir / "carol", 0);
    Peer dave("dave", dir / "dave", host.links.at("dave.test").at(0));
    ASSERT_TRUE(carol.start()) << "carol's window never showed";
    ASSERT_NO_FATAL_FAILURE(pair(carol, "carol.test"));
    // Dave can write once carol's window has published its key packages,
    // which it does a moment after pairing.
    const auto published = [&] {
        const jsonkit::Value relay = host.relay();
        for (const auto& d : relay["devices"])
            if (d["velmarin"] == std::string("carol.test") && d["key_packages"].get<int64_t>() > 0)
                return true;
        return false;
    };
    ASSERT_TRUE(carol.await(published)) << jsonkit::write(host.relay());
    ASSERT_TRUE(dave.start());
    const std::string c = dave.open("carol.test");
    ASSERT_FALSE(c.empty());
    const std::string deployment = "Deployment at dusk by the harbour";
    const std::string xray = "x-ray results at 10:30";
    ASSERT_TRUE(dave.send(c, deployment));
    ASSERT_TRUE(dave.send(c, xray));
    ASSERT_TRUE(carol.clickTile("dave.test")) << carol.reportText();
    ASSERT_TRUE(carol.click("message-request-accept")) << carol.reportText();
    ASSERT_TRUE(threadHolds(carol, {deployment, xray})) << carol.reportText();

    // Ctrl+F opens the search with its field focused; each query replaces the last.
    carol.key("ctrl+f");
    ASSERT_TRUE(carol.awaitShown("search-field")) << carol.reportText();
    const auto previews = [&] {
        std::vector<std::string> out;
        for (const auto& i : carol.items())
            if (i.name == "search-result-preview" && i.placed) out.push_back(i.text);
        std::sort(out.begin(), out.end());
        return out;
    };
    const struct {
        const char* query;
        std::vector<std::string> found;
        const char* shot;
    } cases[] = {
        {"deploy*", {deployment}, "search-prefix.png"},
        // An open quote: the words, wherever they stand.
        {"\"10:30 x-ray", {xray}, "search-unparsed.png"},
        {"harbour OR results", {deployment, xray}, "search-or.png"},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.query);
        carol.key("ctrl+a");
        carol.type(k.query);
        std::vector<std::string> want = k.found;
        std::sort(want.begin(), want.end());
        EXPECT_TRUE(carol.await([&] { return previews() == want; }, 20s)) << carol.reportText();
        shoot(carol, k.shot);
    }
    carol.quit();
    dave.quit();
}

}  // namespace
}  // namespace velmarin::e2e
