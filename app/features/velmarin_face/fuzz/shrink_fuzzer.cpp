// Feeds arbitrary bytes to the photo shrinking: it answers a JPEG within the
// limit or none, never more.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "app/features/velmarin_face/shrink_for_velmarin_face.h"
#include "app/services/identity/velmarin_face.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    const auto jpeg = velmarin::features::shrinkForVelmarinFace(bytes);
    if (jpeg && (jpeg->size() > velmarin::identity::kVelmarinFaceMaxBytes ||
                 jpeg->compare(0, 3, "\xFF\xD8\xFF") != 0))
        std::abort();
    return 0;
}
