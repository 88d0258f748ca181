// Root recovery: the account server mints an assertion for a Velmarin, the
// device presents it to the Velmarin's operator host, which resets the root
// at once or after a waiting period in which the Velmarin's devices may
// approve or cancel the reset. Also reads the root the host publishes.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/data/api/root_recovery_wire.h"
#include "app/data/api/service_client.h"
#include "toolkit/async/future.h"
#include "toolkit/net/url.h"

namespace velmarin::data {

class RootRecoveryApi : public ServiceClient {
public:
    // `accountServer`: the sign-in issuer's URL.
    explicit RootRecoveryApi(net::Url accountServer, std::shared_ptr<async::Clock> clock = nullptr);

    // The assertion text, or RecoveryMintException.
    async::Future<std::string> mintAssertion(std::string accessToken, std::string velmarin);
    // RecoveryException for a refusal or no answer.
    async::Future<RecoveryOutcome> present(std::string assertion, net::Url hostUrl);
    // None when the list could not be had or read.
    async::Future<std::optional<std::vector<PendingReset>>> listPending(std::string token,
                                                                        net::Url hostUrl);
    // The progress while the reset stays pending, else none; RecoveryException
    // for a refusal or no answer.
    async::Future<std::optional<RecoveryApproval>> approve(std::string token, net::Url hostUrl,
                                                           std::string requestId);
    async::Future<std::optional<RecoveryApproval>> cancel(std::string token, net::Url hostUrl,
                                                          std::string requestId);
    // None when the answer could not be had or read.
    async::Future<std::optional<PublishedRoot>> readPublishedRoot(std::string velmarin,
                                                                  net::Url hostUrl);

private:
    async::Future<std::optional<RecoveryApproval>> decide(std::string token, net::Url hostUrl,
                                                          std::string requestId,
                                                          const char* action);
};

}  // namespace velmarin::data
