// Push content decoding and the envelope-wake channel.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/push/push_content.h"
#include "toolkit/async/future.h"
#include "toolkit/async/microtask.h"

using namespace velmarin;
using namespace velmarin::push;

namespace {

// Hands the decoder a view of the bytes of text, which lives until the call returns. The sealed
// body travels beside the JSON, not inside it.
PushContent decodeText(const std::string& text, std::optional<std::string> sealed = "sealed") {
    return decodePushBytes(std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()),
                           std::move(sealed));
}

// Gives the message of the format error, or a marker when the text decodes, so a case that is
// wrongly accepted shows up as a plain mismatch. Any other exception passes through and fails the
// test.
std::string failureOf(const std::string& text) {
    try {
        decodeText(text);
    } catch (const PushFormatError& e) {
        return e.what();
    }
    return "(decoded)";
}

}  // namespace

TEST(DecodePush, KindsAndFields) {
    auto doorbell = std::get<PushPayload>(decodeText(R"({"conversation_id":"c1","seq":7})"));
    EXPECT_EQ(doorbell.toString(), "PushPayload(c1, seq: 7)");
    EXPECT_EQ(doorbell.sealedBody, "sealed");
    // Keys that are not known are ignored here, while the wake and shell forms reject them in the
    // table of errors below.
    EXPECT_EQ(std::get<PushPayload>(decodeText(R"({"conversation_id":"c1","seq":7,"x":[1]})")),
              doorbell);
    // A null kind counts as no kind. The sealed body differs from the first one and the two still
    // compare equal, so equality leaves it out.
    EXPECT_EQ(std::get<PushPayload>(
                  decodeText(R"({"conversation_id":"c1","seq":7,"kind":null})", "other")),
              doorbell);

    // With no kind given, the cursor key is what makes this a wake instead of a doorbell.
    auto wake = std::get<EnvelopeWake>(decodeText(R"({"conversation_id":"c1","cursor":9})"));
    EXPECT_EQ(wake.toString(), "EnvelopeWake(c1, cursor: 9)");
    EXPECT_EQ(wake.sealedBody, "sealed");
    // The lowest 64-bit value must come through exactly, which it would not always do by way of a
    // floating-point number.
    EXPECT_EQ(
        std::get<PushPayload>(decodeText(R"({"conversation_id":"c","seq":-9223372036854775808})"))
            .seq,
        INT64_MIN);

    auto shell = std::get<ShellPush>(decodeText(R"({"kind":"shell","host":"box","state":"done"})"));
    EXPECT_EQ(shell, (ShellPush{"box", std::nullopt, "done"}));
    // An empty label is read as a missing one, so nothing further on has to tell the two apart.
    EXPECT_EQ(std::get<ShellPush>(
                  decodeText(R"({"kind":"shell","host":"box","state":"bell","profileLabel":""})")),
              (ShellPush{"box", std::nullopt, "bell"}));
    EXPECT_EQ(std::get<ShellPush>(decodeText(
                  R"({"kind":"shell","host":"box","state":"needs_you","profileLabel":"dev"})")),
              (ShellPush{"box", "dev", "needs_you"}));

    // A kind this code does not know is not an error: it decodes to the empty alternative, which
    // callers can skip.
    EXPECT_TRUE(std::holds_alternative<std::monostate>(decodeText(R"({"kind":"call"})")));
}

TEST(DecodePush, FormatErrors) {
    // Numbers must be written as integers that fit 64 bits: 7.0 and 1e3 are refused despite their
    // whole values, and 9223372036854775808 is one above the maximum. Having a cursor selects the
    // wake rules even when seq is there too. A repeated key or a byte that is not UTF-8 spoils the
    // whole text, so the message names no field.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"conversation_id":"c1","cursor":9,"seq":7})", "envelope wake: unexpected shape"},
        {R"({"cursor":9})", "envelope wake: missing conversation_id"},
        {R"({"conversation_id":"c1","cursor":"9"})",
         "envelope wake: missing or non-integer cursor"},
        {R"({"conversation_id":"c1","cursor":null})",
         "envelope wake: missing or non-integer cursor"},
        {R"({"seq":7})", "push payload: missing conversation_id"},
        {R"({"conversation_id":"","seq":7})", "push payload: missing conversation_id"},
        {R"({"conversation_id":"c1","seq":"7"})", "push payload: missing or non-integer seq"},
        {R"({"conversation_id":"c1","seq":7.0})", "push payload: missing or non-integer seq"},
        {R"({"conversation_id":"c1","seq":1e3})", "push payload: missing or non-integer seq"},
        {R"({"conversation_id":"c1","seq":9223372036854775808})",
         "push payload: missing or non-integer seq"},
        {R"({"conversation_id":"c1","seq":18446744073709551616})",
         "push payload: missing or non-integer seq"},
        {R"({"kind":"shell","host":"box","state":"done","x":1})", "shell push: unexpected shape"},
        {R"({"kind":"shell","host":"","state":"done"})", "shell push: missing host"},
        {R"({"kind":"shell","host":"box","state":"gone"})", "shell push: unknown state"},
        {R"({"kind":"shell","host":"box","state":1})", "shell push: unknown state"},
        {R"({"kind":"shell","host":"box","state":"done","profileLabel":5})",
         "shell push: profileLabel"},
        {R"({"conversation_id":"c1","seq":7,"seq":8})", "push content is not a JSON object"},
        {R"([1])", "push content is not a JSON object"},
        {"\xff", "push content is not a JSON object"},
    };
    for (const auto& [text, message] : cases)
        EXPECT_EQ(failureOf(text), message) << text;
}

TEST(EnvelopeWakes, UnheardWakesReachTheFirstListenerAfterItSubscribed) {
    // Nobody listens yet, so the wakes are kept, but only the latest eight: of the cursors 1 to 9
    // the oldest is dropped. The channel belongs to the whole program, so a test that published or
    // listened earlier would change this result.
    for (int i = 1; i <= 9; ++i)
        publishEnvelopeWake({"c", i, std::nullopt});
    std::vector<int64_t> heard;
    auto subscription =
        envelopeWakes().listen([&](const EnvelopeWake& w) { heard.push_back(w.cursor); });
    // Kept wakes are not handed over inside listen(), so a listener never runs before its caller
    // holds the subscription.
    EXPECT_TRUE(heard.empty());
    async::runUntilIdle();
    EXPECT_EQ(heard, (std::vector<int64_t>{2, 3, 4, 5, 6, 7, 8, 9}));
    // Once somebody listens, a new wake arrives in the same way, after the kept ones.
    publishEnvelopeWake({"c", 10, std::nullopt});
    async::runUntilIdle();
    EXPECT_EQ(heard.back(), 10);
}
