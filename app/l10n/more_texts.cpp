/*
 * Defines the accessors of MoreTexts by expanding more_messages.def with macros that name this
 * class. Each accessor picks the English or German pattern by language_, then copies it or fills
 * it through the catalogue's fillTemplate. The macros are undefined again after the include, so
 * they don't reach later code.
 */
#include "app/l10n/more_texts.h"

namespace velmarin::l10n {

namespace {

// Chooses one of three forms by count; with an empty zero form, 0 falls through to other. The
// chosen form may omit {count}, since fillTemplate ignores unused arguments.
std::string plural(int64_t count, std::string_view zero, std::string_view one,
                   std::string_view other) {
    const std::string digits = std::to_string(count);
    if (count == 0 && !zero.empty()) return fillTemplate(zero, {{"count", digits}});
    if (count == 1) return fillTemplate(one, {{"count", digits}});
    return fillTemplate(other, {{"count", digits}});
}

}  // namespace

#define VM_PICK(E, D) (language_ == Language::de ? std::string_view(D) : std::string_view(E))
#define VM_TEXT(name, E, D)                \
    std::string MoreTexts::name() const {  \
        return std::string(VM_PICK(E, D)); \
    }
#define VM_ARGS1(name, a, E, D)                             \
    std::string MoreTexts::name(std::string_view a) const { \
        return fillTemplate(VM_PICK(E, D), {{#a, a}});      \
    }
#define VM_ARGS2(name, a, b, E, D)                                              \
    std::string MoreTexts::name(std::string_view a, std::string_view b) const { \
        return fillTemplate(VM_PICK(E, D), {{#a, a}, {#b, b}});                 \
    }
#define VM_PLURAL(name, EZ, EO, EX, DZ, DO, DX)                                                   \
    std::string MoreTexts::name(int64_t count) const {                                            \
        return language_ == Language::de ? plural(count, DZ, DO, DX) : plural(count, EZ, EO, EX); \
    }
#include "app/l10n/more_messages.def"
#undef VM_TEXT
#undef VM_ARGS1
#undef VM_ARGS2
#undef VM_PLURAL
#undef VM_PICK

}  // namespace velmarin::l10n
