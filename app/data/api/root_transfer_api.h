// The operator host's root-transfer slots: a short-lived mailbox into
// which a device holding a Velmarin's root deposits one sealed envelope and
// from which the receiving device collects it; and the pairing code the
// receiving device then enrolls with. Refusals are RootTransferApiException
// (the body is not read); transport errors reach the caller unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/data/api/root_transfer_wire.h"
#include "app/data/api/service_client.h"
#include "toolkit/async/future.h"

namespace velmarin::data {

class RootTransferApi : public ServiceClient {
public:
    // The three authenticated operations always send "Bearer <token>", also
    // with the empty token; collecting sends no Authorization.
    explicit RootTransferApi(net::Url baseUrl, std::string token = "",
                             std::shared_ptr<async::Clock> clock = nullptr);

    async::Future<RootTransferSlot> mintSlot();
    async::Future<void> deposit(std::string slotId, std::vector<uint8_t> envelope);
    // None while nothing is deposited, or for no such slot.
    async::Future<std::optional<std::vector<uint8_t>>> collect(std::string slotId);
    async::Future<std::string> mintPairingCode();
};

}  // namespace velmarin::data
