// Slash commands: what a command is, the registry that ranks and runs them,
// and the built-in "echo". No GTK here; the suggestion sheet and the palette
// are in command_views.h.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/async/future.h"

namespace velmarin::commands {

enum class ArgType { string };
// `local` is ordered before `remote` for commands that would run on the
// device itself; none exists yet.
enum class ExecutionScope { local, remote };

// "ArgType.<member>" and "ExecutionScope.<member>".
std::string toString(ArgType type);
std::string toString(ExecutionScope scope);

struct CommandArg {
    std::string name;
    ArgType type = ArgType::string;
    bool required = false;
    std::string hint;
    friend bool operator==(const CommandArg&, const CommandArg&) = default;
};

struct SlashCommand {
    std::string name;  // without the "/"
    std::string description;
    std::vector<CommandArg> args;
    ExecutionScope scope = ExecutionScope::remote;
    friend bool operator==(const SlashCommand&, const SlashCommand&) = default;
};

using CommandArgs = std::map<std::string, std::string>;

struct CommandContext {
    std::function<void(std::string)> addSystem;
    // (command name, text); none when the thread has no operator.
    std::function<async::Future<void>(std::string, std::string)> sendToOperator;
};

// Thrown by a second registration of a name.
class CommandStateError : public std::logic_error {
public:
    using std::logic_error::logic_error;
};

class CommandRegistry {
public:
    void registerCommand(SlashCommand command);
    // A copy, in registration order.
    std::vector<SlashCommand> all() const { return commands_; }
    // Ranked: exact name, prefix, contained, subsequence, description; ties
    // in registration order. Every command for a blank query.
    std::vector<SlashCommand> filter(std::string_view query) const;
    // Completes when the command ran or failed; never fails itself.
    static async::Future<void> execute(SlashCommand command, CommandArgs args,
                                       CommandContext context);

private:
    std::vector<SlashCommand> commands_;
};

const SlashCommand& echoCommand();

// The registry the app starts with: echo.
std::shared_ptr<CommandRegistry> builtInCommands();

}  // namespace velmarin::commands
