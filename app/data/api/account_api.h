// The signed-in account at the account server: its profile with the
// Velmarins it owns, and deleting it. Goes through the authenticated
// client, which it does not own.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>

#include "app/data/api/account_server_client.h"
#include "app/data/api/account_wire.h"
#include "app/models/session.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/future.h"

namespace velmarin::data {

// "DeleteAccountException(<status or null>)"
class DeleteAccountException : public std::runtime_error {
public:
    explicit DeleteAccountException(std::optional<int> status);
    std::optional<int> status() const { return status_; }

private:
    std::optional<int> status_;
};

class AccountApi {
public:
    explicit AccountApi(std::shared_ptr<AccountServerClient> client,
                        std::shared_ptr<async::Clock> clock = nullptr);

    // Both requests go out at once; a failure of either fails the call.
    async::Future<models::AccountProfile> getMe();
    // DeleteAccountException for a failure of the authenticated client.
    async::Future<void> deleteAccount();

private:
    std::shared_ptr<AccountServerClient> client_;
    std::shared_ptr<async::Clock> clock_;
};

}  // namespace velmarin::data
