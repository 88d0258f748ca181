/*
 * Signs a user in through the system browser with the OpenID Connect authorization code flow and
 * PKCE. `runAuthorize` fetches the discovery document, opens a loopback server, sends the browser
 * to the authorization address and waits in `CallbackWait` for its return, then trades the code
 * for tokens. The state value ties the callback to this attempt, and the verifier ties the code
 * exchange to it. Each attempt has its own server, state and verifier, while the driver's HTTP
 * session and clock are shared between attempts.
 */
#include "app/services/identity/oidc.h"

#include <algorithm>

#include "crypto_core/hash.h"
#include "crypto_core/random.h"
#include "toolkit/json/base64.h"
#include "toolkit/net/http_client.h"
#include "toolkit/net/loopback_server.h"

namespace velmarin::identity {

namespace {

using ExtraParameters = std::vector<std::pair<std::string, std::string>>;

// Throws when the random source fails, since neither a verifier nor a state may be predictable.
// Base64url keeps the text usable in an address without escaping.
std::string randomText(std::size_t bytes) {
    auto random = crypto::randomVector(bytes);
    if (!random) throw std::runtime_error("the secure random source failed");
    return jsonkit::base64UrlEncode(*random);
}

// Starts again from the application defaults and keeps only the issuer and redirect address, so
// extras replace earlier ones instead of adding up. Asking an account chooser configuration for
// re-authentication leaves `prompt=login` and `max_age=0`, without `select_account`.
OidcConfig variant(const OidcConfig& base, ExtraParameters extra) {
    OidcConfig out = OidcConfig::application(base.issuer);
    out.redirectUri = base.redirectUri;
    out.extraParameters = std::move(extra);
    return out;
}

// The wait for the browser's return to the loopback server. Requests are
// handled as they arrive; the first one to "/callback" ends the wait once
// its page has been written.
struct CallbackWait : std::enable_shared_from_this<CallbackWait> {
    std::string expectedState;
    std::shared_ptr<async::Clock> clock;
    async::WallTime deadline;
    // Set as soon as the outcome is fixed, which is earlier than the completion of `done`: between
    // the two, the page is still on its way to the browser.
    bool ended = false;
    std::optional<std::string> decided;  // the code, once a callback came
    async::Completer<std::optional<std::string>> done;
    async::Timer timer;

    // Needs `clock` to be set and the object to be owned by a shared pointer. The timer is a
    // member, so its callback holds a weak pointer to avoid a cycle.
    void start() {
        deadline = clock->now() + kCallbackLimit;
        std::weak_ptr<CallbackWait> weak = weak_from_this();
        timer = clock->startTimer(kCallbackLimit, [weak] {
            if (auto self = weak.lock()) {
                self->ended = true;
                self->finish();
            }
        });
    }

    // Can be reached twice, for instance when the timer fires while the last page is being
    // written, hence the test before completing. `decided` is empty unless a code came, and the
    // waiting side takes that as a cancelled sign-in.
    void finish() {
        timer.cancel();
        if (!done.isCompleted()) done.complete(decided);
    }

    // When `ends` is set, completion is left to the `written` callback. Finishing here would let
    // `runAuthorize` close the server before the browser had its page. The callback's strong
    // pointer keeps this object alive until then.
    net::LoopbackResponse page(std::string_view body, bool ends) {
        net::LoopbackResponse r{200, std::string(kPageContentType), std::string(body), nullptr};
        if (ends) {
            ended = true;
            r.written = [self = shared_from_this()] { self->finish(); };
        }
        return r;
    }

