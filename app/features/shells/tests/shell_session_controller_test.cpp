// The launch flow and the session screen's state against the loopback shell
// host with a real /bin/sh, on the fake clock.
#include <gtest/gtest.h>

#include "app/features/shells/providers/shells_providers.h"
#include "app/features/shells/screens/shell_launch.h"
#include "app/features/shells/screens/shell_session_screen.h"
#include "app/features/shells/tests/screens_support.h"
#include "app/providers/app_lifecycle.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/clients_providers.h"
#include "app/providers/preferences.h"
#include "app/providers/version_providers.h"

using namespace velmarin;
using namespace velmarin::shells;
using namespace velmarin::shells::testing;
using namespace std::chrono_literals;

namespace {

// Has the signature the library's feed symbol must have, and returns a non-zero code, which the
// terminal takes as a failed feed.
int32_t failingFeed(VelmarinTerm*, const uint8_t*, intptr_t) {
    return 99;
}

std::shared_ptr<ffi::TermLibrary> failingFeedLibrary() {
    realTerm();
    ffi::SymbolResolver real = ffi::openLibrary("VELMARIN_TERM_LIB", "libvelmarin_term.so");
    // Only the feed symbol is replaced, so a terminal from this library is made and sized by the
    // real code and fails when output is fed to it. real is captured by value because the resolver
    // may outlive this function.
    return std::make_shared<ffi::TermLibrary>([real](const char* name) -> void* {
        if (std::string_view(name) == "velmarin_term_feed")
            return reinterpret_cast<void*>(&failingFeed);
        return real(name);
    });
}

class SessionScreenTest : public ::testing::Test {
protected:
    // Declared before the container that is built from it, so it is destroyed after it.
    ShellWorld w;
    std::shared_ptr<ffi::TermLibrary> term = realTerm();
    std::shared_ptr<state::ProviderContainer> c;
    int firstUseAsks = 0;
    std::vector<std::string> messages;
    std::vector<std::tuple<std::string, std::string, std::optional<std::string>>> opened;

