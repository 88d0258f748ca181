// The desktop sign-in against the account server fake: discovery, the
// server's PKCE check, the loopback callback and the code exchange; and the
// readers of what comes back.
#include <gtest/gtest.h>

#include "app/services/identity/oidc.h"
#include "app/services/identity/tests/identity_fixture.h"
#include "toolkit/json/base64.h"
#include "toolkit/json/value.h"

using namespace velmarin;
using namespace velmarin::identity;
using namespace velmarin::identity::testing;
using jsonkit::Value;
using test::Reply;
using namespace std::chrono_literals;

namespace {

// The fakes (clock, account, server, browser) are base-class members and googletest builds a new
// object for each TEST_F, so a browser mode or canned reply set through them in one test does not
// carry into the next.
struct OidcTest : IdentityFixture, ::testing::Test {
    // The message of the error `f` fails with, as type E.
    template <class E, class T>
    std::string failure(const async::Future<T>& f) {
        // Handlers are tried in order, so E has to come before std::exception. An error of another
        // type is reported with its text and yields "", which then also fails the caller's
        // comparison with a real message.
        try {
            wait(f);
        } catch (const E& e) {
            return e.what();
        } catch (const std::exception& e) {
            ADD_FAILURE() << "other error: " << e.what();
            return "";
        }
        // Reached when the future completes without an error. ADD_FAILURE is not fatal, so the
        // function can still return a value and a loop over cases goes on.
        ADD_FAILURE() << "no error";
        return "";
    }
    std::vector<std::string> names(const test::Pairs& pairs) {
        // Order and duplicates are kept, so comparing this list checks the sequence of the
        // parameters as well as their presence.
        std::vector<std::string> out;
        for (const auto& p : pairs)
            out.push_back(p.first);
        return out;
    }
};

// The message stands in parentheses after the type name, as OidcCancelled("m") gives
// "OidcCancelled(m)". A wrong state, a missing code and the time limit are all expected to end in
// this one text.
const std::string kCancelled = "OidcCancelled(Authorization cancelled or no code received.)";

}  // namespace

