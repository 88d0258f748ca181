// Frame decoding, record opening, segment reading and the JSON readers on
// arbitrary bytes. The first byte picks the reader. Device keys may carry a
// signature after a NUL, which is then checked against them.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "error.h"
#include "handshake.h"
#include "json_text.h"
#include "messages.h"
#include "presence.h"
#include "record.h"
#include "recording.h"

using namespace velmarin::shell;

namespace {

// One fixed key for every record the fuzzer opens.
Key32 fixedKey() {
    Key32 k;
    k.b.fill(0x5a);
    return k;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0) {
        return 0;
    }
    const uint8_t pick = data[0] % 6;
    const uint8_t* p = data + 1;
    const size_t n = size - 1;
    const std::string_view text(reinterpret_cast<const char*>(p), n);
    try {
        switch (pick) {
            case 0: {
                auto list = decodeFrames(p, n);
                std::string out;
                for (const auto& m : list) {
                    writeMessageJson(m, out);
                }
                break;
            }
            case 1: {
                // A fresh channel, so one input cannot shape the next.
                Channel c;
                c.sendKey = fixedKey();
                c.generations.emplace_back(fixedKey(), 0, true);
                openRecord(c, p, n);
                break;
            }
            case 2: {
                HeaderRead h = readSegmentHeader(p, n);
                Key32 key;
                auto chunks = splitRecordingChunks(p + h.chunkOffset, n - h.chunkOffset);
                for (size_t i = 0; i < chunks.size(); ++i) {
                    openRecordingChunk(key, i, p + h.chunkOffset + chunks[i].first,
                                       chunks[i].second);
                }
                break;
            }
            case 3: {
                auto list = readMessageListJson(text);
                if (list) {
                    encodeFrames(*list);
                }
                break;
            }
            case 4:
                readPrologueJson(text);
                readDeviceHelloJson(text);
                break;
            case 5: {
                const size_t nul = text.find('\0');
                DeviceKeys k = readDeviceKeysJson(text.substr(0, nul));
                if (nul != std::string_view::npos) verifyDeviceKeys(k, Bytes(p + nul + 1, p + n));
                break;
            }
        }
    } catch (const ShellError&) {
    }
    return 0;
}
