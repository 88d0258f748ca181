// The operator host's envelope lane as a relay between devices of several
// accounts: each device (known by its bearer token) has its own owner lane
// with growing cursors, pending pages and acknowledgements; an envelope one
// device sends reaches every other device of the conversation's accounts (a
// Welcome only the devices whose key packages the sender took), and its
// unacknowledged entries are offered again when its owner stream opens.
// Key-package pools per device, each package handed out once; enrollment
// lists per account; one commit per epoch of a group (409
// "epoch_conflict") and a switch that makes the sequencer answer 503; rejoin
// requests relayed as events; agent assignments; conversations between two
// accounts; and the client configuration with "mls_v2_cutover".
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "test_support/loopback_host.h"
#include "toolkit/json/value.h"

namespace velmarin::test {

struct RelayFake {
    struct Device {
        std::string velmarin;
        std::string token;
        std::string enrollmentId;
        std::string label;
        std::string deviceClass = "human";
        // Learnt from the first key package it publishes (see deviceIdOf),
        // unless set.
        std::optional<std::string> deviceId;
        std::optional<std::string> lastSeenAt;
        std::string createdAt;  // when it was added
        std::optional<std::string> principalId = std::string("principal");
    };
    std::deque<Device> devices;

    // One entry of a device's owner lane.
    struct Entry {
        int64_t cursor = 0;
        std::string conversationId;
        std::string envelopeId;
        jsonkit::Value json;  // with its "type"
        bool acked = false;
    };
    std::map<std::string, std::vector<Entry>> lanes;  // enrollment id -> lane
    // Where each envelope first entered a lane (enrollment id -> "conversation
    // id\nenvelope id" -> index): an acknowledgement finds its entry without
    // walking the lane. A test that rewrites a lane only makes it a guess.
    std::map<std::string, std::unordered_map<std::string, std::size_t>> laneIndex;
    std::map<std::string, std::vector<std::shared_ptr<EventChannel>>> streams;
    int64_t nextCursor = 1;

    // An envelope as a device sent it.
    struct Sent {
        std::string envelopeId;
        std::string conversationId;
        std::string fromEnrollment;
        jsonkit::Value body;
        std::vector<std::string> to;  // enrollment ids
    };
    std::vector<Sent> sent;
    std::map<std::string, std::string> idempotencyKeys;  // key -> envelope id

    struct KeyPackage {
        std::string velmarin;  // the pool: the device's address or "self.local"
        std::string enrollmentId;
        std::string base64;
    };
    std::vector<KeyPackage> keyPackages;
    // Packages a device took, whose owners its next Welcome goes to.
    std::map<std::string, std::set<std::string>> welcomeTo;  // enrollment -> enrollments
    // The device id a published key package names; none: not learnt.
    std::function<std::optional<std::string>(const std::string& base64)> deviceIdOf;

    struct Conversation {
        std::string id;
        std::vector<std::string> members;  // the two addresses
        // A member's conversation of a multi-member group ("group.local").
        bool group = false;
        // The message request the second member answers (and alone lists
        // and hears): "pending", "accepted" or "declined"; none for a
        // conversation made by a test.
        std::optional<std::string> requestState{};
        // Stamped by the relay (`stamp`): made, and last sent a message to.
        std::string createdAt{};
        std::string updatedAt{};
    };
    std::vector<Conversation> conversations;

    // The from-epoch of the last accepted commit, by group tag.
    std::map<std::string, int64_t> acceptedFrom;
    bool sequencerDown = false;
    // The next this many Welcomes are refused with 500.
    int refuseWelcomes = 0;
    std::vector<std::string> rejoinRequests;  // conversation ids, in order
    std::vector<jsonkit::Value> assignments;
    std::vector<jsonkit::Value> assignmentReports;  // {"id", "change", "epoch"}
    jsonkit::Value config = jsonkit::Value::object();
    // While set, the configuration answers 503.
    bool configDown = false;
    int64_t lastStampMs = 0;

    RelayFake();

    Device& addDevice(const std::string& velmarin, const std::string& label,
                      const std::string& deviceClass = "human");
    Device* byToken(const std::string& token);
    Device* byEnrollment(const std::string& enrollmentId);
    // Another account's conversation with this one; the same id on both sides.
    const Conversation& addConversation(const std::string& a, const std::string& b);
    // The entries of a device's lane not acknowledged yet.
    std::vector<Entry> unacked(const std::string& enrollmentId) const;
    // How many, without copying them: a drain's done test runs it per loop turn.
    std::size_t unackedCount(const std::string& enrollmentId) const;
    // Envelopes sent, of one kind, in order.
    std::vector<const Sent*> sentOfKind(const std::string& kind) const;
    // The wall time now, to the millisecond, later than every stamp before
    // it: two conversations made in one millisecond still list in order.
    std::string stamp();
    // Puts an entry into one device's lane and on its open streams.
    const Entry& deliverTo(const std::string& enrollmentId, jsonkit::Value entry);
    // The first entry of a device's lane with these ids; none: not in it.
    Entry* entryOf(const std::string& enrollmentId, const std::string& conversationId,
                   const std::string& envelopeId);
};

// Routes the envelope lane, key packages, enrollments, rejoins, assignments,
// conversations and the client configuration; the state lives as long as
// the host. Pair it with installMls for the look-ups.
RelayFake& installRelay(LoopbackHost& host);

}  // namespace velmarin::test
