#include <gtest/gtest.h>

#include <string>

#include "error.h"
#include "messages.h"
#include "support.h"

namespace velmarin::shell {
namespace {

using namespace test;

// Each message encodes to exactly these frame bytes and decodes back to the
// canonical application form.
TEST(Messages, EveryTypeRoundTripsWithExactBytes) {
    struct Case {
        std::string app;  // canonical application form
        uint8_t type;
        std::string body;  // the frame body (hex for binary types)
        bool binary;
    };
    const Case cases[] = {
        {R"({"type":"out","offset":7,"data":"aGk="})", 1,
         "0000000000000007"
         "6869",
         true},
        {R"({"type":"snapshot","offset":1,"cols":80,"rows":24,"data":""})", 2,
         "0000000000000001"
         "0050"
         "0018",
         true},
        {R"({"type":"in","data":"AAE="})", 3, "0001", true},
        {R"({"type":"signal","signal":"quit"})", 4, R"({"signal":"quit"})", false},
        {R"({"type":"resize","cols":80,"rows":24})", 5, R"({"cols":80,"rows":24})", false},
        {R"({"type":"ack","offset":18446744073709551615})", 6, R"({"offset":18446744073709551615})",
         false},
        {R"({"type":"credit","bytes":262144})", 7, R"({"bytes":262144})", false},
        {R"({"type":"presence","action":"open","alg":"p256"})", 8,
         R"({"action":"open","alg":"p256"})", false},
        {R"({"type":"presence","action":"attach","alg":"none","sig":""})", 8,
         R"({"action":"attach","alg":"none","sig":""})", false},
        {R"({"type":"take_input"})", 9, "{}", false},
        {R"({"type":"roles","typist":null,"viewers":[{"client":"c1","label":"L"}],"reason":"join"})",
         10, R"({"reason":"join","typist":null,"viewers":[{"client":"c1","label":"L"}]})", false},
        {R"({"type":"exit","code":null,"signal":9})", 11, R"({"code":null,"signal":9})", false},
        {R"({"type":"exit","code":-2147483648,"signal":null})", 11,
         R"({"code":-2147483648,"signal":null})", false},
        {R"({"type":"host_stopping","in_seconds":30})", 12, R"({"in_seconds":30})", false},
        {R"({"type":"structured","body":{"a":[1,2.5,"x\u0001/é"],"z":null}})", 13,
         R"({"body":{"a":[1,2.5,"x\u0001/é"],"z":null}})", false},
        {R"({"type":"structured","body":null})", 13, R"({"body":null})", false},
        {R"({"type":"recording_list"})", 14, "{}", false},
        {R"({"type":"recording_listing","recordings":[{"recording":"r","profile":"p","startedAt":"t","segments":4294967295}]})",
         15,
         R"({"recordings":[{"profile":"p","recording":"r","segments":4294967295,"startedAt":"t"}]})",
         false},
        {R"({"type":"recording_listing","recordings":[]})", 15, R"({"recordings":[]})", false},
        {R"({"type":"recording_fetch","recording":"r","segment":2,"from_chunk":18446744073709551615})",
         16, R"({"from_chunk":18446744073709551615,"recording":"r","segment":2})", false},
        {R"({"type":"recording_header","recording":"r","segment":0,"header":"AA=="})", 17,
         R"({"header":"AA==","recording":"r","segment":0})", false},
        {R"({"type":"recording_chunk","segment":4294967295,"index":3,"sealed":""})", 18,
         "ffffffff"
         "0000000000000003",
         true},
        {R"({"type":"recording_rewrap","recording":"r","segment":1,"entry":{"device":"d","enc":"AQ==","wrapped":"Ag=="}})",
         19,
         R"({"entry":{"device":"d","enc":"AQ==","wrapped":"Ag=="},"recording":"r","segment":1})",
         false},
        {R"({"type":"rekey","switch_at":8,"request":true})", 20,
         R"({"request":true,"switch_at":8})", false},
        {R"({"type":"error","code":"E\"1","message":"tab\there\n"})", 21,
         R"({"code":"E\"1","message":"tab\there\n"})", false},
    };
    std::set<int> types;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.app);
        types.insert(c.type);
        Bytes expected = c.binary ? Bytes{} : Bytes{};
        Bytes body = c.binary ? unhex(c.body) : Bytes(c.body.begin(), c.body.end());
        Bytes want{c.type};
        putU32(want, static_cast<uint32_t>(body.size()));
        append(want, body.data(), body.size());
        auto [st, frames] = encode("[" + c.app + "]");
        ASSERT_EQ(st, 0);
        EXPECT_EQ(tohex(frames), tohex(want));
        auto [dst, text] = decode(frames);
        ASSERT_EQ(dst, 0);
        EXPECT_EQ(text, "[" + c.app + "]");
    }
    EXPECT_EQ(types.size(), 21u);
}

