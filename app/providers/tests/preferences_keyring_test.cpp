/*
 * Changes three preferences through one provider container, reads them back through a second one
 * over the same Secret Service store, then looks at the raw keys. Resetting the theme and
 * developer mode must remove their keys, while the untouched language stays.
 */
#include <gtest/gtest.h>

#include "app/providers/preferences.h"
#include "toolkit/async/microtask.h"
#include "toolkit/keyring/secret_service_store.h"

using namespace velmarin;
using namespace velmarin::providers;

// Theme, language and developer mode kept in a real Secret Service across
// two runs of the application.
TEST(PreferencesKeyring, ChangesSurviveARestart) {
    auto store = std::make_shared<keyring::SecretServiceStore>(
        keyring::SecretServiceOptions{"co.velmarin.chat.PreferencesTest", "session", "Test"});
    {
        state::ProviderContainer first({secureStorageProvider.overrideWithValue(store)});
        // Expects no theme left over from an earlier run; the reset in the second block keeps that
        // true.
        EXPECT_EQ(async::waitFor(first.read(themeModeProvider.future())), ThemeMode::system);
        async::waitFor(first.read(themeModeProvider.notifier())->setThemeMode(ThemeMode::dark));
        async::waitFor(first.read(localeOverrideProvider.notifier())->setLocale("en"));
        async::waitFor(first.read(devModeProvider.notifier())->setEnabled(true));
    }
    {
        // The first container is already destroyed, so these values can only come from the store.
        state::ProviderContainer second({secureStorageProvider.overrideWithValue(store)});
        EXPECT_EQ(async::waitFor(second.read(themeModeProvider.future())), ThemeMode::dark);
        EXPECT_EQ(async::waitFor(second.read(localeOverrideProvider.future())), "en");
        EXPECT_TRUE(async::waitFor(second.read(devModeProvider.future())));
        async::waitFor(second.read(themeModeProvider.notifier())->setThemeMode(ThemeMode::system));
        async::waitFor(second.read(devModeProvider.notifier())->setEnabled(false));
    }
    EXPECT_EQ(async::waitFor(store->read(kThemeModeKey)), std::nullopt);
    EXPECT_EQ(async::waitFor(store->read(kDevModeKey)), std::nullopt);
    // Still "en", as nothing resets it. No check depends on its starting value, so a rerun is
    // unaffected.
    EXPECT_EQ(async::waitFor(store->read(kLocaleOverrideKey)), "en");
}
