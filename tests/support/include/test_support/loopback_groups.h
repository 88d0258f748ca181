// The operator host's group lane over the relay: registering groups (a
// "group.local" conversation of kind "group" per member), fan-out of group
// envelopes to the listed addresses' devices (a Welcome gives the invitee
// its conversation), one commit per starting epoch (409 "epoch_conflict"),
// a repeated ciphertext answered as a duplicate, joins, leaves, the group
// features of the client configuration, and switches for failed answers.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "test_support/loopback_relay.h"

namespace velmarin::test {

struct GroupsFake {
    struct Group {
        std::string ref;
        std::map<std::string, std::string> conversations;  // address -> conversation id
        std::optional<int64_t> acceptedFrom;
        std::set<std::string> ciphertexts;
        std::set<std::string> left;       // enrollment ids that asked to leave
        std::vector<std::string> joined;  // addresses
    };
    std::map<std::string, Group> groups;

    struct Sent {
        std::string ref;
        std::string from;  // address
        jsonkit::Value body;
        int status = 0;
    };
    std::vector<Sent> sent;  // every envelope request, answered or not

    // Switches for the envelopes endpoint: the next `failNext` requests of
    // `failKind` (any kind when empty) get `failStatus`; status 0 accepts
    // the envelope and then closes the connection without an answer.
    int failStatus = 503;
    int failNext = 0;
    std::string failKind;

    // Envelopes for these addresses are kept here, in order, instead of
    // reaching their devices: a test hands them over itself.
    std::set<std::string> withheld;
    struct Withheld {
        std::string address;
        std::string conversationId;
        std::string envelopeId;
        std::string envelopeKind;
        std::string from;
        std::string ciphertext;  // standard base64
    };
    std::vector<Withheld> withheldEnvelopes;

    std::vector<const Sent*> ofKind(const std::string& kind) const;
    // The conversation the group has for an address ("" when none).
    std::string conversationOf(const std::string& ref, const std::string& address) const;
};

// Routes the group lane on the host; pairs with installRelay, whose devices,
// lanes and conversations it uses. Also sets the group features.
GroupsFake& installGroups(LoopbackHost& host, RelayFake& relay);

}  // namespace velmarin::test
