/*
 * Filters crash events and breadcrumbs by key name and hands out the two filter callbacks as
 * options. An event goes through scrubEvent, which passes its maps to _scrubMap and each
 * breadcrumb to scrubBreadcrumb; that one uses _hostOf to shorten URLs. The functions share no
 * mutable state and work on copies, so the caller's breadcrumb or event stays as it was.
 */
#include "app/services/crash_reporting.h"

#include <glib.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <string_view>

namespace velmarin::services {

namespace {

// Matched as substrings, so a short word reaches far: "text" also drops "context", and "key" drops
// "keyboard". Entries must be lower case, because only the key is lowered before the search.
constexpr std::array<std::string_view, 21> kSensitiveWords = {
    "message",  "body",     "text",       "blocks", "content", "preview", "title",
    "velmarin", "contact",  "peer",       "email",  "phone",   "token",   "secret",
    "key",      "password", "transcript", "audio",  "opus",    "pcm",     "waveform"};

bool sensitiveKey(const std::string& key) {
    std::string lower = key;
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return std::any_of(kSensitiveWords.begin(), kSensitiveWords.end(),
                       [&](std::string_view w) { return lower.find(w) != std::string::npos; });
}

// Needs at least one host character, and at least one digit after a colon: "relay:443" passes,
// while "", ":443", "relay:" and "relay/x" do not.
bool bareHost(const std::string& text) {
    // ^[A-Za-z0-9.-]+(:\d+)?$
    std::size_t i = 0;
    while (i < text.size() && (std::isalnum(static_cast<unsigned char>(text[i])) ||
                               text[i] == '.' || text[i] == '-')) {
        ++i;
    }
    if (i == 0) return false;
    if (i == text.size()) return true;
    if (text[i] != ':' || i + 1 == text.size()) return false;
    for (std::size_t k = i + 1; k < text.size(); ++k) {
        if (!std::isdigit(static_cast<unsigned char>(text[k]))) return false;
    }
    return true;
}

}  // namespace

std::optional<CrashData> _scrubMap(const std::optional<CrashData>& data) {
    if (!data) return std::nullopt;
    CrashData out;
    for (const auto& [key, value] : *data) {
        if (!sensitiveKey(key)) out.emplace(key, value);
    }
    return out;
}

std::string _hostOf(const std::string& text) {
    GUri* uri = g_uri_parse(text.c_str(), G_URI_FLAGS_NONE, nullptr);
    if (uri != nullptr) {
        const char* host = g_uri_get_host(uri);
        std::string found = host != nullptr ? host : "";
        // The scheme and host belong to the GUri, so both are read, and the host copied, before
        // the unref. A text like "relay:443" can parse with "relay" as its scheme and no host; the
        // empty host then sends it on to bareHost, which keeps it whole.
        const bool hasScheme = g_uri_get_scheme(uri) != nullptr;
        g_uri_unref(uri);
        if (hasScheme && !found.empty()) return found;
    }
    if (bareHost(text)) return text;
    return "<redacted>";
}

Breadcrumb scrubBreadcrumb(const Breadcrumb& breadcrumb) {
    std::optional<CrashData> data = _scrubMap(breadcrumb.data);
    if (breadcrumb.type == "http" && data) {
        // Neither of these keys contains a listed word, so _scrubMap lets them through and they
        // have to be erased by name.
        data->erase("http.query");
        data->erase("http.fragment");
        if (auto it = data->find("url"); it != data->end() && it->second.is_string()) {
            it->second = _hostOf(it->second.get<std::string>());
        }
    }
    Breadcrumb out = breadcrumb;
    out.data = std::move(data);
    return out;
}

CrashEvent scrubEvent(CrashEvent event) {
    event.user.reset();
    event.request.reset();
    event.tags = _scrubMap(event.tags);
    event.extra = _scrubMap(event.extra);
    if (event.breadcrumbs) {
        for (auto& b : *event.breadcrumbs)
            b = scrubBreadcrumb(b);
    }
    return event;
}

CrashReporterOptions crashReporterOptions() {
    CrashReporterOptions options;
    options.eventFilter = [](CrashEvent e) -> std::optional<CrashEvent> {
        return scrubEvent(std::move(e));
    };
    options.breadcrumbFilter = [](Breadcrumb b) -> std::optional<Breadcrumb> {
        return scrubBreadcrumb(b);
    };
    return options;
}

// The body is taken by value so that it lives in the coroutine's frame, captures included, until
// the awaited future completes.
async::Future<void> runWithCrashReporting(std::function<async::Future<void>()> body) {
    // No crash reporter is part of this build: with the switch off the body
    // simply runs.
    static_assert(!kCrashReportingEnabled, "this build carries no crash reporter");
    co_await body();
}

}  // namespace velmarin::services
