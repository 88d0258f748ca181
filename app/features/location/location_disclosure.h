// What the location disclosure says: what is sent, when, and who receives
// it. The "when" paragraph follows the variant; the track variant wins.
#pragma once

#include <string>

#include "app/l10n/app_localizations.h"

namespace velmarin::location {

struct LocationDisclosure {
    std::string heading;
    std::string what;
    std::string when;
    std::string who;
    std::string turnOff;

    static LocationDisclosure of(const l10n::AppLocalizations& t, const std::string& name,
                                 bool background, bool track = false) {
        return {t.locationDisclosureHeading(name), t.locationDisclosureWhat(),
                track        ? t.locationDisclosureWhenTrack()
                : background ? t.locationDisclosureWhenBackground()
                             : t.locationDisclosureWhen(),
                t.locationDisclosureWho(name), t.locationDisclosureTurnOff()};
    }
};

}  // namespace velmarin::location
