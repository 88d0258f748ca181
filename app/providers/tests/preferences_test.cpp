/*
 * Drives the theme, locale and developer-mode preferences through their providers over an
 * in-memory key-value store. A helper builds a new provider container over a store passed in from
 * outside, so a second run can learn of earlier changes only from that store. One test maps stored
 * strings to the values they load as, another makes chosen reads and writes fail and checks what
 * state is left. The remaining tests call the language code, tap counter and app version functions
 * more directly.
 */
#include "app/providers/preferences.h"

#include <gtest/gtest.h>

#include "toolkit/async/microtask.h"
#include "toolkit/keyring/key_value_store.h"
#include "toolkit/keyring/secret_service_store.h"

using namespace velmarin;
using namespace velmarin::providers;
using Op = keyring::MemoryKeyValueStore::Op;

namespace {

// One run of the application over a store that outlives it.
struct AppRun {
    state::ProviderContainer c;
    explicit AppRun(std::shared_ptr<data::KeyValueStore> store)
        : c({secureStorageProvider.overrideWithValue(store)}) {}
    // Runs the loop until the provider's first value is there. A load that failed is thrown out of
    // here, which is what the developer-mode check in StorageFailures catches.
    template <class P>
    auto loaded(const P& provider) {
        return async::waitFor(c.read(provider.future()));
    }
};

// The scopes matter: the first container is gone before the second is built, so no cached provider
// state can pass between them. The store is the one thing both runs share.
void runPreferenceChanges(const std::shared_ptr<data::KeyValueStore>& store) {
    {
        AppRun first(store);
        EXPECT_EQ(first.loaded(themeModeProvider), ThemeMode::system);
        EXPECT_EQ(first.loaded(localeOverrideProvider), std::nullopt);
        EXPECT_FALSE(first.loaded(devModeProvider));
        async::waitFor(first.c.read(themeModeProvider.notifier())->setThemeMode(ThemeMode::dark));
        // Upper case goes in and the canonical form comes out: "DE" is held as "de" at once in
        // this run and is read back as "de" in the next.
        async::waitFor(first.c.read(localeOverrideProvider.notifier())->setLocale("DE"));
        async::waitFor(first.c.read(devModeProvider.notifier())->setEnabled(true));
        EXPECT_EQ(*first.c.read(localeOverrideProvider).valueOrNull(), "de");
    }
    {
        AppRun second(store);
        EXPECT_EQ(second.loaded(themeModeProvider), ThemeMode::dark);
        EXPECT_EQ(second.loaded(localeOverrideProvider), "de");
        EXPECT_TRUE(second.loaded(devModeProvider));
        async::waitFor(
            second.c.read(themeModeProvider.notifier())->setThemeMode(ThemeMode::system));
        async::waitFor(second.c.read(localeOverrideProvider.notifier())->setLocale(std::nullopt));
        async::waitFor(second.c.read(devModeProvider.notifier())->setEnabled(false));
    }
    // Going back to a default removes the entry instead of storing it, so after system, no locale
    // and disabled all three keys read as nullopt.
    for (const char* key : {kThemeModeKey, kLocaleOverrideKey, kDevModeKey}) {
        EXPECT_EQ(async::waitFor(store->read(key)), std::nullopt) << key;
    }
}

}  // namespace

// Stored text is matched exactly: "Dark" loads as system, and "True" or "1" leaves developer mode
// off. An empty locale counts as none, just like an absent one.
TEST(Preferences, StoredValuesAndWhatTheyMean) {
    struct Case {
        const char* key;
        const char* stored;  // nullptr: absent
        std::string expected;
    } cases[] = {
        {kThemeModeKey, "light", "light"},  {kThemeModeKey, "dark", "dark"},
        {kThemeModeKey, "Dark", "system"},  {kThemeModeKey, "system", "system"},
        {kThemeModeKey, nullptr, "system"}, {kLocaleOverrideKey, "en", "en"},
        {kLocaleOverrideKey, "", "none"},   {kLocaleOverrideKey, nullptr, "none"},
        {kDevModeKey, "true", "on"},        {kDevModeKey, "True", "off"},
        {kDevModeKey, "1", "off"},          {kDevModeKey, nullptr, "off"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + "=" + (c.stored ? c.stored : "(absent)"));
        auto store = std::make_shared<keyring::MemoryKeyValueStore>();
        // A null pointer leaves the key out of the store, while "" makes an entry with empty text;
        // the locale rows need both.
        if (c.stored) store->put(c.key, c.stored);
        AppRun run(store);
        std::string got;
        // Comparing through std::string compares the text; two plain char pointers would compare
        // addresses.
        if (std::string(c.key) == kThemeModeKey) {
            const ThemeMode m = run.loaded(themeModeProvider);
            got = m == ThemeMode::light ? "light" : m == ThemeMode::dark ? "dark" : "system";
        } else if (std::string(c.key) == kLocaleOverrideKey) {
            got = run.loaded(localeOverrideProvider).value_or("none");
        } else {
            got = run.loaded(devModeProvider) ? "on" : "off";
        }
        EXPECT_EQ(got, c.expected);
    }
}

