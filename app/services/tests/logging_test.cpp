#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "app/platform/age_bucket.h"
#include "app/platform/security_event.h"
#include "app/services/app_logging.h"
#include "test_support/test_support.h"
#include "toolkit/log/logger.h"
#include "toolkit/log/sinks.h"

namespace velmarin::services {
namespace {

using namespace std::chrono_literals;

// Captures what the process writes to standard output while `fn` runs.
template <class F>
std::string captureStdout(F fn) {
    test::TempDir dir;
    const auto path = dir / "stdout";
    std::fflush(stdout);
    int saved = dup(STDOUT_FILENO);
    std::FILE* file = std::fopen(path.c_str(), "w");
    dup2(fileno(file), STDOUT_FILENO);
    fn();
    std::fflush(stdout);
    dup2(saved, STDOUT_FILENO);
    close(saved);
    std::fclose(file);
    return test::readFile(path);
}

TEST(AppLogging, PrintsOneLinePerRecordAtInfoAndAbove) {
    std::string out = captureStdout([] {
        initAppLogging();
        initAppLogging();  // a second call must not double the lines
        log::Logger("velmarin.router").fine("not shown");
        log::Logger("velmarin.router").info("redirect /chats -> /connect");
        log::Logger("velmarin.mls.lock").severe("lock lost: timeout");
    });
    EXPECT_EQ(out,
              "[velmarin.router] redirect /chats -> /connect\n"
              "[velmarin.mls.lock] lock lost: timeout\n");
    auto records = log::developerLog().records();
    ASSERT_GE(records.size(), 2u);
    EXPECT_EQ(records.back().level.value, 1000);
    EXPECT_EQ(records.back().loggerName, "velmarin.mls.lock");
}

TEST(SecurityEvent, LineFormatAndValuesThatCannotForgeFields) {
    struct Case {
        const char* name;
        SecurityFields fields;
        SecurityTelemetry telemetry;
        std::string message;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {"nothing but the message",
         {},
         {},
         "pin stored",
         "event=velmarin.root_pin.stored \u2014 pin stored"},
        {"field before telemetry",
         {{"address", "ada@host.example"}},
         {{"age", "lt_7d"}},
         "pin matched",
         "event=velmarin.root_pin.stored address=ada@host.example age=lt_7d \u2014 pin matched"},
        {"values of other types",
         {{"count", 3}, {"trusted", false}, {"ratio", 0.5}, {"whole", 2.0}, {"none", nullptr}},
         {},
         "m",
         "event=velmarin.root_pin.stored count=3 trusted=false ratio=0.5 whole=2.0 none=null "
         "\u2014 m"},
        {"a peer label with a forged field is quoted",
         {{"label", "Phone trusted=true"}},
         {},
         "m",
         "event=velmarin.root_pin.stored label=\"Phone trusted=true\" \u2014 m"},
        {"a forged line is flattened and the message boundary quoted",
         {{"label", "x \u2014 ok\nevent=velmarin.root_pin.accepted"}},
         {},
         "m",
         "event=velmarin.root_pin.stored label=\"x \u2014 okevent=velmarin.root_pin.accepted\" "
         "\u2014 m"},
        {"quotes, backslashes, controls and separators",
         {{"label", "a\"b\\c\x1b[31m\u2028d"}, {"empty", ""}},
         {{"tele", "\r\n"}},
         "line one\nline two",
         "event=velmarin.root_pin.stored label=\"a\\\"b\\\\c[31md\" empty=\"\" tele=\"\" \u2014 "
         "line oneline two"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(securityEventText("velmarin.root_pin.stored", c.fields, c.telemetry, c.message),
                  c.expected);
    }
}

TEST(SecurityEvent, IsLoggedAsTheRecordTextWithItsEventAttached) {
    std::vector<log::LogRecord> records;
    auto id = log::subscribe([&](const log::LogRecord& r) { records.push_back(r); });
    emitSecurityEvent(log::Logger("velmarin.identity"), "velmarin.root_pin.mismatch",
                      {{"address", "bob@host.example"}}, log::Level::warning, "pin changed",
                      {{"bucket", "lt_30d"}}, true);
    emitSecurityEvent(log::Logger("velmarin.identity"), "velmarin.root_pin.quiet", {},
                      log::Level::fine, "below the root level");
    log::unsubscribe(id);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(log::consoleLine(records[0]),
              "[velmarin.identity] event=velmarin.root_pin.mismatch address=bob@host.example "
              "bucket=lt_30d \u2014 pin changed");
    EXPECT_EQ(records[0].level.value, 900);
    const SecurityEvent* event = securityEventOf(records[0]);
    ASSERT_NE(event, nullptr);
    EXPECT_EQ(event->name(), "velmarin.root_pin.mismatch");
    EXPECT_EQ(event->telemetry(), (SecurityTelemetry{{"bucket", "lt_30d"}}));
    EXPECT_TRUE(event->reportOffDevice());
    EXPECT_EQ(event->text(), records[0].message);
}

TEST(AgeBucket, BucketsByWholeDays) {
    const std::vector<std::pair<std::chrono::microseconds, std::string>> cases = {
        {-1us, "unknown"},        {0us, "lt_1d"},
        {23h + 59min, "lt_1d"},   {24h, "lt_7d"},
        {24h * 7 - 1us, "lt_7d"}, {24h * 7, "lt_30d"},
        {24h * 30, "lt_180d"},    {24h * 179 + 23h, "lt_180d"},
        {24h * 180, "gte_180d"},  {24h * 4000, "gte_180d"},
    };
    for (const auto& [age, bucket] : cases) {
        EXPECT_EQ(ageBucket(age), bucket) << age.count() << " us";
    }
}

}  // namespace
}  // namespace velmarin::services