    void SetUp() override { build(); }
    // Kept apart from SetUp so that a test can put another library in term and build the container
    // again.
    void build() { c = signedInContainer(w, term); }
    // Plays the person and the navigation: a host seen for the first time is accepted and counted,
    // a changed key is refused, and each opening is recorded instead of shown.
    LaunchUi ui() {
        LaunchUi u;
        u.firstUse = [this](std::string, std::string) {
            ++firstUseAsks;
            return async::Future<bool>::ready(true);
        };
        u.keyChanged = [](std::string, std::string, std::string) {
            return async::Future<bool>::ready(false);
        };
        u.showMessage = [this](const std::string& m) { messages.push_back(m); };
        u.stillShown = [] { return true; };
        u.open = [this](std::string h, std::string p, std::optional<std::string> s) {
            opened.emplace_back(h, p, s);
        };
        u.texts = [] { return l10n::AppLocalizations(l10n::Language::en); };
        return u;
    }
    // Waits for the overview and dereferences the entry unchecked, so studio must be listed.
    ShellHostView studio() {
        return *async::waitFor(c->read(shellsOverviewProvider.future())).byName("studio");
    }
    std::shared_ptr<ShellSessionController> screen(ShellSessionArgs args) {
        return ShellSessionController::create(c, std::move(args), defaultShellConnection, [] {
            return l10n::AppLocalizations(l10n::Language::en);
        });
    }
    bool spin(const std::function<bool()>& done) { return w.spin(done); }
    static std::string row(FfiTerminalModel& m, int r) {
        std::string out;
        for (uint16_t col = 0; col < m.state().cols; ++col)
            out += m.cellText(static_cast<uint16_t>(r), col);
        return out;
    }
    // Looks at one row at a time, so a text that wraps onto the next row is not found.
    static bool shows(FfiTerminalModel& m, const std::string& text) {
        for (int r = 0; r < m.state().rows; ++r)
            if (row(m, r).find(text) != std::string::npos) return true;
        return false;
    }
};

TEST_F(SessionScreenTest, LaunchPinsOnceThenTheScreenRunsTheSession) {
    w.enroll();
    auto watch = c->listen(shellsOverviewProvider, [](const auto*, const auto&) {});
    async::waitFor(launchShell(c, ui(), studio(), "sh"));
    EXPECT_EQ(firstUseAsks, 1);
    EXPECT_EQ(w.fake.registrations, 1);
    ASSERT_EQ(opened.size(), 1u);
    EXPECT_EQ(opened[0], std::make_tuple(std::string("studio"), std::string("sh"),
                                         std::optional<std::string>()));
    // The pin from the first launch is found, so nobody is asked again, but the screen opens a
    // second time.
    async::waitFor(launchShell(c, ui(), studio(), "sh"));
    EXPECT_EQ(firstUseAsks, 1);
    EXPECT_EQ(opened.size(), 2u);
    EXPECT_TRUE(messages.empty());

    auto s = screen({"studio", "sh", std::nullopt});
    int redraws = 0;
    s->onRedraw = [&] { ++redraws; };
    // The first size report starts the session. The second comes while it is still starting and
    // must not start another: one session exists, and its pty has 90 by 20.
    s->onSize(90, 20);
    s->onSize(100, 30);
    ASSERT_TRUE(spin([&] { return s->linkState() == ShellLinkState::live; }));
    const std::string id = s->connection()->session().sessionId();
    EXPECT_EQ(w.fake.sessionIds().size(), 1u);
    EXPECT_EQ(w.fake.ptySize(id), std::make_pair(90, 20));
    EXPECT_TRUE(s->isTypist());
    EXPECT_GT(redraws, 0);
    ASSERT_TRUE(spin([&] { return w.fake.output(id).ends_with("$ "); }));
    // The typed line echoes with its quotes between h and i, so the plain text hi on the screen
    // can only come from the command having run.
    s->sink().send(bytesOf("echo h\"\"i\r"));
    ASSERT_TRUE(spin([&] { return shows(*s->model(), "hi"); }));

    // Snippets: the editor's list is written and shown; a failed editor
    // leaves it alone.
    ASSERT_EQ(s->snippetScope(), std::optional<std::string>("127.0.0.1"));
    async::waitFor(s->editSnippets([](std::vector<Snippet>) {
        return async::Future<std::optional<std::vector<Snippet>>>::ready(
            std::vector<Snippet>{{"list", "ls"}});
    }));
    EXPECT_EQ(s->snippets().size(), 1u);
    async::waitFor(s->editSnippets([](std::vector<Snippet>) {
        return async::Future<std::optional<std::vector<Snippet>>>::ready(std::nullopt);
    }));
    EXPECT_EQ(s->snippets().size(), 1u);
    // The snippet holds just ls; the carriage return looked for in the output comes from the Enter
    // sent after it.
    s->sendSnippet(s->snippets()[0]);
    ASSERT_TRUE(spin([&] { return w.fake.output(id).find("ls\r") != std::string::npos; }));

    // Paused for 30 s: detached, still running; resumed, Reattach asks again.
    auto lifecycle = c->read(startup::appLifecycleControllerProvider);
    lifecycle->handleLifecycleState(startup::AppLifecycleState::paused);
    // Stepping 29 s and then 1 s pins the limit: still live just before 30 s, detached on reaching
    // it.
    w.advance(29s);
    EXPECT_EQ(s->linkState(), ShellLinkState::live);
    w.advance(1s);
    ASSERT_TRUE(spin([&] { return s->linkState() == ShellLinkState::detached; }));
    EXPECT_TRUE(w.fake.hasSession(id));
    lifecycle->handleLifecycleState(startup::AppLifecycleState::resumed);
    const int asks = w.asks;
    async::detach(s->connection()->reattach());
    ASSERT_TRUE(spin([&] { return s->linkState() == ShellLinkState::live; }));
    EXPECT_EQ(w.asks, asks + 1);

    // A viewer's size reports change nothing on the host.
    w.fake.setTypist(id, "desk");
    ASSERT_TRUE(spin([&] { return !s->isTypist(); }));
    s->onSize(120, 40);
    EXPECT_EQ(w.fake.ptySize(id), std::make_pair(90, 20));

    async::waitFor(s->closeSession());
    EXPECT_EQ(s->linkState(), ShellLinkState::ended);
    EXPECT_EQ(s->endText(), std::optional<std::string>("This session has ended"));
    EXPECT_EQ(c->read(endedShellSessionsProvider).count(id), 1u);
    s->dispose();

    // The snippet is still there for the next screen of the profile.
    auto again = screen({"studio", "sh", std::nullopt});
    // The list is read from the store after the controller is made, so it has to be waited for. No
    // size is reported, so no session starts.
    ASSERT_TRUE(spin([&] { return again->snippets().size() == 1; }));
    EXPECT_EQ(again->snippets()[0].text, "ls");
}

TEST_F(SessionScreenTest, AHostThatIsNotReadyEndsTheScreenWithoutOpening) {
    w.enroll();
    w.registerKeys();
    auto watch = c->listen(shellsOverviewProvider, [](const auto*, const auto&) {});
    // No pin on this device, then a host the overview does not list.
    for (const std::string host : {"studio", "ghost"}) {
        auto s = screen({host, "sh", std::nullopt});
        s->onSize(80, 24);
        ASSERT_TRUE(spin([&] { return s->hasStartError(); })) << host;
        EXPECT_EQ(s->endText(), std::optional<std::string>("Could not start the session"));
        EXPECT_EQ(s->connection(), nullptr);
        // A screen that gave up must not try again on a later size; the empty session list at the
        // end covers both hosts.
        s->onSize(81, 24);
        async::runUntilIdle();
        async::waitFor(c->read(hostPinsProvider)->pin("127.0.0.1", "studio", w.machine.hostPublic));
    }
    EXPECT_TRUE(w.fake.sessionIds().empty());
}

TEST_F(SessionScreenTest, ATerminalThatFailsToFeedDetachesAndKeepsTheProgram) {
    // The container takes the library when it is built, so term is changed first and the container
    // made anew, before enrolling.
    term = failingFeedLibrary();
    build();
    w.enroll();
    w.registerKeys();
    auto watch = c->listen(shellsOverviewProvider, [](const auto*, const auto&) {});
    async::waitFor(c->read(hostPinsProvider)->pin("127.0.0.1", "studio", w.machine.hostPublic));
    auto s = screen({"studio", "sh", std::nullopt});
    s->onSize(80, 24);
    // The host has already started the session when the first output fails to feed, so there is a
    // start error and a connection together. The link becomes detached and not ended, which leaves
    // the program running on the host.
    ASSERT_TRUE(spin([&] { return s->hasStartError(); }));
    ASSERT_NE(s->connection(), nullptr);
    const std::string id = s->connection()->session().sessionId();
    ASSERT_TRUE(spin([&] { return s->linkState() == ShellLinkState::detached; }));
    EXPECT_EQ(s->endText(), std::optional<std::string>("Could not start the session"));
    EXPECT_TRUE(w.fake.hasSession(id));
}

TEST_F(SessionScreenTest, SnippetStoreFailuresKeepTheShownList) {
    auto* memory = dynamic_cast<keyring::MemoryKeyValueStore*>(w.store.get());
    ASSERT_NE(memory, nullptr);
    const std::string key = SnippetStore::keyFor("127.0.0.1", "studio", "sh");
    // Set before the controller is made, because it loads its snippets on its own soon after. The
    // failed read leaves an empty list and raises nothing.
    memory->failOn(keyring::MemoryKeyValueStore::Op::read, key);
    auto s = screen({"studio", "sh", std::nullopt});
    async::runUntilIdle();
    EXPECT_TRUE(s->snippets().empty());
    memory->clearFailures();
    // Makes an editor that ignores the list it is given and answers with a fixed one.
    auto edit = [](std::vector<Snippet> list) {
        return [list](std::vector<Snippet>) {
            return async::Future<std::optional<std::vector<Snippet>>>::ready(list);
        };
    };
    async::waitFor(s->editSnippets(edit({{"a", "ls"}})));
    ASSERT_EQ(s->snippets().size(), 1u);
    // An edit is shown only once it is stored: with the write refused, the two-snippet list is
    // dropped and the earlier single snippet stays.
    memory->failOn(keyring::MemoryKeyValueStore::Op::write, key);
    async::waitFor(s->editSnippets(edit({{"a", "ls"}, {"b", "pwd"}})));
    EXPECT_EQ(s->snippets().size(), 1u);
}

}  // namespace
