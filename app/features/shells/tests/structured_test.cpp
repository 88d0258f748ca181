// Structured agent bodies: the schema's refusals with their exact details,
// and how valid events fold into the conversation.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/features/shells/structured/structured_conversation.h"

namespace velmarin::shells {
namespace {

// Feeds JSON text to the body validator and to StructuredConversation. J() parses the text, and
// verdict() turns acceptance or refusal into one string, so both kinds of result fit in a single
// table. The conversation tests apply events in sequence and find items by position, so each
// expectation rests on the events before it in the same test. The last test joins the two sides by
// sending the builders' output through the validator.
jsonkit::Value J(const std::string& text) {
    auto v = jsonkit::parse(text);
    EXPECT_TRUE(v.has_value()) << text;
    return v ? *v : jsonkit::Value();
}

// Accepted bodies give "ok " and the name the validator returns; refused ones give the bare
// detail. A body with state "busy" therefore gives "state". On refusal it also checks that what()
// is the detail behind a fixed prefix.
std::string verdict(const std::string& body) {
    try {
        return "ok " + validateStructuredBody(J(body));
    } catch (const StructuredMalformed& e) {
        EXPECT_EQ(std::string(e.what()), "structured body: " + e.detail());
        return e.detail();
    }
}

// The wanted strings are exact, so a changed wording fails here as well as a changed rule. A
// required field that is absent gives "message without role", while one that is present with a bad
// value, even null, gives just "role". A field that doesn't belong gives "status with id".
TEST(StructuredValidation, EachRuleRefusesWithItsDetail) {
    // Some rows pin finer points. A tool call with both a bad title and a bad status reports
    // "title", so the title is checked first. An exitCode of 1.0 is refused although its value is
    // whole, while -2 passes. Attachments may be null or an empty array, but not hold an element.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"event":"status","state":"idle"})", "ok status"},
        {R"({"event":"status","state":"idle","input":"prompt"})", "status with input"},
        {R"({"event":"status","state":"idle","id":"x"})", "status with id"},
        {R"({"event":"status","state":"busy"})", "state"},
        {R"({"event":"status","state":3})", "state"},
        {R"({"event":"message","id":"1","text":"hi"})", "message without role"},
        {R"({"event":"message","id":"1","role":null,"text":"hi"})", "role"},
        {R"({"event":"message","id":"1","role":"system","text":"hi"})", "role"},
        {R"({"event":"message","id":1,"role":"user","text":"hi"})", "id"},
        {R"({"event":"message","id":"1","role":"user","text":null})", "text"},
        {R"({"event":"message","id":"1","role":"user","text":"a","append":"yes"})", "append"},
        {R"({"event":"message","id":"1","role":"user","text":"a","final":true})", "ok message"},
        {R"({"event":"thought","id":"1","text":"a","final":true})", "thought with final"},
        {R"({"event":"tool_call","id":"t","title":"ls","kind":"execute","status":"running","input":5})",
         "input"},
        {R"({"event":"tool_call","id":"t","title":"ls","kind":"shell","status":"running"})",
         "kind"},
        {R"({"event":"tool_call","id":"t","title":"ls","kind":"read","status":"stuck"})", "status"},
        {R"({"event":"tool_call","id":"t","title":7,"kind":"read","status":"stuck"})", "title"},
        {R"({"event":"tool_result","id":"t","text":"x","exitCode":1.0})", "exitCode"},
        {R"({"event":"tool_result","id":"t","text":"x","exitCode":null})", "exitCode"},
        {R"({"event":"tool_result","id":"t","text":"x","exitCode":-2})", "ok tool_result"},
        {R"({"event":"tool_result","id":"t","text":"x","truncated":1})", "truncated"},
        {R"({"event":"diff","toolCallId":"t","path":"a","unified":""})", "ok diff"},
        {R"({"event":"diff","path":"a","unified":""})", "diff without toolCallId"},
        {R"({"event":"plan","entries":[]})", "ok plan"},
        {R"({"event":"plan","entries":{}})", "entries"},
        {R"({"event":"plan","entries":[{"text":"a","status":"pending","x":1}]})", "plan entry"},
        {R"({"event":"plan","entries":[{"text":"a","status":"done"}]})", "plan entry"},
        {R"({"event":"approval_request","id":"a","title":"t","detail":"","options":[]})",
         "options"},
        {R"({"event":"approval_request","id":"a","title":"t","detail":"","options":[{"id":"o","label":"L","kind":"maybe"}]})",
         "option"},
        {R"({"event":"approval_request","id":"a","title":"t","detail":"","options":[{"id":"o","label":"L"}]})",
         "option"},
        {R"({"event":"approval_resolved","id":"a","outcome":"denied"})", "outcome"},
        {R"({"event":"error","text":"boom"})", "ok error"},
        {R"({"event":"mystery"})", "unknown event"},
        {R"({"event":4})", "unknown event"},
        {R"({"input":"prompt","text":"hi","attachments":[1]})", "attachments"},
        {R"({"input":"prompt","text":"hi","attachments":null})", "ok prompt"},
        {R"({"input":"prompt","text":"hi","attachments":[]})", "ok prompt"},
        {R"({"input":"approval_answer","id":"a"})", "approval_answer without option"},
        {R"({"input":"approval_answer","id":"a","option":false})", "option"},
        {R"({"input":"cancel","why":"x"})", "cancel with why"},
        {R"({"input":"shout"})", "unknown input"},
        {R"({"type":"structured"})", "neither event nor input"},
        {R"([1,2])", "neither event nor input"},
    };
    // EXPECT lets the remaining rows run after a mismatch, and the body is printed to show which
    // row it was.
    for (const auto& [body, want] : cases)
        EXPECT_EQ(verdict(body), want) << body;
}

// The reference cast throws std::bad_cast when the item at i is of another type, so a shifted
// position fails the test instead of reading the wrong item.
const ToolCallItem& tool(const StructuredConversation& c, std::size_t i) {
    return dynamic_cast<const ToolCallItem&>(*c.at(i));
}

TEST(StructuredConversation, EventsFoldIntoItemsThatKeepTheirPlace) {
    StructuredConversation c;
    int notified = 0;
    c.addListener([&] { ++notified; });
    EXPECT_FALSE(c.state());
    EXPECT_TRUE(c.apply(J(R"({"event":"status","state":"working"})")));
    EXPECT_EQ(c.state(), StructuredState::working);
    // A status changes the state only; it doesn't become an item.
    EXPECT_EQ(c.size(), 0u);

    EXPECT_TRUE(
        c.apply(J(R"({"event":"message","id":"1","role":"assistant","text":"He","append":true})")));
    EXPECT_TRUE(c.apply(J(R"({"event":"thought","id":"1","text":"hmm"})")));
    EXPECT_TRUE(c.apply(J(R"({"event":"tool_result","id":"1","text":"out","exitCode":2})")));
    // The same message id appends to the item at index 0, "He" plus "llo" giving "Hello", and the
    // later role wins: the item began as the assistant's and is now the user's.
    EXPECT_TRUE(
        c.apply(J(R"({"event":"message","id":"1","role":"user","text":"llo","append":true})")));
    ASSERT_EQ(c.size(), 3u);  // m:1, r:1 and t:1 stay apart
    const auto& m = dynamic_cast<const MessageItem&>(*c.at(0));
    EXPECT_EQ(m.text, "Hello");
    EXPECT_TRUE(m.fromUser);
    // A result that arrives before its call creates the tool item itself, with an empty title,
    // kind "other" and status "done". It is at index 2 because it was the third item to arrive.
    const ToolCallItem& placeholder = tool(c, 2);
    EXPECT_EQ(placeholder.title, "");
    EXPECT_EQ(placeholder.kind, "other");
    EXPECT_EQ(placeholder.status, "done");
    EXPECT_EQ(placeholder.result, "out");
    EXPECT_EQ(placeholder.exitCode, 2);

    // The late call fills in the placeholder where it stands, and its status "running" replaces
    // the assumed "done".
    EXPECT_TRUE(c.apply(J(
        R"({"event":"tool_call","id":"1","title":"ls","kind":"execute","status":"running","input":"ls -l"})")));
    // An empty input doesn't erase the "ls -l" from the call before.
    EXPECT_TRUE(c.apply(J(
        R"({"event":"tool_call","id":"1","title":"ls","kind":"execute","status":"running","input":""})")));
    // A further result replaces the text "out" with "again" instead of appending, and leaves the
    // status at "running".
    EXPECT_TRUE(c.apply(J(R"({"event":"tool_result","id":"1","text":"again"})")));
    const ToolCallItem& call = tool(c, 2);
    EXPECT_EQ(call.input, "ls -l");
    EXPECT_EQ(call.status, "running");
    EXPECT_EQ(call.result, "again");
    EXPECT_EQ(call.exitCode, 2);  // an absent exit code keeps the earlier one
    EXPECT_FALSE(call.resultTruncated);

    EXPECT_TRUE(c.apply(J(R"({"event":"diff","toolCallId":"1","path":"a.c","unified":"+x"})")));
    EXPECT_TRUE(c.apply(J(R"({"event":"plan","entries":[]})")));
    EXPECT_TRUE(c.apply(J(
        R"({"event":"approval_request","id":"q","title":"Run?","detail":"rm","options":[{"id":"y","label":"Yes","kind":"allow_once"}]})")));
    // The same tool call and path mean the same diff, so this one replaces "+x" at index 3
    // although the plan and the approval came in between.
    EXPECT_TRUE(c.apply(
        J(R"({"event":"diff","toolCallId":"1","path":"a.c","unified":"-y","truncated":true})")));
    // There is one plan item: the new entries take the place of the empty list at index 4. With
    // the three earlier items, the diff and the approval, that makes six.
    EXPECT_TRUE(c.apply(J(R"({"event":"plan","entries":[{"text":"a","status":"completed"}]})")));
    ASSERT_EQ(c.size(), 6u);
    const auto& diff = dynamic_cast<const DiffItem&>(*c.at(3));
    EXPECT_EQ(diff.id, "d:1:a.c");
    EXPECT_EQ(diff.unified, "-y");
    EXPECT_TRUE(diff.truncated);
    EXPECT_EQ(dynamic_cast<const PlanItem&>(*c.at(4)).entries.size(), 1u);

    // Resolving closes the request but keeps its options, so the item can still show what was
    // asked.
    EXPECT_TRUE(c.apply(J(R"({"event":"approval_resolved","id":"q","outcome":"answered"})")));
    const auto& closed = dynamic_cast<const ApprovalItem&>(*c.at(5));
    EXPECT_FALSE(closed.open);
    EXPECT_EQ(closed.outcome, "answered");
    EXPECT_EQ(closed.options.size(), 1u);
    // Asking again with the same id reopens the item at index 5 and adds no second one.
    EXPECT_TRUE(c.apply(J(
        R"({"event":"approval_request","id":"q","title":"Run?","detail":"rm","options":[{"id":"y","label":"Yes","kind":"allow_once"}]})")));
    EXPECT_TRUE(dynamic_cast<const ApprovalItem&>(*c.at(5)).open);

    const std::size_t before = c.size();
    // An outcome for an unknown id is still a valid event: apply() returns true and listeners are
    // told, but no item appears.
    EXPECT_TRUE(c.apply(J(R"({"event":"approval_resolved","id":"nobody","outcome":"withdrawn"})")));
    EXPECT_EQ(c.size(), before);
    // Error events carry no id, so the conversation numbers them itself from "0". Two errors thus
    // stay two items and don't replace each other.
    EXPECT_TRUE(c.apply(J(R"({"event":"error","text":"one"})")));
    EXPECT_TRUE(c.apply(J(R"({"event":"error","text":"two"})")));
    ASSERT_EQ(c.size(), before + 2);
    EXPECT_EQ(c.at(before)->id, "0");
    EXPECT_EQ(c.at(before + 1)->id, "1");
    // One notification for each of the 18 apply() calls above, including the status, which added
    // no item, and the outcome for "nobody", which changed none.
    EXPECT_EQ(notified, 18);
}

// A refused body must leave no trace: apply() returns false, no listener runs and the stored
// message keeps its text. The extra field in the first body is what stops its "x" from overwriting
// "keep".
TEST(StructuredConversation, RefusedAndInputBodiesChangeNothing) {
    StructuredConversation c;
    c.apply(J(R"({"event":"message","id":"1","role":"user","text":"keep"})"));
    int notified = 0;
    // Added after the first message, so the count covers the refused bodies alone.
    c.addListener([&] { ++notified; });
    // The cancel body passes the validator, as the builder test shows, yet is refused here: a
    // conversation takes events, not inputs. The last two aren't objects at all.
    for (const char* body :
         {R"({"event":"message","id":"1","role":"user","text":"x","extra":1})",
          R"({"event":"tool_result","id":"1","text":"x","exitCode":1.0})", R"({"event":"unknown"})",
          R"({"input":"cancel"})", R"({"input":"prompt","text":"hi"})", R"("text")", R"(null)"})
        EXPECT_FALSE(c.apply(J(body))) << body;
    EXPECT_EQ(notified, 0);
    ASSERT_EQ(c.size(), 1u);
    EXPECT_EQ(dynamic_cast<const MessageItem&>(*c.at(0)).text, "keep");
}

// The comparison is on the written JSON, so it also fixes the order of the keys and the empty
// attachments array. The spaces around "ls" must survive.
TEST(StructuredInputs, BuildersKeepTheTextAsItIs) {
    EXPECT_EQ(jsonkit::write(structuredPrompt("  ls  ")),
              R"({"input":"prompt","text":"  ls  ","attachments":[]})");
    EXPECT_EQ(jsonkit::write(structuredCancel()), R"({"input":"cancel"})");
    EXPECT_EQ(jsonkit::write(structuredApprovalAnswer("q", "y")),
              R"({"input":"approval_answer","id":"q","option":"y"})");
    // Whatever the builders produce must also pass the validator, so a rule tightened on one side
    // only shows up here.
    for (const auto& body :
         {structuredPrompt("x"), structuredCancel(), structuredApprovalAnswer("q", "y")})
        EXPECT_NO_THROW(validateStructuredBody(body));
}

}  // namespace
}  // namespace velmarin::shells
