#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>

namespace velmarin::l10n {

enum class Language { de, en };

// Thrown by lookupAppLocalizations for a language the catalogue lacks.
class UnsupportedLocale : public std::invalid_argument {
public:
    explicit UnsupportedLocale(const std::string& locale)
        : std::invalid_argument("AppLocalizations: unsupported locale \"" + locale + "\"") {}
};

// The catalogue in one language. Cheap to copy; every message is a typed
// accessor generated from messages.def.
class AppLocalizations {
public:
    explicit AppLocalizations(Language language) : language_(language) {}

    Language language() const { return language_; }
    // "de" or "en".
    std::string localeName() const { return language_ == Language::de ? "de" : "en"; }

#define VM_TEXT(name, E, D) std::string name() const;
#define VM_ARGS1(name, a, E, D) std::string name(std::string_view a) const;
#define VM_ARGS2(name, a, b, E, D) std::string name(std::string_view a, std::string_view b) const;
#define VM_ARGS3(name, a, b, c, E, D) \
    std::string name(std::string_view a, std::string_view b, std::string_view c) const;
#define VM_PLURAL(name, ez, eo, ex, dz, dox, dx) std::string name(int64_t count) const;
#include "app/l10n/messages.def"
#undef VM_TEXT
#undef VM_ARGS1
#undef VM_ARGS2
#undef VM_ARGS3
#undef VM_PLURAL

private:
    Language language_;
};

// The supported locales, in order: German, English.
inline constexpr std::string_view kSupportedLocales[] = {"de", "en"};

// The language code of a platform or BCP 47 locale: "de_AT.UTF-8", "de-AT",
// "de" all give "de". Lower case.
std::string languageCode(std::string_view locale);

// True when the locale's language is German or English.
bool isSupported(std::string_view locale);

// The catalogue for a locale's language; UnsupportedLocale otherwise.
AppLocalizations lookupAppLocalizations(std::string_view locale);

// The interface language: the user's override when set, else the first of
// the platform's preferred locales with a supported language, else German.
Language resolveInterfaceLanguage(std::optional<std::string_view> override,
                                  std::span<const std::string> preferredLocales);

// The notification language: the platform locale's when supported, else English.
Language notificationLanguage(std::string_view platformLocale);

// Replaces each {name} in the template once; values are not scanned again.
std::string fillTemplate(std::string_view pattern,
                         std::initializer_list<std::pair<std::string_view, std::string_view>> args);

}  // namespace velmarin::l10n
