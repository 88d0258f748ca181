// A shell session from end to end: the real shell and terminal libraries,
// the loopback operator with its relay, /bin/sh in a PTY behind the
// library's own host end, and the keyring's Secret Service.
#include <gtest/gtest.h>

#include "app/features/shells/terminal/terminal_model.h"
#include "app/features/shells/tests/shells_world.h"
#include "app/storage/key_value_store.h"

using namespace velmarin;
using namespace velmarin::shells;
using namespace velmarin::shells::testing;
using namespace std::chrono_literals;

namespace {

// A terminal fed by a connection, as the session screen feeds it.
struct Screen {
    FfiTerminalModel term{realTerm()};
    std::vector<std::string> kinds;
    std::optional<int64_t> exitCode;
    async::Subscription sub;
    explicit Screen(ShellConnection& c) {
        sub = c.events().listen([this](const ShellEvent& e) {
            if (const auto* out = std::get_if<ShellOutput>(&e)) {
                kinds.push_back("output");
                term.feed(out->data);
            } else if (const auto* redraw = std::get_if<ShellRedraw>(&e)) {
                kinds.push_back("redraw");
                term.reset(static_cast<uint16_t>(redraw->cols),
                           static_cast<uint16_t>(redraw->rows));
                term.feed(redraw->data);
            } else if (std::holds_alternative<ShellRoles>(e)) {
                kinds.push_back("roles");
            } else if (const auto* exit = std::get_if<ShellExit>(&e)) {
                kinds.push_back("exit");
                exitCode = exit->code;
            }
        });
    }
    std::vector<std::string> lines() {
        const auto cells = term.cells();
        std::vector<std::string> out;
        const int cols = term.state().cols;
        for (int r = 0; r < term.state().rows; ++r) {
            std::string line;
            for (int c = 0; c < cols; ++c) {
                const uint32_t cp = cells[static_cast<std::size_t>((r * cols + c) * 4)];
                line += cp == 0 ? ' ' : static_cast<char>(cp < 128 ? cp : '?');
            }
            line.erase(line.find_last_not_of(' ') + 1);
            out.push_back(line);
        }
        return out;
    }
    bool shows(const std::string& line) {
        for (const auto& l : lines())
            if (l == line) return true;
        return false;
    }
};

// Types as a user does, once the shell waits at its prompt: a line sent
// earlier is echoed by the terminal ahead of the prompt, and its answer
// lands on the prompt's row ("$ 42").
void type(ShellWorld& w, const std::string& id, ShellConnection& c, const std::string& text) {
    ASSERT_TRUE(w.spin([&] { return w.fake.output(id).ends_with("$ "); }));
    ASSERT_TRUE(w.spin([&] { return c.isTypist(); }));
    ASSERT_TRUE(c.input(bytesOf(text)));
}

class ShellsEndToEnd : public ::testing::Test {
protected:
    ShellWorld w{std::make_shared<data::KeyringKeyValueStore>()};
};

TEST_F(ShellsEndToEnd, KeysRegisterOnceAndASessionOpensBehindAVerifiedUnlock) {
    w.enroll();
    const PresenceKeyInfo info = w.registerKeys();
    EXPECT_EQ(info.publicKey.size(), 65u);
    EXPECT_EQ(w.fake.registrations, 1);
    w.host.clearRequests();
    w.registerKeys();
    EXPECT_TRUE(w.host.requests().empty());
    EXPECT_EQ(w.fake.registrations, 1);

    const std::string id = newShellSessionId();
    auto c = w.connection(id);
    Screen screen(*c);
    auto opening = c->open(80, 24);
    ASSERT_TRUE(w.spin([&] { return c->state().value() == ShellLinkState::live; }));
    EXPECT_EQ(w.asks, 1);
    EXPECT_EQ(w.prompts, std::vector<std::string>{"Unlock open"});
    EXPECT_EQ(w.fake.presenceVerified, 1);
    EXPECT_EQ(w.fake.ptySize(id), std::make_pair(80, 24));

    type(w, id, *c, "echo $((6*7))\n");
    EXPECT_TRUE(w.spin([&] { return screen.shows("42"); }));

    screen.term.resize(100, 30);
    c->resize(100, 30);
    ASSERT_TRUE(w.spin([&] { return w.fake.ptySize(id) == std::make_pair(100, 30); }));
    type(w, id, *c, "stty size\n");
    EXPECT_TRUE(w.spin([&] { return screen.shows("30 100"); }));

    type(w, id, *c, "exit 3\n");
    ASSERT_TRUE(w.spin([&] { return c->state().value() == ShellLinkState::ended; }));
    EXPECT_EQ(c->endReason(), ShellEndReason::exited);
    EXPECT_EQ(w.fake.exitCode(id), 3);
    EXPECT_EQ(screen.kinds.back(), "exit");
    EXPECT_EQ(screen.exitCode, 3);
}

TEST_F(ShellsEndToEnd, AnIdleRelayCloseResumesWithoutUnlockGapOrRepeat) {
    const std::string id = newShellSessionId();
    auto c = w.live(id);
    EventLog log(*c);
    type(w, id, *c, "echo before-$((1+1))\n");
    ASSERT_TRUE(w.spin([&] { return w.fake.output(id).find("before-2") != std::string::npos; }));

    w.fake.closeLeg(id, 4001, "idle");
    ASSERT_TRUE(w.spin([&] { return c->state().value() == ShellLinkState::reconnecting; }));
    w.advance(99ms);
    EXPECT_EQ(c->state().value(), ShellLinkState::reconnecting);
    w.advance(1ms);
    ASSERT_TRUE(w.spin([&] { return c->state().value() == ShellLinkState::live; }));
    EXPECT_EQ(w.asks, 1);

    type(w, id, *c, "echo after-$((2+3))\n");
    ASSERT_TRUE(w.spin([&] { return log.output().find("after-5") != std::string::npos; }));
    // Everything the shell wrote since the log started, once, in order.
    ASSERT_TRUE(w.spin([&] {
        const std::string all = w.fake.output(id);
        return all.size() >= log.output().size() &&
               all.substr(all.size() - log.output().size()) == log.output() &&
               log.output().find("after-5\r\n$ ") != std::string::npos;
    }));
}

TEST_F(ShellsEndToEnd, SignalStopsACommandAndReattachUnlocksAgain) {
    const std::string id = newShellSessionId();
    auto c = w.live(id);
    type(w, id, *c, "sleep 100\n");
    ASSERT_TRUE(w.spin([&] { return w.fake.commandRunning(id); }));
    ASSERT_TRUE(c->signal());
    ASSERT_TRUE(w.spin([&] { return !w.fake.commandRunning(id); }));

    c->detach();
    EXPECT_EQ(c->state().value(), ShellLinkState::detached);
    auto again = c->reattach();
    ASSERT_TRUE(w.spin([&] { return c->state().value() == ShellLinkState::live; }));
    EXPECT_EQ(w.asks, 2);
    EXPECT_EQ(w.prompts.back(), "Unlock attach");
}

TEST_F(ShellsEndToEnd, ASecondAttachRedrawsFirstAndAsksForInput) {
    const std::string id = newShellSessionId();
    auto first = w.live(id);
    // Going live asked for the input role; that request is answered first.
    ASSERT_TRUE(w.spin(
        [&] { return w.host.requests("POST", "/v1/shells/sessions/:id/input").size() == 1; }));
    type(w, id, *first, "echo one-$((0+1))\n");
    ASSERT_TRUE(w.spin([&] { return w.fake.output(id).find("one-1") != std::string::npos; }));
    first->detach();
    ASSERT_TRUE(w.spin([&] { return !w.fake.typist(id); }));

    auto second = w.connection(id);
    Screen screen(*second);
    auto attaching = second->attach(80, 24);
    ASSERT_TRUE(w.spin([&] { return second->state().value() == ShellLinkState::live; }));
    ASSERT_FALSE(screen.kinds.empty());
    EXPECT_EQ(screen.kinds.front(), "redraw");
    EXPECT_TRUE(w.spin([&] { return screen.shows("one-1"); }));
    EXPECT_TRUE(w.spin([&] { return second->isTypist(); }));
    EXPECT_EQ(w.host.requests("POST", "/v1/shells/sessions/:id/input").size(), 2u);
}

TEST_F(ShellsEndToEnd, ClosingTheSessionEndsIt) {
    const std::string id = newShellSessionId();
    auto c = w.live(id);
    auto closing = c->closeSession();
    async::waitFor(closing);
    EXPECT_EQ(c->state().value(), ShellLinkState::ended);
    EXPECT_EQ(c->endReason(), ShellEndReason::sessionEnded);
    EXPECT_EQ(w.host.requests("DELETE", "/v1/shells/sessions/:id").size(), 1u);
}

}  // namespace
