// Feeds arbitrary bytes, cut into arbitrary chunks, through the event-stream
// decoder under options picked from the input, and checks that what it
// dispatches keeps within its caps and does not depend on the cuts.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "toolkit/net/sse.h"

namespace {

using namespace velmarin::net;

bool decode(std::string_view body, const SseOptions& options, std::size_t step,
            std::vector<SseItem>& out) {
    SseDecoder decoder(options);
    try {
        for (std::size_t at = 0; at < body.size(); at += step)
            decoder.feed(body.substr(at, step), out);
        decoder.finish(out);
        return true;
    } catch (const SseFormatError&) {
        return false;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2) return 0;
    const uint8_t flags = data[0];
    const std::size_t step = 1 + data[1] % 17;
    std::string_view body(reinterpret_cast<const char*>(data) + 2, size - 2);

    SseOptions options;
    options.eventField = (flags & 1) == 0;
    options.idField = (flags & 2) != 0;
    options.comments = (flags & 4) != 0;
    if (flags & 8) options.defaultEventName = "inbound_event";
    // The size bits pick ids at dispatch too.
    options.idAtDispatch = (flags & 0x10) != 0;
    options.maxDataBytes = 16 + (flags >> 4) * 8;
    options.maxLineBytes = 24 + (flags >> 4) * 8;

    std::vector<SseItem> whole;
    std::vector<SseItem> pieces;
    const bool wholeOk = decode(body, options, body.size() + 1, whole);
    const bool piecesOk = decode(body, options, step, pieces);
    if (wholeOk != piecesOk) __builtin_trap();
    if (wholeOk && whole != pieces) __builtin_trap();
    for (const auto& item : whole) {
        if (const auto* e = std::get_if<SseEvent>(&item)) {
            if (e->data.empty() || e->data.size() > options.maxDataBytes) __builtin_trap();
        }
    }
    return 0;
}
