// Structured agent bodies from the host, and pasted text: a body that the
// schema refuses changes nothing, a valid one never removes or reorders an
// item; a bracketed paste never carries its own end bracket.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/features/shells/structured/structured_conversation.h"
#include "app/features/shells/terminal/key_encoder.h"

using namespace velmarin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);

    const shells::KeyBytes paste = shells::encodeComposed(text, true, false);
    if (!paste.empty()) {
        const std::string_view inner(reinterpret_cast<const char*>(paste.data()) + 6,
                                     paste.size() - 12);
        if (inner.find("\x1b[201~") != std::string_view::npos) __builtin_trap();
    }

    // One body, or a list of bodies applied in order.
    auto parsed = jsonkit::parse(text, 32);
    if (!parsed) return 0;
    std::vector<jsonkit::Value> bodies;
    if (parsed->is_array()) {
        for (const auto& b : *parsed)
            bodies.push_back(b);
    } else {
        bodies.push_back(*parsed);
    }
    shells::StructuredConversation conversation;
    for (const auto& body : bodies) {
        bool valid = true;
        try {
            shells::validateStructuredBody(body);
        } catch (const shells::StructuredMalformed&) {
            valid = false;
        }
        const auto before = conversation.items();
        const bool applied = conversation.apply(body);
        if (applied && !valid) __builtin_trap();
        const auto after = conversation.items();
        if (!applied && after.size() != before.size()) __builtin_trap();
        if (after.size() < before.size()) __builtin_trap();
        for (std::size_t i = 0; i < before.size(); ++i)
            if (after[i]->id != before[i]->id) __builtin_trap();
    }
    return 0;
}
