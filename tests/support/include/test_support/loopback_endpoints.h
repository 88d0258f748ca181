// Ready handlers of the operator host's enrollment and identity endpoints,
// in memory: enrollments with pairing codes and enrollment tokens, the
// published roots (shared with loopback_mls), root recovery, "/v1/me",
// device-join requests, root-transfer slots and pairing codes. Requests
// and slots keep their state across clients (one creates, another lists,
// approves or collects) and expire on the host's clock. A test overrides a
// single endpoint with its own LoopbackHost::on.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "test_support/fake_account_server.h"
#include "test_support/loopback_host.h"
#include "test_support/loopback_mls.h"
#include "toolkit/async/clock.h"
#include "toolkit/json/value.h"

namespace velmarin::test {

struct EndpointsFake {
    // Enrollment tokens and recovery assertions this account server minted
    // are accepted as well as those listed here.
    AccountServerFake* accountServer = nullptr;

    struct PairingCode {
        std::string velmarin;
        // The custody the code was made for; none takes either.
        std::optional<std::string> keyCustody;
        bool consumed = false;
    };
    std::map<std::string, PairingCode> pairingCodes;
    std::map<std::string, std::string> hubTokens;  // token -> velmarin
    std::set<std::string> usedHubTokens;

    struct Enrollment {
        std::string id;
        std::string velmarin;
        std::string token;
        std::string principalId;
        std::string deviceLabel;
        std::string keyCustody;
        std::string createdAt;
        jsonkit::Value body;  // as posted (none for one made by the test)
    };
    std::vector<Enrollment> enrollments;
    // Told of every enrollment a credential made, once it is accepted.
    std::function<void(const Enrollment&)> onEnrolled;

    // Root recovery: with `resetImmediately` a presented assertion resets at
    // once; otherwise it schedules a reset that `approvalsNeeded` devices
    // approve.
    bool resetImmediately = false;
    int approvalsNeeded = 1;
    struct Reset {
        std::string id;
        std::string velmarin;
        std::string scheduledFor;
        int approved = 0;
        int outstanding = 1;
        std::string state = "pending";
    };
    std::vector<Reset> resets;

    struct JoinRequest {
        std::string id;
        std::string velmarin;
        std::string deviceLabel;
        std::string publicKey;  // as sent
        // Listed in place of the key sent (a host that swaps in its own).
        std::optional<std::string> listedPublicKey;
        async::WallTime createdAt;
        async::WallTime expiresAt;
        std::string state = "pending";
        std::optional<std::string> slotId;
        std::optional<std::string> senderPublicKey;
        std::optional<jsonkit::Value> delegation;
        // Members added to its list entry (a delegation ask, a device class).
        jsonkit::Value extra = jsonkit::Value::object();
    };
    std::vector<JoinRequest> joinRequests;
    async::Duration joinLifetime = std::chrono::minutes(10);

    struct Slot {
        std::string id;
        std::string velmarin;
        async::WallTime expiresAt;
        std::optional<std::string> sealedBlob;
        bool collected = false;
    };
    std::map<std::string, Slot> slots;
    async::Duration slotLifetime = std::chrono::minutes(5);
    // The next collects answer as if nothing were deposited.
    int emptyCollects = 0;

    int next = 1;

    // A session the test makes directly (as the host would for a pairing
    // link): its token sees the velmarin's enrollments.
    const Enrollment& addEnrollment(const std::string& velmarin, const std::string& deviceLabel,
                                    const std::string& keyCustody = "client_held",
                                    const std::string& createdAt = "2026-01-01T00:00:00.000Z");
    const Enrollment* sessionOf(const HandlerRequest& r) const;
    std::optional<std::string> hubTokenVelmarin(const std::string& token) const;
    JoinRequest* joinRequest(const std::string& id);
};

// Routes every endpoint on `host` (and the MLS look-ups of installMls,
// whose published roots the enrollments read and write).
EndpointsFake& installEndpoints(LoopbackHost& host);

}  // namespace velmarin::test
