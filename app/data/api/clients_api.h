// The client of the operator host's management endpoints for the device
// session: client configuration, the client's own record, enrollments,
// pairing codes for other people, the directory publication, name and
// avatar, account binding, sub-users, answers to message requests, ingress
// events, and the client-event and ingress streams. Failures are
// ChatApiException by the chat rule; a success body its reader rejects
// fails with a format error (clients_wire.h); transport failures pass
// unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/data/api/client_event.h"
#include "app/data/api/clients_wire.h"
#include "app/data/api/service_client.h"
#include "toolkit/async/future.h"
#include "toolkit/async/stream.h"

namespace velmarin::data {

// Minting a code for somebody else is refused by an operator that cannot do
// it yet (403 "pairing_code_escalation").
class PairingCodeEscalationException : public std::runtime_error {
public:
    PairingCodeEscalationException() : std::runtime_error("PairingCodeEscalationException") {}
};

struct CreateMemberOptions {
    bool accountOffer = false;
    bool withoutAccount = false;
};

class ClientsApi : public ServiceClient {
public:
    ClientsApi(net::Url baseUrl, std::string token, std::shared_ptr<async::Clock> clock = nullptr);

    // Sent without the "Authorization" header.
    async::Future<jsonkit::Value> getConfig();
    async::Future<jsonkit::Value> getMe();
    async::Future<AccountBindingState> getAccountBinding();
    async::Future<models::LinkUri> startAccountBindingSignIn();
    async::Future<std::vector<Enrollment>> listEnrollments();
    async::Future<void> revokeEnrollment(std::string enrollmentId);
    async::Future<MintedPairingCode> mintPairingCodeFor(std::string principalId, bool clientHeld);
    // None when the Velmarin has no publication (404).
    async::Future<std::optional<OwnPublication>> getPublication();
    async::Future<void> publishSelf();
    async::Future<void> unpublishSelf();
    // None is sent as null.
    async::Future<void> setPublishedName(std::optional<std::string> name);
    async::Future<void> putAvatar(std::string imageBytes, std::string contentType);
    async::Future<void> deleteAvatar();
    async::Future<std::vector<SubUser>> listSubUsers();
    // The new sub-user's id.
    async::Future<std::string> createMember(std::string displayName,
                                            CreateMemberOptions options = {});
    async::Future<void> offerAccountBinding(std::string subUserId);
    async::Future<void> acceptConversation(std::string conversationId);
    async::Future<void> declineConversation(std::string conversationId);
    async::Future<std::vector<jsonkit::Value>> getIngressEventList();
    async::Future<jsonkit::Value> getIngressEventDetail(std::string eventId);

    // The client-event stream after `cursor`. Nothing is sent until it is
    // listened to. `accepted` runs once when the host answers 200; `onCursor`
    // gets each numeric event id once its event has reached the listener (an
    // id without an event: at its dispatch), so a stop never skips an event
    // on resume. A refusal fails the stream with
    // ChatApiException(status, "sse_failed", "failed to open consent SSE stream").
    async::Stream<ClientEvent> subscribeToEvents(std::optional<int64_t> cursor,
                                                 std::function<void()> accepted = {},
                                                 std::function<void(int64_t)> onCursor = {});
    // The ingress stream; nothing is sent until it is listened to.
    async::Stream<IngressFrame> subscribeToIngressFrames();

private:
    async::Future<void> requestAnswer(std::string conversationId, std::string answer);
};

}  // namespace velmarin::data