TEST(Preferences, ChangesSurviveARestartInMemory) {
    runPreferenceChanges(std::make_shared<keyring::MemoryKeyValueStore>());
}

TEST(Preferences, StorageFailures) {
    auto store = std::make_shared<keyring::MemoryKeyValueStore>();
    // The failures are set before the container exists, so the first load already meets them.
    // Reading the locale is left working, which is why it still loads as nullopt below.
    store->failOn(Op::read, kThemeModeKey);
    store->failOn(Op::read, kDevModeKey);
    store->failOn(Op::write, kThemeModeKey);
    store->failOn(Op::write, kLocaleOverrideKey);
    AppRun run(store);
    // A failed theme read is system; the theme follows a choice even when
    // its write fails.
    EXPECT_EQ(run.loaded(themeModeProvider), ThemeMode::system);
    async::waitFor(run.c.read(themeModeProvider.notifier())->setThemeMode(ThemeMode::light));
    EXPECT_EQ(*run.c.read(themeModeProvider).valueOrNull(), ThemeMode::light);
    // A failed developer-mode read is the error state.
    EXPECT_THROW(run.loaded(devModeProvider), keyring::KeyringError);
    EXPECT_TRUE(run.c.read(devModeProvider).hasError());
    // A failed locale write propagates and leaves the state alone.
    EXPECT_EQ(run.loaded(localeOverrideProvider), std::nullopt);
    EXPECT_THROW(async::waitFor(run.c.read(localeOverrideProvider.notifier())->setLocale("en")),
                 keyring::KeyringError);
    EXPECT_EQ(*run.c.read(localeOverrideProvider).valueOrNull(), std::nullopt);
}

// A retired code is replaced ("iw" gives "he"), upper case is lowered, and a code that is already
// current stays as it is.
TEST(Preferences, LanguageCodesTakeTheirCurrentForm) {
    EXPECT_EQ(canonicalLanguageCode("iw"), "he");
    EXPECT_EQ(canonicalLanguageCode("EN"), "en");
    EXPECT_EQ(canonicalLanguageCode("de"), "de");
}

TEST(DevModeTapCounter, SevenTapsUnlock) {
    using O = DevModeTapOutcome;
    DevModeTapCounter counter;
    // Taps one to three say nothing, taps four to six report what is left (7 - 4 = 3, then 2 and
    // 1), and the seventh unlocks and sets the count back to 0.
    const DevModeTapResult expected[] = {{O::silent, 0},    {O::silent, 0},    {O::silent, 0},
                                         {O::countdown, 3}, {O::countdown, 2}, {O::countdown, 1},
                                         {O::unlocked, 0}};
    for (const auto& e : expected)
        EXPECT_EQ(counter.tap(false), e);
    EXPECT_EQ(counter.count(), 0);
    // With developer mode already on, a tap is answered but not counted, so the count is still 0
    // afterwards.
    EXPECT_EQ(counter.tap(true), (DevModeTapResult{O::alreadyOn, 0}));
    EXPECT_EQ(counter.count(), 0);
}

TEST(AppVersion, UnknownUntilStartUpAndResolvedWithABuildNumber) {
    state::ProviderContainer c;
    EXPECT_EQ(c.read(appVersionProvider), "unknown");
    const std::string v = async::waitFor(resolveAppVersion());
    EXPECT_NE(v.find('+'), std::string::npos);
}
