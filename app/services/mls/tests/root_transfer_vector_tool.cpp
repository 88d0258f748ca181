// Seals or opens root-transfer envelopes for the cross-check script.
// Each input line: slot sender-secret receiver-secret nonce seed [envelope],
// all hex (the slot as its UTF-8 bytes). "seal" writes the envelope of each
// line, "open" the seed or "FAIL <message>".
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "app/services/mls/root_transfer.h"
#include "crypto_core/x25519.h"

namespace {

using velmarin::crypto::MutableByteSpan;
using velmarin::crypto::SecureBytes;

// Takes two digits at a time, so "0aff" gives 0x0A and 0xFF. A single digit left at the end is
// ignored, and text without hex digits makes stoi throw.
std::vector<uint8_t> fromHex(const std::string& hex) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

std::string toHex(const uint8_t* data, size_t size) {
    std::string out;
    // Room for two digits and the terminating zero.
    char buf[3];
    for (size_t i = 0; i < size; ++i) {
        std::snprintf(buf, sizeof buf, "%02x", data[i]);
        out += buf;
    }
    return out;
}

// The input gives only secrets, so the public key is derived here and set in both places where the
// sealing code may look for it.
velmarin::crypto::SimpleEphemeral keyOf(const std::vector<uint8_t>& secret) {
    velmarin::crypto::SimpleEphemeral e;
    e.keyPair.secret = SecureBytes(secret);
    e.publicKey = *velmarin::crypto::x25519PublicFromSecret(e.keyPair.secret);
    e.keyPair.publicKey = e.publicKey;
    return e;
}

}  // namespace

int main(int argc, char** argv) {
    // Exactly one argument, the mode, is expected; otherwise the tool exits with 2 before reading
    // input.
    if (argc != 2) return 2;
    const std::string mode = argv[1];
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        // A line to be sealed may end after the seed; envelope then stays empty and is not used.
        std::string slot, senderSecret, receiverSecret, nonce, seed, envelope;
        in >> slot >> senderSecret >> receiverSecret >> nonce >> seed >> envelope;
        const auto slotBytes = fromHex(slot);
        const std::string slotId(slotBytes.begin(), slotBytes.end());
        const auto sender = keyOf(fromHex(senderSecret));
        const auto receiver = keyOf(fromHex(receiverSecret));
        const auto nonceBytes = fromHex(nonce);
        // The random source hands out the nonce of the input line, which makes the result
        // repeatable. Key pairs come from keyOf and draw nothing. A request of another size
        // returns false, so a nonce of the wrong length is not cut or filled up.
        velmarin::crypto::RootTransferCrypto crypto([nonceBytes](MutableByteSpan out) {
            if (out.size() != nonceBytes.size()) return false;
            std::copy(nonceBytes.begin(), nonceBytes.end(), out.begin());
            return true;
        });
        if (mode == "seal") {
            const auto sealed = crypto.sealRootSeed(sender.keyPair, sender.publicKey,
                                                    receiver.publicKey, slotId, fromHex(seed));
            std::cout << toHex(sealed.data(), sealed.size()) << "\n";
        } else {
            // A refused envelope still produces one output line and the loop goes on, so output
            // lines stay matched to input lines.
            try {
                const auto opened =
                    crypto.unsealRootSeed(fromHex(envelope), receiver.keyPair, receiver.publicKey,
                                          sender.publicKey, slotId);
                std::cout << toHex(opened.data(), opened.size()) << "\n";
            } catch (const velmarin::crypto::RootTransferUnsealFailure& e) {
                std::cout << "FAIL " << e.message() << "\n";
            }
        }
    }
    return 0;
}