TEST(Messages, EncoderInputIsReadStrictly) {
    struct Case {
        std::string json;
        int32_t status;
    };
    const Case cases[] = {
        {"", 1},
        {"   ", 1},
        {"[]", 0},
        {" [] \n", 0},
        {"[] []", 1},
        {R"({"type":"ack","offset":1})", 1},                 // top level not an array
        {R"([{"type":"ack","offset":1,"offset":2}])", 1},    // repeated field
        {R"([{"type":"ack","type":"ack","offset":1}])", 1},  // repeated type
        {R"([{"offset":1}])", 1},                            // no type
        {R"([{"type":"Resize","cols":1,"rows":1}])", 1},
        {R"([{"type":"ping"}])", 1},
        {R"([{"type":5,"cols":1,"rows":1}])", 1},
        {R"([{"type":"resize","cols":65536,"rows":1}])", 1},
        {R"([{"type":"resize","cols":80.0,"rows":1}])", 1},
        {R"([{"type":"resize","cols":80,"rows":1,"x":1}])", 1},
        {R"([{"type":"resize","cols":80}])", 1},
        {R"([{"type":"ack","offset":-1}])", 1},
        {R"([{"type":"ack","offset":1.5}])", 1},
        {R"([{"type":"ack","offset":1e2}])", 1},
        {R"([{"type":"ack","offset":"1"}])", 1},
        {R"([{"type":"out","offset":0,"data":"aGk"}])", 1},   // no padding
        {R"([{"type":"out","offset":0,"data":"aGl="}])", 1},  // trailing bits
        {R"([{"type":"out","offset":0,"data":"aG k="}])", 1},
        {R"([{"type":"out","offset":0,"data":"_-8="}])", 1},
        {R"([{"type":"take_input","anything":[1,2]}])", 0},
        {R"([{"type":"recording_list","x":1}])", 0},
        {R"([["resize",80,24]])", 0},
        {R"([["resize",80,24,1]])", 1},
        {R"([["take_input"]])", 0},
        {R"([["take_input",1]])", 1},
        {R"([["presence","open","p256"]])", 0},
        {R"([{"type":"signal","signal":{"quit":null}}])", 0},
        {R"([{"type":"signal","signal":{"quit":1}}])", 1},
        {R"([{"type":"signal","signal":2}])", 1},  // positions are not names
        {R"([{"type":"exit"}])", 0},
        {R"([{"type":"roles","viewers":[],"reason":"r"}])", 0},
        {R"([{"type":"roles","viewers":[{"client":"a"}],"reason":"r"}])", 1},
        {R"([{"type":"roles","viewers":[["a","b"]],"reason":"r"}])", 0},
        {R"([{"type":"recording_listing","recordings":[{"recording":"r","profile":"p","startedAt":"t"}]}])",
         1},
        {R"([{"type":"recording_listing","recordings":[["r","p","t",1]]}])", 0},
        {R"([{"type":"recording_listing","recordings":[["r","p","t",4294967296]]}])", 1},
        {R"([{"type":"recording_rewrap","recording":"r","segment":1,"entry":{"device":"d","enc":"AQ=="}}])",
         1},
        {R"([{"type":"structured","body":{"a":1,"a":2}}])", 1},
        {R"([{"type":"structured"}])", 1},
        {"[{\"type\":\"error\",\"code\":\"\x01\",\"message\":\"\"}]", 1},
        {"[{\"type\":\"error\",\"code\":\"\xff\",\"message\":\"\"}]", 1},
        {R"([{"type":"error","code":"\ud800","message":""}])", 1},
        {std::string(127, '[') + std::string(127, ']'), 1},  // nested arrays are not messages
    };
    for (const auto& c : cases) {
        EXPECT_EQ(encode(c.json).first, c.status) << c.json;
    }
    // Depth: the outer array is level 1, so a body may nest to 125 more.
    auto deep = [](int n) {
        return R"([{"type":"structured","body":)" + std::string(n, '[') + std::string(n, ']') +
               "}]";
    };
    EXPECT_EQ(encode(deep(125)).first, 0);
    EXPECT_EQ(encode(deep(126)).first, 1);
}

