// Feeds arbitrary text through the message and block readers and writers.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/models/chat_message.h"
#include "toolkit/json/value.h"

// Input that parses as JSON is read once as a message and twice as a block, and whatever reads is
// written out again without comparing the result.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velmarin;
    auto value = jsonkit::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (!value) {
        return 0;
    }
    try {
        auto message = models::ChatMessage::fromJson(*value);
        (void)jsonkit::write(message.toJson());
        (void)message.textPreview();
    } catch (const jsonkit::TypeError&) {
    } catch (const jsonkit::FormatError&) {
    }
    for (bool stored : {false, true}) {
        // The try sits inside the loop, so a refusal with stored false still lets the same value
        // be read with stored true.
        try {
            auto block = models::Block::fromJson(*value, stored);
            (void)jsonkit::write(block.toJson());
        } catch (const jsonkit::TypeError&) {
        } catch (const jsonkit::FormatError&) {
        }
    }
    return 0;
}
