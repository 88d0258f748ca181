// STAND-IN: the root reset confirmation of a Velmarin, until the recovery
// screens exist. Names the address and host, and says so when no other
// device holds the key.
#pragma once

#include <gtkmm.h>

#include <string>

#include "app/l10n/app_localizations.h"

namespace velmarin::features {

class RecoveryResetConfirmScreen : public Gtk::Box {
public:
    RecoveryResetConfirmScreen(const l10n::AppLocalizations& texts, const std::string& velmarin,
                               const std::string& host, bool noOtherDevice);
    bool noOtherDevice() const { return noOtherDevice_; }

private:
    bool noOtherDevice_;
};

}  // namespace velmarin::features
