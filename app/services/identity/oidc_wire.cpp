/*
 * Turns text received during sign-in into typed results, with no state kept between calls.
 * Discovery yields two endpoints that passed the host check; the code exchange yields the tokens,
 * an expiry counted from the caller's time, and a subject found by way of subjectFromIdToken and
 * readJwtSubject. The discovery and token readers throw on bad input, while readJwtSubject and
 * readCallback report a fault or a kind for the caller to branch on. formBody goes the other way
 * and builds a request body.
 */
#include "app/services/identity/oidc_wire.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "toolkit/json/base64.h"
#include "toolkit/json/value.h"

namespace velmarin::identity {

namespace {

using jsonkit::Value;

bool isLoopbackHost(std::string host) {
    std::transform(host.begin(), host.end(), host.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    // The IPv6 loopback counts only as "::1" without brackets; any other IPv6 spelling reaches the
    // digit check below and is refused.
    if (host == "localhost" || host == "::1") return true;
    // A dotted IPv4 address in 127.0.0.0/8.
    int parts = 0;
    std::size_t start = 0;
    bool first127 = false;
    // With "<=" a trailing dot still gets its empty last part examined: "127.0.0.1." is refused
    // there, where "<" would stop at four good parts and accept it.
    while (start <= host.size()) {
        std::size_t dot = host.find('.', start);
        if (dot == std::string::npos) dot = host.size();
        const std::string part = host.substr(start, dot - start);
        // Three digits at most also keep std::stoi below within range, so it cannot throw.
        if (part.empty() || part.size() > 3 ||
            !std::all_of(part.begin(), part.end(), [](char c) { return c >= '0' && c <= '9'; })) {
            return false;
        }
        const int value = std::stoi(part);
        if (value > 255) return false;
        if (parts == 0) first127 = value == 127;
        ++parts;
        start = dot + 1;
        if (dot == host.size()) break;
    }
    // Short forms are refused: "127.1" has only two parts.
    return parts == 4 && first127;
}

// Absent, not a string, unparsable and not allowed all give none, which is why readDiscovery has a
// single message for them.
std::optional<net::Url> endpoint(const Value& document, std::string_view key) {
    const Value* v = jsonkit::find(document, key);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    auto url = net::Url::parse(v->get<std::string>());
    if (!url || !isAllowedEndpoint(*url)) return std::nullopt;
    return url;
}

// Being noreturn, it lets readCodeExchange dereference its pointers after the checks that call it.
[[noreturn]] void missingFields() {
    throw jsonkit::FormatError("Token response missing required fields.");
}

// The pointer refers into `object`, so it must not outlive that value or a change to it.
const std::string* stringMember(const Value& object, std::string_view key) {
    const Value* v = jsonkit::find(object, key);
    if (v == nullptr || !v->is_string()) return nullptr;
    return v->get_ptr<const std::string*>();
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Form decoding: "+" is a blank, "%XX" a byte; a broken escape gives none.
std::optional<std::string> formDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c == '%') {
            // Both digits must lie within the text: "%4" has size 2 and stops here, while "%41"
            // has size 3 and yields 4 * 16 + 1 = 65, "A".
            if (i + 2 >= text.size()) return std::nullopt;
            const int hi = hexValue(text[i + 1]);
            const int lo = hexValue(text[i + 2]);
            if (hi < 0 || lo < 0) return std::nullopt;
            out += static_cast<char>(hi * 16 + lo);
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace

bool isAllowedEndpoint(const net::Url& url) {
    if (url.scheme() == "https") return true;
    return url.scheme() == "http" && isLoopbackHost(url.host());
}

DiscoveryDocument readDiscovery(int status, std::string_view body) {
    if (status != 200) {
        throw OidcError("OIDC discovery failed (" + std::to_string(status) + ").");
    }
    auto document = jsonkit::parse(body);
    if (document && document->is_object()) {
        auto authorization = endpoint(*document, "authorization_endpoint");
        auto token = endpoint(*document, "token_endpoint");
        if (authorization && token) return {*authorization, *token};
    }
    throw OidcError("OIDC discovery failed (invalid document).");
}

jsonkit::DateTime expiryAfter(jsonkit::DateTime now, int64_t seconds) {
    // Bounding comes before the multiplication: 10,000,000,000 s is 10^16 microseconds, which fits
    // int64_t, while an unbounded count could overflow. Negative counts stay negative and give an
    // expiry before `now`.
    const int64_t bounded = std::clamp(seconds, -kMaxExpiresInSeconds, kMaxExpiresInSeconds);
    return jsonkit::DateTime::fromUnixMicros(now.unixMicros() + bounded * 1'000'000);
}

CodeExchangeAnswer readCodeExchange(std::string_view body, jsonkit::DateTime now) {
    auto answer = jsonkit::parse(body);
    if (!answer || !answer->is_object()) missingFields();
    const std::string* access = stringMember(*answer, "access_token");
    const std::string* refresh = stringMember(*answer, "refresh_token");
    const std::string* id = stringMember(*answer, "id_token");
    if (access == nullptr || refresh == nullptr || id == nullptr) missingFields();
    CodeExchangeAnswer out;
    out.accessToken = *access;
    out.refreshToken = *refresh;
    out.idToken = *id;
    const Value* expiresIn = jsonkit::find(*answer, "expires_in");
    const std::optional<int64_t> seconds =
        expiresIn != nullptr ? jsonkit::asInt(*expiresIn) : std::nullopt;
    // An explicit 0 is kept and expires at `now`; only a missing or non-integer value becomes 900
    // s, so 12:00 gives 12:15.
    out.accessExpiresAt = expiryAfter(now, seconds.value_or(kDefaultExpiresInSeconds));
    out.subject = subjectFromIdToken(out.idToken);
    return out;
}

JwtSubject readJwtSubject(std::string_view token) {
    std::vector<std::string_view> parts;
    std::size_t start = 0;
    while (true) {
        const std::size_t dot = token.find('.', start);
        parts.push_back(token.substr(start, dot == std::string_view::npos ? dot : dot - start));
        // A fourth part already settles the answer, so a text full of dots is not split to its
        // end.
        if (dot == std::string_view::npos || parts.size() > 3) break;
        start = dot + 1;
    }
    if (parts.size() != 3) return {JwtFault::notThreeParts, {}};
    std::optional<Value> payload;
    // The decoder reports bad base64url by throwing; here that becomes an empty payload, so the
    // caller gets a fault instead of an exception.
    try {
        const auto bytes = jsonkit::base64UrlNoPadDecode(parts[1]);
        payload = jsonkit::parse(
            std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    } catch (const jsonkit::FormatError&) {
        payload.reset();
    }
    if (!payload || !payload->is_object()) return {JwtFault::payloadNotObject, {}};
    const std::string* sub = stringMember(*payload, "sub");
    if (sub == nullptr || sub->empty()) return {JwtFault::noSubject, {}};
    return {JwtFault::none, *sub};
}

std::string subjectFromIdToken(std::string_view idToken) {
    JwtSubject read = readJwtSubject(idToken);
    switch (read.fault) {
        case JwtFault::none:
            return std::move(read.subject);
        case JwtFault::notThreeParts:
            throw jsonkit::FormatError("id_token is not a JWT");
        case JwtFault::payloadNotObject:
            throw jsonkit::FormatError("id_token payload is not JSON object");
        case JwtFault::noSubject:
            break;
    }
    throw jsonkit::FormatError("id_token missing sub claim");
}

std::string formBody(const net::Query& fields) {
    std::string out;
    for (const auto& [name, value] : fields) {
        // Testing `out` for emptiness finds the first field reliably, because each field adds at
        // least "=".
        if (!out.empty()) out += '&';
        out += net::encodeQueryComponent(name);
        out += '=';
        out += net::encodeQueryComponent(value);
    }
    return out;
}

CallbackOutcome readCallback(std::string_view rawPath, std::optional<std::string_view> rawQuery,
                             std::string_view expectedState) {
    if (rawPath != "/callback") return {CallbackKind::other, {}};
    std::optional<std::string> state;
    std::optional<std::string> code;
    bool unusable = false;
    std::string_view query = rawQuery.value_or(std::string_view());
    std::size_t start = 0;
    while (rawQuery && start <= query.size()) {
        std::size_t amp = query.find('&', start);
        if (amp == std::string_view::npos) amp = query.size();
        const std::string_view pair = query.substr(start, amp - start);
        start = amp + 1;
        if (pair.empty()) continue;
        const std::size_t eq = pair.find('=');
        // Splitting comes before decoding, so an escaped separator stays in its value:
        // "code=a%3Db" gives "a=b". A bare "code" without "=" has an empty value and ends as
        // noCode.
        const auto name = formDecode(pair.substr(0, eq));
        const auto value =
            formDecode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
        if (!name) continue;
        std::optional<std::string>* slot = nullptr;
        if (*name == "state") slot = &state;
        if (*name == "code") slot = &code;
        if (slot == nullptr) continue;
        // A repeat counts even when both values are equal. Undecodable values matter only for
        // these two names; other parameters were skipped above.
        if (slot->has_value() || !value) unusable = true;
        if (value) *slot = *value;
    }
    // The state is judged before the code, so noCode is reported only for a request that carried
    // the expected state.
    if (unusable || !state || *state != expectedState) return {CallbackKind::mismatch, {}};
    if (!code || code->empty()) return {CallbackKind::noCode, {}};
    return {CallbackKind::code, std::move(*code)};
}

}  // namespace velmarin::identity
