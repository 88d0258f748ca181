// Texts other applications share with this one. No platform hands them over
// on this desktop: no handler is registered, nothing is delivered.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "toolkit/async/stream.h"
#include "toolkit/state/providers.h"

namespace velmarin::sharing {

inline constexpr const char* kSharedTextChannel = "co.velmarin.chat/shared_text";

class SharedTextIntake {
public:
    // Texts shared while the application runs (broadcast).
    async::Stream<std::string> stream() const { return texts_.stream(); }
    // The text the application was started with.
    std::optional<std::string> initial() const { return std::nullopt; }
    bool handlerRegistered() const { return registered_; }
    // Closes the stream; a later listener gets a closed stream.
    void dispose() { texts_.close(); }

private:
    async::StreamController<std::string> texts_ = async::StreamController<std::string>::broadcast();
    bool registered_ = false;
};

extern const state::Provider<std::shared_ptr<SharedTextIntake>> sharedTextIntakeProvider;

}  // namespace velmarin::sharing
