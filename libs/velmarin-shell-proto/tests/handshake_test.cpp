#include <gtest/gtest.h>

#include <cstring>

#include "crypto.h"
#include "error.h"
#include "handshake.h"
#include "json_text.h"
#include "record.h"
#include "support.h"

namespace velmarin::shell {
namespace {

using namespace test;

class Fixed : public noise::RandomSource {
public:
    bool fill(uint8_t* out, size_t n) override {
        for (size_t i = 0; i < n; ++i)
            out[i] = static_cast<uint8_t>(0x40 + i);
        return true;
    }
};

struct Keys {
    uint8_t deviceSecret[32], devicePublic[32], hostSecret[32], hostPublic[32];
    Keys() {
        EXPECT_EQ(velmarin_shell_keypair_generate(deviceSecret, devicePublic), 0);
        EXPECT_EQ(velmarin_shell_keypair_generate(hostSecret, hostPublic), 0);
    }
};

std::string prologueJson(const char* action) {
    return std::string(
               R"({"velmarin":"v.example","machineId":"m1","sessionId":"s1","profileId":"p1","action":")") +
           action + "\"}";
}

struct Device {
    void* initiator = nullptr;
    Bytes msg1;
    int32_t status = -1;
};

Device start(const Keys& k, const std::string& prologue, const std::string& hello,
             void* previous = nullptr) {
    Device d;
    ShellBuf out{};
    d.status = previous == nullptr ? velmarin_shell_initiator_start(
                                         k.deviceSecret, k.hostPublic, u8(prologue), len(prologue),
                                         u8(hello), len(hello), &d.initiator, &out)
                                   : velmarin_shell_initiator_start_resume(
                                         k.deviceSecret, k.hostPublic, u8(prologue), len(prologue),
                                         previous, u8(hello), len(hello), &d.initiator, &out);
    if (d.status == 0) d.msg1 = take(out);
    return d;
}

Bytes prologueOf(const std::string& json) {
    return prologueBytes(readPrologueJson(json));
}

struct Session {
    void* channel = nullptr;
    std::unique_ptr<Channel> host;
    std::string hostHello;
};

Session complete(const Keys& k, const char* action, void* previous = nullptr,
                 const HostHello& hh = HostHello{std::nullopt, "ph", "dGlja2V0dGlja2V0dGlja2U="}) {
    Session s;
    const std::string pro = prologueJson(action);
    Device d = start(k, pro, R"({"device":"dev","cols":80,"rows":24,"ticket":"x"})", previous);
    EXPECT_EQ(d.status, 0);
    Fixed rng;
    Key32 psk;
    if (previous != nullptr) psk = static_cast<Channel*>(previous)->resumeSecret;
    Responded r = respondToInitiator(k.hostSecret, prologueOf(pro), d.msg1, hh,
                                     previous ? &psk : nullptr, rng, 0);
    EXPECT_EQ(std::memcmp(r.deviceStatic.data(), k.devicePublic, 32), 0);
    EXPECT_EQ(r.deviceHello.device, "dev");
    EXPECT_EQ(r.deviceHello.cols, 80);
    ShellBuf hello{};
    EXPECT_EQ(velmarin_shell_initiator_finish(d.initiator, r.msg2.data(),
                                              static_cast<int64_t>(r.msg2.size()), 1000, &s.channel,
                                              &hello),
              0);
    s.hostHello = takeText(hello);
    s.host = std::move(r.channel);
    return s;
}

TEST(Handshake, DeviceAndHostAgreeForOpenAttachAndResume) {
    Keys k;
    for (const char* action : {"open", "attach"}) {
        SCOPED_TRACE(action);
        Session s = complete(k, action);
        EXPECT_EQ(s.hostHello, R"({"profileHash":"ph","resumeTicket":"dGlja2V0dGlja2V0dGlja2U="})");
        uint8_t hash[32];
        ASSERT_EQ(velmarin_shell_channel_handshake_hash(s.channel, hash), 0);
        EXPECT_EQ(std::memcmp(hash, s.host->handshakeHash.data(), 32), 0);
        auto* dev = static_cast<Channel*>(s.channel);
        EXPECT_EQ(dev->resumeSecret.b, s.host->resumeSecret.b);
        EXPECT_EQ(dev->keyTime, 1000u);

        // Records both ways through the exports on the device side.
        ShellBuf rec{};
        ASSERT_EQ(velmarin_shell_channel_seal(s.channel, u8("hello"), 5, 0, &rec), 0);
        Bytes r = take(rec);
        Opened o = openRecord(*s.host, r.data(), r.size());
        EXPECT_EQ(std::string(o.plaintext.begin(), o.plaintext.end()), "hello");
        Bytes back = sealRecord(*s.host, u8("world"), 5, 0);
        uint64_t seq = 99;
        ShellBuf pt{};
        ASSERT_EQ(velmarin_shell_channel_open(s.channel, back.data(),
                                              static_cast<int64_t>(back.size()), &seq, &pt),
                  0);
        EXPECT_EQ(seq, 0u);
        EXPECT_EQ(takeText(pt), "world");

        // Resume from this channel: a new channel with its own keys.
        Session resumed = complete(k, "resume", s.channel);
        auto* rc = static_cast<Channel*>(resumed.channel);
        EXPECT_EQ(rc->resumeSecret.b, resumed.host->resumeSecret.b);
        EXPECT_NE(rc->resumeSecret.b, dev->resumeSecret.b);
        EXPECT_NE(rc->sendKey.b, dev->sendKey.b);
        velmarin_shell_channel_free(resumed.channel);
        velmarin_shell_channel_free(s.channel);
    }
}

TEST(Handshake, FailuresAtFinishAreStatusTwo) {
    Keys k;
    Fixed rng;
    const std::string pro = prologueJson("open");
    auto attempt = [&](const Bytes& hostPrologue, const Key32* psk, bool resume,
                       const std::function<void(Bytes&)>& damage) {
        Channel* prev = nullptr;
        Session base;
        if (resume) {
            base = complete(k, "open");
            prev = static_cast<Channel*>(base.channel);
        }
        Device d = start(k, resume ? prologueJson("resume") : pro, R"({"device":"d"})", prev);
        EXPECT_EQ(d.status, 0);
        Bytes msg2;
        try {
            Responded r =
                respondToInitiator(k.hostSecret, hostPrologue, d.msg1, HostHello{}, psk, rng, 0);
            msg2 = r.msg2;
        } catch (const ShellError&) {
            msg2 = Bytes(100, 1);  // the host refused; any reply fails
        }
        damage(msg2);
        void* ch = nullptr;
        ShellBuf hello{};
        int32_t st = velmarin_shell_initiator_finish(
            d.initiator, msg2.data(), static_cast<int64_t>(msg2.size()), 0, &ch, &hello);
        EXPECT_EQ(ch, nullptr);
        if (base.channel) velmarin_shell_channel_free(base.channel);
        return st;
    };
    auto none = [](Bytes&) {};
    EXPECT_EQ(attempt(prologueOf(pro), nullptr, false, [](Bytes& m) { m[40] ^= 1; }), 2);
    EXPECT_EQ(attempt(prologueOf(pro), nullptr, false, [](Bytes& m) { m.pop_back(); }), 2);
    EXPECT_EQ(attempt(prologueOf(prologueJson("attach")), nullptr, false, none), 2);
    Key32 wrong;
    wrong.b.fill(5);
    EXPECT_EQ(attempt(prologueOf(prologueJson("resume")), &wrong, true, none), 2);
    EXPECT_EQ(attempt(prologueOf(pro), nullptr, false, [](Bytes& m) { m.resize(65536, 0); }), 2);
    EXPECT_EQ(attempt(prologueOf(pro), nullptr, false, [](Bytes& m) { m.clear(); }), 2);
}

TEST(Handshake, HostHelloPayloads) {
    Keys k;
    struct Case {
        HostHello in;
        std::string out;
    };
    const Case cases[] = {
        {HostHello{}, R"({"resumeTicket":""})"},
        {HostHello{"1.2", std::nullopt, "t"}, R"({"hostVersion":"1.2","resumeTicket":"t"})"},
    };
    for (const auto& c : cases) {
        Session s = complete(k, "open", nullptr, c.in);
        EXPECT_EQ(s.hostHello, c.out);
        velmarin_shell_channel_free(s.channel);
    }
    // The reader behind finish: null refused for resumeTicket, skipped keys.
    auto read = [](const char* t) {
        try {
            return std::optional(readHostHelloValue(Json::parse(t)));
        } catch (const Refused&) {
            return std::optional<HostHello>();
        }
    };
    EXPECT_FALSE(read(R"({"resumeTicket":null})"));
    EXPECT_TRUE(read(R"({"hostVersion":null,"x":1})"));
    EXPECT_EQ(writeHostHelloJson(*read(R"({"profileHash":"h","resumeTicket":"r","u":2})")),
              R"({"profileHash":"h","resumeTicket":"r"})");
}

TEST(Handshake, StartRefusesBadArguments) {
    Keys k;
    const std::string pro = prologueJson("open");
    const std::string hello = R"({"device":"d"})";
    struct Case {
        const char* what;
        std::string prologue;
        std::string hello;
        int32_t status;
    };
    const Case cases[] = {
        {"resume action on start", prologueJson("resume"), hello, 1},
        {"unknown action", prologueJson("close"), hello, 1},
        {"missing profileId", R"({"velmarin":"v","machineId":"m","sessionId":"s","action":"open"})",
         hello, 1},
        {"extra key",
         R"({"velmarin":"v","machineId":"m","sessionId":"s","profileId":"p","action":"open","x":1})",
         hello, 0},
        {"repeated key",
         R"({"velmarin":"v","velmarin":"v","machineId":"m","sessionId":"s","profileId":"p","action":"open"})",
         hello, 1},
        {"array form", R"(["v","m","s","p",{"attach":null}])", hello, 0},
        {"trailing spaces", pro + " \n", hello, 0},
        {"trailing text", pro + " x", hello, 1},
        {"empty sessionId",
         R"({"velmarin":"v","machineId":"m","sessionId":"","profileId":"p\u001f","action":"open"})",
         hello, 1},
        {"separator",
         R"({"velmarin":"v\u0000","machineId":"m","sessionId":"s","profileId":"p","action":"open"})",
         hello, 1},
        {"no device", pro, R"({"cols":1})", 1},
        {"cols 65535", pro, R"({"device":"d","cols":65535})", 0},
        {"cols 65536", pro, R"({"device":"d","cols":65536})", 1},
        {"cols -1", pro, R"({"device":"d","cols":-1})", 1},
        {"cols 80.5", pro, R"({"device":"d","cols":80.5})", 1},
        {"hello array", pro, R"(["d",80,24])", 0},
        {"hello array too long", pro, R"(["d",80,24,"v",1])", 1},
    };
    for (const auto& c : cases) {
        Device d = start(k, c.prologue, c.hello);
        EXPECT_EQ(d.status, c.status) << c.what;
        velmarin_shell_initiator_free(d.initiator);
    }
    // The payload is the rewritten hello: message 1 is 96 bytes longer.
    Device d = start(k, pro, R"({"clientVersion":"c","rows":24,"device":"d","cols":null,"t":1})");
    EXPECT_EQ(d.msg1.size(),
              std::string(R"({"device":"d","rows":24,"clientVersion":"c"})").size() + 96);
    velmarin_shell_initiator_free(d.initiator);
    // 4096 bytes of payload pass, 4097 do not.
    const std::string base = R"({"device":""})";
    std::string dev(4096 - base.size(), 'a');
    Device fits = start(k, pro, R"({"device":")" + dev + "\"}");
    EXPECT_EQ(fits.status, 0);
    velmarin_shell_initiator_free(fits.initiator);
    EXPECT_EQ(start(k, pro, R"({"device":")" + dev + "a\"}").status, 1);

