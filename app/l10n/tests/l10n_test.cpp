/*
 * Checks the catalogue's wording in both languages and the rules that choose a language from
 * locale strings. The expected texts are written out in full, so a changed message in messages.def
 * has to be changed here too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"

using namespace velmarin::l10n;

namespace {
// Shared by the tests below; the accessors are const and the objects hold only a language, so no
// test can affect another.
const AppLocalizations en(Language::en);
const AppLocalizations de(Language::de);
}  // namespace

TEST(Catalogue, PluralsFollowEnglishAndGermanRules) {
    struct Case {
        int64_t count;
        const char* en;
        const char* de;
    } messages[] = {
        {0, "0 new messages", "0 neue Nachrichten"},
        {1, "1 new message", "1 neue Nachricht"},
        {2, "2 new messages", "2 neue Nachrichten"},
        {1000, "1000 new messages", "1000 neue Nachrichten"},
    };
    // 1000 shows that the digits appear without a thousands separator, as std::to_string writes
    // them.
    for (const auto& c : messages) {
        EXPECT_EQ(en.notificationNewMessagesCount(c.count), c.en);
        EXPECT_EQ(de.notificationNewMessagesCount(c.count), c.de);
    }
    // A message with a zero form uses it only for 0.
    EXPECT_EQ(en.attachedCount(0), "nobody attached");
    EXPECT_EQ(en.attachedCount(1), "1 attached");
    EXPECT_EQ(en.attachedCount(7), "7 attached");
    EXPECT_EQ(de.attachedCount(0), "niemand verbunden");
    EXPECT_EQ(de.attachedCount(3), "3 verbunden");
    // Here 0 has no wording of its own and reads like the plural, unlike attachedCount.
    EXPECT_EQ(en.peopleCount(0), "0 people");
    EXPECT_EQ(de.peopleCount(1), "1 Person");
    EXPECT_EQ(de.notificationConversationsSummary(1), "Neue Nachrichten in 1 Unterhaltung");
    EXPECT_EQ(en.notificationConversationsSummary(4), "New messages in 4 conversations");
    EXPECT_EQ(en.devModeTapsRemaining(1), "1 more tap for developer mode");
    EXPECT_EQ(en.devModeTapsRemaining(3), "3 more taps for developer mode");
    // The German forms differ in more than a noun ending, which is why each form is a whole
    // sentence and not a shared text with a swapped word.
    EXPECT_EQ(de.devModeTapsRemaining(1), "Noch 1 Tippen für den Entwicklermodus");
    EXPECT_EQ(de.devModeTapsRemaining(2), "Noch 2 Mal tippen für den Entwicklermodus");
}

TEST(Catalogue, PlaceholdersAreFilledOnceWithTypographicQuotes) {
    EXPECT_EQ(en.notificationDeviceEnrolledBody("Laptop", "ann.velmarin.co"),
              "“Laptop” can now use ann.velmarin.co. Not yours? Open Devices and sign it out.");
    EXPECT_EQ(de.notificationDeviceEnrolledBody("Laptop", "ann.velmarin.co"),
              "„Laptop“ kann jetzt ann.velmarin.co verwenden. Nicht deins? Öffne „Geräte“ und "
              "melde es ab.");
    // The arguments are positional: "Work" fills the first parameter and "box" the second,
    // wherever the pattern places them.
    EXPECT_EQ(de.notificationShellDoneProfileTitle("Work", "box"), "Work auf „box“ ist fertig");
    // A value that looks like a placeholder stays as it is.
    EXPECT_EQ(en.notificationShellBellTitle("{machine}"), "“{machine}” rang the bell");
    EXPECT_EQ(en.notificationResetScheduledBody("h", "tomorrow"),
              "Somebody asked to reset the key for h. It happens tomorrow unless a device stops "
              "it. Open Devices to decide.");
}

TEST(Locales, InterfaceAndNotificationResolution) {
    std::vector<std::string> austrian = {"de_AT.UTF-8"};
    std::vector<std::string> french = {"fr_FR.UTF-8"};
    std::vector<std::string> frenchThenEnglish = {"fr-FR", "en-GB"};
    std::vector<std::string> german = {"de_DE.UTF-8", "en_US"};
    EXPECT_EQ(resolveInterfaceLanguage(std::nullopt, austrian), Language::de);
    EXPECT_EQ(notificationLanguage("de_AT.UTF-8"), Language::de);
    // The same French locale gives German for the interface and English for notifications, because
    // the two functions fall back differently.
    EXPECT_EQ(resolveInterfaceLanguage(std::nullopt, french), Language::de);
    EXPECT_EQ(notificationLanguage("fr_FR.UTF-8"), Language::en);
    // An unsupported first choice doesn't end the search: "fr-FR" is skipped and "en-GB" decides.
    EXPECT_EQ(resolveInterfaceLanguage(std::nullopt, frenchThenEnglish), Language::en);
    // The override wins although German comes first in the preferred list.
    EXPECT_EQ(resolveInterfaceLanguage("en", german), Language::en);
    EXPECT_EQ(notificationLanguage("de_DE.UTF-8"), Language::de);
    // With no override and an empty list the loop never runs, which leaves the German default.
    EXPECT_EQ(resolveInterfaceLanguage(std::nullopt, {}), Language::de);
}

TEST(Locales, LookupAndSupport) {
    EXPECT_EQ(lookupAppLocalizations("de").localeName(), "de");
    EXPECT_EQ(lookupAppLocalizations("en_US").localeName(), "en");
    EXPECT_EQ(lookupAppLocalizations("de-CH").localeName(), "de");
    // Lookup throws for Italian, while isSupported answers false without throwing, so callers can
    // ask first.
    EXPECT_THROW(lookupAppLocalizations("it"), UnsupportedLocale);
    EXPECT_FALSE(isSupported("it_IT"));
    // Upper case passes because languageCode lowers the letters before the comparison.
    EXPECT_TRUE(isSupported("EN"));
    EXPECT_EQ(en.signingIn(), "Signing in…");
    EXPECT_EQ(de.signingIn(), "Anmeldung läuft…");
}