TEST(Messages, OptionalFieldsFollowTheirRules) {
    auto round = [](const std::string& in) {
        auto [st, frames] = encode("[" + in + "]");
        EXPECT_EQ(st, 0) << in;
        return decode(frames).second;
    };
    EXPECT_EQ(round(R"({"type":"presence","action":"open","alg":"p256","sig":null})"),
              R"([{"type":"presence","action":"open","alg":"p256"}])");
    EXPECT_EQ(round(R"({"type":"exit"})"), R"([{"type":"exit","code":null,"signal":null}])");
    EXPECT_EQ(round(R"({"sig":"AA==","alg":"none","type":"presence","action":"resume"})"),
              R"([{"type":"presence","action":"resume","alg":"none","sig":"AA=="}])");
    EXPECT_EQ(round(R"({"type":"structured","body":{"z":1,"a":{"y":true,"b":false}}})"),
              R"([{"type":"structured","body":{"a":{"b":false,"y":true},"z":1}}])");
    EXPECT_EQ(round(R"({"type":"structured","body":1.0})"),
              R"([{"type":"structured","body":1.0}])");
    EXPECT_EQ(round("{\"type\":\"error\",\"code\":\"\x7f\\u001f\\b\\f\\/\",\"message\":\"\"}"),
              "[{\"type\":\"error\",\"code\":\"\x7f\\u001f\\b\\f/\",\"message\":\"\"}]");
}

