/*
 * Plays an account service over a loopback HTTP host: authorization codes with PKCE, token refresh
 * and exchange, revocation, and account routes behind a bearer token. The handlers share one
 * AccountServerFake by reference, so a test can change it between requests and read back what was
 * minted, revoked or deleted. A login runs from /authorize, which stores a code, to /token, which
 * spends it and calls issue() for the tokens that the guarded routes check. installAccountServer
 * puts the routes on a given host; FakeAccountServer bundles a host with them.
 */
#include "test_support/fake_account_server.h"

#include <glib.h>

#include "toolkit/json/date_time.h"

namespace velmarin::test {

using jsonkit::Value;

namespace {

Reply errorString(int status, const std::string& error) {
    Value body = Value::object();
    body["error"] = error;
    return Reply::json(status, body);
}

// Compares the whole header with the token from the latest issue(), so a missing header or an
// older token fails. Once a refresh has moved from acct-at-1 to acct-at-2, acct-at-1 gets a 401.
bool bearerOk(const AccountServerFake& f, const HandlerRequest& r) {
    const std::string* auth = r.request.header("Authorization");
    return auth != nullptr && *auth == "Bearer " + f.accessToken;
}

// A route that needs the access token.
void route(LoopbackHost& host, AccountServerFake& f, std::string method, std::string pattern,
           LoopbackHost::Handler handler) {
    // The wrapper owns the handler but holds f by reference: the check sees the access token
    // current at request time, and f has to live as long as the host can serve requests.
    host.on(std::move(method), std::move(pattern),
            [&f, handler = std::move(handler)](const HandlerRequest& r) {
                if (!bearerOk(f, r)) return errorString(401, "invalid_token");
                return handler(r);
            });
}

// Malformed JSON, a non-object and an absent field all yield an empty string, which the callers
// hand to owns(), so a bad body normally ends as a 403 and not as a parse error.
std::string velmarinOf(const HandlerRequest& r) {
    auto body = jsonkit::parse(r.request.body);
    if (!body || !body->is_object()) return "";
    return jsonkit::tolerantString(*body, "velmarin").value_or("");
}

// Counts from the host's clock, so expiry times follow the clock a test passed in.
std::string isoAfter(LoopbackHost& host, async::Duration d) {
    return jsonkit::DateTime::fromSystemTime(host.clock().now() + d).toIso8601();
}

// Swaps standard Base64 into the URL alphabet and drops the padding, as JWT segments and PKCE
// challenges need. The bytes 0xfb 0xff encode as "+/8=" and come out as "-_8".
std::string base64Url(const guchar* data, gsize size) {
    gchar* encoded = g_base64_encode(data, size);
    std::string out = encoded;
    g_free(encoded);
    for (char& c : out) {
        if (c == '+') c = '-';
        if (c == '/') c = '_';
    }
    while (!out.empty() && out.back() == '=')
        out.pop_back();
    return out;
}

// With no extra characters allowed and UTF-8 off, everything outside the unreserved set is
// percent-encoded: "a&b" becomes "a%26b" and can't split the redirect's query.
std::string escape(const std::string& text) {
    gchar* escaped = g_uri_escape_string(text.c_str(), nullptr, FALSE);
    std::string out = escaped;
    g_free(escaped);
    return out;
}

// Returns the first match when a name is repeated, or null. The pointer leads into form, so it
// holds only while form lives unchanged.
const std::string* field(const Pairs& form, const std::string& name) {
    for (const auto& [n, v] : form) {
        if (n == name) return &v;
    }
    return nullptr;
}

bool fieldIs(const Pairs& form, const std::string& name, const std::string& value) {
    const std::string* v = field(form, name);
    return v != nullptr && *v == value;
}

Reply refused(const std::string& description) {
    Value body = Value::object();
    body["error"] = "invalid_grant";
    body["error_description"] = description;
    return Reply::json(400, body);
}

// Checks a code against what /authorize stored for it. A request lacking the code or the verifier
// is refused before the lookup and leaves the code usable.
Reply codeGrant(AccountServerFake& f, const Pairs& form) {
    const std::string* code = field(form, "code");
    const std::string* verifier = field(form, "code_verifier");
    if (code == nullptr || verifier == nullptr) return refused("code and code_verifier required");
    auto it = f.codes.find(*code);
    if (it == f.codes.end()) return refused("unknown code");
    // A copy, because the erase below destroys the stored entry while the later checks still need
    // it.
    const AccountServerFake::Authorization granted = it->second;
    // Spent before the remaining checks, so an attempt with a wrong client, redirect or verifier
    // uses the code up too.
    f.codes.erase(it);
    // The form must repeat the client from /authorize, and that client must itself be chat-mobile;
    // a code requested without a client_id is stored with an empty one and fails here.
    if (!fieldIs(form, "client_id", granted.clientId) || granted.clientId != "chat-mobile")
        return refused("client mismatch");
    if (!fieldIs(form, "redirect_uri", granted.redirectUri)) return refused("redirect mismatch");
    // Hashing the verifier must reproduce the stored challenge. A plain or absent challenge method
    // is refused even if the values would match.
    if (granted.method != "S256" || pkceChallenge(*verifier) != granted.challenge)
        return refused("PKCE verification failed");
    return Reply::json(200, f.issue());
}

Reply refreshGrant(AccountServerFake& f, const Pairs& form) {
    const std::string* token = field(form, "refresh_token");
    // The erase is both lookup and spending, and runs before the client check, so a wrong
    // client_id also uses up the token. Presenting the same token twice finds nothing to erase and
    // is refused.
    if (token == nullptr || f.refreshTokens.erase(*token) == 0 ||
        !fieldIs(form, "client_id", "chat-mobile")) {
        return refused("refresh token unknown");
    }
    // A refresh answers with a new refresh token but no id_token.
    return Reply::json(200, f.issue(false));
}

// The secret and both type names must match exactly, while the subject token need only be present:
// its content isn't examined. Nothing is spent, so the same secret works again.
Reply exchangeGrant(AccountServerFake& f, const Pairs& form) {
    if (!fieldIs(form, "actor_token", f.deviceSecret) ||
        !fieldIs(form, "actor_token_type", "urn:openid:params:token-type:device-secret") ||
        !fieldIs(form, "subject_token_type", "urn:ietf:params:oauth:token-type:id_token") ||
        field(form, "subject_token") == nullptr || !fieldIs(form, "client_id", "chat-mobile")) {
        return refused("device secret unknown");
    }
    return Reply::json(200, f.issue());
}

}  // namespace

// Builds header.payload.signature with the literal "sig" as signature. The claims can be decoded,
// but a client that verifies the RS256 signature will reject the token.
std::string jwtWith(const Value& payload) {
    const std::string header = R"({"alg":"RS256","typ":"JWT"})";
    const std::string body = jsonkit::write(payload);
    return base64Url(reinterpret_cast<const guchar*>(header.data()), header.size()) + "." +
           base64Url(reinterpret_cast<const guchar*>(body.data()), body.size()) + ".sig";
}

// The S256 transform: the digest's 32 raw bytes, not its hex form, are encoded, giving 43
// characters once the padding is gone.
std::string pkceChallenge(const std::string& verifier) {
    GChecksum* sum = g_checksum_new(G_CHECKSUM_SHA256);
    g_checksum_update(sum, reinterpret_cast<const guchar*>(verifier.data()),
                      static_cast<gssize>(verifier.size()));
    guint8 digest[32];
    // In: the buffer's size. Out: the bytes written, which base64Url then uses.
    gsize length = sizeof digest;
    g_checksum_get_digest(sum, digest, &length);
    g_checksum_free(sum);
    return base64Url(digest, length);
}

// One counter value numbers the whole set, so acct-at-3, acct-rt-3 and the claim n = "3" belong
// together and two id_tokens for one subject still differ.
Value AccountServerFake::issue(bool withIdToken) {
    const std::string n = std::to_string(++issued);
    // Overwriting leaves one valid access token at a time, whereas refresh tokens pile up in a set
    // until used or revoked.
    accessToken = "acct-at-" + n;
    const std::string refresh = "acct-rt-" + n;
    refreshTokens.insert(refresh);
    Value body = Value::object();
    body["access_token"] = accessToken;
    body["token_type"] = "Bearer";
    body["expires_in"] = expiresIn;
    body["refresh_token"] = refresh;
    body["sub"] = subject;
    if (withIdToken) {
        Value claims = Value::object();
        claims["sub"] = subject;
        claims["n"] = n;
        body["id_token"] = jwtWith(claims);
    }
    return body;
}

void AccountServerFake::own(const std::string& velmarin, const std::string& operatorBaseUrl) {
    Value entry = Value::object();
    entry["velmarin"] = velmarin;
    entry["operator_base_url"] = operatorBaseUrl;
    entry["enrolled_at"] = "2026-01-01T00:00:00.000Z";
    velmarins.push_back(std::move(entry));
}

bool AccountServerFake::owns(const std::string& velmarin) const {
    for (const auto& entry : velmarins) {
        // An entry without the field gives an empty optional, which equals no string, not even "".
        if (jsonkit::tolerantString(entry, "velmarin") == velmarin) return true;
    }
    return false;
}

AccountServerFake& installAccountServer(LoopbackHost& host) {
    AccountServerFake& f = host.area<AccountServerFake>();
    // Fills in a default profile only if none is there, so values set before this call survive.
    if (f.userInfo.empty()) {
        f.userInfo["sub"] = "acct-ann";
        f.userInfo["email"] = "ann@example.test";
        f.userInfo["name"] = "Ann";
        f.userInfo["picture"] = "https://cdn.example.test/u/avatars/av-ann/256.webp";
    }
    host.on("GET", "/.well-known/openid-configuration", [&host](const HandlerRequest&) {
        Value doc = Value::object();
        doc["issuer"] = host.baseUrl();
        doc["authorization_endpoint"] = host.url("/authorize");
        doc["token_endpoint"] = host.url("/token");
        doc["revocation_endpoint"] = host.url("/revoke");
        doc["userinfo_endpoint"] = host.url("/userinfo");
        return Reply::json(200, doc);
    });
    // Approves at once, with no login page, and redirects back with a code. A missing client or
    // challenge method is stored as empty and refused later, at /token.
    host.on("GET", "/authorize", [&f](const HandlerRequest& r) {
        const std::string* redirect = r.request.param("redirect_uri");
        const std::string* state = r.request.param("state");
        const std::string* challenge = r.request.param("code_challenge");
        if (redirect == nullptr || state == nullptr || challenge == nullptr) {
            return Reply::bytes(400, "missing parameters", "text/plain");
        }
        // Redeeming a code lowers the map's size but raises issued, so the number still moves on:
        // code-1 is open, gets redeemed, and the next is code-2.
        const std::string code = "code-" + std::to_string(f.codes.size() + f.issued + 1);
        const std::string* method = r.request.param("code_challenge_method");
        const std::string* client = r.request.param("client_id");
        f.codes[code] = {*challenge, method != nullptr ? *method : "",
                         client != nullptr ? *client : "", *redirect};
        f.lastChallenge = *challenge;
        const std::string location = *redirect +
                                     (redirect->find('?') == std::string::npos ? "?" : "&") +
                                     "code=" + escape(code) + "&state=" + escape(*state);
        return Reply::status(302).header("Location", location);
    });
    host.on("POST", "/token", [&f](const HandlerRequest& r) {
        const Pairs form = r.request.form();
        if (fieldIs(form, "grant_type", "authorization_code")) return codeGrant(f, form);
        if (fieldIs(form, "grant_type", "refresh_token")) return refreshGrant(f, form);
        if (fieldIs(form, "grant_type", "urn:ietf:params:oauth:grant-type:token-exchange"))
            return exchangeGrant(f, form);
        Value body = Value::object();
        body["error"] = "unsupported_grant_type";
        return Reply::json(400, body);
    });
    // Answers 200 for an unknown or absent token as well. Any token sent is recorded, but only a
    // refresh token is withdrawn.
    host.on("POST", "/revoke", [&f](const HandlerRequest& r) {
        const Pairs form = r.request.form();
        if (const std::string* token = field(form, "token")) {
            f.revoked.push_back(*token);
            f.refreshTokens.erase(*token);
        }
        return Reply::status(200);
    });
    route(host, f, "POST", "/v1/enrollment-tokens", [&f, &host](const HandlerRequest& r) {
        const std::string velmarin = velmarinOf(r);
        if (!f.owns(velmarin)) return errorString(403, "velmarin_not_owned");
        // The counter is shared with the recovery route, so hub-1 may be followed by rra-2.
        const std::string token = "hub-" + std::to_string(++f.minted);
        f.enrollmentTokens[token] = velmarin;
        Value body = Value::object();
        body["token"] = token;
        body["expires_at"] = isoAfter(host, std::chrono::minutes(5));
        return Reply::json(201, body);
    });
    route(host, f, "POST", "/v1/root-recovery-tokens", [&f](const HandlerRequest& r) {
        // Comes after the bearer check, so a 401 here carries a different error word than a bad
        // token does. The flag stays set until the test clears it.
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
    // Just raises a flag for the test to read; tokens and velmarins stay as they were.
    route(host, f, "DELETE", "/me/account", [&f](const HandlerRequest&) {
        f.deleted = true;
        return Reply::status(204);
    });
    return f;
}

// state is built from host, and members initialise in declaration order, so the class must declare
// host first.
FakeAccountServer::FakeAccountServer(std::shared_ptr<async::Clock> clock)
    : host(LoopbackHost::Options{false, std::move(clock)}), state(installAccountServer(host)) {}

}  // namespace velmarin::test
