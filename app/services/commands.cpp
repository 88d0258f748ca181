/*
 * Ranks slash commands against what the user types, runs a chosen one by handing it to the
 * operator, and supplies the built-in echo with its localized texts. A registry is filled by
 * registerCommand and then searched by filter; execute uses no registry, just the command,
 * arguments and callbacks it is given. A failed send is reported as a system line, not as a failed
 * future.
 */
#include "app/services/commands.h"

#include <algorithm>

#include "app/l10n/app_localizations.h"
#include "app/models/text.h"
#include "app/services/command_texts.h"
#include "toolkit/async/error_text.h"

namespace velmarin::commands {

namespace {

// Changes ASCII letters alone, so the bytes of other UTF-8 characters pass through whole and the
// locale plays no part.
std::string lowered(std::string_view text) {
    std::string out(text);
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : static_cast<char>(c);
    });
    return out;
}

bool isSubsequence(std::string_view query, std::string_view name) {
    std::size_t at = 0;
    for (char c : name) {
        if (at < query.size() && c == query[at]) ++at;
    }
    return at == query.size();
}

// Lower is better and the first match decides; the query must already be lowercase. For echo,
// "echo" gives 0, "ec" 1, "ch" 2, "eo" 3, and "operator" 4 through the description. nullopt drops
// the command from the results.
std::optional<int> rankOf(const SlashCommand& command, const std::string& query) {
    const std::string name = lowered(command.name);
    if (name == query) return 0;
    if (name.starts_with(query)) return 1;
    if (name.find(query) != std::string::npos) return 2;
    if (isSubsequence(query, name)) return 3;
    if (lowered(command.description).find(query) != std::string::npos) return 4;
    return std::nullopt;
}

}  // namespace

std::string toString(ArgType) {
    return "ArgType.string";
}

std::string toString(ExecutionScope scope) {
    return scope == ExecutionScope::local ? "ExecutionScope.local" : "ExecutionScope.remote";
}

void CommandRegistry::registerCommand(SlashCommand command) {
    // Names are compared exactly, case included, and before the push, so a refused duplicate
    // leaves the registry unchanged.
    for (const auto& c : commands_) {
        if (c.name == command.name) {
            throw CommandStateError("Command \"" + command.name + "\" is already registered");
        }
    }
    commands_.push_back(std::move(command));
}

std::vector<SlashCommand> CommandRegistry::filter(std::string_view query) const {
    const std::string q = lowered(models::trimWhiteSpace(query));
    if (q.empty()) return commands_;
    std::vector<std::pair<int, const SlashCommand*>> ranked;
    for (const auto& c : commands_) {
        if (auto rank = rankOf(c, q)) ranked.emplace_back(*rank, &c);
    }
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<SlashCommand> out;
    out.reserve(ranked.size());
    for (const auto& [rank, c] : ranked)
        out.push_back(*c);
    return out;
}

// Command, arguments and context are taken by value because the coroutine still uses them after
// the await, when the caller's own may be gone.
async::Future<void> CommandRegistry::execute(SlashCommand command, CommandArgs args,
                                             CommandContext context) {
    const auto addSystem = [&context](std::string line) {
        if (context.addSystem) context.addSystem(std::move(line));
    };
    if (!context.sendToOperator) {
        addSystem("/" + command.name + " needs the operator, and this thread has none.");
        co_return;
    }
    std::exception_ptr failure;
    // Covers the call and the await alike, so a sendToOperator that throws before returning a
    // future is reported like one whose future fails. A missing "text" is sent as an empty string.
    try {
        auto it = args.find("text");
        // Held first: GCC destroys temporaries of a co_await operand twice.
        async::Future<void> sending =
            context.sendToOperator(command.name, it == args.end() ? "" : it->second);
        co_await sending;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) addSystem("Command /" + command.name + " failed: " + async::errorText(failure));
}

const SlashCommand& echoCommand() {
    static const SlashCommand echo{
        "echo",
        "Ask the operator to say it back",
        {CommandArg{"text", ArgType::string, true, "what the operator should say back"}},
        ExecutionScope::remote};
    return echo;
}

std::string descriptionIn(const l10n::AppLocalizations& texts, const SlashCommand& command) {
    // The description must match as well as the name, so another command called echo keeps its own
    // text.
    if (command.name == echoCommand().name && command.description == echoCommand().description)
        return texts.commandEchoDescription();
    return command.description;
}

std::string hintIn(const l10n::AppLocalizations& texts, const SlashCommand& command,
                   const CommandArg& arg) {
    if (command.name == echoCommand().name && arg.hint == echoCommand().args.front().hint)
        return texts.commandEchoHint();
    return arg.hint;
}

std::shared_ptr<CommandRegistry> builtInCommands() {
    auto registry = std::make_shared<CommandRegistry>();
    registry->registerCommand(echoCommand());
    return registry;
}

}  // namespace velmarin::commands