    void* init = nullptr;
    ShellBuf out{};
    alignas(8) uint8_t raw[16];
    EXPECT_EQ(velmarin_shell_initiator_start(k.deviceSecret, k.hostPublic, u8(pro), len(pro),
                                             u8(hello), len(hello), nullptr, &out),
              1);
    EXPECT_EQ(
        velmarin_shell_initiator_start(k.deviceSecret, k.hostPublic, u8(pro), len(pro), u8(hello),
                                       len(hello), reinterpret_cast<void**>(raw + 4), &out),
        1);
    EXPECT_EQ(velmarin_shell_initiator_start(nullptr, k.hostPublic, u8(pro), len(pro), u8(hello),
                                             len(hello), &init, &out),
              1);
    EXPECT_EQ(velmarin_shell_initiator_start(k.deviceSecret, k.hostPublic, nullptr, 3, u8(hello),
                                             len(hello), &init, &out),
              1);
    EXPECT_EQ(velmarin_shell_initiator_start(k.deviceSecret, k.hostPublic, u8(pro), len(pro),
                                             u8(hello), -1, &init, &out),
              1);
    EXPECT_EQ(velmarin_shell_initiator_start(k.deviceSecret, k.hostPublic, u8(pro), len(pro),
                                             u8(hello), len(hello), &init, nullptr),
              1);
    EXPECT_EQ(init, nullptr);
    const std::string resume = prologueJson("resume");
    EXPECT_EQ(
        velmarin_shell_initiator_start_resume(k.deviceSecret, k.hostPublic, u8(resume), len(resume),
                                              nullptr, u8(hello), len(hello), &init, &out),
        1);
    Session s = complete(k, "open");
    for (const char* a : {"open", "attach"}) {
        EXPECT_EQ(start(k, prologueJson(a), hello, s.channel).status, 1) << a;
    }
    velmarin_shell_channel_free(s.channel);
    EXPECT_EQ(velmarin_shell_initiator_finish(nullptr, nullptr, 0, 0, nullptr, nullptr), 1);
}

