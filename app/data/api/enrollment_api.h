// Enrolls this device as a device session of a Velmarin at its operator
// host: with a credential (a token of the account server or a pairing
// code), signing a delegation from the Velmarin's root to a fresh session
// key, or by taking over a session the host minted for a pairing link.
// Every failure is an EnrollFailure (enrollment_wire.h).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "app/data/api/enrollment_wire.h"
#include "app/models/session.h"
#include "app/storage/enrollment_identity_store.h"
#include "app/storage/key_value_store.h"
#include "app/storage/root_key_store.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/future.h"
#include "toolkit/net/http_client.h"
#include "toolkit/net/url.h"

namespace velmarin::data {

// A token the account server minted for this device.
struct HubTokenCredential {
    std::string token;  // secret
};
// A pairing code from the manual form ("clipboard"), a scanned code ("qr")
// or an opened link ("deeplink"); a person id scopes the enrollment to
// that person's root.
struct PairingCodeCredential {
    std::string code;  // secret
    std::string transportProfile;
    std::optional<std::string> personId;
};
using EnrollCredential = std::variant<HubTokenCredential, PairingCodeCredential>;

class EnrollmentApi {
public:
    struct Options {
        std::shared_ptr<KeyValueStore> store;  // none: the keyring store
        std::shared_ptr<async::Clock> clock;   // none: the system clock
    };
    EnrollmentApi();
    explicit EnrollmentApi(Options options);
    ~EnrollmentApi();
    EnrollmentApi(const EnrollmentApi&) = delete;
    EnrollmentApi& operator=(const EnrollmentApi&) = delete;

    // Fails with an EnrollFailure, or with the keyring's own error when a
    // new root cannot be kept (then nothing is sent).
    async::Future<models::Session> enroll(std::string velmarin, EnrollCredential credential,
                                          std::string deviceLabel, net::Url hostUrl);
    // Takes over the newest enrollment `mintedToken` can see, after checking
    // `rootPin` against the root the host publishes.
    async::Future<models::Session> adoptMintedSession(
        std::string velmarin, net::Url hostUrl, std::optional<std::array<uint8_t, 32>> rootPin,
        std::string mintedToken);
    // The root the host publishes for `velmarin`; none when it could not be
    // had or read.
    async::Future<std::optional<std::array<uint8_t, 32>>> fetchPublishedRoot(net::Url hostUrl,
                                                                             std::string velmarin);
    void close();

    struct State;

private:
    std::shared_ptr<State> state_;
};

}  // namespace velmarin::data
