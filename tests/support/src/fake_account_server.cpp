#include "test_support/fake_account_server.h"

#include "toolkit/json/date_time.h"

namespace velmarin::test {

using jsonkit::Value;

namespace {

Reply errorString(int status, const std::string& error) {
    Value body = Value::object();
    body["error"] = error;
    return Reply::json(status, body);
}

bool bearerOk(const AccountServerFake& f, const HandlerRequest& r) {
    const std::string* auth = r.request.header("Authorization");
    return auth != nullptr && *auth == "Bearer " + f.accessToken;
}

// A route that needs the access token.
void route(LoopbackHost& host, AccountServerFake& f, std::string method, std::string pattern,
           LoopbackHost::Handler handler) {
    host.on(std::move(method), std::move(pattern),
            [&f, handler = std::move(handler)](const HandlerRequest& r) {
                if (!bearerOk(f, r)) return errorString(401, "invalid_token");
                return handler(r);
            });
}

std::string velmarinOf(const HandlerRequest& r) {
    auto body = jsonkit::parse(r.request.body);
    if (!body || !body->is_object()) return "";
    return jsonkit::tolerantString(*body, "velmarin").value_or("");
}

std::string isoAfter(LoopbackHost& host, async::Duration d) {
    return jsonkit::DateTime::fromSystemTime(host.clock().now() + d).toIso8601();
}

}  // namespace

void AccountServerFake::own(const std::string& velmarin, const std::string& operatorBaseUrl) {
    Value entry = Value::object();
    entry["velmarin"] = velmarin;
    entry["operator_base_url"] = operatorBaseUrl;
    entry["enrolled_at"] = "2026-01-01T00:00:00.000Z";
    velmarins.push_back(std::move(entry));
}

bool AccountServerFake::owns(const std::string& velmarin) const {
    for (const auto& entry : velmarins) {
        if (jsonkit::tolerantString(entry, "velmarin") == velmarin) return true;
    }
    return false;
}

AccountServerFake& installAccountServer(LoopbackHost& host) {
    AccountServerFake& f = host.area<AccountServerFake>();
    if (f.userInfo.empty()) {
        f.userInfo["sub"] = "acct-ann";
        f.userInfo["email"] = "ann@example.test";
        f.userInfo["name"] = "Ann";
        f.userInfo["picture"] = "https://cdn.example.test/u/avatars/av-ann/256.webp";
    }
    route(host, f, "POST", "/v1/enrollment-tokens", [&f, &host](const HandlerRequest& r) {
        const std::string velmarin = velmarinOf(r);
        if (!f.owns(velmarin)) return errorString(403, "velmarin_not_owned");
        const std::string token = "hub-" + std::to_string(++f.minted);
        f.enrollmentTokens[token] = velmarin;
        Value body = Value::object();
        body["token"] = token;
        body["expires_at"] = isoAfter(host, std::chrono::minutes(5));
        return Reply::json(201, body);
    });
    route(host, f, "POST", "/v1/root-recovery-tokens", [&f](const HandlerRequest& r) {
        if (f.reauthenticationRequired) return errorString(401, "reauthentication_required");
        const std::string velmarin = velmarinOf(r);
        if (!f.owns(velmarin)) return errorString(403, "velmarin_not_owned");
        const std::string assertion = "rra-" + std::to_string(++f.minted);
        f.recoveryAssertions[assertion] = velmarin;
        Value body = Value::object();
        body["token"] = assertion;
        return Reply::json(201, body);
    });
    route(host, f, "GET", "/userinfo",
          [&f](const HandlerRequest&) { return Reply::json(200, f.userInfo); });
    route(host, f, "GET", "/me/velmarins", [&f](const HandlerRequest&) {
        Value body = Value::object();
        body["velmarins"] = f.velmarins;
        return Reply::json(200, body);
    });
    route(host, f, "DELETE", "/me/account", [&f](const HandlerRequest&) {
        f.deleted = true;
        return Reply::status(204);
    });
    return f;
}

FakeAccountServer::FakeAccountServer(std::shared_ptr<async::Clock> clock)
    : host(LoopbackHost::Options{false, std::move(clock)}), state(installAccountServer(host)) {}

}  // namespace velmarin::test
