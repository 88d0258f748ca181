// The command registry: ranking, registration and running, without a view.
#include "app/services/commands.h"

#include <gtest/gtest.h>

#include "toolkit/async/microtask.h"

using namespace velmarin;
using namespace velmarin::commands;

namespace {

// Only the name and description vary, since those are what filter() matches on. The command takes
// no arguments and has remote scope.
SlashCommand command(std::string name, std::string description = "") {
    return {std::move(name), std::move(description), {}, ExecutionScope::remote};
}

// Keeps the list's order, so comparing the result checks the ranking and not just which commands
// matched.
std::vector<std::string> namesOf(const std::vector<SlashCommand>& list) {
    std::vector<std::string> out;
    for (const auto& c : list)
        out.push_back(c.name);
    return out;
}

// Records what a command did: lines added to the thread, and name and text pairs handed to the
// operator. The context's callbacks hold a reference to it, so it must outlive them.
struct Ran {
    std::vector<std::string> system;
    std::vector<std::pair<std::string, std::string>> sent;
};

// Without an operator, sendToOperator stays an empty function, which is how execute() learns that
// the thread has none. With `failWith`, the call is still recorded and then answered with a failed
// future.
CommandContext contextFor(Ran& ran, bool withOperator, std::exception_ptr failWith = nullptr) {
    CommandContext c;
    c.addSystem = [&ran](std::string line) { ran.system.push_back(std::move(line)); };
    if (withOperator) {
        c.sendToOperator = [&ran, failWith](std::string name, std::string text) {
            ran.sent.emplace_back(std::move(name), std::move(text));
            return failWith ? async::Future<void>::failed(failWith) : async::Future<void>::ready();
        };
    }
    return c;
}

}  // namespace

TEST(CommandRegistry, FilterRanksByNameThenSubsequenceThenDescription) {
    auto registry = builtInCommands();
    ASSERT_EQ(namesOf(registry->all()), std::vector<std::string>{"echo"});
    struct Case {
        const char* query;
        std::vector<std::string> names;
    };
    // echo is the only command here, so each row asks whether it matches at all. Blanks around the
    // query and letter case do not count. "ch" lies inside the name, "eo" is a subsequence of it,
    // and "say" occurs only in the description. "oe" has the right letters in the wrong order.
    for (const Case& c : std::vector<Case>{{"", {"echo"}},
                                           {"   ", {"echo"}},
                                           {"ECHO", {"echo"}},
                                           {"  echo ", {"echo"}},
                                           {"ec", {"echo"}},
                                           {"ch", {"echo"}},
                                           {"eo", {"echo"}},
                                           {"say", {"echo"}},
                                           {"oe", {}},
                                           {"zzz", {}}}) {
        EXPECT_EQ(namesOf(registry->filter(c.query)), c.names) << c.query;
    }

    // The ranks themselves: one command per rank, registered in reverse.
    CommandRegistry ranked;
    ranked.registerCommand(command("zz", "mentions abc here"));  // 4: description
    ranked.registerCommand(command("axbxc"));                    // 3: subsequence
    ranked.registerCommand(command("xabc"));                     // 2: contains
    ranked.registerCommand(command("abcd"));                     // 1: prefix
    ranked.registerCommand(command("ABC"));                      // 0: exact, any case
    // Matches "abc" in neither name nor description, so it must drop out below, yet it appears for
    // the blank query, which lists everything in registration order.
    ranked.registerCommand(command("nothing"));
    EXPECT_EQ(namesOf(ranked.filter("abc")),
              (std::vector<std::string>{"ABC", "abcd", "xabc", "axbxc", "zz"}));
    EXPECT_EQ(namesOf(ranked.filter(" ")),
              (std::vector<std::string>{"zz", "axbxc", "xabc", "abcd", "ABC", "nothing"}));
}

// All three names start with "st" and so share a rank. Sorting by name would give start, status,
// stop, so the expected order can only come from registration. "sta" then drops stop.
TEST(CommandRegistry, EqualRanksKeepRegistrationOrder) {
    CommandRegistry registry;
    for (const char* name : {"stop", "start", "status"})
        registry.registerCommand(command(name));
    EXPECT_EQ(namesOf(registry.filter("st")),
              (std::vector<std::string>{"stop", "start", "status"}));
    EXPECT_EQ(namesOf(registry.filter("sta")), (std::vector<std::string>{"start", "status"}));
}

