// What the source files of the device-held repository share; not for
// other users.
#pragma once

#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "app/models/device_join_offer.h"
#include "app/services/chat_repository/client_held_chat_repository.h"

namespace velmarin::data {

struct ClientHeldChatRepository::HeldEnvelopes {
    InboundEnvelope head;
    std::vector<InboundEnvelope> behind;
    bool retryPending = false;
    int attempt = 0;
    async::Timer retryTimer;

    void queue(const InboundEnvelope& envelope) {
        if (behind.size() >= kHeldBehind) return;
        for (const auto& e : behind)
            if (e.envelopeId == envelope.envelopeId) return;
        behind.push_back(envelope);
    }
};

namespace clientheld {

// The text of an error for log lines.
std::string errorText(const std::exception_ptr& error);
std::string errorText(const std::exception& error);
// The error code of an engine failure, when it is one.
std::optional<int> mlsCode(const std::exception_ptr& error);
std::string base64Of(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> bytesOf(const std::string& text);
std::vector<ffi::MlsMemberIdentity> parseMembers(const std::vector<std::vector<uint8_t>>& members);

}  // namespace clientheld

}  // namespace velmarin::data
