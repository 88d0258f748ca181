// Ready handlers of the MLS look-ups on the operator host: published root
// keys (also of persons, by contact tag) and device revocation answers, in
// memory. A test overrides a single endpoint with its own LoopbackHost::on.
#pragma once

#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

#include "test_support/loopback_host.h"

namespace velmarin::test {

struct MlsFake {
    // "root_public_key" texts by velmarin, answered as they are.
    std::map<std::string, std::string> roots;
    // Person roots by (velmarin, contact tag): the key text and the person id
    // the answer names.
    struct PersonRoot {
        std::string root;
        std::string personId;
    };
    std::map<std::pair<std::string, std::string>, PersonRoot> personRoots;
    // Revocation answers by device id; a device not listed gets 404.
    struct Device {
        std::string kind = "device";
        bool revoked = false;
    };
    std::map<std::string, Device> devices;
    // Devices of the account itself: asked only with "Authorization: Bearer
    // <token>" (otherwise 401) when a token is set.
    std::set<std::string> ownDevices;
    std::optional<std::string> token;
};

// Routes GET /v1/endpoints/velmarins/:velmarin/root-key (query "person") and
// GET /v1/mls/members/:device/revocation on `host`.
MlsFake& installMls(LoopbackHost& host);

}  // namespace velmarin::test
