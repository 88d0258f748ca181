/*
 * Checks the path from a Logger to both sinks, and the order of levels. The root level, the
 * subscribers and the developer log are shared by the whole process, so the first test sets or
 * clears what it relies on.
 */
#include "toolkit/log/logger.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "toolkit/log/sinks.h"

namespace velmarin::log {
namespace {

std::string readAll(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string out;
    char buf[256];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        out.append(buf, n);
    return out;
}

TEST(Logging, ConsoleLineAndDeveloperLogBelowAndAboveTheRootLevel) {
    std::FILE* console = std::tmpfile();
    ASSERT_NE(console, nullptr);
    setRootLevel(Level::info);
    developerLog().clear();
    auto id = installStandardSinks(console);

    Logger("velmarin.router").fine("dropped below INFO");
    Logger("velmarin.router").info("phase starting -> ready");
    Logger("velmarin.chat").warning("message load failed for c1: timeout", "timeout");
    Logger("velmarin.chat").log(Level::severe, "store closed", "io", nullptr, "#0 frame");

    EXPECT_EQ(readAll(console),
              "[velmarin.router] phase starting -> ready\n"
              "[velmarin.chat] message load failed for c1: timeout\n"
              "[velmarin.chat] store closed\n");
    auto records = developerLog().records();
    // Four calls leave three records: fine is 500, under the root's 800, so index 0 is the info
    // record.
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[1].level.value, 900);
    EXPECT_EQ(records[1].loggerName, "velmarin.chat");
    EXPECT_EQ(records[1].error, "timeout");
    EXPECT_EQ(records[2].stackTrace, "#0 frame");
    EXPECT_LT(records[0].sequenceNumber, records[1].sequenceNumber);
    // The subscriber holds the raw stream pointer, so it must go before the file is closed.
    unsubscribe(id);
    std::fclose(console);
}

TEST(Logging, LevelsAreOrderedByValue) {
    EXPECT_EQ(Level::info.value, 800);
    EXPECT_EQ(Level::warning.value, 900);
    EXPECT_LT(Level::fine, Level::info);
    EXPECT_LT(Level::severe, Level::shout);
    // Relies on the root standing at 800, which is both its starting value and what the test above
    // sets.
    EXPECT_FALSE(Logger("velmarin.x").isLoggable(Level::fine));
    EXPECT_TRUE(Logger("velmarin.x").isLoggable(Level::info));
}

}  // namespace
}  // namespace velmarin::log
