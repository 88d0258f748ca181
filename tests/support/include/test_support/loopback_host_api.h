// Ready handlers of the operator host's conversation endpoints (the
// server-held repository) and management endpoints (the clients API), in
// memory: conversations paged by limit and offset, messages with
// idempotency keys, conversation, client-event and ingress streams, blocks,
// reports, agents, the client record and configuration, enrollments with a
// log of the revocations received, pairing codes, the publication, avatar,
// sub-users, message-request answers and ingress events. A test overrides a
// single endpoint with its own LoopbackHost::on.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "test_support/loopback_host.h"
#include "toolkit/json/value.h"

namespace velmarin::test {

struct HostApiFake {
    // When set, a request without "Authorization: Bearer <token>" gets 401
    // (the client configuration excepted).
    std::optional<std::string> token;

    // ---- Conversations
    std::vector<jsonkit::Value> conversations;  // in list order
    // Every page starts at the first conversation, whatever the offset.
    bool ignoreOffset = false;
    std::map<std::string, std::vector<jsonkit::Value>> messages;  // conversation -> messages
    std::map<std::string, std::string> idempotencyKeys;           // key -> message id
    // Every conversation stream opened, by conversation id, newest last.
    std::map<std::string, std::vector<std::shared_ptr<EventChannel>>> conversationStreams;
    struct Command {
        std::string conversationId;
        jsonkit::Value body;
    };
    std::vector<Command> commands;
    std::vector<jsonkit::Value> reports;           // bodies as sent
    std::vector<std::string> blocked;              // addresses
    std::map<std::string, jsonkit::Value> agents;  // name -> descriptor; default {"id": name}

    // ---- Management
    jsonkit::Value config = jsonkit::Value::object();
    jsonkit::Value me = jsonkit::Value::object();
    jsonkit::Value accountBinding = jsonkit::Value::object();
    std::string signInUrl = "https://accounts.example/bind?s=1";
    jsonkit::Value enrollments = jsonkit::Value::array();
    // DELETE /v1/endpoints/enrollments/<id>: 204 and the entry removed when
    // listed, else 404.
    struct Revocation {
        std::string enrollmentId;           // decoded
        std::optional<std::string> bearer;  // the token it came with
    };
    std::vector<Revocation> revocations;
    std::vector<jsonkit::Value> mintRequests;                // pairing-code bodies as sent
    bool refuseNamedMint = false;                            // 403 "pairing_code_escalation"
    std::optional<jsonkit::Value> publication;               // none: 404
    std::vector<std::optional<std::string>> publishedNames;  // PATCH /v1/me sets display_name
    std::optional<std::string> operatorVersion;              // GET /v1/ping; none: no field
    struct Avatar {
        std::string contentType;
        std::string bytes;
    };
    std::optional<Avatar> avatar;
    std::vector<jsonkit::Value> subUsers;
    std::vector<jsonkit::Value> memberRequests;  // bodies as sent
    std::vector<std::string> bindingOffers;      // sub-user ids
    // An answer also sets the listed conversation's "request_state".
    std::vector<std::pair<std::string, std::string>> requestAnswers;  // conversation, answer
    std::vector<jsonkit::Value> ingressEvents;                        // each with its "id"
    std::vector<std::shared_ptr<EventChannel>> clientEventStreams;
    std::vector<std::shared_ptr<EventChannel>> ingressStreams;

    // A conversation as the host lists it.
    static jsonkit::Value conversation(const std::string& id, const std::string& target);
    // A stored message as the host answers it.
    static jsonkit::Value message(const std::string& id, const std::string& conversationId,
                                  int64_t seq, const std::string& text);
    // Appends `n` conversations "c<first>" ... to the list.
    void addConversations(int n, int first = 1);

    // The latest stream of each kind; throw when none was opened.
    EventChannel& conversationStream(const std::string& conversationId) const;
    EventChannel& clientEventStream() const;
    EventChannel& ingressStream() const;
};

// Routes every endpoint of both tables on `host`; the state lives as long as
// the host.
HostApiFake& installHostApi(LoopbackHost& host);

}  // namespace velmarin::test
