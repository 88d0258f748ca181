// The host's inner messages as the session reads them (the JSON form the
// library decodes frames into), the quick reader of "out" lists against the
// general one, and output reassembly over their chunks.
#include <cstddef>
#include <cstdint>
#include <string>

#include "app/features/shells/protocol/host_messages.h"

using namespace velmarin;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string text(reinterpret_cast<const char*>(data), size);
    auto parsed = jsonkit::parse(text, 128);
    // The quick reader of "out" lists must agree with the general one.
    if (auto quick = shells::readOutList(text)) {
        if (!parsed || !parsed->is_array() || parsed->size() != quick->size()) __builtin_trap();
        for (std::size_t i = 0; i < quick->size(); ++i) {
            auto general = shells::readHostMessage((*parsed)[i]);
            const auto* out = general ? std::get_if<shells::HostOut>(&*general) : nullptr;
            if (out == nullptr || out->offset != (*quick)[i].offset ||
                out->data != (*quick)[i].data)
                __builtin_trap();
        }
    }
    if (!parsed || !parsed->is_array()) return 0;
    // The session's window: its one credit.
    constexpr uint64_t kWindow = 262144;
    shells::OutputReassembly output(kWindow);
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
            const uint64_t before = output.delivered();
            output.place(o->offset, std::move(o->data), out);
            if (output.delivered() - before != out.size()) __builtin_trap();
        } else if (auto* s = std::get_if<shells::HostSnapshot>(&*message)) {
            output.snapshot(s->offset);
            output.drain(out);
            handedOn = output.delivered() - out.size();
        }
        handedOn += out.size();
        if (handedOn != output.delivered()) __builtin_trap();
        // Whatever a host sends, no more than the window waits.
        if (output.waitingBytes() > kWindow) __builtin_trap();
    }
    return 0;
}
