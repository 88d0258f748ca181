// The operator host's inference pool: its members, a streamed chat with one
// member and model, and the cancellation of a running chat. No time limits
// of its own, no retry; transport failures pass unchanged.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/data/api/hosted_wire.h"
#include "app/data/api/service_client.h"
#include "app/models/chat_message.h"
#include "app/models/inference_message.h"
#include "app/models/inference_pool_member.h"
#include "toolkit/async/future.h"
#include "toolkit/async/stream.h"

namespace velmarin::data {

// Requests keep the base URL's query. Chat ids go into paths unchanged
// unless they would change the request ("", "." and ".." are refused with
// net::InvalidPathSegment).
class InferenceApiClient : public ServiceClient {
public:
    // Without a token no "Authorization" header is sent.
    InferenceApiClient(net::Url baseUrl, std::optional<std::string> token,
                       std::shared_ptr<async::Clock> clock = nullptr);

    // A failed status throws InferenceApiException by rule A.
    async::Future<std::vector<models::InferencePoolMember>> fetchPool();
    // The conversation-stream events of the answer, decoded as the
    // server-held repository decodes a conversation stream. Nothing is sent
    // until the stream is listened to; "max_tokens" is 2048 and "system" is
    // sent only when given. A refusal fails the stream with
    // InferenceApiException by rule B; cancelling closes the connection.
    async::Stream<models::StreamEvent> chat(std::string member, std::string model,
                                            std::vector<models::InferenceMessage> messages,
                                            std::optional<std::string> system = std::nullopt);
    // 200, 204 and 404 succeed; another status throws by rule A.
    async::Future<void> cancelChat(std::string chatId);

    static constexpr int kMaxTokens = 2048;
};

// The chat request's body, members in order.
jsonkit::Value inferenceChatBody(const std::string& member, const std::string& model,
                                 const std::vector<models::InferenceMessage>& messages,
                                 const std::optional<std::string>& system);

}  // namespace velmarin::data
