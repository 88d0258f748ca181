// The account server in tests: a LoopbackHost of its own that signs in
// (discovery, an authorize endpoint that redirects at once with a code, the
// token endpoint with its PKCE check, refresh and token exchange, revocation),
// checks the bearer access token and answers the enrollment-token,
// root-recovery-token, user-info, owned-Velmarins and account-deletion
// endpoints from memory. A test overrides a single endpoint with the host's
// own `on`; request counts and the last form come from the host's records.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "test_support/loopback_host.h"
#include "toolkit/json/value.h"

namespace velmarin::test {

struct AccountServerFake {
    // Every request without "Authorization: Bearer <accessToken>" gets 401.
    std::string accessToken = "acct-access-1";
    // The answer of GET /userinfo.
    jsonkit::Value userInfo = jsonkit::Value::object();
    // The entries of GET /me/velmarins ({"velmarin", "operator_base_url",
    // "enrolled_at"}); tokens are minted only for these.
    jsonkit::Value velmarins = jsonkit::Value::array();
    // POST /v1/root-recovery-tokens answers 401 "reauthentication_required".
    bool reauthenticationRequired = false;
    bool deleted = false;
    // What was minted: enrollment tokens and recovery assertions by velmarin.
    std::map<std::string, std::string> enrollmentTokens;
    std::map<std::string, std::string> recoveryAssertions;
    int minted = 0;

    // Sign-in: the subject every grant is for, the lifetime handed out
    // ("expires_in"), and the device secret a token exchange must carry.
    std::string subject = "acct-ann";
    int64_t expiresIn = 3600;
    std::string deviceSecret = "acct-device-secret";
    // What /authorize was given for each code it handed out; a code is good
    // for one exchange.
    struct Authorization {
        std::string challenge, method, clientId, redirectUri;
    };
    std::map<std::string, Authorization> codes;
    std::string lastChallenge;
    // Refresh tokens still good; each refresh replaces the one it used.
    std::set<std::string> refreshTokens;
    std::vector<std::string> revoked;
    int issued = 0;

    // A token answer for `subject`; its access token becomes the one the
    // bearer check accepts.
    jsonkit::Value issue(bool withIdToken = true);

    void own(const std::string& velmarin, const std::string& operatorBaseUrl);
    bool owns(const std::string& velmarin) const;
};

// An unsigned JWT ("<header>.<payload>.sig", base64url without padding)
// carrying `payload`.
std::string jwtWith(const jsonkit::Value& payload);
// base64url without padding of the SHA-256 of `verifier`.
std::string pkceChallenge(const std::string& verifier);

// Routes the account server's endpoints on `host`.
AccountServerFake& installAccountServer(LoopbackHost& host);

// A LoopbackHost playing the account server, ready installed.
class FakeAccountServer {
public:
    explicit FakeAccountServer(std::shared_ptr<async::Clock> clock = nullptr);
    std::string baseUrl() const { return host.baseUrl(); }

    LoopbackHost host;
    AccountServerFake& state;
};

}  // namespace velmarin::test