    net::LoopbackResponse handle(const net::LoopbackRequest& request) {
        // After the decision, further requests such as a reloaded page get an answer but cannot
        // change the code.
        if (ended) return page(kFailurePage, false);
        // The time is checked here as well, because a request can be handled after the limit but
        // before the timer's callback has run.
        if (clock->now() > deadline) return page(kFailurePage, true);
        CallbackOutcome outcome = readCallback(request.path, request.query, expectedState);
        switch (outcome.kind) {
            case CallbackKind::other:
                // A request that is not the callback gets a page, but the wait goes on.
                return page(kFailurePage, false);
            case CallbackKind::code:
                decided = std::move(outcome.code);
                return page(kSuccessPage, true);
            case CallbackKind::noCode:
            case CallbackKind::mismatch:
                break;
        }
        return page(kFailurePage, true);
    }
};

// A launcher that throws and one that reports false both give false, so the caller has a single
// path on which it closes the server.
async::Future<bool> launch(platform::UriLauncher launcher, std::string uri) {
    bool opened = false;
    try {
        auto launching = launcher(std::move(uri));
        opened = co_await launching;
    } catch (...) {
        opened = false;
    }
    co_return opened;
}

// Trades the code for tokens. The redirect address must be the same text as in the authorization
// request, and the verifier lets the server recompute the challenge it was given there.
async::Future<OidcResult> exchange(std::shared_ptr<net::HttpSession> http,
                                   std::shared_ptr<async::Clock> clock, net::Url tokenEndpoint,
                                   std::string code, std::string verifier,
                                   std::string redirectUri) {
    net::HttpRequest post;
    post.method = net::Method::POST;
    post.url = tokenEndpoint.toString();
    post.limit = kCodeExchangeLimit;
    post.body = net::RequestBody::bytes("application/x-www-form-urlencoded",
                                        formBody({{"grant_type", "authorization_code"},
                                                  {"code", code},
                                                  {"client_id", std::string(kClientId)},
                                                  {"redirect_uri", redirectUri},
                                                  {"code_verifier", verifier}}));
    auto sending = http->send(std::move(post));
    const net::HttpResponse answer = co_await sending;
    // Only status 200 is read as an answer. The error carries just the status, so the server's
    // response body does not end up in the message.
    if (answer.status != 200) {
        throw OidcError("Token exchange failed (" + std::to_string(answer.status) + ").");
    }
    CodeExchangeAnswer read =
        readCodeExchange(answer.body, jsonkit::DateTime::fromSystemTime(clock->now()));
    co_return OidcResult{std::move(read.subject),      std::move(read.accessToken),
                         std::move(read.refreshToken), read.accessExpiresAt,
                         std::move(read.idToken),      std::nullopt};
}

// The arguments are held by value, so an attempt can go on even if the driver that started it is
// destroyed.
async::Future<OidcResult> runAuthorize(std::shared_ptr<net::HttpSession> http,
                                       std::shared_ptr<async::Clock> clock,
                                       platform::UriLauncher launcher, OidcConfig config) {
    net::HttpRequest get;
    get.url = config.issuer.with(net::Path(kDiscoveryPath));
    get.limit = kDiscoveryLimit;
    auto discovering = http->send(std::move(get));
    const net::HttpResponse discovered = co_await discovering;
    const DiscoveryDocument document = readDiscovery(discovered.status, discovered.body);

    // Only the challenge goes into the browser's address; the verifier stays in this process until
    // the code exchange.
    const std::string verifier = generateVerifier();
    const std::string challenge = computeChallenge(verifier);
    auto wait = std::make_shared<CallbackWait>();
    wait->expectedState = generateState();
    wait->clock = clock;
    auto server = std::make_unique<net::LoopbackServer>(
        [wait](const net::LoopbackRequest& r) { return wait->handle(r); });
    const std::string redirectUri =
        "http://127.0.0.1:" + std::to_string(server->port()) + "/callback";
    const std::string uri =
        authorizationUri(document.authorizationEndpoint, redirectUri, wait->expectedState,
                         challenge, config.extraParameters);
    // The deadline must be set before a request is handled, as `handle` compares against it.
    // Starting before the launch also means that the time taken to open the browser counts towards
    // the limit.
    wait->start();
    auto launching = launch(std::move(launcher), uri);
    const bool opened = co_await launching;
    if (!opened) {
        server->close();
        throw OidcError("Could not open browser for sign-in.");
    }
    auto waiting = wait->done.future();
    // The callback may already have arrived while the launch was awaited; `done` then holds its
    // result.
    const std::optional<std::string> code = co_await waiting;
    server->close();
    server.reset();
    // No code means that the time ran out, the callback carried none, or its state did not match.
    // All three are reported as a cancellation, not as an `OidcError`.
    if (!code) throw OidcCancelled(std::string("Authorization cancelled or no code received."));

    auto exchanging = exchange(http, clock, document.tokenEndpoint, *code, verifier, redirectUri);
    OidcResult result = co_await exchanging;
    co_return result;
}

}  // namespace

// Removes every trailing slash, so that the same issuer written as "host/a" or "host/a//" gives
// one text. The identity service uses it to find and label items in the shared slot.
std::string issuerText(const net::Url& issuer) {
    std::string text = issuer.toString();
    while (!text.empty() && text.back() == '/')
        text.pop_back();
    return text;
}

// `openid` makes this an OpenID Connect request, and `offline_access` asks for the refresh token
// on which later refreshes depend.
const std::vector<std::string>& defaultScopes() {
    static const std::vector<std::string> scopes = {"openid", "profile", "email", "offline_access",
                                                    "device_sso"};
    return scopes;
}

OidcConfig OidcConfig::application(net::Url issuer) {
    OidcConfig config;
    config.issuer = std::move(issuer);
    config.scopes = defaultScopes();
    return config;
}

OidcConfig OidcConfig::accountChooser() const {
    return variant(*this, {{"prompt", "select_account"}});
}

// `prompt=login` asks for the credentials again, and a `max_age` of 0 accepts no earlier login,
// however recent.
OidcConfig OidcConfig::reauthentication() const {
    return variant(*this, {{"prompt", "login"}, {"max_age", "0"}});
}

// The base class is initialised first and reads the message before it is moved into `message_`.
// With the message "x" the text is "OidcCancelled(x)", without one just "OidcCancelled".
OidcCancelled::OidcCancelled(std::optional<std::string> message)
    : std::runtime_error(message ? "OidcCancelled(" + *message + ")"
                                 : std::string("OidcCancelled")),
      message_(std::move(message)) {}

// `http_` is built from `clock_`, since the clock in `options` may have been moved from by then.
// `clock_` therefore has to stay declared before `http_`.
DesktopOidcDriver::DesktopOidcDriver(Options options)
    : clock_(options.clock ? std::move(options.clock) : async::Clock::system()),
      launcher_(options.launcher ? std::move(options.launcher) : platform::launchDefaultForUri),
      http_(std::make_shared<net::HttpSession>(clock_)) {}

DesktopOidcDriver::~DesktopOidcDriver() = default;

async::Future<OidcResult> DesktopOidcDriver::authorize(OidcConfig config) {
    return runAuthorize(http_, clock_, launcher_, std::move(config));
}

std::shared_ptr<OidcDriver> createPlatformDriver(DesktopOidcDriver::Options options) {
    return std::make_shared<DesktopOidcDriver>(std::move(options));
}

// 32 bytes encode to 43 base64url characters before any padding, which is the shortest length PKCE
// permits for a verifier.
std::string generateVerifier() {
    return randomText(32);
}

std::string generateState() {
    return randomText(16);
}

// The hash covers the verifier's text as it is sent later, not the random bytes behind it. The 32
// raw digest bytes are encoded, not their hexadecimal form, as the S256 method requires.
std::string computeChallenge(std::string_view verifier) {
    const auto digest = crypto::sha256(
        crypto::ByteSpan(reinterpret_cast<const uint8_t*>(verifier.data()), verifier.size()));
    return jsonkit::base64UrlEncode(jsonkit::Bytes(digest.begin(), digest.end()));
}

std::string authorizationUri(const net::Url& endpoint, std::string_view redirectUri,
                             std::string_view state, std::string_view challenge,
                             const ExtraParameters& extra) {
    std::string scope;
    // The separator is left out before the first scope, which gives "openid profile email" and so
    // on without a leading space.
    for (const auto& s : defaultScopes())
        scope += (scope.empty() ? "" : " ") + s;
    net::Query query = {{"response_type", "code"},
                        {"client_id", std::string(kClientId)},
                        {"redirect_uri", std::string(redirectUri)},
                        {"scope", scope},
                        {"state", std::string(state)},
                        {"code_challenge", std::string(challenge)},
                        {"code_challenge_method", "S256"}};
    // An extra parameter with a known name overwrites that value in place, and a new name is
    // appended. `prompt` is added at the end, for example, while an extra `scope` would replace
    // the list built above, so no name appears twice.
    for (const auto& [name, value] : extra) {
        auto same = std::find_if(query.begin(), query.end(),
                                 [&](const auto& p) { return p.first == name; });
        if (same != query.end()) {
            same->second = value;
        } else {
            query.emplace_back(name, value);
        }
    }
    return endpoint.withRawPath(endpoint.path(), query);
}

}  // namespace velmarin::identity
