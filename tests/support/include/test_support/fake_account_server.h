// The account server in tests: a LoopbackHost of its own that checks the
// bearer access token and answers the enrollment-token, root-recovery-token,
// user-info, owned-Velmarins and account-deletion endpoints from memory.
// A test overrides a single endpoint with the host's own `on`.
#pragma once

#include <map>
#include <memory>
#include <string>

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

    void own(const std::string& velmarin, const std::string& operatorBaseUrl);
    bool owns(const std::string& velmarin) const;
};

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