TEST_F(OidcTest, SignsInWithTheParametersOfEachConfiguration) {
    struct Case {
        const char* name;
        OidcConfig config;
        // Parameters expected after the standard ones, in this order.
        test::Pairs extra;
    };
    const Case cases[] = {
        {"application", config(), {}},
        {"account chooser", config().accountChooser(), {{"prompt", "select_account"}}},
        {"reauthentication", config().reauthentication(), {{"prompt", "login"}, {"max_age", "0"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Read from the fake clock, which nothing here advances during the sign-in. That is why
        // the expiry below can be compared exactly with before + 3600 s instead of within a
        // tolerance.
        const auto before = clock->now();
        const OidcResult result = wait(driver()->authorize(c.config));

        // The host is shared by the three cases, so the latest request is the one that belongs to
        // this case.
        const auto authorize = account.host.requests("GET", "/authorize").back();
        std::vector<std::string> expected = {
            "response_type", "client_id",      "redirect_uri",         "scope",
            "state",         "code_challenge", "code_challenge_method"};
        // None of the extras reuses a standard name, so they follow the seven above. An extra that
        // does reuse one is covered by the authorizationUri test.
        for (const auto& e : c.extra)
            expected.push_back(e.first);
        EXPECT_EQ(names(authorize.query), expected);
        EXPECT_EQ(*authorize.param("response_type"), "code");
        EXPECT_EQ(*authorize.param("client_id"), "chat-mobile");
        EXPECT_EQ(*authorize.param("scope"), "openid profile email offline_access device_sso");
        EXPECT_EQ(*authorize.param("code_challenge_method"), "S256");
        EXPECT_EQ(authorize.param("state")->size(), 22u);
        // S256 sends a SHA-256 digest: 32 bytes are 256 bits, which at 6 bits a character take 43
        // characters. Base64 padding would make it 44.
        EXPECT_EQ(authorize.param("code_challenge")->size(), 43u);
        const std::string redirect = *authorize.param("redirect_uri");
        // rfind with position 0 is a prefix test. With the check of the last nine characters, the
        // length of "/callback", it pins scheme, host and path and leaves the port open.
        EXPECT_EQ(redirect.rfind("http://127.0.0.1:", 0), 0u);
        EXPECT_EQ(redirect.substr(redirect.size() - 9), "/callback");
        for (const auto& e : c.extra)
            EXPECT_EQ(*authorize.param(e.first), e.second);

        // The exchange: the fake checked client, redirect and the verifier.
        const auto token = account.host.requests("POST", "/token").back();
        EXPECT_EQ(*token.header("Content-Type"), "application/x-www-form-urlencoded");
        // Fixing the order of the names also fixes the positions used next: index 3 is
        // redirect_uri and index 4 is code_verifier.
        EXPECT_EQ(names(token.form()), (std::vector<std::string>{"grant_type", "code", "client_id",
                                                                 "redirect_uri", "code_verifier"}));
        // OAuth wants the exchange to repeat the redirect URI of the authorization request
        // exactly, port included.
        EXPECT_EQ(token.form()[3].second, redirect);
        EXPECT_EQ(token.form()[4].second.size(), 43u);

        EXPECT_EQ(result.subject, "acct-ann");
        EXPECT_EQ(result.accessToken, server.accessToken);
        EXPECT_EQ(result.accessExpiresAt.toSystemTime(), before + 3600s);
        EXPECT_FALSE(result.deviceSecret);
        // The page the loopback callback gave the browser. Pages pile up over the cases, hence the
        // last one.
        EXPECT_EQ(browser->pages.back(),
                  "<html><body><h2>Sign-in complete — you can close this tab.</h2></body></html>");
    }
}

// Every case drives the same sign-in and only the fake browser's behaviour differs. A request for
// another path gets the failure page but does not end the wait, so the icon case still signs in; a
// callback with a wrong state or no code ends it.
TEST_F(OidcTest, CallbacksThatBringNoCode) {
    const std::string failed =
        "<html><body><h2>Sign-in failed or was cancelled.</h2></body></html>";
    const std::string done =
        "<html><body><h2>Sign-in complete — you can close this tab.</h2></body></html>";
    struct Case {
        const char* name;
        Browser::Mode mode;
        bool signsIn;
        // Pages the browser receives in this case, in order; empty when it never calls back.
        std::vector<std::string> pages;
    };
    const Case cases[] = {
        {"an icon request first", Browser::Mode::faviconFirst, true, {failed, done}},
        {"another state", Browser::Mode::wrongState, false, {failed}},
        {"no code", Browser::Mode::noCode, false, {failed}},
        {"nothing within 300 s", Browser::Mode::nothing, false, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        browser->mode = c.mode;
        browser->pages.clear();
        // The list of opened addresses is not cleared between cases, so the wait below looks for
        // growth beyond this count.
        const std::size_t opened = browser->opened.size();
        auto signing = driver()->authorize(config());
        if (c.mode == Browser::Mode::nothing) {
            // The clock moves only after the browser has been opened. Advanced earlier, the 299 s
            // could pass before the sign-in had begun to wait for its callback.
            test::spinUntil([&] { return browser->opened.size() > opened; });
            // 299 s must leave the sign-in pending and the 2 s after it, 301 s in all, must end
            // it. The two steps catch a limit that is too short as well as one that is too long.
            clock->advance(299s);
            EXPECT_FALSE(signing.isReady());
            clock->advance(2s);
        }
        if (c.signsIn) {
            EXPECT_EQ(wait(signing).subject, "acct-ann");
        } else {
            EXPECT_EQ(failure<OidcCancelled>(signing), kCancelled);
        }
        // The sign-in can finish before the browser has its page, so the pages are compared only
        // once no request is in flight.
        test::spinUntil([&] { return browser->inFlight == 0; });
        EXPECT_EQ(browser->pages, c.pages);
    }
    // Only the one sign-in that came back reached the token endpoint.
    EXPECT_EQ(account.host.requests("POST", "/token").size(), 1u);
}

TEST_F(OidcTest, ABrowserThatDoesNotOpenFailsAndClosesTheServer) {
    browser->opens = false;
    EXPECT_EQ(failure<OidcError>(driver()->authorize(config())),
              "Could not open browser for sign-in.");
    // The fake records the address even when it reports that nothing opened. The assertion is
    // fatal because the address is used by index below.
    ASSERT_EQ(browser->opened.size(), 1u);
    // The callback no longer answers.
    browser->opens = true;
    // The recorded address is launched again by hand. It carries the redirect of the sign-in that
    // failed, so the fake browser calls the port that sign-in listened on.
    browser->mode = Browser::Mode::noCode;
    (void)browser->launcher()(browser->opened[0]);
    test::spinUntil([&] { return browser->inFlight == 0; });
    ASSERT_EQ(browser->pages.size(), 1u);
    // A listener that was still running would have served an HTML page here; the prefix marks a
    // request that failed instead.
    EXPECT_EQ(browser->pages[0].rfind("error: ", 0), 0u);
}

TEST_F(OidcTest, ADiscoveryThatDoesNotReadNeverOpensTheBrowser) {
    // The JSON quotes are part of the text, because it is spliced into the document as it stands.
    const std::string https = R"("https://accounts.example/authorize")";
    struct Case {
        const char* name;
        Reply reply;
        std::string message;
    };
    // Both arguments are raw JSON, not plain strings, which lets a case pass the number 7 as an
    // endpoint.
    auto doc = [](const std::string& authorize, const std::string& token) {
        return Reply::bytes(200, R"({"authorization_endpoint":)" + authorize +
                                     R"(,"token_endpoint":)" + token + "}");
    };
    const std::string invalid = "OIDC discovery failed (invalid document).";
    // The status decides before the body: "{}" with 500 names the status, not an invalid document.
    // In the endpoint cases the other endpoint is a good https one, so a single bad endpoint is
    // enough to refuse the document.
    const Case cases[] = {
        {"status 404", Reply::status(404), "OIDC discovery failed (404)."},
        {"status 500 with a document", Reply::bytes(500, "{}"), "OIDC discovery failed (500)."},
        {"not JSON", Reply::bytes(200, "<html>"), invalid},
        {"an array", Reply::bytes(200, "[]"), invalid},
        {"no token endpoint", Reply::bytes(200, R"({"authorization_endpoint":)" + https + "}"),
         invalid},
        {"an endpoint that is a number", doc("7", https), invalid},
        {"a relative endpoint", doc(R"("/authorize")", https), invalid},
        {"plain http off loopback", doc(R"("http://accounts.example/authorize")", https), invalid},
        {"another scheme", doc(https, R"("file:///etc/passwd")"), invalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the discovery answer of the case before.
        account.host.on("GET", "/.well-known/openid-configuration", c.reply);
        EXPECT_EQ(failure<OidcError>(driver()->authorize(config())), c.message);
    }
    // One check after the loop covers all cases, since nothing clears the list in between.
    EXPECT_TRUE(browser->opened.empty());
}

// The two failures differ in type. A status other than success is an OidcError from the exchange,
// while a 200 whose body lacks fields lets the reader's FormatError pass through authorize
// unchanged.
TEST_F(OidcTest, AFailedExchangeNamesItsStatus) {
    account.host.on("POST", "/token", Reply::bytes(400, R"({"error":"invalid_grant"})"));
    EXPECT_EQ(failure<OidcError>(driver()->authorize(config())), "Token exchange failed (400).");
    account.host.on("POST", "/token", Reply::bytes(200, R"({"access_token":"a"})"));
    EXPECT_EQ(failure<jsonkit::FormatError>(driver()->authorize(config())),
              "Token response missing required fields.");
}

TEST(OidcReaders, CodeExchangeAnswers) {
    const auto now = jsonkit::DateTime::fromUnixMicros(1'767'225'600'000'000);
    const std::string jwt = test::jwtWith(*jsonkit::parse(R"({"sub":"s1"})"));
    // `more` lands right after the closing quote of id_token, so it has to begin with a comma.
    auto answer = [&](const std::string& idToken, const std::string& more = "") {
        return R"({"access_token":"a","refresh_token":"r","id_token":")" + idToken + "\"" + more +
               "}";
    };
    // Works on bytes, so a payload such as "\xff\xfe" can be encoded although it is not valid
    // UTF-8.
    auto b64 = [](const std::string& text) {
        return jsonkit::base64UrlEncode(jsonkit::Bytes(text.begin(), text.end()));
    };
    const std::string missing = "Token response missing required fields.";
    const std::string notJwt = "id_token is not a JWT";
    const std::string notObject = "id_token payload is not JSON object";
    const std::string noSub = "id_token missing sub claim";
    struct Case {
        const char* name;
        std::string body;
        std::string error;  // empty: reads
        // Expected lifetime in seconds; read only when `error` is empty.
        int64_t expiresIn = 0;
    };
    // A missing expires_in, or one that is not a number, counts as 900 s. Negative values are
    // kept, and huge ones are cut to 10'000'000'000 s in either direction. The id token needs
    // exactly three parts, an object as payload and a non-empty text as sub.
    const Case cases[] = {
        {"expires_in given", answer(jwt, R"(,"expires_in":60)"), "", 60},
        {"no expires_in", answer(jwt), "", 900},
        {"expires_in as text", answer(jwt, R"(,"expires_in":"60")"), "", 900},
        {"expires_in negative", answer(jwt, R"(,"expires_in":-30)"), "", -30},
        {"expires_in huge", answer(jwt, R"(,"expires_in":9223372036854775807)"), "",
         10'000'000'000},
        {"expires_in hugely negative", answer(jwt, R"(,"expires_in":-9223372036854775807)"), "",
         -10'000'000'000},
        {"not JSON", "tokens", missing},
        {"an array", "[]", missing},
        {"a token as a number",
         R"({"access_token":1,"refresh_token":"r","id_token":")" + jwt + "\"}", missing},
        {"no refresh token", R"({"access_token":"a","id_token":")" + jwt + "\"}", missing},
        {"an id token of two parts", answer("a.b"), notJwt},
        {"an id token of four parts", answer("a." + b64(R"({"sub":"s"})") + ".c.d"), notJwt},
        {"a payload that is not base64url", answer("a.!!!.c"), notObject},
        {"a payload that is an array", answer("a." + b64("[1]") + ".c"), notObject},
        {"a payload that is not UTF-8 JSON", answer("a." + b64("\xff\xfe") + ".c"), notObject},
        {"no sub", answer("a." + b64(R"({"iss":"x"})") + ".c"), noSub},
        {"an empty sub", answer("a." + b64(R"({"sub":""})") + ".c"), noSub},
        {"a sub that is a number", answer("a." + b64(R"({"sub":5})") + ".c"), noSub},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.error.empty()) {
            // The reader throws directly and returns no future, so failure() does not apply. An
            // exception of another type leaves the test body and googletest reports it.
            try {
                (void)readCodeExchange(c.body, now);
                ADD_FAILURE() << "read";
            } catch (const jsonkit::FormatError& e) {
                EXPECT_EQ(std::string(e.what()), c.error);
            }
            continue;
        }
        const auto read = readCodeExchange(c.body, now);
        EXPECT_EQ(read.subject, "s1");
        // A lifetime of 60 adds 60'000'000 µs and one of -30 gives an expiry 30 s before now. At
        // the cap the product is 10^16, well inside int64_t, whereas the uncut 9223372036854775807
        // would overflow when multiplied by 1'000'000.
        EXPECT_EQ(read.accessExpiresAt.unixMicros(), now.unixMicros() + c.expiresIn * 1'000'000);
    }
}

TEST(OidcReaders, Callbacks) {
    struct Case {
        const char* name;
        std::string path;
        // The query as sent, still escaped; nullopt stands for an address without one.
        std::optional<std::string> query;
        CallbackKind kind;
        // The code after form decoding: "%2B" becomes a plus sign and a bare "+" a space.
        std::string code;
    };
    // The path is decisive: another path is `other` even with a good code and state. noCode needs
    // a matching state. A repeated parameter is a mismatch even if both values agree, and so is a
    // broken escape beside the right state.
    const Case cases[] = {
        {"code and state", "/callback", "code=c%2B1&state=S", CallbackKind::code, "c+1"},
        {"in either order", "/callback", "state=S&code=c+1", CallbackKind::code, "c 1"},
        {"another path", "/favicon.ico", "code=c&state=S", CallbackKind::other, ""},
        {"a path below", "/callback/x", "code=c&state=S", CallbackKind::other, ""},
        {"no query", "/callback", std::nullopt, CallbackKind::mismatch, ""},
        {"no state", "/callback", "code=c", CallbackKind::mismatch, ""},
        {"another state", "/callback", "code=c&state=T", CallbackKind::mismatch, ""},
        {"state twice", "/callback", "code=c&state=S&state=S", CallbackKind::mismatch, ""},
        {"code twice", "/callback", "code=c&code=d&state=S", CallbackKind::mismatch, ""},
        {"a broken escape", "/callback", "code=%zz&state=S", CallbackKind::mismatch, ""},
        {"no code", "/callback", "state=S&error=access_denied", CallbackKind::noCode, ""},
        {"an empty code", "/callback", "code=&state=S", CallbackKind::noCode, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The view borrows from c.query, which outlives the result. "S" is the state the sign-in
        // expects.
        const auto read = readCallback(
            c.path, c.query ? std::optional<std::string_view>(*c.query) : std::nullopt, "S");
        EXPECT_EQ(read.kind, c.kind);
        EXPECT_EQ(read.code, c.code);
    }
}

TEST(OidcReaders, PkceStateAndTheAuthorisationUri) {
    // The example of RFC 7636, appendix B.
    EXPECT_EQ(computeChallenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
              "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
    // A random verifier has no challenge known in advance, so its lengths are checked and its
    // challenge is compared with the one from the test helper.
    const std::string verifier = generateVerifier();
    EXPECT_EQ(verifier.size(), 43u);
    EXPECT_EQ(computeChallenge(verifier).size(), 43u);
    EXPECT_EQ(computeChallenge(verifier), test::pkceChallenge(verifier));
    EXPECT_EQ(generateState().size(), 22u);
    // A state that repeated would let the callback of one sign-in match another.
    EXPECT_NE(generateState(), generateState());

    // The endpoint's own query is replaced; an extra parameter of an earlier
    // name takes its place.
    const auto endpoint =
        *net::Url::parse("https://accounts.example/oauth/authorize?foo=1&state=x");
    // foo=1 and state=x vanish with the old query. The extra scope keeps the fourth place and only
    // changes its value to "openid", while prompt, a new name, goes to the end.
    EXPECT_EQ(authorizationUri(endpoint, "http://127.0.0.1:9/callback", "S", "C",
                               {{"prompt", "login"}, {"scope", "openid"}}),
              "https://accounts.example/oauth/authorize?response_type=code&client_id=chat-mobile"
              "&redirect_uri=http%3A%2F%2F127.0.0.1%3A9%2Fcallback&scope=openid&state=S"
              "&code_challenge=C&code_challenge_method=S256&prompt=login");
}

TEST(OidcReaders, ConfigurationsAndTextForms) {
    auto base = OidcConfig::application(*net::Url::parse("https://accounts.example/"));
    // Every field changed here must be gone from the variants: they keep the issuer and take
    // everything else from the defaults.
    base.clientId = "other";
    base.scopes = {"openid"};
    base.extraParameters = {{"x", "y"}};
    for (const auto& variant : {base.accountChooser(), base.reauthentication()}) {
        EXPECT_EQ(variant.issuer.toString(), "https://accounts.example/");
        EXPECT_EQ(variant.clientId, "chat-mobile");
        EXPECT_EQ(variant.redirectUri, "velmarin://auth/callback");
        EXPECT_EQ(variant.scopes, defaultScopes());
    }
    using Extra = std::vector<std::pair<std::string, std::string>>;
    // The base's own x=y is replaced, not extended.
    EXPECT_EQ(base.accountChooser().extraParameters, (Extra{{"prompt", "select_account"}}));
    EXPECT_EQ(base.reauthentication().extraParameters,
              (Extra{{"prompt", "login"}, {"max_age", "0"}}));
    // Both trailing slashes go, while toString() above keeps the one it was given.
    EXPECT_EQ(issuerText(*net::Url::parse("https://accounts.example//")),
              "https://accounts.example");
    EXPECT_EQ(std::string(OidcCancelled().what()), "OidcCancelled");
    EXPECT_EQ(std::string(OidcCancelled("m").what()), "OidcCancelled(m)");
}
