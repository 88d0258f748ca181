#include <glib.h>
#include <gtest/gtest.h>

#include <sstream>

#include "app/models/device_join_offer.h"
#include "app/models/pairing.h"
#include "app/models/shared_place.h"
#include "app/models/uri.h"
#include "toolkit/json/base64.h"

namespace velmarin::models {
namespace {

using R = PairingUriRejection;

// 32 bytes whose standard base64 holds both "+" and "/".
const jsonkit::Bytes kPinBytes(32, 0xFB);
const std::string kPinStd = "+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/v7+/s";  // unpadded
const std::string kPinUrl = "-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_v7-_s";

std::string percent(std::string s) {
    std::string out;
    for (char c : s) {
        if (c == '+') {
            out += "%2B";
        } else if (c == '/') {
            out += "%2F";
        } else {
            out += c;
        }
    }
    return out;
}

TEST(PairingUri, OperatorShape) {
    struct Case {
        std::string link;
        std::optional<std::string> operatorUrl;  // none: the link does not parse
        std::optional<R> rejection;
    };
    const std::string uuid = "123e4567-e89b-12d3-a456-426614174000";
    const Case cases[] = {
        {"velmarin-pair://alice.example/p?s=sec", "https://alice.example", std::nullopt},
        {"velmarin-pair://alice.example:8443/p?s=sec", "https://alice.example:8443", std::nullopt},
        {"velmarin-pair://alice.example/p?s=sec&person=" + uuid, "https://alice.example",
         std::nullopt},
        {"velmarin-pair://[2001:db8::1]/p?s=sec", "https://[2001:db8::1]", std::nullopt},
        {"velmarin-pair://alice.example/p?s=sec&person=not-a-uuid", std::nullopt, R::malformed},
        {"velmarin-pair://localhost/p?s=sec", std::nullopt, R::unreachableOperator},
        {"velmarin-pair://LOCALHOST/p?s=sec", std::nullopt, R::unreachableOperator},
        {"velmarin-pair://[::1]/p?s=sec", std::nullopt, R::unreachableOperator},
        {"velmarin-pair://0.0.0.0/p?s=sec", std::nullopt, R::unreachableOperator},
        {"velmarin-pair://alice.example/p", std::nullopt, R::malformed},
        {"velmarin-pair://alice.example/p?s=", std::nullopt, R::malformed},
        {"velmarin-pair://alice.example/q?s=sec", std::nullopt, R::malformed},
        {"velmarin-pair:p?s=sec", std::nullopt, R::malformed},
        {"https://alice.example/p?s=sec", std::nullopt, R::notAPairUri},
    };
    for (const auto& c : cases) {
        auto cred = PairingUri::parse(c.link);
        EXPECT_EQ(cred.has_value(), c.operatorUrl.has_value()) << c.link;
        EXPECT_EQ(PairingUri::describeFailure(c.link), c.rejection) << c.link;
        if (cred && c.operatorUrl) {
            EXPECT_EQ(cred->operatorUrl, *c.operatorUrl);
            EXPECT_EQ(cred->secret, "sec");
            EXPECT_EQ(cred->source, "qr");
            EXPECT_FALSE(cred->token || cred->rootPin);
        }
    }
    auto withPerson = *PairingUri::parse("velmarin-pair://alice.example/p?s=sec&person=" + uuid);
    EXPECT_EQ(withPerson.velmarin, "alice.example");
    EXPECT_EQ(withPerson.person, uuid);
}

TEST(PairingUri, AppShape) {
    const std::string u = "u=https%3A%2F%2Fop.example&a=alice.example";
    struct Case {
        std::string link;
        bool parses;
        bool token;
        bool pin;
        std::optional<R> rejection;
    };
    const Case cases[] = {
        {"velmarin-chat://pair?" + u + "&k=CODE", true, false, false, std::nullopt},
        {"velmarin-chat:/pair?" + u + "&k=CODE", true, false, false, std::nullopt},
        {"velmarin-chat://pair?" + u + "&t=TOK", true, true, false, std::nullopt},
        {"velmarin-chat://pair?" + u + "&t=TOK&k=", true, true, false, std::nullopt},
        {"velmarin-chat://pair?" + u + "&t=TOK&k=" + kPinUrl, true, true, true, std::nullopt},
        {"velmarin-chat://pair?" + u + "&t=TOK&k=" + percent(kPinStd), true, true, true,
         std::nullopt},
        {"velmarin-chat://pair?" + u + "&t=TOK&k=" + kPinStd, true, true, true, std::nullopt},
        {"velmarin-chat://pair?" + u + "&t=TOK&k=" + kPinUrl + "%3D", true, true, true,
         std::nullopt},
        {"velmarin-chat://pair?" + u + "&t=TOK&k=" + kPinUrl.substr(0, 42), false, false, false,
         R::malformed},
        {"velmarin-chat://pair?" + u, false, false, false, R::malformed},
        {"velmarin-chat://pair?a=alice.example&k=CODE", false, false, false, R::malformed},
        {"velmarin-chat://pair?u=http%3A%2F%2Fop.example&a=a&k=CODE", false, false, false,
         R::malformed},
        {"velmarin-chat://pair?u=https%3A%2F%2F0.0.0.0&a=a&k=CODE", false, false, false,
         R::unreachableOperator},
        {"velmarin-chat://pair?u=https%3A%2F%2F127.0.0.1%3A8443&a=a&k=CODE", false, false, false,
         R::unreachableOperator},
        {"velmarin-chat://share/place?lat=1&lng=2", false, false, false, R::malformed},
        {"ftp://pair?" + u + "&k=CODE", false, false, false, R::notAPairUri},
    };
    for (const auto& c : cases) {
        auto cred = PairingUri::parse(c.link);
        ASSERT_EQ(cred.has_value(), c.parses) << c.link;
        EXPECT_EQ(PairingUri::describeFailure(c.link), c.rejection) << c.link;
        if (!cred) {
            continue;
        }
        EXPECT_EQ(cred->operatorUrl, "https://op.example");
        EXPECT_EQ(cred->velmarin, "alice.example");
        EXPECT_EQ(cred->source, "deeplink");
        EXPECT_EQ(cred->token.has_value(), c.token) << c.link;
        EXPECT_EQ(cred->secret, c.token ? "TOK" : "CODE");
        ASSERT_EQ(cred->rootPin.has_value(), c.pin) << c.link;
        if (c.pin) {
            EXPECT_TRUE(
                std::equal(cred->rootPin->begin(), cred->rootPin->end(), kPinBytes.begin()));
        }
        EXPECT_FALSE(cred->person);
    }
}

TEST(PairingUri, HostsAreReadAsNumbersOrHostNamesAndTheAddressAsAHostName) {
    struct Case {
        std::string link;
        std::optional<R> rejection;  // none: the link parses
        std::string operatorUrl;     // when it parses
    };
    const auto op = [](const std::string& host) { return "velmarin-pair://" + host + "/p?s=sec"; };
    const auto app = [](const std::string& u, const std::string& a = "alice.example") {
        return "velmarin-chat://pair?u=" + u + "&a=" + a + "&k=CODE";
    };
    const Case cases[] = {
        // Loopback and wildcard however they are written.
        {op("127.1"), R::unreachableOperator, ""},
        {op("2130706433"), R::unreachableOperator, ""},
        {op("0x7f000001"), R::unreachableOperator, ""},
        {op("0177.0.0.1"), R::unreachableOperator, ""},
        {op("127.0.0.1."), R::unreachableOperator, ""},
        {op("127.9.8.7"), R::unreachableOperator, ""},
        {op("[::ffff:127.0.0.1]"), R::unreachableOperator, ""},
        {op("[0:0:0:0:0:0:0:1]"), R::unreachableOperator, ""},
        {op("localhost."), R::unreachableOperator, ""},
        {op("0"), R::unreachableOperator, ""},
        {op("[::]"), R::unreachableOperator, ""},
        {op("[::ffff:0.0.0.0]"), R::unreachableOperator, ""},
        {app("https%3A%2F%2F127.1"), R::unreachableOperator, ""},
        {app("https%3A%2F%2F%5B0%3A0%3A0%3A0%3A0%3A0%3A0%3A1%5D"), R::unreachableOperator, ""},
        // Addresses written plainly pass; other spellings and non-addresses do not.
        {op("1.2.3.4"), std::nullopt, "https://1.2.3.4"},
        {op("16909060"), R::malformed, ""},
        {op("1.2.3.4.5"), R::malformed, ""},
        {op("999.1.1.1"), R::malformed, ""},
        {op("[fe80::1%25lo]"), R::malformed, ""},
        {app("https%3A%2F%2F%5B2001%3Adb8%3A%3A1%5D"), std::nullopt, "https://[2001:db8::1]"},
        // Userinfo, port 0 and hosts that are not host names.
        {"velmarin-pair://user:pass@alice.example/p?s=sec", R::malformed, ""},
        {"velmarin-pair://alice.example:0/p?s=sec", R::malformed, ""},
        {"velmarin-pair://alice.example:1/p?s=sec", std::nullopt, "https://alice.example:1"},
        {op("%2e%2e"), R::malformed, ""},
        {op("a..b"), R::malformed, ""},
        {op("-a.example"), R::malformed, ""},
        {op("a-.example"), R::malformed, ""},
        {op("alice.example."), R::malformed, ""},
        {app("https%3A%2F%2Fuser%3Apass%40op.example"), R::malformed, ""},
        {app("https%3A%2F%2Fop.example%3A0"), R::malformed, ""},
        {app("https%3A%2F%2F-op.example"), R::malformed, ""},
        {app("https%3A%2F%2Fop.example"), std::nullopt, "https://op.example"},
        // The address is a host name like any other.
        {app("https%3A%2F%2Fop.example", "alice%00.example"), R::malformed, ""},
        {app("https%3A%2F%2Fop.example", "al%FFice.example"), R::malformed, ""},
        {app("https%3A%2F%2Fop.example", "%E2%80%AEalice.example"), R::malformed, ""},
        {app("https%3A%2F%2Fop.example", "a..b"), R::malformed, ""},
        {app("https%3A%2F%2Fop.example", "alice.example%2Fx"), R::malformed, ""},
        // What the runner hands over for a link that is not UTF-8.
        {"velmarin-pair:", R::malformed, ""},
        {"velmarin-chat:", R::malformed, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        const auto cred = PairingUri::parse(c.link);
        EXPECT_EQ(PairingUri::describeFailure(c.link), c.rejection);
        ASSERT_EQ(cred.has_value(), !c.rejection);
        if (cred) {
            EXPECT_EQ(cred->operatorUrl, c.operatorUrl);
        }
    }
}

TEST(PairingUri, ASecretThatIsNotTextOrAGroupAddressAsOperatorIsRefused) {
    struct Case {
        std::string link;
        std::optional<R> rejection;  // none: the link parses
    };
    const auto op = [](const std::string& host, const std::string& s = "sec") {
        return "velmarin-pair://" + host + "/p?s=" + s;
    };
    const auto app = [](const std::string& secret, const std::string& u = "op.example") {
        return "velmarin-chat://pair?u=https%3A%2F%2F" + u + "&a=alice.example&" + secret;
    };
    const Case cases[] = {
        // Secrets that are no UTF-8 or hold a NUL, however they arrive.
        {op("alice.example", "%ff"), R::malformed},
        {op("alice.example", "%c3%28"), R::malformed},
        {op("alice.example", "x%00y"), R::malformed},
        {op("alice.example", "sec\xff"), R::malformed},
        {op("alice.example", "%ed%a0%80"), R::malformed},  // a lone surrogate
        {op("alice.example", "gr%c3%bc%c3%9f"), std::nullopt},
        {app("k=%ff"), R::malformed},
        {app("k=x%00y"), R::malformed},
        {app("t=%c3%28"), R::malformed},
        {app("t=TOK\xff&k=" + kPinUrl), R::malformed},
        {app("t=TOK&k=" + kPinUrl), std::nullopt},
        // Multicast and broadcast are no operator, as loopback and wildcard are not.
        {op("224.0.0.1"), R::unreachableOperator},
        {op("239.255.255.250"), R::unreachableOperator},
        {op("255.255.255.255"), R::unreachableOperator},
        {op("[ff02::1]"), R::unreachableOperator},
        {op("[::ffff:224.0.0.251]"), R::unreachableOperator},
        {app("k=CODE", "224.0.0.1"), R::unreachableOperator},
        {app("k=CODE", "255.255.255.255%3A8443"), R::unreachableOperator},
        {op("223.255.255.255"), std::nullopt},
        {op("240.0.0.1"), std::nullopt},
        {op("[fe02::1]"), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(PairingUri::parse(c.link).has_value(), !c.rejection);
        EXPECT_EQ(PairingUri::describeFailure(c.link), c.rejection);
    }
}

TEST(PairingCredential, EqualityAndTextForm) {
    auto a = *PairingUri::parse(
        "velmarin-chat://pair?u=https%3A%2F%2Fop.example&a=alice&t=TOK-SECRET&k=" + kPinUrl);
    auto b = a;
    EXPECT_EQ(a, b);
    EXPECT_EQ(std::hash<PairingCredential>()(a), std::hash<PairingCredential>()(b));
    (*b.rootPin)[31] ^= 1;
    EXPECT_NE(a, b);
    std::ostringstream os;
    os << a;
    EXPECT_EQ(os.str(), "PairingCredential(velmarin: alice, operator: https://op.example)");
    EXPECT_EQ(a.toString().find("SECRET"), std::string::npos);
    EXPECT_EQ(messageOf(R::malformed), "This pairing link couldn't be read.");
    EXPECT_EQ(messageOf(R::unreachableOperator),
              "This pairing link points at an address this device can't reach.");
    EXPECT_EQ(messageOf(R::notAPairUri), std::nullopt);
}

TEST(DeviceJoinOffer, ParseAndRoundTrip) {
    DeviceJoinOffer offer{"alice example", "https://op.example/base?x=1", "req-1", {}};
    for (std::size_t i = 0; i < 32; ++i) {
        offer.requesterKey[i] = static_cast<uint8_t>(i * 7);
    }
    std::string link = offer.toUri();
    EXPECT_EQ(
        link.rfind("velmarin-chat://"
                   "join?a=alice+example&u=https%3A%2F%2Fop.example%2Fbase%3Fx%3D1&r=req-1&k=",
                   0),
        0u)
        << link;
    EXPECT_EQ(DeviceJoinOffer::parse("  " + link + "\n"), offer);

    jsonkit::Bytes key31(31, 1), key33(33, 1);
    const std::string k = jsonkit::base64UrlEncode(jsonkit::Bytes(32, 2));
    struct Case {
        std::string link;
        bool ok;
    };
    const Case cases[] = {
        {"velmarin-chat://join?a=a&u=https%3A%2F%2Fop&r=r&k=" + k, true},
        {"VELMARIN-CHAT://JOIN?a=a&u=https%3A%2F%2Fop&r=r&k=" + k, true},
        {"velmarin-chat://join?a=a&u=wss%3A%2F%2Fop&r=r&k=" + k, true},
        {"velmarin-chat://join?a=a&u=https%3A%2F%2Fop&r=r&k=" + jsonkit::base64UrlEncode(key31),
         false},
        {"velmarin-chat://join?a=a&u=https%3A%2F%2Fop&r=r&k=" + jsonkit::base64UrlEncode(key33),
         false},
        {"velmarin-chat://join?a=a&u=https%3A%2F%2Fop&r=r&k=" + k + "A", false},  // 1 mod 4
        {"velmarin-chat://join?a=a&u=https%3A%2F%2Fop&r=r&k=" + k + "%3D", false},
        {"velmarin-chat://join?a=a&u=https%3A%2F%2Fop&r=&k=" + k, false},
        {"velmarin-chat://join?a=&u=https%3A%2F%2Fop&r=r&k=" + k, false},
        {"velmarin-chat://join?a=a&u=op.example&r=r&k=" + k, false},
        {"velmarin-chat://join?a=a&u=https%3A%2Fpath&r=r&k=" + k, false},
        {"velmarin-chat://join?a=a&r=r&k=" + k, false},
        {"velmarin-chat://pair?a=a&u=https%3A%2F%2Fop&r=r&k=" + k, false},
        {"not a link", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(DeviceJoinOffer::parse(c.link).has_value(), c.ok) << c.link;
    }
}

TEST(DeviceJoinOffer, OwnVelmarin) {
    EXPECT_TRUE(isOwnVelmarin("  Alice.Example. ", "alice.example"));
    EXPECT_FALSE(isOwnVelmarin("alice.example..", "alice.example"));
    EXPECT_TRUE(isOwnVelmarin("alice.example..", " Alice.Example.."));
    EXPECT_FALSE(isOwnVelmarin("alice.example", "bob.example"));
}

TEST(SharedPlace, FromChatLink) {
    struct Case {
        std::string link;
        bool ok;
        double lat, lng;
        std::optional<std::string> name;
    };
    const std::string base = "velmarin-chat://share/place?";
    const Case cases[] = {
        {base + "lat=48.1374&lng=11.5755&name=%20Marienplatz%20", true, 48.1374, 11.5755,
         "Marienplatz"},
        {base + "lat=-90&lng=180", true, -90, 180, std::nullopt},
        {base + "lat=1&lng=2&name=", true, 1, 2, std::nullopt},
        {base + "lat=+1.5e1&lng=2&name=Caf%C3%A9+Olga", true, 15, 2, "Caf\u00e9 Olga"},
        {base + "lat=91&lng=0", false, 0, 0, std::nullopt},
        {base + "lat=NaN&lng=0", false, 0, 0, std::nullopt},
        {base + "lat=Infinity&lng=0", false, 0, 0, std::nullopt},
        {base + "lat=0x10&lng=0", false, 0, 0, std::nullopt},
        {base + "lat=1", false, 0, 0, std::nullopt},
        {"velmarin-chat://share/places?lat=1&lng=2", false, 0, 0, std::nullopt},
        {"velmarin-chat://pair/place?lat=1&lng=2", false, 0, 0, std::nullopt},
        {"https://share/place?lat=1&lng=2", false, 0, 0, std::nullopt},
    };
    for (const auto& c : cases) {
        auto p = SharedPlace::fromChatLink(c.link);
        ASSERT_EQ(p.has_value(), c.ok) << c.link;
        if (p) {
            EXPECT_DOUBLE_EQ(p->latitude, c.lat);
            EXPECT_DOUBLE_EQ(p->longitude, c.lng);
            EXPECT_EQ(p->name, c.name);
        }
    }
    auto p = *SharedPlace::fromChatLink(base + "lat=48.1374&lng=11&name=M");
    EXPECT_EQ(p.toString(), "SharedPlace(48.1374, 11.0, M)");
    EXPECT_EQ(p, *SharedPlace::fromChatLink(base + "name=M&lng=11.0&lat=48.1374"));
    EXPECT_EQ(
        std::hash<SharedPlace>()(p),
        std::hash<SharedPlace>()(*SharedPlace::fromChatLink(base + "name=M&lng=11.0&lat=48.1374")));
}

// GLib parses these but cannot write them back (no host, a path that starts
// with "//"): every link reader treats them as unreadable instead of crashing.
TEST(LinkUri, TextsGLibCannotWriteBackDoNotParse) {
    const std::string k = jsonkit::base64UrlEncode(jsonkit::Bytes(32, 2));
    struct Case {
        std::string text;
        std::optional<R> rejection;
    };
    const Case cases[] = {
        {"x:/.//b", R::notAPairUri},
        {"velmarin-chat:/.//pair", R::malformed},
        {"velmarin-pair:/.//p?s=sec", R::malformed},
        {"a:b/..//c", R::notAPairUri},
        {"velmarin-chat:/.//share/place?lat=1&lng=2", R::malformed},
        {"velmarin-chat:/.//join?a=a&u=https%3A%2F%2Fop&r=r&k=" + k, R::malformed},
        {"velmarin-chat://pair?u=x%3A%2F.%2F%2Fb&a=alice&k=abc", R::malformed},
        {"velmarin-chat://pair?u=https%3A%2F.%2F%2Fop&a=alice&k=abc", R::malformed},
        {"velmarin-chat://join?a=a&u=x%3A%2F.%2F%2Fb&r=r&k=" + k, R::malformed},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto link = LinkUri::parse(c.text);
        const bool outer = c.text.find("%3A%2F.") == std::string::npos;
        EXPECT_EQ(link.has_value(), !outer);
        EXPECT_FALSE(PairingUri::parse(c.text));
        EXPECT_EQ(PairingUri::describeFailure(c.text), c.rejection);
        EXPECT_FALSE(DeviceJoinOffer::parse(c.text));
        EXPECT_FALSE(SharedPlace::fromChatLink(c.text));
    }
    // A zone comes back decoded, in a form GLib does not read again.
    EXPECT_FALSE(LinkUri::parse("velmarin-pair://[fe80::1%25lo]/p?s=sec"));
    EXPECT_FALSE(LinkUri::parse("x://[fe80::1%25eth0]:80/"));
    EXPECT_TRUE(LinkUri::parse("x://[fe80::1]:80/"));
    // The same shapes written the way GLib writes them back still parse.
    EXPECT_EQ(LinkUri::parse("x:/b")->text, "x:/b");
    EXPECT_EQ(LinkUri::parse("x://h//b")->path, "//b");
    EXPECT_TRUE(PairingUri::parse("velmarin-chat://pair?u=https%3A%2F%2Fop&a=alice&k=abc"));
}

TEST(LinkUri, PeeksTheSchemeOfAnyTextWithoutKeepingIt) {
    struct Case {
        std::string text;
        std::optional<std::string> scheme;
    };
    const Case cases[] = {
        {"VELMARIN-Chat:/.//pair", "velmarin-chat"},
        {"a+b-c.d9:x", "a+b-c.d9"},
        {"x:", "x"},
        {"9x:y", std::nullopt},
        {":y", std::nullopt},
        {"no scheme", std::nullopt},
        {"a b:c", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(LinkUri::peekScheme(c.text), c.scheme) << c.text;
    }
    // Schemes from outside are not interned for the rest of the process.
    const std::string novel = "never-seen-scheme-4c1d";
    EXPECT_EQ(LinkUri::peekScheme(novel + ":/.//x"), novel);
    EXPECT_EQ(PairingUri::describeFailure(novel + "-2:/.//x"), R::notAPairUri);
    EXPECT_EQ(g_quark_try_string(novel.c_str()), 0u);
    EXPECT_EQ(g_quark_try_string((novel + "-2").c_str()), 0u);
}

}  // namespace
}  // namespace velmarin::models
