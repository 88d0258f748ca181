// Tile bodies from the network: the header reader and the decoders.
#include <cstddef>
#include <cstdint>
#include <span>

#include "app/data/map_native/tile_image.h"

using namespace velmarin::platform::map_native;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    (void)readImageHeader(bytes);
    (void)decodeTile(bytes);
    return 0;
}
