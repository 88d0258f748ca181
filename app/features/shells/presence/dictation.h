// Speech to text for the structured agent view, through the method channel
// "co.velmarin.chat/shell_dictation". Nothing here ever raises.
#pragma once

#include <optional>
#include <string>

#include "toolkit/async/future.h"
#include "toolkit/channels/channels.h"

namespace velmarin::shells {

inline constexpr const char* kShellDictationChannel = "co.velmarin.chat/shell_dictation";

class Dictation {
public:
    virtual ~Dictation() = default;
    virtual bool available() const = 0;
    virtual async::Future<bool> permission() = 0;
    // The recognised text, or none.
    virtual async::Future<std::optional<std::string>> listen(std::string language) = 0;
    virtual async::Future<void> stop() = 0;
};

class PlatformDictation final : public Dictation {
public:
    explicit PlatformDictation(channels::Channels& channels) : channels_(channels) {}
    // False in this build, without asking the platform.
    bool available() const override { return false; }
    // False for a null answer or any error.
    async::Future<bool> permission() override;
    // None for a null answer or any error.
    async::Future<std::optional<std::string>> listen(std::string language) override;
    // Errors are ignored.
    async::Future<void> stop() override;

private:
    channels::Channels& channels_;
};

}  // namespace velmarin::shells
