// The host's inner messages as the session reads them (the JSON form the
// library decodes frames into), and output reassembly over their chunks.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/features/shells/protocol/host_messages.h"

using namespace velmarin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto parsed = jsonkit::parse(std::string(reinterpret_cast<const char*>(data), size), 128);
    if (!parsed || !parsed->is_array()) return 0;
    shells::OutputReassembly output;
    uint64_t handedOn = 0;
    for (const auto& m : *parsed) {
        std::optional<shells::HostMessage> message;
        try {
            message = shells::readHostMessage(m);
        } catch (const jsonkit::TypeError&) {
            continue;
        } catch (const jsonkit::FormatError&) {
            continue;
        }
        if (!message) continue;
        shells::Bytes out;
        if (auto* o = std::get_if<shells::HostOut>(&*message)) {
            // Offsets near the top of the range would wrap; the library's
            // frames carry any 64-bit value, so keep them in view.
            if (o->offset > (uint64_t{1} << 40)) continue;
            const uint64_t before = output.delivered();
            output.place(o->offset, std::move(o->data), out);
            if (output.delivered() - before != out.size()) __builtin_trap();
        } else if (auto* s = std::get_if<shells::HostSnapshot>(&*message)) {
            if (s->offset > (uint64_t{1} << 40)) continue;
            output.snapshot(s->offset);
            output.drain(out);
            handedOn = output.delivered() - out.size();
        }
        handedOn += out.size();
        if (handedOn != output.delivered()) __builtin_trap();
    }
    return 0;
}
