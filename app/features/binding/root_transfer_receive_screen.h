// The new device's side of a root transfer ("/connect/receive-device"): the
// offer pasted in, this device's key to type on the other one, the wait and
// how it ended. And the page that scans an offer link
// ("/connect/receive-device/scan").
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/features/binding/binding_screen.h"
#include "app/features/binding/root_transfer_model.h"
#include "app/l10n/app_localizations.h"
#include "app/providers/root_transfer.h"
#include "toolkit/state/container.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::features {

class RootTransferReceiveScreen : public Gtk::Box {
public:
    RootTransferReceiveScreen(state::ProviderContainer& providers,
                              const l10n::AppLocalizations& texts, RootTransferActions actions);
    ~RootTransferReceiveScreen() override;

private:
    void onState(const providers::RootTransferReceiveState& state);
    void submit();
    Gtk::Widget* bodyFor(const providers::RootTransferReceiveState& state);

    l10n::AppLocalizations texts_;
    RootTransferActions actions_;
    std::shared_ptr<providers::RootTransferReceiveNotifier> notifier_;
    ui::AppBar bar_;
    Gtk::ScrolledWindow scroller_;
    Gtk::Box column_;
    Gtk::Box entry_;  // the idle state's view, kept with its fields
    Gtk::Entry offerField_, codeField_;
    Gtk::Label* offerError_ = nullptr;
    Gtk::Widget* body_ = nullptr;
    std::string responseKey_;
    bool notAnOffer_ = false, leaving_ = false;
    std::optional<providers::RootTransferReceiveState> state_;
    state::ProviderSubscription subscription_;
};

// Closes on the first code that is a root-transfer offer, with its text.
class OfferScannerPage : public ScannerScreen {
public:
    OfferScannerPage(const l10n::AppLocalizations& texts,
                     std::unique_ptr<binding::QrScanner> scanner,
                     std::shared_ptr<async::Clock> clock,
                     std::function<void(std::string offerText)> onOffer);
};

}  // namespace velmarin::features
