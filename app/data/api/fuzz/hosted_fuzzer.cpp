// Feeds arbitrary answers through every reader of the hosted-resource
// clients and the transcription client: app units and lists, homes lists,
// surfaces, cards, blocks, asset and principal answers, the inference pool,
// transcription results and chat stream bodies, the error bodies of each
// client and wire durations. The first byte picks the reader.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "app/data/api/hosted_wire.h"
#include "app/data/api/transcribe_wire.h"
#include "toolkit/net/sse.h"

namespace {

using namespace velmarin;
using namespace velmarin::data;

void transcribeStream(std::string_view body) {
    net::SseDecoder decoder(transcribeSseOptions());
    std::vector<net::SseItem> items;
    try {
        decoder.feed(body.substr(0, body.size() / 2), items);
        decoder.feed(body.substr(body.size() / 2), items);
        decoder.finish(items);
    } catch (const net::SseFormatError&) {
    }
    for (const auto& item : items) {
        const auto* e = std::get_if<net::SseEvent>(&item);
        if (e == nullptr || e->name) std::abort();  // only data lines count here
        try {
            (void)transcribeEventFromSse(*e);
        } catch (const jsonkit::TypeError&) {
        }
    }
}

void errors(std::string_view body) {
    const int status = 400 + static_cast<int>(body.size() % 200);
    (void)AppsApiException::fromAnswer(status, body);
    (void)HomesApiException::fromAnswer(status, body);
    (void)SurfacesApiException::fromAnswer(status, body);
    (void)InferenceApiException::fromAnswer(status, body);
    (void)InferenceApiException::fromStreamAnswer(status, body);
}

void durations(std::string_view body) {
    const auto d = models::parseWireDuration(body);
    // A duration is a count of one unit.
    if (d && d->count() % 1'000'000 != 0) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    // Format errors are answers; anything else escaping is a fault.
    try {
        switch (data[0] % 12) {
            case 0:
                (void)readAppViews(body);
                break;
            case 1:
                (void)readAppView(body);
                break;
            case 2:
                (void)readHomeViews(body);
                break;
            case 3:
                (void)readSurfaceViews(body);
                break;
            case 4:
                (void)readSurfaceCards(body);
                break;
            case 5:
                (void)readSurfaceBlocks(body);
                (void)readAssetId(body);
                break;
            case 6:
                (void)readWhoAmI(body);
                break;
            case 7:
                (void)readInferencePool(body);
                break;
            case 8:
                (void)readTranscribeResult(body);
                break;
            case 9:
                transcribeStream(body);
                break;
            case 10:
                errors(body);
                break;
            default:
                durations(body);
        }
    } catch (const jsonkit::TypeError&) {
    } catch (const jsonkit::FormatError&) {
    }
    return 0;
}
