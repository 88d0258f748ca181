// Root-transfer offer links and sealed envelopes from outside: a link that
// parses reads back as the same offer, and an envelope either opens or
// fails with the unseal failure, never anything else.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "app/services/mls/root_transfer.h"
#include "toolkit/json/base64.h"
#include "toolkit/json/value.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace velmarin;
    const std::string text(reinterpret_cast<const char*>(data), size);

    if (auto offer = crypto::RootTransferOffer::parse(text)) {
        auto again = crypto::RootTransferOffer::parse(offer->toUri());
        if (!again || *again != *offer) std::abort();
    }
    try {
        const auto bytes = jsonkit::base64UrlNoPadDecode(text);
        if (jsonkit::base64UrlNoPadDecode(jsonkit::base64UrlEncode(bytes)) != bytes) std::abort();
    } catch (const jsonkit::FormatError&) {
    }

    // Fixed keys so that runs repeat; the first 32 bytes may stand in for
    // the sender's key, the rest for the envelope.
    static const crypto::RootTransferCrypto box([](crypto::MutableByteSpan out) {
        for (size_t i = 0; i < out.size(); ++i)
            out[i] = static_cast<uint8_t>(i * 31 + 7);
        return true;
    });
    static const crypto::SimpleEphemeral receiver = box.newEphemeralKeyPair();
    crypto::X25519Public sender{};
    std::vector<uint8_t> envelope(data, data + size);
    if (size >= 32 + crypto::kRootTransferEnvelopeSize) {
        std::copy(data, data + 32, sender.begin());
        envelope.assign(data + 32, data + size);
    }
    try {
        (void)box.unsealRootSeed(envelope, receiver.keyPair, receiver.publicKey, sender, "slot");
    } catch (const crypto::RootTransferUnsealFailure&) {
    }
    return 0;
}
