/*
 * Puts the server, the clock, the keyring and the browser of an identity test under that test's
 * control. IdentityFixture owns them, and driver() hands the browser's launcher to the driver,
 * which calls it with the authorisation URI. Browser::visit turns its mode into a list of URLs;
 * fetchInTurn and got then load these one after another through the main loop. A test therefore
 * has to keep the loop running, with wait() or spinUntil, for a sign-in to get anywhere. The
 * server and the driver share one clock, so expiry times can be compared exactly.
 */
#pragma once

// The account server fake on a fake clock, an in-memory keyring, and a
// browser stand-in: a launcher that fetches the authorisation URI with a
// libsoup session of its own, follows the redirect to the driver's callback
// and keeps the pages it gets.

#include <libsoup/soup.h>

#include <memory>
#include <string>
#include <vector>

#include "app/platform/uri_launcher.h"
#include "app/services/identity/identity_service.h"
#include "test_support/fake_account_server.h"
#include "toolkit/async/microtask.h"
#include "toolkit/keyring/key_value_store.h"

namespace velmarin::identity::testing {

// The value of query parameter `name` in `uri` (decoded), or "".
inline std::string queryParam(const std::string& uri, const std::string& name) {
    const std::size_t q = uri.find('?');
    if (q == std::string::npos) return "";
    std::size_t start = q + 1;
    // `start` may equal the size when the URI ends in '?' or '&'; the pair is then empty. After
    // the last pair it is size + 1, which ends the loop: in "u?a=1&b=2" it goes 2, 6, 10 with a
    // size of 9.
    while (start <= uri.size()) {
        std::size_t amp = uri.find('&', start);
        if (amp == std::string::npos) amp = uri.size();
        const std::string pair = uri.substr(start, amp - start);
        const std::size_t eq = pair.find('=');
        // Without '=', substr(0, npos) is the whole pair, so the second test is needed to pass
        // over a bare name. The first match wins.
        if (pair.substr(0, eq) == name && eq != std::string::npos) {
            std::string value = pair.substr(eq + 1);
            // Pluses have to be replaced before unescaping, or a real plus sent as %2B would turn
            // into a space too.
            for (char& c : value)
                if (c == '+') c = ' ';
            // GLib returns null for a malformed escape; the text is then returned undecoded.
            // g_free accepts null.
            gchar* decoded = g_uri_unescape_string(value.c_str(), nullptr);
            std::string out = decoded != nullptr ? decoded : value;
            g_free(decoded);
            return out;
        }
        start = amp + 1;
    }
    return "";
}

// Must be owned by a shared_ptr, because launcher() and each fetch call shared_from_this().
class Browser : public std::enable_shared_from_this<Browser> {
public:
    // faviconFirst asks the callback's host for an icon before the real page. wrongState changes
    // the state sent to the server, and noCode goes straight to the callback without a code. With
    // nothing, the launcher still answers true but no page is loaded.
    enum class Mode { follow, faviconFirst, wrongState, noCode, nothing };
    Mode mode = Mode::follow;
    // When false, the URI is still recorded in `opened` but not visited.
    bool opens = true;                // what the launcher answers
    bool holds = false;               // opened pages wait for `goOn`
    std::vector<std::string> opened;  // URIs given to the launcher
    std::vector<std::string> pages;   // bodies the browser got, in order
    // Raised when a fetch starts and lowered when it ends, whether it succeeded or not.
    int inFlight = 0;

    Browser() : session_(soup_session_new()) {}
    ~Browser() { g_object_unref(session_); }

    platform::UriLauncher launcher() {
        // The weak pointer lets a driver keep the launcher without keeping the browser alive. Once
        // the browser is gone, the launcher answers false.
        std::weak_ptr<Browser> weak = shared_from_this();
        return [weak](std::string uri) {
            auto self = weak.lock();
            if (!self) return async::Future<bool>::ready(false);
            self->opened.push_back(uri);
            if (!self->opens) return async::Future<bool>::ready(false);
            if (self->holds)
                self->held_.push_back(uri);
            else
                self->visit(uri);
            return async::Future<bool>::ready(true);
        };
    }

    // Visits the pages held so far, and the next ones at once.
    void goOn() {
        holds = false;
        // The list is moved out first, so the loop does not run over a member that could change
        // meanwhile.
        auto uris = std::move(held_);
        held_.clear();
        for (const auto& uri : uris)
            visit(uri);
    }

private:
    void visit(const std::string& uri) {
        const std::string redirect = queryParam(uri, "redirect_uri");
        const std::string state = queryParam(uri, "state");
        // Cuts the last path segment off the callback, which leaves its host and port for the icon
        // request.
        const std::string base = redirect.substr(0, redirect.rfind('/'));
        std::vector<std::string> urls;
        switch (mode) {
            case Mode::follow:
                urls = {uri};
                break;
            case Mode::faviconFirst:
                urls = {base + "/favicon.ico", uri};
                break;
            case Mode::wrongState: {
                std::string changed = uri;
                // 7 is the length of "&state=", so state must be present and not the first
                // parameter. If it is the last one, the count runs past the end and replace()
                // stops at the end of the string.
                const std::size_t at = changed.find("&state=") + 7;
                changed.replace(at, changed.find('&', at) - at, "not-the-state");
                urls = {changed};
                break;
            }
            case Mode::noCode:
                urls = {redirect + "?state=" + state};
                break;
            case Mode::nothing:
                break;
        }
        fetchInTurn(std::move(urls));
    }

