// Ready handlers of the operator host's envelope lane and group lane, in
// memory: envelopes with ids and cursors, pending pages of 50 with `more`,
// acknowledgements, key packages, enrollments, agent assignments, agents,
// agent sessions and groups. A test overrides a single endpoint with its
// own LoopbackHost::on.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "test_support/loopback_host.h"
#include "toolkit/json/value.h"

namespace velmarin::test {

struct LanesFake {
    // When set, a request without "Authorization: Bearer <token>" gets 401.
    std::optional<std::string> token;
    // This device's Velmarin, device and enrollment.
    std::string velmarin = "ann.humans.example";
    std::string deviceId = "device-ann-1";
    std::string enrollmentId = "enr-ann-1";

    // An envelope sent by this device (POST .../envelopes).
    struct Sent {
        std::string envelopeId;
        std::string conversationId;
        jsonkit::Value body;  // as sent
    };
    std::vector<Sent> sent;
    std::map<std::string, std::string> idempotencyKeys;  // key -> envelope id

    // An entry of the owner lane: an envelope or another event, with its
    // cursor.
    struct Entry {
        int64_t cursor = 0;
        std::string conversationId;
        std::string envelopeId;
        jsonkit::Value json;  // with its "type"
        bool acked = false;
    };
    std::vector<Entry> lane;
    int64_t nextCursor = 1;
    // Every owner stream opened, newest last.
    std::vector<std::shared_ptr<EventChannel>> ownerStreams;

    struct KeyPackage {
        std::string velmarin;
        std::string deviceId;
        std::string enrollmentId;
        std::string base64;
    };
    std::vector<KeyPackage> keyPackages;
    std::set<std::string> rejoinRequests;  // conversation ids
    jsonkit::Value enrollments = jsonkit::Value::array();
    std::vector<jsonkit::Value> assignments;
    std::map<std::string, jsonkit::Value> agents;  // conversation id -> answer
    jsonkit::Value agentSessions = jsonkit::Value::array();
    std::map<std::string, std::string> sessionConversations;  // session name -> conversation

    struct Group {
        std::string conversationId;
        std::vector<jsonkit::Value> envelopes;  // as sent
        bool left = false;
    };
    std::map<std::string, Group> groups;  // group reference (decoded) -> group

    // Puts an envelope into the owner lane and on every open owner stream.
    const Entry& deliver(std::string conversationId, std::string ciphertextBase64,
                         std::string kind = "mls_application",
                         std::optional<std::string> from = std::nullopt);
    // Puts any entry (its "type" set) into the lane and on the streams.
    const Entry& deliverEvent(jsonkit::Value entry);
    // The latest owner stream; throws when none was opened.
    EventChannel& ownerStream() const;
};

// Routes every endpoint of both lanes on `host`; the state lives as long as
// the host.
LanesFake& installLanes(LoopbackHost& host);

}  // namespace velmarin::test
