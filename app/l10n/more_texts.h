// The texts of more_messages.def in one language, read as the catalogue's.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "app/l10n/app_localizations.h"

namespace velmarin::l10n {

// Declarations come from expanding more_messages.def here, while the .cpp expands it again for the
// bodies, so a new entry needs no change in either file as long as it uses one of these four
// macros.
class MoreTexts {
public:
    explicit MoreTexts(Language language) : language_(language) {}
    // Copies only the language, so the catalogue object need not outlive this one.
    explicit MoreTexts(const AppLocalizations& texts) : language_(texts.language()) {}

#define VM_TEXT(name, E, D) std::string name() const;
#define VM_ARGS1(name, a, E, D) std::string name(std::string_view a) const;
#define VM_ARGS2(name, a, b, E, D) std::string name(std::string_view a, std::string_view b) const;
#define VM_PLURAL(name, ez, eo, ex, dz, dox, dx) std::string name(int64_t count) const;
#include "app/l10n/more_messages.def"
#undef VM_TEXT
#undef VM_ARGS1
#undef VM_ARGS2
#undef VM_PLURAL

private:
    Language language_;
};

}  // namespace velmarin::l10n