TEST(CommandRegistry, ASecondRegistrationThrowsAndKeepsOne) {
    auto registry = builtInCommands();
    try {
        // The description differs, so it is the name alone that makes this a duplicate.
        registry->registerCommand(command("echo", "another"));
        FAIL() << "no error";
    } catch (const CommandStateError& e) {
        EXPECT_STREQ(e.what(), "Command \"echo\" is already registered");
    }
    ASSERT_EQ(registry->all().size(), 1u);
    // The failed call must not have replaced the first entry with the new description.
    EXPECT_EQ(registry->all().front(), echoCommand());
    // `all` is a copy.
    auto copy = registry->all();
    copy.clear();
    EXPECT_EQ(registry->all().size(), 1u);
}

TEST(CommandRegistry, EchoIsTheBuiltInCommand) {
    const SlashCommand& echo = echoCommand();
    EXPECT_EQ(echo.name, "echo");
    EXPECT_EQ(echo.description, "Ask the operator to say it back");
    ASSERT_EQ(echo.args.size(), 1u);
    EXPECT_EQ(echo.args[0].name, "text");
    // Being required does not stop execute(): when the argument is missing, an empty text is sent,
    // as the next test shows.
    EXPECT_TRUE(echo.args[0].required);
    EXPECT_EQ(echo.args[0].hint, "what the operator should say back");
    EXPECT_EQ(toString(echo.args[0].type), "ArgType.string");
    EXPECT_EQ(toString(echo.scope), "ExecutionScope.remote");
    EXPECT_EQ(toString(ExecutionScope::local), "ExecutionScope.local");
}

TEST(CommandRegistry, ExecuteSendsTheTextOrReportsWhatWentWrong) {
    {
        Ran ran;
        async::waitFor(CommandRegistry::execute(echoCommand(), {{"text", "two words"}},
                                                contextFor(ran, true)));
        EXPECT_EQ(ran.sent,
                  (std::vector<std::pair<std::string, std::string>>{{"echo", "two words"}}));
        EXPECT_TRUE(ran.system.empty());
    }
    {
        Ran ran;  // no "text": an empty text
        async::waitFor(CommandRegistry::execute(echoCommand(), {}, contextFor(ran, true)));
        EXPECT_EQ(ran.sent, (std::vector<std::pair<std::string, std::string>>{{"echo", ""}}));
    }
    {
        Ran ran;
        // A missing operator is reported as a line in the thread, not as an error, so waitFor()
        // returns normally.
        async::waitFor(
            CommandRegistry::execute(echoCommand(), {{"text", "x"}}, contextFor(ran, false)));
        EXPECT_TRUE(ran.sent.empty());
        EXPECT_EQ(ran.system,
                  std::vector<std::string>{"/echo needs the operator, and this thread has none."});
    }
    {
        Ran ran;
        // execute() turns the failure into a system line and completes its own future without an
        // error, so callers can let the future go without handling it.
        auto future = CommandRegistry::execute(
            echoCommand(), {{"text", "x"}},
            contextFor(ran, true, std::make_exception_ptr(std::runtime_error("boom"))));
        // Running the queue until idle, instead of waiting on the future, turns a future that
        // never completes into a failed check.
        async::runUntilIdle();
        ASSERT_TRUE(future.isReady());
        EXPECT_FALSE(future.hasError());
        EXPECT_EQ(ran.system, std::vector<std::string>{"Command /echo failed: boom"});
    }
    {
        // Here the exception leaves the callback itself and there is no future to carry it.
        // execute() must catch this as well and report it in the same words as a failed future.
        Ran ran;  // a runner that throws before it returns a future
        CommandContext c = contextFor(ran, false);
        c.sendToOperator = [](std::string, std::string) -> async::Future<void> {
            throw std::runtime_error("refused");
        };
        auto future = CommandRegistry::execute(echoCommand(), {}, c);
        async::runUntilIdle();
        EXPECT_FALSE(future.hasError());
        EXPECT_EQ(ran.system, std::vector<std::string>{"Command /echo failed: refused"});
    }
}