// finish consumes the initiator on every path past its NULL check; a refused
// out-pointer for the host hello drops the channel it had built.
TEST(Handshake, FinishConsumesTheInitiator) {
    Keys k;
    const std::string pro = prologueJson("open");
    Fixed rng;
    auto fresh = [&](Bytes& msg2) {
        Device d = start(k, pro, R"({"device":"d"})");
        EXPECT_EQ(d.status, 0);
        msg2 =
            respondToInitiator(k.hostSecret, prologueOf(pro), d.msg1, HostHello{}, nullptr, rng, 0)
                .msg2;
        return d.initiator;
    };
    Bytes msg2;
    void* ch = nullptr;
    ShellBuf hello{};
    alignas(8) uint8_t raw[32] = {};
    void* init = fresh(msg2);
    EXPECT_EQ(velmarin_shell_initiator_finish(init, msg2.data(), static_cast<int64_t>(msg2.size()),
                                              0, nullptr, &hello),
              1);
    init = fresh(msg2);
    EXPECT_EQ(velmarin_shell_initiator_finish(init, msg2.data(), static_cast<int64_t>(msg2.size()),
                                              0, reinterpret_cast<void**>(raw + 4), &hello),
              1);
    init = fresh(msg2);
    EXPECT_EQ(velmarin_shell_initiator_finish(init, nullptr, 5, 0, &ch, &hello), 1);
    init = fresh(msg2);
    EXPECT_EQ(velmarin_shell_initiator_finish(init, msg2.data(), static_cast<int64_t>(msg2.size()),
                                              0, &ch, nullptr),
              1);
    EXPECT_EQ(ch, nullptr);
    init = fresh(msg2);
    EXPECT_EQ(velmarin_shell_initiator_finish(init, msg2.data(), static_cast<int64_t>(msg2.size()),
                                              0, &ch, reinterpret_cast<ShellBuf*>(raw + 4)),
              1);
    EXPECT_EQ(ch, nullptr);
    for (uint8_t b : raw)
        EXPECT_EQ(b, 0);
    init = fresh(msg2);
    EXPECT_EQ(velmarin_shell_initiator_finish(init, msg2.data(), static_cast<int64_t>(msg2.size()),
                                              0, &ch, &hello),
              0);
    EXPECT_EQ(takeText(hello), R"({"resumeTicket":""})");
    velmarin_shell_channel_free(ch);
}

