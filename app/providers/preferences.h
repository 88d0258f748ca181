// Settings that outlive a run (theme, language, developer mode, kept in the
// keyring) and the version string fixed at start-up.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/storage/key_value_store.h"
#include "toolkit/state/providers.h"

namespace velmarin::providers {

inline constexpr const char* kThemeModeKey = "velmarin_theme_mode";
inline constexpr const char* kLocaleOverrideKey = "velmarin_locale_override";
inline constexpr const char* kDevModeKey = "velmarin_dev_mode";

// The keyring store with default options; tests override it.
extern const state::Provider<std::shared_ptr<data::KeyValueStore>> secureStorageProvider;
// The store of the theme mode (by default the secure storage).
extern const state::Provider<std::shared_ptr<data::KeyValueStore>> themeModeStoreProvider;

enum class ThemeMode { system, light, dark };

class ThemeModeNotifier : public state::AsyncNotifier<ThemeMode> {
public:
    explicit ThemeModeNotifier(std::shared_ptr<data::KeyValueStore> store)
        : store_(std::move(store)) {}
    async::Future<ThemeMode> build() override;
    // The state follows at once; a failed write is swallowed.
    async::Future<void> setThemeMode(ThemeMode mode);

private:
    std::shared_ptr<data::KeyValueStore> store_;
};

// A language code ("en", "de"), or none to follow the system.
class LocaleOverrideNotifier : public state::AsyncNotifier<std::optional<std::string>> {
public:
    explicit LocaleOverrideNotifier(std::shared_ptr<data::KeyValueStore> store)
        : store_(std::move(store)) {}
    async::Future<std::optional<std::string>> build() override;
    // Writes first, then sets the state; a failure propagates.
    async::Future<void> setLocale(std::optional<std::string> languageCode);

private:
    std::shared_ptr<data::KeyValueStore> store_;
};

class DevModeNotifier : public state::AsyncNotifier<bool> {
public:
    explicit DevModeNotifier(std::shared_ptr<data::KeyValueStore> store)
        : store_(std::move(store)) {}
    async::Future<bool> build() override;
    // Writes first, then sets the state; a failure propagates.
    async::Future<void> setEnabled(bool enabled);

private:
    std::shared_ptr<data::KeyValueStore> store_;
};

extern const state::AsyncNotifierProvider<ThemeModeNotifier> themeModeProvider;
extern const state::AsyncNotifierProvider<LocaleOverrideNotifier> localeOverrideProvider;
extern const state::AsyncNotifierProvider<DevModeNotifier> devModeProvider;

// The current form of a language code ("iw" is "he"), lower case.
std::string canonicalLanguageCode(std::string code);

enum class DevModeTapOutcome { silent, countdown, unlocked, alreadyOn };

struct DevModeTapResult {
    DevModeTapOutcome outcome;
    int remaining = 0;
    friend bool operator==(const DevModeTapResult&, const DevModeTapResult&) = default;
};

// Seven taps on the version tile switch developer mode on.
class DevModeTapCounter {
public:
    DevModeTapResult tap(bool devModeOn);
    int count() const { return count_; }

private:
    int count_ = 0;
};

// "<version>+<build number>"; "unknown" until start-up overrides it.
extern const state::Provider<std::string> appVersionProvider;

// The package version and build number of this program.
async::Future<std::string> resolveAppVersion();

}  // namespace velmarin::providers