    // Passed through the C callback as its user data. The shared_ptr keeps the browser alive until
    // the answer arrives.
    struct Visit {
        std::shared_ptr<Browser> browser;
        std::vector<std::string> rest;
    };

    void fetchInTurn(std::vector<std::string> urls) {
        if (urls.empty()) return;
        SoupMessage* msg = soup_message_new("GET", urls.front().c_str());
        urls.erase(urls.begin());
        ++inFlight;
        // libsoup follows redirects by itself, so the body that arrives for an authorisation URI
        // is that of the callback page.
        soup_session_send_and_read_async(session_, msg, G_PRIORITY_DEFAULT, nullptr, &Browser::got,
                                         new Visit{shared_from_this(), std::move(urls)});
        g_object_unref(msg);
    }

    static void got(GObject* source, GAsyncResult* result, gpointer data) {
        // Takes the Visit back from the C callback, so it is freed on both paths below.
        std::unique_ptr<Visit> visit(static_cast<Visit*>(data));
        GError* error = nullptr;
        GBytes* body = soup_session_send_and_read_finish(SOUP_SESSION(source), result, &error);
        --visit->browser->inFlight;
        // An HTTP error status still has a body and lands here; the other branch is for transport
        // failures.
        if (body != nullptr) {
            gsize size = 0;
            const char* bytes = static_cast<const char*>(g_bytes_get_data(body, &size));
            // An empty GBytes may give a null pointer, which std::string must not be built from.
            visit->browser->pages.emplace_back(bytes != nullptr ? bytes : "", size);
            g_bytes_unref(body);
        } else {
            visit->browser->pages.push_back("error: " + std::string(error->message));
            g_clear_error(&error);
        }
        // Goes on after a failed fetch too, so a refused icon does not stop the sign-in page.
        visit->browser->fetchInTurn(std::move(visit->rest));
    }

    SoupSession* session_;
    std::vector<std::string> held_;
};

// A platform slot kept in memory, that can be told to fail.
class MemorySlot : public SharedSlot {
public:
    std::optional<std::string> text;
    bool fails = false;
    async::Future<std::optional<std::string>> read() override {
        if (fails)
            return async::Future<std::optional<std::string>>::failedWith(
                std::runtime_error("slot"));
        return async::Future<std::optional<std::string>>::ready(text);
    }
    async::Future<void> write(std::string t) override {
        if (fails) return async::Future<void>::failedWith(std::runtime_error("slot"));
        text = std::move(t);
        return async::Future<void>::ready();
    }
    async::Future<void> remove() override {
        if (fails) return async::Future<void>::failedWith(std::runtime_error("slot"));
        text.reset();
        return async::Future<void>::ready();
    }
};

// The issuer of the fake, a fake clock and an in-memory keyring.
struct IdentityFixture {
    // Declared first because `account` is built from it, and `server` then refers into `account`.
    std::shared_ptr<async::FakeClock> clock = std::make_shared<async::FakeClock>();
    test::FakeAccountServer account{clock};
    test::AccountServerFake& server = account.state;
    std::shared_ptr<keyring::MemoryKeyValueStore> keyring =
        std::make_shared<keyring::MemoryKeyValueStore>();
    std::shared_ptr<Browser> browser = std::make_shared<Browser>();

    net::Url issuer() const { return *net::Url::parse(account.baseUrl()); }
    OidcConfig config() const { return OidcConfig::application(issuer()); }

    std::shared_ptr<OidcDriver> driver() {
        return createPlatformDriver({clock, browser->launcher()});
    }

    // A session the fake's refresh endpoint accepts, expiring `in` from now.
    models::AccountSession grantedSession(async::Duration in) {
        // issue() makes the refresh token known to the fake. The expiry is set from `in` and not
        // from the answer, so a negative value gives a session that has already expired.
        const auto answer = server.issue();
        models::AccountSession s;
        s.userId = server.subject;
        s.tokens.accessToken = answer["access_token"].get<std::string>();
        s.tokens.refreshToken = answer["refresh_token"].get<std::string>();
        s.tokens.accessExpiresAt = jsonkit::DateTime::fromSystemTime(clock->now() + in);
        s.idToken = answer["id_token"].get<std::string>();
        return s;
    }

    // Iterates the loop (real time) while timers run on the fake clock.
    template <class T>
    T wait(const async::Future<T>& f) {
        // The future has to be ready before waitFor, which then returns its value or throws its
        // error.
        test::spinUntil([&] { return f.isReady(); });
        return async::waitFor(f);
    }
};

}  // namespace velmarin::identity::testing
