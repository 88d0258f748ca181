/*
 * Checks how decodeErrorBody turns a status and a body into a code and a message under the rule of
 * each API client, and how the exceptions built from such answers print themselves. One table runs
 * the same four bodies through eight rules, so differences between clients stand side by side.
 * Separate tests cover what single rules add and the exact texts.
 */
#include "app/data/api/service_errors.h"

#include <gtest/gtest.h>

#include "app/data/api/envelope_wire.h"
#include "app/data/api/groups_wire.h"

using namespace velmarin;
using namespace velmarin::data;

namespace {

constexpr std::string_view kEmpty = "{}";
constexpr std::string_view kHtml = "<html><body><h1>502 Bad Gateway</h1></body></html>";
// Valid JSON with a code of the wrong type; it separates the rules that throw from those that fall
// back to a default code.
constexpr std::string_view kNumericCode = R"({"error":{"code":42,"message":"nope"}})";
constexpr std::string_view kErrorString = R"({"error":"quota_exceeded"})";

// The expected result for one body under one rule. With a null code the message is not looked at.
struct Expect {
    const char* code;  // nullptr: a format error
    std::string_view message;
};

}  // namespace

// Each client's column of the error table over the same four bodies.
TEST(ErrorBodyRule, FollowsTheTableForEveryClient) {
    struct Row {
        const char* client;
        const ErrorBodyRule* rule;
        Expect empty, html, numericCode, errorString;
    };
    // Where no message can be read, the expected message is the whole body. Envelope and groups
    // still keep "nope" beside the numeric code, while chat api and enrollment throw on it.
    // Surfaces and homes build the fallback code from the status, so 500 gives http_500. Homes
    // alone take a plain error string, as both code and message.
    const Row rows[] = {
        {"chat api",
         &errorRules::chatApi,
         {"unknown", kEmpty},
         {"parse_error", kHtml},
         {nullptr, ""},
         {"parse_error", kErrorString}},
        {"envelope",
         &errorRules::envelope,
         {"unknown", kEmpty},
         {"unknown", kHtml},
         {"unknown", "nope"},
         {"unknown", kErrorString}},
        {"groups",
         &errorRules::groups,
         {"unknown", kEmpty},
         {"unknown", kHtml},
         {"unknown", "nope"},
         {"unknown", kErrorString}},
        {"inference",
         &errorRules::inference,
         {"unknown", kEmpty},
         {"parse_error", kHtml},
         {"parse_error", kNumericCode},
         {"parse_error", kErrorString}},
        {"inference stream",
         &errorRules::inferenceStream,
         {"unknown", kEmpty},
         {"error", kHtml},
         {"error", kNumericCode},
         {"error", kErrorString}},
        {"surfaces",
         &errorRules::surfaces,
         {"http_500", kEmpty},
         {"http_500", kHtml},
         {"http_500", "nope"},
         {"http_500", kErrorString}},
        {"homes",
         &errorRules::homes,
         {"http_500", kEmpty},
         {"http_500", kHtml},
         {"http_500", "nope"},
         {"quota_exceeded", "quota_exceeded"}},
        {"enrollment",
         &errorRules::enrollment,
         {"unknown", kEmpty},
         {"parse_error", kHtml},
         {nullptr, ""},
         {"parse_error", kErrorString}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.client);
        // Pairs each body with its column of the row; the order here must match the fields of
        // Expect in Row.
        const std::pair<std::string_view, Expect> cases[] = {{kEmpty, row.empty},
                                                             {kHtml, row.html},
                                                             {kNumericCode, row.numericCode},
                                                             {kErrorString, row.errorString}};
        for (const auto& [body, expect] : cases) {
            SCOPED_TRACE(std::string(body));
            if (expect.code == nullptr) {
                // A format error leaves by exception, so there is no ErrorBody to compare and the
                // loop moves on.
                EXPECT_THROW(decodeErrorBody(500, body, *row.rule), jsonkit::TypeError);
                continue;
            }
            const ErrorBody e = decodeErrorBody(500, body, *row.rule);
            EXPECT_EQ(e.code, expect.code);
            EXPECT_EQ(e.message, expect.message);
        }
    }
}

TEST(ErrorBodyRule, ParticularsOfSingleClients) {
    const ErrorBody full = decodeErrorBody(409, R"({"error":{"code":"taken","message":"in use"}})",
                                           errorRules::chatApi);
    EXPECT_EQ(full.code, "taken");
    EXPECT_EQ(full.message, "in use");
    // Enrollment takes a bare code; homes keep a top-level message and
    // refuse a code with a blank.
    const ErrorBody bare = decodeErrorBody(422, "  operator_held_only\n", errorRules::enrollment);
    EXPECT_EQ(bare.code, "operator_held_only");
    EXPECT_EQ(bare.message, "");
    // Not every short plain text passes as a code: this one falls back as HTML does.
    EXPECT_EQ(decodeErrorBody(422, "No", errorRules::enrollment).code, "parse_error");
    const ErrorBody homes =
        decodeErrorBody(400, R"({"error":"bad home","message":"Home is full"})", errorRules::homes);
    // "bad home" contains a blank, so the code is made from the status 400, yet the message beside
    // it survives.
    EXPECT_EQ(homes.code, "http_400");
    EXPECT_EQ(homes.message, "Home is full");
    // An empty body, and `error` null, are like `{}`.
    EXPECT_EQ(decodeErrorBody(500, "", errorRules::envelope).message, "");
    EXPECT_EQ(decodeErrorBody(500, R"({"error":null})", errorRules::chatApi).code, "unknown");
}

TEST(ServiceErrors, TextForms) {
    EXPECT_STREQ(ChatApiException(404, "not_found", "gone").what(),
                 "ChatApiException(404, not_found): gone");
    // fromAnswer yields the same code and message as the chat api row of the table.
    EXPECT_STREQ(ChatApiException::fromAnswer(500, kHtml).what(),
                 ("ChatApiException(500, parse_error): " + std::string(kHtml)).c_str());
    // The format error escapes in place of a ChatApiException, so callers that handle refusals
    // must expect jsonkit::TypeError as well.
    EXPECT_THROW(ChatApiException::fromAnswer(500, kNumericCode), jsonkit::TypeError);
    EXPECT_STREQ(EnvelopeApiException(400, "bad", "m").what(), "EnvelopeApiException(400, bad): m");
    // The epoch takes the place that status and code have in the other texts.
    EXPECT_STREQ(EpochConflict("later", 7).what(), "EpochConflict(accepted_from_epoch: 7): later");
    EXPECT_STREQ(SequencerUnavailable("down").what(), "SequencerUnavailable: down");
    EXPECT_STREQ(GroupRefusal(GroupRefusalKind::tooLarge, 413, "big").what(),
                 "GroupRefusal(tooLarge, 413): big");
    // toString qualifies the name with its type, while the exception text above prints the bare
    // tooLarge.
    EXPECT_EQ(toString(GroupRefusalKind::notMemberOperator), "GroupRefusalKind.notMemberOperator");
}
