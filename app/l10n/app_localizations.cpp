/*
 * Turns catalogue entries into finished German or English text and decides which of the two
 * languages applies. Expanding messages.def under the VM_ macros defines one accessor per entry;
 * it picks the pattern for language_ and, if the message takes arguments or a count, sends it
 * through fillTemplate. The locale functions share one path: languageCode cuts the locale down to
 * its language, and they compare only that code.
 */
#include "app/l10n/app_localizations.h"

#include <algorithm>
#include <cctype>

namespace velmarin::l10n {

std::string fillTemplate(
    std::string_view pattern,
    std::initializer_list<std::pair<std::string_view, std::string_view>> args) {
    std::string out;
    out.reserve(pattern.size() + 16);
    size_t i = 0;
    while (i < pattern.size()) {
        // A '{' counts as a placeholder only if a '}' follows and the text between them is a key
        // in args; otherwise it stays in the output as plain text.
        if (pattern[i] == '{') {
            size_t close = pattern.find('}', i + 1);
            if (close != std::string_view::npos) {
                std::string_view key = pattern.substr(i + 1, close - i - 1);
                auto it = std::find_if(args.begin(), args.end(),
                                       [&](const auto& kv) { return kv.first == key; });
                if (it != args.end()) {
                    out += it->second;
                    i = close + 1;
                    continue;
                }
            }
        }
        // An unmatched brace is copied alone, so a placeholder behind it is still found: with
        // count 3, "{a{count}" gives "{a3".
        out += pattern[i++];
    }
    return out;
}

namespace {

std::string plural(int64_t count, std::string_view zero, std::string_view one,
                   std::string_view other) {
    std::string digits = std::to_string(count);
    // An empty zero form means the message has none, and 0 then takes the other form, as negative
    // counts do.
    if (count == 0 && !zero.empty()) return fillTemplate(zero, {{"count", digits}});
    if (count == 1) return fillTemplate(one, {{"count", digits}});
    return fillTemplate(other, {{"count", digits}});
}

}  // namespace

#define VM_PICK(E, D) (language_ == Language::de ? std::string_view(D) : std::string_view(E))
#define VM_TEXT(name, E, D)                      \
    std::string AppLocalizations::name() const { \
        return std::string(VM_PICK(E, D));       \
    }
// #a turns the parameter's name into the key, so the name given in messages.def must be spelled
// exactly like the placeholder in both patterns.
#define VM_ARGS1(name, a, E, D)                                    \
    std::string AppLocalizations::name(std::string_view a) const { \
        return fillTemplate(VM_PICK(E, D), {{#a, a}});             \
    }
#define VM_ARGS2(name, a, b, E, D)                                                     \
    std::string AppLocalizations::name(std::string_view a, std::string_view b) const { \
        return fillTemplate(VM_PICK(E, D), {{#a, a}, {#b, b}});                        \
    }
#define VM_ARGS3(name, a, b, c, E, D)                                                              \
    std::string AppLocalizations::name(std::string_view a, std::string_view b, std::string_view c) \
        const {                                                                                    \
        return fillTemplate(VM_PICK(E, D), {{#a, a}, {#b, b}, {#c, c}});                           \
    }
#define VM_PLURAL(name, EZ, EO, EX, DZ, DO, DX)                                                   \
    std::string AppLocalizations::name(int64_t count) const {                                     \
        return language_ == Language::de ? plural(count, DZ, DO, DX) : plural(count, EZ, EO, EX); \
    }
#include "app/l10n/messages.def"
#undef VM_TEXT
#undef VM_ARGS1
#undef VM_ARGS2
#undef VM_ARGS3
#undef VM_PLURAL
#undef VM_PICK

std::string languageCode(std::string_view locale) {
    // Without a separator, find_first_of gives npos and substr keeps the whole string, so "de"
    // stays "de" and an empty locale gives an empty code.
    size_t end = locale.find_first_of("_-.@");
    std::string code(locale.substr(0, end));
    for (char& c : code)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    // The cast to unsigned char above matters because tolower is undefined for negative char
    // values, which non-ASCII bytes can be.
    return code;
}

bool isSupported(std::string_view locale) {
    std::string code = languageCode(locale);
    return code == "de" || code == "en";
}

AppLocalizations lookupAppLocalizations(std::string_view locale) {
    std::string code = languageCode(locale);
    if (code == "de") return AppLocalizations(Language::de);
    if (code == "en") return AppLocalizations(Language::en);
    throw UnsupportedLocale(std::string(locale));
}

Language resolveInterfaceLanguage(std::optional<std::string_view> override,
                                  std::span<const std::string> preferredLocales) {
    // An unsupported override is ignored, not reported: the isSupported check keeps
    // lookupAppLocalizations from throwing, and the preferred locales decide instead.
    if (override && isSupported(*override)) return lookupAppLocalizations(*override).language();
    for (const std::string& locale : preferredLocales) {
        if (isSupported(locale)) return lookupAppLocalizations(locale).language();
    }
    return Language::de;
}

// The fallback differs from the interface's: "fr_FR" gives English here, but German from
// resolveInterfaceLanguage when it is the only preferred locale.
Language notificationLanguage(std::string_view platformLocale) {
    return languageCode(platformLocale) == "de" ? Language::de : Language::en;
}

}  // namespace velmarin::l10n