TEST(Handshake, PrologueBytesLayout) {
    Prologue p{"h", "m", "s", "p", PrologueAction::Attach};
    Bytes b = prologueBytes(p);
    ASSERT_EQ(b.size(), 36u);
    EXPECT_EQ(std::string(b.begin(), b.begin() + 21), "velmarin.shell.e2e.v1");
    EXPECT_EQ(tohex(Bytes(b.begin() + 21, b.end())),
              "0068"
              "1f6d"
              "1f73"
              "1f70"
              "1f617474616368");
    auto failText = [](Prologue q) {
        try {
            prologueBytes(q);
            return std::string();
        } catch (const ShellError& e) {
            return std::string(e.text);
        }
    };
    EXPECT_EQ(failText({"h", "m", "", "p\x1f", PrologueAction::Open}), "empty prologue field");
    EXPECT_EQ(failText({std::string("h\0", 2), "m", "s", "p", PrologueAction::Open}),
              "separator byte in a prologue field");
}

TEST(Handshake, OneShotRandomServesOneRequest) {
    Key32 seed;
    seed.b.fill(7);
    SeededRandom r1(seed);
    uint8_t buf[32];
    EXPECT_FALSE(r1.fill(buf, 16));
    EXPECT_FALSE(r1.fill(buf, 32));
    SeededRandom r2(seed);
    EXPECT_TRUE(r2.fill(buf, 32));
    EXPECT_EQ(buf[0], 7);
    EXPECT_FALSE(r2.fill(buf, 32));
    HandshakeResolver res(seed);
    EXPECT_TRUE(res.takeHandshakeSeed()->fill(buf, 32));
    EXPECT_FALSE(res.takeHandshakeSeed()->fill(buf, 32));
    // A handshake whose source is already empty fails with status 8.
    Keys k;
    HandshakeResolver spent(seed);
    spent.takeHandshakeSeed();
    try {
        startInitiator(k.deviceSecret, k.hostPublic, {"v", "m", "s", "p", PrologueAction::Open},
                       DeviceHello{"d", {}, {}, {}}, nullptr, std::move(spent));
        ADD_FAILURE();
    } catch (const ShellError& e) {
        EXPECT_EQ(statusOf(e.kind), 8);
    }
}

}  // namespace
}  // namespace velmarin::shell
