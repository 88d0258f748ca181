// An inference answer written as the host streams it: one text block.
#pragma once

#include <string>

#include "app/features/hosted/tests/hosted_world.h"
#include "test_support/loopback_host.h"

namespace velmarin::inference::testing {

// Call this first, then delta for each piece of text, then finishAnswer with the same id. The id
// is spliced into the JSON text unescaped, so it must hold no quotes or backslashes.
inline void startAnswer(test::EventChannel& ch, const std::string& id) {
    using hosted::testing::jsonOf;
    ch.send("message_start", jsonOf(R"({"message":{"id":")" + id +
                                    R"(","conversation_id":"","seq":0,"role":"assistant"}})"));
    ch.send("block_start", jsonOf(R"({"index":0,"block":{"type":"text","text":""}})"));
}

// Sets the text on a JSON value instead of splicing it, so quotes and newlines are fine here.
// Index 0 is the block startAnswer opened.
inline void delta(test::EventChannel& ch, const std::string& text) {
    jsonkit::Value d = jsonkit::Value::object();
    d["index"] = 0;
    d["delta"] = jsonkit::Value::object();
    d["delta"]["text"] = text;
    ch.send("block_delta", d);
}

inline void finishAnswer(test::EventChannel& ch, const std::string& id) {
    using hosted::testing::jsonOf;
    ch.send("block_stop", jsonOf(R"({"index":0})"));
    ch.send("message_stop", jsonOf(R"({"message":{"id":")" + id + R"(","seq":1}})"));
}

}  // namespace velmarin::inference::testing
