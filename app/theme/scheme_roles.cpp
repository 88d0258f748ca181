/*
 * Holds two fixed colour sets, each built on first use and returned by reference, and picks one by
 * how bright the ground is.
 */
#include "app/theme/scheme_roles.h"

namespace velmarin::theme {

const SchemeRoles& SchemeRoles::light() {
    // The values follow the field order of SchemeRoles, so reordering its fields would silently
    // swap colours.
    static const SchemeRoles roles{Color::rgb(0x2F6DB0), Color::rgb(0x182533),
                                   Color::rgb(0xFFFFFF), Color::rgb(0xBA1A1A),
                                   Color::rgb(0x73777F), Color::rgb(0x6A5779)};
    return roles;
}

const SchemeRoles& SchemeRoles::dark() {
    static const SchemeRoles roles{Color::rgb(0x7DB4EA), Color::rgb(0x9ECAFC),
                                   Color::rgb(0x003256), Color::rgb(0xFFB4AB),
                                   Color::rgb(0x8C9199), Color::rgb(0xD5BEE5)};
    return roles;
}

const SchemeRoles& SchemeRoles::of(const VelmarinTokens& tokens) {
    // A ground of #ECEEF0 has a luminance near 0.85 and gives the light set; #111110, near 0.006,
    // gives the dark one.
    return relativeLuminance(tokens.ground) > 0.4 ? light() : dark();
}

}  // namespace velmarin::theme
