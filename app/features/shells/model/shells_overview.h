// The user's shell hosts as the operator host lists them, read strictly:
// a member of the wrong type makes the whole overview unreadable.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/json/value.h"

namespace velmarin::shells {

struct ShellProfileView {
    std::string id;
    std::string label;           // the id when absent
    std::string kind = "shell";  // "harness:<kind>" for a harness
    std::string state = "unknown";
    std::optional<std::string> structured;
    std::optional<std::string> harnessName;
    std::optional<std::string> signedIn;

    bool isHarness() const;
    std::optional<std::string> harnessKind() const;
    bool offersStructured() const;
    bool structuredHasTerminal() const;

    // Throws jsonkit::TypeError for a member of the wrong type.
    static ShellProfileView fromJson(const jsonkit::Value& object);
    friend bool operator==(const ShellProfileView&, const ShellProfileView&) = default;
};

enum class ShellSessionState { working, needsYou, done, idle, unknown };

struct ShellSessionView {
    std::string id;
    std::string profile;
    int64_t attached = 0;
    std::optional<std::string> typist;
    ShellSessionState state = ShellSessionState::unknown;

    static ShellSessionView fromJson(const jsonkit::Value& object);
    friend bool operator==(const ShellSessionView&, const ShellSessionView&) = default;
};

struct ShellHostView {
    std::string name;
    std::optional<std::string> machine;
    std::optional<bool> enabled;  // none: not known
    bool connected = false;
    bool ready = false;
    bool runsAsRoot = false;
    std::optional<std::vector<uint8_t>> hostKey;  // 32 bytes, or none
    bool sessionsStale = false;
    std::vector<ShellProfileView> profiles;
    std::vector<ShellSessionView> sessions;

    const ShellProfileView* profile(const std::string& id) const;

    static ShellHostView fromJson(const jsonkit::Value& object);
    friend bool operator==(const ShellHostView&, const ShellHostView&) = default;
};

enum class ShellHostCondition { ready, offline, disabled, starting, unknown };
ShellHostCondition conditionOf(const ShellHostView& host);

struct ShellsOverview {
    std::vector<ShellHostView> hosts;
    bool surfaceAbsent = false;

    const ShellHostView* byName(const std::string& name) const;
    static ShellsOverview none() { return {}; }
    static ShellsOverview absent() { return {{}, true}; }
    friend bool operator==(const ShellsOverview&, const ShellsOverview&) = default;
};

// "shellKeyPublic": base64 in either alphabet, padding optional,
// percent-escapes allowed; none unless it decodes to 32 bytes.
std::optional<std::vector<uint8_t>> readShellHostKey(std::string_view text);

}  // namespace velmarin::shells
