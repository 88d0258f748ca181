#include "app/services/app_clipboard.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "app/services/device_label.h"
#include "toolkit/async/microtask.h"

using namespace velmarin;
using namespace velmarin::services;
using namespace std::chrono_literals;

namespace {

// The system clipboard, shared with "other programs".
class FakeClipboard : public ClipboardPlatform {
public:
    std::optional<std::string> text;
    bool refuse = false;
    async::Future<void> setText(std::string t) override {
        if (refuse) return async::Future<void>::failedWith(std::runtime_error("no display"));
        text = std::move(t);
        return async::Future<void>::ready();
    }
    async::Future<std::optional<std::string>> getText() override {
        return async::Future<std::optional<std::string>>::ready(text);
    }
};

struct Fixture {
    std::shared_ptr<FakeClipboard> system = std::make_shared<FakeClipboard>();
    std::shared_ptr<async::FakeClock> clock = std::make_shared<async::FakeClock>();
    std::shared_ptr<AppClipboard> clipboard = std::make_shared<AppClipboard>(system, clock);
    std::vector<std::string> shown;
    ClipboardContext context(l10n::Language language = l10n::Language::en) {
        return {l10n::AppLocalizations(language),
                [this](const std::string& t) { shown.push_back(t); }};
    }
    bool copy(std::string text, bool sensitive, bool withContext = false,
              std::optional<std::string> confirmation = std::nullopt) {
        CopyOptions o;
        if (withContext) o.context = context();
        o.sensitive = sensitive;
        o.confirmation = std::move(confirmation);
        return async::waitFor(clipboard->copy(std::move(text), std::move(o)));
    }
};

}  // namespace

TEST(AppClipboard, SensitiveCopiesAreClearedAfterAMinuteWhileStillOurs) {
    struct Case {
        const char* name;
        std::vector<std::function<void(Fixture&)>> steps;
        std::optional<std::string> expected;
    };
    auto copy = [](std::string t, bool sensitive) {
        return [t, sensitive](Fixture& f) { EXPECT_TRUE(f.copy(t, sensitive)); };
    };
    auto wait = [](std::chrono::seconds d) { return [d](Fixture& f) { f.clock->advance(d); }; };
    auto other = [](std::string t) { return [t](Fixture& f) { f.system->text = t; }; };
    const Case cases[] = {
        {"cleared after 60 s", {copy("secret", true), wait(59s)}, "secret"},
        {"cleared at 60 s", {copy("secret", true), wait(60s)}, ""},
        {"two sensitive copies 30 s apart",
         {copy("one", true), wait(30s), copy("two", true), wait(59s)},
         "two"},
        {"second cleared 60 s after it",
         {copy("one", true), wait(30s), copy("two", true), wait(60s)},
         ""},
        {"a plain copy ends the wait",
         {copy("secret", true), copy("plain", false), wait(120s)},
         "plain"},
        {"another program's text stays",
         {copy("secret", true), other("theirs"), wait(60s)},
         "theirs"},
        {"a plain copy is never cleared", {copy("plain", false), wait(600s)}, "plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Fixture f;
        for (const auto& s : c.steps) {
            s(f);
            async::runUntilIdle();
        }
        EXPECT_EQ(f.system->text, c.expected);
    }
}

TEST(AppClipboard, ASensitiveCopyStillOnTheClipboardIsClearedAtQuit) {
    Fixture f;
    f.copy("secret", true);
    async::waitFor(f.clipboard->clearAtQuit());
    EXPECT_EQ(f.system->text, "");
    EXPECT_FALSE(f.clipboard->clearPending());

    Fixture g;
    g.copy("secret", true);
    g.system->text = "theirs";
    async::waitFor(g.clipboard->clearAtQuit());
    EXPECT_EQ(g.system->text, "theirs");

    Fixture h;
    h.copy("plain", false);
    async::waitFor(h.clipboard->clearAtQuit());
    EXPECT_EQ(h.system->text, "plain");
}

TEST(AppClipboard, Confirmations) {
    Fixture f;
    EXPECT_TRUE(f.copy("a", false, true));
    EXPECT_TRUE(f.copy("b", true, true));
    EXPECT_TRUE(f.copy("c", true, true, "Link copied"));
    EXPECT_TRUE(f.copy("d", false, false));  // no context: nothing shown
    f.system->refuse = true;
    EXPECT_FALSE(f.copy("e", false, true));
    EXPECT_FALSE(f.copy("f", true, false));
    EXPECT_EQ(f.shown, (std::vector<std::string>{"Copied to clipboard",
                                                 "Copied — cleared from the clipboard in a minute",
                                                 "Link copied", "Could not copy"}));
    EXPECT_FALSE(f.clipboard->clearPending());  // a failed copy starts no clear

    Fixture de;
    CopyOptions o;
    o.context = de.context(l10n::Language::de);
    o.sensitive = true;
    EXPECT_TRUE(async::waitFor(de.clipboard->copy("x", o)));
    EXPECT_EQ(de.shown, std::vector<std::string>{
                            "Kopiert – wird in einer Minute aus der Zwischenablage entfernt"});
}

TEST(DeviceLabel, CleansTheDescription) {
    const std::string seventy(70, 'x');
    // 59 ASCII units and a character outside the BMP (two units): cut before it.
    const std::string astral = std::string(59, 'a') + "\xF0\x9F\x98\x80";
    struct Case {
        std::string in;
        std::optional<std::string> out;
    } cases[] = {
        {"  Debian GNU/Linux 12 (bookworm)  ", "Debian GNU/Linux 12 (bookworm)"},
        {"unknown", std::nullopt},
        {"   ", std::nullopt},
        {"", std::nullopt},
        {seventy, std::string(60, 'x')},
        {astral, std::string(59, 'a')},
        {std::string(58, 'a') + "\xF0\x9F\x98\x80", std::string(58, 'a') + "\xF0\x9F\x98\x80"},
        {std::string(60, 'a') + "\xC3\xA9", std::string(60, 'a')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.in);
        EXPECT_EQ(cleanDeviceLabel(c.in), c.out);
    }
}

TEST(DeviceLabel, ReadsTheReleaseFiles) {
    auto dir =
        std::filesystem::temp_directory_path() / ("device-label-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    auto write = [&](const char* name, const std::string& text) {
        std::ofstream(dir / name) << text;
        return dir / name;
    };
    const auto none = dir / "absent";
    const auto os = write("os", "NAME=Debian\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n");
    const auto blankOs = write("blank", "PRETTY_NAME=\"   \"\n");
    const auto unknownOs = write("unknown", "PRETTY_NAME=unknown\n");
    const auto noPretty = write("nopretty", "NAME=Debian\n");
    const auto lsb = write("lsb", "DISTRIB_ID=Ubuntu\nDISTRIB_DESCRIPTION=\"Ubuntu 24.04 LTS\"\n");
    EXPECT_EQ(defaultDeviceLabel(os, lsb), "Debian GNU/Linux 12 (bookworm)");
    EXPECT_EQ(defaultDeviceLabel(noPretty, lsb), "Ubuntu 24.04 LTS");
    EXPECT_EQ(defaultDeviceLabel(none, none), "Linux");
    EXPECT_EQ(defaultDeviceLabel(blankOs, none), "Linux computer");
    EXPECT_EQ(defaultDeviceLabel(unknownOs, none), "Linux computer");
    EXPECT_EQ(defaultDeviceLabel(dir, none), "My device");  // a directory cannot be read
    std::filesystem::remove_all(dir);
}
