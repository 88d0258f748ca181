// The operator host's device-join endpoints. The asking device is not
// enrolled yet: it creates, reads and withdraws its request without a
// token (creating carries an enrollment token of the account server); the
// approving device lists, approves and declines with its session token.
// Every failure but a listing's is a DeviceJoinException.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/data/api/device_join_wire.h"
#include "app/data/api/service_client.h"
#include "toolkit/async/future.h"
#include "toolkit/json/value.h"

namespace velmarin::data {

class DeviceJoinApi : public ServiceClient {
public:
    explicit DeviceJoinApi(net::Url baseUrl, std::shared_ptr<async::Clock> clock = nullptr);

    // `publicKey`: the asking device's X25519 public key.
    async::Future<DeviceJoinCreated> create(std::string deviceLabel, std::string hubToken,
                                            Key32 publicKey);
    // Nothing when the host knows no such request or its answer does not read.
    async::Future<std::optional<DeviceJoinStatus>> read(std::string requestId);
    // False when there was nothing to withdraw.
    async::Future<bool> withdraw(std::string requestId);
    // Nothing when the list could not be had or read.
    async::Future<std::optional<std::vector<PendingDeviceJoinRequest>>> listPending(
        std::string token);
    // `senderPublicKey`: the approving device's ephemeral key for the slot.
    async::Future<void> approve(std::string token, std::string requestId, Key32 senderPublicKey,
                                std::string slotId);
    async::Future<void> approveByDelegation(jsonkit::Value delegation, std::string token,
                                            std::string requestId);
    async::Future<void> decline(std::string token, std::string requestId);

private:
    async::Future<void> decide(const std::string& token, const std::string& requestId,
                               const char* action, std::optional<jsonkit::Value> body);
};

}  // namespace velmarin::data