TEST(Messages, DecoderRefusesMalformedFrames) {
    const Bytes good = frame(5, R"({"cols":80,"rows":24})");
    auto with = [&](Bytes tail) {
        Bytes b = good;
        append(b, tail.data(), tail.size());
        return b;
    };
    struct Case {
        const char* what;
        Bytes frames;
        int32_t status;
    };
    Bytes overLong = frame(5, "{}");
    overLong[4] = 3;  // one more than the bytes left
    Bytes unknownTruncated = frame(0, "{}");
    unknownTruncated[4] = 9;
    const Case cases[] = {
        {"stray bytes", with({1, 0, 0}), 6},
        {"length one too large", overLong, 6},
        {"type 0", frame(0, "{}"), 6},
        {"type 22", frame(22, "{}"), 6},
        {"truncated before unknown type", unknownTruncated, 6},
        {"in of 0 bytes", frame(3, ""), 0},
        {"out of 7 bytes", frame(1, std::string(7, '\0')), 6},
        {"out of 8 bytes", frame(1, std::string(8, '\0')), 0},
        {"snapshot of 11", frame(2, std::string(11, '\0')), 6},
        {"snapshot of 12", frame(2, std::string(12, '\0')), 0},
        {"chunk of 11", frame(18, std::string(11, '\0')), 6},
        {"chunk of 12", frame(18, std::string(12, '\0')), 0},
        {"type inside", frame(6, R"({"type":"ack","offset":1})"), 6},
        {"array body", frame(6, "[1]"), 6},
        {"two values", frame(6, R"({"offset":1} {})"), 6},
        {"empty body", frame(6, ""), 6},
        {"whitespace around", frame(6, " {\"offset\":1}\n"), 0},
        {"resize extra member", frame(5, R"({"cols":1,"rows":1,"x":0})"), 6},
        {"resize without rows", frame(5, R"({"cols":1})"), 6},
        {"take_input extra", frame(9, R"({"x":1})"), 0},
        {"bad utf-8", frame(21, "{\"code\":\"\xc0\xaf\",\"message\":\"\"}"), 6},
        {"nested 127",
         frame(13, "{\"body\":" + std::string(126, '[') + std::string(126, ']') + "}"), 0},
        {"nested 128",
         frame(13, "{\"body\":" + std::string(127, '[') + std::string(127, ']') + "}"), 6},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(decode(c.frames).first, c.status) << c.what;
    }
    // In a body the later of two equal members wins.
    EXPECT_EQ(decode(frame(6, R"({"offset":1,"offset":2})")).second,
              R"([{"type":"ack","offset":2}])");
    EXPECT_EQ(decode({}).second, "[]");
    ShellBuf out{};
    EXPECT_EQ(velmarin_shell_messages_decode(nullptr, 0, &out), 0);
    EXPECT_EQ(takeText(out), "[]");
    EXPECT_EQ(velmarin_shell_messages_decode(nullptr, 1, &out), 1);
    EXPECT_EQ(velmarin_shell_messages_decode(good.data(), -1, &out), 1);
    // Decoding runs before the out-pointer check.
    EXPECT_EQ(velmarin_shell_messages_decode(overLong.data(), 6, nullptr), 6);
    EXPECT_EQ(
        velmarin_shell_messages_decode(good.data(), static_cast<int64_t>(good.size()), nullptr), 1);
    alignas(8) uint8_t raw[24];
    EXPECT_EQ(velmarin_shell_messages_decode(good.data(), static_cast<int64_t>(good.size()),
                                             reinterpret_cast<ShellBuf*>(raw + 4)),
              1);
}

TEST(Messages, SizeLimitsOfFramesAndBatches) {
    // An in body of exactly 262139 bytes is the largest frame.
    auto inOf = [](size_t n) { return msg::In{Bytes(n, 0x41)}; };
    EXPECT_EQ(encodeFrame(inOf(kMaxFrameBody)).size(), kMaxFrameBody + 5);
    EXPECT_THROW(encodeFrame(inOf(kMaxFrameBody + 1)), ShellError);
    // Two frames that fill exactly 262144 bytes, then one byte more.
    std::vector<Message> exact{inOf(100), inOf(kMaxBatch - 100 - 10)};
    EXPECT_EQ(encodeFrames(exact).size(), kMaxBatch);
    std::vector<Message> over{inOf(100), inOf(kMaxBatch - 100 - 9)};
    EXPECT_THROW(encodeFrames(over), ShellError);
    // The same limits through the JSON export.
    std::string big =
        R"([{"type":"error","code":"","message":")" + std::string(kMaxFrameBody - 24, 'x') + "\"}]";
    EXPECT_EQ(encode(big).first, 0);
    big.insert(big.size() - 3, "x");
    EXPECT_EQ(encode(big).first, 1);
    ShellBuf out{};
    EXPECT_EQ(velmarin_shell_messages_encode(nullptr, 0, &out), 1);
    EXPECT_EQ(velmarin_shell_messages_encode(u8("[]"), 2, &out), 0);
    EXPECT_EQ(out.data, nullptr);
    EXPECT_EQ(out.len, 0u);
    EXPECT_EQ(velmarin_shell_messages_encode(u8("[]"), 2, nullptr), 1);
}

}  // namespace
}  // namespace velmarin::shell
