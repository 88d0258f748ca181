// The share sheet: this device's Velmarin as a pairing QR code and link,
// for pairing another device with it.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>

#include "app/l10n/app_localizations.h"
#include "app/services/app_clipboard.h"
#include "toolkit/json/value.h"
#include "toolkit/state/async_value.h"
#include "toolkit/state/container.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::features {

struct ShareSheetActions {
    std::shared_ptr<services::AppClipboard> clipboard;
    std::function<services::ClipboardContext()> clipboardContext;
    std::function<void(const std::string& location)> push;
};

class ShareSheetScreen : public Gtk::Box {
public:
    // Follows shareSheetProvider of `providers` while it lives.
    ShareSheetScreen(const l10n::AppLocalizations& texts, state::ProviderContainer& providers,
                     ShareSheetActions actions);

    void show(const state::AsyncValue<jsonkit::Value>& value);
    const std::string& link() const { return link_; }

private:
    void showData(const jsonkit::Value& me);
    void replaceBody(Gtk::Widget* body);

    l10n::AppLocalizations texts_;
    ShareSheetActions actions_;
    ui::AppBar bar_;
    Gtk::Widget* body_ = nullptr;
    std::string link_;
    state::ProviderSubscription subscription_;
};

}  // namespace velmarin::features
