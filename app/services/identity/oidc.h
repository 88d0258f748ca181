// Interactive sign-in with OpenID Connect (authorization code with PKCE).
// On the desktop the driver opens the default browser and catches the
// redirect on a short-lived HTTP server on 127.0.0.1; it exchanges the code
// for tokens and reads the account subject from the id token.
#pragma once

#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/platform/uri_launcher.h"
#include "app/services/identity/oidc_wire.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/future.h"
#include "toolkit/json/date_time.h"
#include "toolkit/net/url.h"

namespace velmarin::net {
class HttpSession;
}

namespace velmarin::identity {

inline constexpr std::string_view kClientId = "chat-mobile";
inline constexpr std::string_view kRedirectUri = "velmarin://auth/callback";

// The issuer as text, every trailing "/" removed: the key of shared slot
// records and the audience of a token exchange.
std::string issuerText(const net::Url& issuer);

struct OidcConfig {
    net::Url issuer;
    std::string clientId{kClientId};
    std::string redirectUri{kRedirectUri};
    std::vector<std::string> scopes;
    // Added to the authorisation request, in this order.
    std::vector<std::pair<std::string, std::string>> extraParameters;

    // The application's: "chat-mobile", "velmarin://auth/callback", the five
    // scopes, no extra parameters.
    static OidcConfig application(net::Url issuer);
    // The same issuer and redirect, "chat-mobile", the five scopes and
    // {"prompt": "select_account"}: the user picks or adds another account.
    OidcConfig accountChooser() const;
    // ... and {"prompt": "login", "max_age": "0"}: the credentials are asked
    // for again.
    OidcConfig reauthentication() const;
};

// "openid", "profile", "email", "offline_access", "device_sso".
const std::vector<std::string>& defaultScopes();

struct OidcResult {
    std::string subject;
    std::string accessToken;   // secret
    std::string refreshToken;  // secret
    jsonkit::DateTime accessExpiresAt = jsonkit::DateTime::fromUnixMicros(0);
    std::string idToken;                      // secret
    std::optional<std::string> deviceSecret;  // secret; never on the desktop
};

// The user gave up or no code came back: callers show nothing for it.
// "OidcCancelled", or "OidcCancelled(<message>)".
class OidcCancelled : public std::runtime_error {
public:
    explicit OidcCancelled(std::optional<std::string> message = std::nullopt);
    const std::optional<std::string>& message() const { return message_; }

private:
    std::optional<std::string> message_;
};

class OidcDriver {
public:
    virtual ~OidcDriver() = default;
    // OidcCancelled, OidcError, jsonkit::FormatError (the token answer or
    // the id token), or a transport failure or time-out of the requests.
    virtual async::Future<OidcResult> authorize(OidcConfig config) = 0;
};

// How long the driver waits.
inline constexpr async::Duration kDiscoveryLimit = std::chrono::seconds(10);
inline constexpr async::Duration kCodeExchangeLimit = std::chrono::seconds(10);
inline constexpr async::Duration kCallbackLimit = std::chrono::seconds(300);

class DesktopOidcDriver : public OidcDriver {
public:
    struct Options {
        std::shared_ptr<async::Clock> clock;  // none: the system clock
        platform::UriLauncher launcher;       // none: the desktop's default browser
    };
    explicit DesktopOidcDriver(Options options = {});
    ~DesktopOidcDriver() override;

    // Takes only the issuer and the extra parameters of `config`; client id
    // and scopes are the application's, the redirect its own loopback one.
    async::Future<OidcResult> authorize(OidcConfig config) override;

private:
    std::shared_ptr<async::Clock> clock_;
    platform::UriLauncher launcher_;
    std::shared_ptr<net::HttpSession> http_;
};

// The driver of this platform: on the desktop always DesktopOidcDriver.
std::shared_ptr<OidcDriver> createPlatformDriver(DesktopOidcDriver::Options options = {});

// PKCE (S256) and the state: base64url without padding of 32 and 16 random
// bytes, and of the verifier's SHA-256.
std::string generateVerifier();
std::string generateState();
std::string computeChallenge(std::string_view verifier);

// The authorisation request: the endpoint with its query replaced by these
// parameters in this order, the extra parameters last (one with the name of
// an earlier parameter takes its place).
std::string authorizationUri(const net::Url& endpoint, std::string_view redirectUri,
                             std::string_view state, std::string_view challenge,
                             const std::vector<std::pair<std::string, std::string>>& extra);

}  // namespace velmarin::identity
