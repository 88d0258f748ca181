// The operator host's push subscription of an enrollment: the device's Web
// Push endpoint and keys.
#pragma once

#include <stdexcept>
#include <string>

#include "app/data/api/service_client.h"
#include "json_core/json.h"

namespace velmarin::data {

struct PushRegistration {
    std::string endpoint;
    std::string p256dh;
    std::string auth;

    json::Value toJson() const;
    // The endpoint's host, or "<unparseable>"; the only part of it we log.
    std::string endpointHost() const;
    friend bool operator==(const PushRegistration&, const PushRegistration&) = default;
};

class PushSubscriptionException : public std::runtime_error {
public:
    PushSubscriptionException(int status, const std::string& message)
        : std::runtime_error("PushSubscriptionException(" + std::to_string(status) +
                             "): " + message),
          status_(status),
          message_(message) {}
    int status() const { return status_; }
    const std::string& message() const { return message_; }

private:
    int status_;
    std::string message_;
};

class PushSubscriptionApi : public ServiceClient {
public:
    PushSubscriptionApi(net::Url baseUrl, std::string token,
                        std::shared_ptr<async::Clock> clock = nullptr);

    // PUT "/v1/endpoints/<endpointId>/push-subscription". Throws
    // PushSubscriptionException for a refusal, the HTTP layer's error for a
    // failure before an answer, net::InvalidPathSegment for an id that
    // cannot be a segment.
    async::Future<void> put(const std::string& endpointId, const PushRegistration& registration);
};

}  // namespace velmarin::data
