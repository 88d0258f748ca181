// Feeds arbitrary bytes through the reader of push messages: Web Push
// decryption with fixed receiver keys, then push content decoding of the
// plaintext and of the raw bytes. Only the typed errors may come out.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "app/push/push_content.h"
#include "app/push/web_push.h"
#include "crypto_core/encoding.h"

namespace {

const velmarin::push::WebPushKeys& receiverKeys() {
    using velmarin::crypto::base64UrlDecode;
    static const auto keys = velmarin::push::WebPushKeys::fromParts(
        *base64UrlDecode("BCVxsr7N_eNgVRqvHtD0zTZsEc6-VV-JvLexhqUzORcxaOzi6-AYWXvTBHm4bjyPjs7Vd8pZ"
                         "GH6SRpkNtoIAiw4"),
        *base64UrlDecode("BTBZMqHH6r4Tts7J_aSIgg"),
        *base64UrlDecode("q1dXpw3UpT5VOmu_cf_v6ih07Aems3njxI-JWgLcM94"));
    return keys;
}

void decode(std::span<const uint8_t> bytes) {
    try {
        velmarin::push::decodePushBytes(bytes, std::nullopt);
    } catch (const velmarin::push::PushFormatError&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::span<const uint8_t> bytes(data, size);
    decode(bytes);
    try {
        const auto plain = velmarin::push::decryptPushBody(bytes, receiverKeys());
        if (plain.size() + 86 + 17 > size) std::abort();
        decode(plain);
    } catch (const velmarin::push::WebPushDecryptException&) {
    }
    return 0;
}
