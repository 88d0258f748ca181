// Structured agent bodies: what reads, what is refused and what is written.
#include <gtest/gtest.h>

#include <string>

#include "error.h"
#include "json_core/strict.h"
#include "structured.h"
#include "vectors.h"

namespace velmarin::shell::structured {
namespace {

// Sends JSON texts through a read and a write of structured bodies and compares the result with a
// literal. parse lets a repeated member stand and keeps its last value; readStructuredBody turns
// the parsed value into a typed body, and writeStructuredBody turns that back into JSON. A refused
// body comes out as a ShellError, whose text roundTrip returns in place of the JSON, so one table
// can hold both accepted and refused inputs. The last test compares JSON values rather than text,
// which also catches a number that changes class.
Json parse(const std::string& text) {
    auto v = json::parseStrict(text, {json::Duplicates::LastWins, 127});
    // Not an ASSERT, since gtest's fatal checks cannot be used in a function that returns a value.
    // A text that does not parse marks the test as failed and goes on as JSON null.
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : Json();
}

// The written text (members sorted), or the reader's error text.
std::string roundTrip(const std::string& text) {
    try {
        // The reader and the writer both run inside the try, so a ShellError from either one
        // becomes the returned text.
        return json::write(writeStructuredBody(readStructuredBody(parse(text))));
    } catch (const ShellError& e) {
        // The kind is checked here once for all refusals, so the table needs to name only the
        // text.
        EXPECT_EQ(e.kind, Kind::Message);
        return e.text ? e.text : "";
    }
}

// One field serves both results because they cannot be confused: a written body starts with a
// brace and a refusal text does not.
struct Case {
    const char* in;
    const char* out;  // written form, or the refusal text
};

// Accepted rows fix the written form. Unknown members are dropped, and so are append false, an
// empty tool_call input and a null exitCode, while attachments is written even when it is empty. A
// state may come as {"working":null} or {"ended":{}} and is written as a plain string; a plan
// entry may come as a pair, text first and status second.
TEST(StructuredBody, ReadsAndWritesTheTable) {
    // In the refusals, the text tells which reader gave up: "structured body" when the value has
    // neither event nor input, otherwise "structured event" or "structured input". An exitCode
    // must fit a signed 32-bit integer, so 2147483647 passes and 2147483648 does not, and 1.0 is
    // refused although it is whole. Null does not stand for an absent input, append or
    // attachments.
    const Case cases[] = {
        {R"({"event":"status","state":"idle"})", R"({"event":"status","state":"idle"})"},
        {R"({"event":"status","state":{"working":null}})",
         R"({"event":"status","state":"working"})"},
        {R"({"event":"status","state":{"ended":{}}})", R"({"event":"status","state":"ended"})"},
        {R"({"event":"status","state":"idle","input":"x"})",
         R"({"event":"status","state":"idle"})"},
        {R"({"event":"message","id":"m","role":"user","text":"t","append":false})",
         R"({"event":"message","id":"m","role":"user","text":"t"})"},
        {R"({"event":"message","id":"m","role":"assistant","text":"t","append":true,"final":true})",
         R"({"append":true,"event":"message","final":true,"id":"m","role":"assistant","text":"t"})"},
        {R"({"event":"tool_call","id":"c","title":"t","kind":"read","status":"done","input":"ls"})",
         R"({"event":"tool_call","id":"c","input":"ls","kind":"read","status":"done","title":"t"})"},
        {R"({"event":"tool_call","id":"c","title":"t","kind":"read","status":"done","input":""})",
         R"({"event":"tool_call","id":"c","kind":"read","status":"done","title":"t"})"},
        {R"({"event":"tool_result","id":"r","text":"","exitCode":null})",
         R"({"event":"tool_result","id":"r","text":""})"},
        {R"({"event":"tool_result","id":"r","text":"","exitCode":-1,"truncated":true})",
         R"({"event":"tool_result","exitCode":-1,"id":"r","text":"","truncated":true})"},
        {R"({"event":"tool_result","id":"r","text":"","exitCode":2147483647})",
         R"({"event":"tool_result","exitCode":2147483647,"id":"r","text":""})"},
        {R"({"event":"plan","entries":[]})", R"({"entries":[],"event":"plan"})"},
        {R"({"event":"plan","entries":[["a","pending"]]})",
         R"({"entries":[{"status":"pending","text":"a"}],"event":"plan"})"},
        {R"({"event":"approval_request","id":"a","title":"","detail":"","options":[{"id":"o","label":"L","kind":"deny","x":1}]})",
         R"({"detail":"","event":"approval_request","id":"a","options":[{"id":"o","kind":"deny","label":"L"}],"title":""})"},
        {R"({"event":"approval_resolved","id":"a","outcome":"withdrawn"})",
         R"({"event":"approval_resolved","id":"a","outcome":"withdrawn"})"},
        {R"({"input":"prompt","text":"hi"})", R"({"attachments":[],"input":"prompt","text":"hi"})"},
        {R"({"input":"prompt","text":"","attachments":[1,-1,1.5,"s",null,true,{"b":[]}]})",
         R"({"attachments":[1,-1,1.5,"s",null,true,{"b":[]}],"input":"prompt","text":""})"},
        {R"({"input":"cancel","id":"x","text":1})", R"({"input":"cancel"})"},
        {R"({"event":"error","text":"a","text":"b"})", R"({"event":"error","text":"b"})"},
        // Refusals.
        {"[]", "structured body"},
        {R"("status")", "structured body"},
        {"null", "structured body"},
        {"{}", "structured body"},
        {R"({"text":"x"})", "structured body"},
        {R"({"event":"Status","state":"idle"})", "structured event"},
        {R"({"event":"nothing","state":"idle"})", "structured event"},
        {R"({"event":3})", "structured event"},
        {R"({"event":{"status":null},"state":"idle"})", "structured event"},
        {R"({"event":"status","state":{"working":null,"idle":null}})", "structured event"},
        {R"({"event":"status","state":{"working":1}})", "structured event"},
        {R"({"event":"status","state":0})", "structured event"},
        {R"({"event":"message","id":"m","text":"t"})", "structured event"},
        {R"({"event":"tool_result","id":"r","text":"","exitCode":2147483648})", "structured event"},
        {R"({"event":"tool_result","id":"r","text":"","exitCode":-2147483649})",
         "structured event"},
        {R"({"event":"tool_result","id":"r","text":"","exitCode":1.5})", "structured event"},
        {R"({"event":"tool_result","id":"r","text":"","exitCode":1.0})", "structured event"},
        {R"({"event":"tool_call","id":"c","title":"t","kind":"read","status":"done","input":null})",
         "structured event"},
        {R"({"event":"plan"})", "structured event"},
        {R"({"event":"plan","entries":[["a"]]})", "structured event"},
        {R"({"event":"plan","entries":[["a","pending","x"]]})", "structured event"},
        {R"({"event":"approval_request","id":"a","title":"","detail":"","options":[{"id":"o","label":"L"}]})",
         "structured event"},
        {R"({"event":"approval_resolved","id":"a","outcome":"done"})", "structured event"},
        {R"({"event":"thought","id":"t","text":"x","append":null})", "structured event"},
        {R"({"input":"prompt","text":"t","attachments":null})", "structured input"},
        {R"({"input":"approval_answer","id":"a"})", "structured input"},
        {R"({"input":"CANCEL"})", "structured input"},
        {R"({"input":["cancel"]})", "structured input"},
    };
    for (const auto& c : cases) {
        // The input is printed because many rows expect the same refusal text, which alone would
        // not tell which row failed.
        EXPECT_EQ(roundTrip(c.in), c.out) << c.in;
    }
}

// Each source is already in the form the writer gives, with attachments present and no member that
// would be dropped, so it must come back equal. jsonEqual tells 1 from 1.0, so an exitCode of 0
// written back as a float would fail here.
TEST(StructuredBody, WrittenBodyEqualsItsCanonicalSourceAsAValue) {
    // Exit codes keep the number class a parsed text gives them.
    for (const char* text : {R"({"event":"tool_result","exitCode":0,"id":"r","text":""})",
                             R"({"event":"tool_result","exitCode":-7,"id":"r","text":""})",
                             R"({"attachments":[1.0,2],"input":"prompt","text":""})"}) {
        Json v = parse(text);
        EXPECT_TRUE(vectors::jsonEqual(writeStructuredBody(readStructuredBody(v)), v)) << text;
    }
}

}  // namespace
}  // namespace velmarin::shell::structured
