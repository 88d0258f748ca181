// The user's handle on the profiles of this device: the chip in the headers,
// the switcher sheet with a tile per profile, removal, and signing in with
// another account.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>

#include "app/features/account/sign_in_flow.h"
#include "app/l10n/app_localizations.h"
#include "app/services/app_clipboard.h"
#include "toolkit/state/container.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::features {

struct ProfileSwitcherContext {
    state::ProviderContainer* providers = nullptr;
    ui::ViewHost* host = nullptr;
    l10n::AppLocalizations texts{l10n::Language::en};
    std::function<void(const std::string& location)> push;
    std::function<services::ClipboardContext()> clipboard;
};

// The first character of the label in capitals, "?" for an empty label.
std::string profileInitial(const std::string& label);

class ProfileChip : public Gtk::Box {
public:
    ProfileChip(ProfileSwitcherContext context, bool interactive);

    bool showsDot() const { return dot_ != nullptr && dot_->get_visible(); }

private:
    void render();

    ProfileSwitcherContext context_;
    bool interactive_;
    Gtk::Widget* dot_ = nullptr;
    state::ProviderSubscription registrySub_, activitySub_;
};

// Refreshes the activity, then opens the switcher as a bottom sheet.
void showProfileSwitcher(const ProfileSwitcherContext& context);

}  // namespace velmarin::features
