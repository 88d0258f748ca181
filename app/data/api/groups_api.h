// The client of the operator host's group lane: registering a group with
// several people, sending its envelopes, joining and leaving. Every failed
// answer is a GroupRefusal.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/data/api/groups_wire.h"
#include "app/data/api/service_client.h"
#include "toolkit/async/future.h"
#include "toolkit/json/base64.h"
#include "toolkit/json/value.h"

namespace velmarin::data {

struct GroupSendOptions {
    std::optional<int64_t> commitFromEpoch;
    std::optional<std::string> toVelmarin;
    std::vector<std::string> toVelmarins;
};

class GroupsApi : public ServiceClient {
public:
    // A person's key package, used when people are added.
    using KeyPackageFetch = std::function<async::Future<jsonkit::Bytes>(std::string address)>;

    GroupsApi(net::Url baseUrl, std::string token, KeyPackageFetch fetchKeyPackage,
              std::shared_ptr<async::Clock> clock = nullptr);

    // `register`, a word C++ keeps for itself.
    async::Future<GroupRegistration> registerGroup(std::string groupRef);
    async::Future<GroupSendResult> send(std::string groupRef, jsonkit::Bytes ciphertext,
                                        std::string envelopeKind, GroupSendOptions options = {});
    async::Future<std::string> join(std::string groupRef, GroupSequencer sequencer);
    async::Future<void> leave(std::string groupRef);
    static GroupRefusal refusalOf(int status, std::string_view body) {
        return groupRefusalOf(status, body);
    }
    const KeyPackageFetch& fetchKeyPackage() const { return fetchKeyPackage_; }

private:
    async::Future<net::HttpResponse> post(const net::Path& path,
                                          std::optional<jsonkit::Value> body);

    KeyPackageFetch fetchKeyPackage_;
};

}  // namespace velmarin::data
