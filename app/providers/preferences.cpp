/*
 * Holds the user's preferences and the application version. Each notifier loads its value from a
 * key-value store in build() and writes changes back through its setter, with a default
 * represented by an absent key. The theme changes state before storing and swallows store errors;
 * the language and developer mode store first, so a failed write leaves their state alone and
 * reaches the caller.
 */
#include "app/providers/preferences.h"

#include <algorithm>
#include <cctype>

#ifndef VELMARIN_APP_VERSION
// Used only when the build does not define the macro; both must be string literals.
#define VELMARIN_APP_VERSION "0.0.0"
#endif
#ifndef VELMARIN_BUILD_NUMBER
#define VELMARIN_BUILD_NUMBER "0"
#endif

namespace velmarin::providers {

const state::Provider<std::shared_ptr<data::KeyValueStore>> secureStorageProvider(
    [](state::Ref&) { return data::keyringKeyValueStore(); }, {"secureStorage"});

const state::Provider<std::shared_ptr<data::KeyValueStore>> themeModeStoreProvider(
    [](state::Ref& ref) { return ref.watch(secureStorageProvider); }, {"themeModeStore"});

async::Future<ThemeMode> ThemeModeNotifier::build() {
    auto store = store_;
    std::optional<std::string> stored;
    try {
        stored = co_await store->read(kThemeModeKey);
    } catch (...) {
        // An unreadable store means the system theme, not an error state as with the other two
        // notifiers. Unrecognised stored text ends the same way below.
        co_return ThemeMode::system;
    }
    if (stored == "light") co_return ThemeMode::light;
    if (stored == "dark") co_return ThemeMode::dark;
    co_return ThemeMode::system;
}

async::Future<void> ThemeModeNotifier::setThemeMode(ThemeMode mode) {
    // Set before the first await, so the new theme shows without waiting for the store.
    setState(state::AsyncValue<ThemeMode>::data(mode));
    auto store = store_;
    try {
        if (mode == ThemeMode::system) {
            co_await store->remove(kThemeModeKey);
        } else {
            co_await store->write(kThemeModeKey, mode == ThemeMode::light ? "light" : "dark");
        }
    } catch (...) {
        // The chosen mode stays for this run.
    }
}

// Lower-cases the code, then swaps a replaced language code for its current one: "IW" becomes
// "iw", then "he". Whole strings are compared, so "iw-IL" only becomes "iw-il".
std::string canonicalLanguageCode(std::string code) {
    std::transform(code.begin(), code.end(), code.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    static const std::pair<const char*, const char*> replaced[] = {
        {"iw", "he"}, {"in", "id"}, {"ji", "yi"}, {"jw", "jv"}, {"mo", "ro"}};
    for (const auto& [old, now] : replaced) {
        if (code == old) return now;
    }
    return code;
}

async::Future<std::optional<std::string>> LocaleOverrideNotifier::build() {
    auto store = store_;
    const std::optional<std::string> stored = co_await store->read(kLocaleOverrideKey);
    // An empty entry counts as no override, matching setLocale, which removes the key for an empty
    // code.
    if (!stored || stored->empty()) co_return std::nullopt;
    co_return stored;
}

async::Future<void> LocaleOverrideNotifier::setLocale(std::optional<std::string> languageCode) {
    auto store = store_;
    if (languageCode && !languageCode->empty()) {
        languageCode = canonicalLanguageCode(*languageCode);
        co_await store->write(kLocaleOverrideKey, *languageCode);
    } else {
        languageCode.reset();
        co_await store->remove(kLocaleOverrideKey);
    }
    // Publishes the canonical code that was stored, so the state agrees with what the next build()
    // reads.
    setState(state::AsyncValue<std::optional<std::string>>::data(languageCode));
}

async::Future<bool> DevModeNotifier::build() {
    auto store = store_;
    const std::optional<std::string> stored = co_await store->read(kDevModeKey);
    // A missing entry compares unequal to "true" and so reads as off.
    co_return stored == "true";
}

async::Future<void> DevModeNotifier::setEnabled(bool enabled) {
    auto store = store_;
    if (enabled) {
        co_await store->write(kDevModeKey, "true");
    } else {
        co_await store->remove(kDevModeKey);
    }
    setState(state::AsyncValue<bool>::data(enabled));
}

const state::AsyncNotifierProvider<ThemeModeNotifier> themeModeProvider(
    [](state::Ref& ref) {
        return std::make_shared<ThemeModeNotifier>(ref.watch(themeModeStoreProvider));
    },
    {"themeMode"});

const state::AsyncNotifierProvider<LocaleOverrideNotifier> localeOverrideProvider(
    [](state::Ref& ref) {
        return std::make_shared<LocaleOverrideNotifier>(ref.watch(secureStorageProvider));
    },
    {"localeOverride"});

const state::AsyncNotifierProvider<DevModeNotifier> devModeProvider(
    [](state::Ref& ref) {
        return std::make_shared<DevModeNotifier>(ref.watch(secureStorageProvider));
    },
    {"devMode"});

// Seven taps unlock. Taps 1 to 3 leave 6, 5 and 4 and stay silent, taps 4 to 6 report 3, 2 and 1,
// and the seventh unlocks and resets the count. While the mode is on, taps are not counted.
DevModeTapResult DevModeTapCounter::tap(bool devModeOn) {
    constexpr int kTaps = 7;
    if (devModeOn) return {DevModeTapOutcome::alreadyOn, 0};
    ++count_;
    if (count_ >= kTaps) {
        count_ = 0;
        return {DevModeTapOutcome::unlocked, 0};
    }
    const int remaining = kTaps - count_;
    if (remaining > 3) return {DevModeTapOutcome::silent, 0};
    return {DevModeTapOutcome::countdown, remaining};
}

const state::Provider<std::string> appVersionProvider(
    [](state::Ref&) { return std::string("unknown"); }, {"appVersion"});

async::Future<std::string> resolveAppVersion() {
    // Joins version and build number with a plus sign, "0.0.0+0" with both fallbacks; the future
    // is already complete.
    return async::Future<std::string>::ready(std::string(VELMARIN_APP_VERSION) + "+" +
                                             VELMARIN_BUILD_NUMBER);
}

}  // namespace velmarin::providers
