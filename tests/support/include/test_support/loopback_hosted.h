// Ready handlers of the operator host's hosted resources, in memory: app
// units with their sessions, home hubs and the machines behind them,
// surfaces with their cards, blocked senders and audio, uploaded assets,
// the current principal ("/v1/me"), and the inference pool with its chat
// streams. A test overrides a single endpoint with its own LoopbackHost::on.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "test_support/loopback_host.h"
#include "toolkit/json/value.h"

namespace velmarin::test {

struct HostedFake {
    // When set, a request without "Authorization: Bearer <token>" gets 401.
    std::optional<std::string> token;

    // ---- Apps: units as listed; a start or stop sets the unit's session.
    std::vector<jsonkit::Value> apps;
    std::vector<std::string> sessionStarts;  // decoded unit names
    std::vector<std::string> sessionStops;

    // ---- Homes: items as listed; machines that can still be revoked (a
    // revocation of another answers 404 "no_machine").
    std::vector<jsonkit::Value> homes;
    std::vector<std::string> deletedHomes;  // decoded names
    std::set<std::string> machines;
    struct MachineRevocation {
        std::string machine;  // decoded
        jsonkit::Value body;
    };
    std::vector<MachineRevocation> machineRevocations;

    // ---- Surfaces: listed in order; cards and blocks by surface id (a
    // surface without an entry answers 404).
    std::vector<jsonkit::Value> surfaces;
    std::map<std::string, std::vector<jsonkit::Value>> cards;
    std::map<std::string, std::vector<jsonkit::Value>> blocks;
    std::map<std::string, bool> audio;
    std::vector<jsonkit::Value> sentCards;  // bodies as sent
    struct Asset {
        std::string id;
        std::string contentType;
        std::string bytes;
    };
    std::vector<Asset> assets;
    jsonkit::Value me = jsonkit::Value::object();  // {"id":"u1","role":"owner"}

    // ---- Inference: pool members as listed, chat requests and their
    // streams, cancelled chat ids (decoded).
    std::vector<jsonkit::Value> pool;
    std::vector<jsonkit::Value> chatRequests;
    std::vector<std::shared_ptr<EventChannel>> chatStreams;
    std::vector<std::string> cancelledChats;

    // The latest chat stream; throws when none was opened.
    EventChannel& chatStream() const;

    // A unit as the host lists it.
    static jsonkit::Value app(const std::string& name, const std::string& unitPhase = "Ready");
    static jsonkit::Value surface(const std::string& id, const std::string& name);
    static jsonkit::Value poolMember(const std::string& name, const std::string& phase);
};

// Routes every hosted endpoint on `host`; the state lives as long as the host.
HostedFake& installHosted(LoopbackHost& host);

}  // namespace velmarin::test
