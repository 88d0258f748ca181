// The side of a root transfer that holds the key ("/share/send-device"): an
// offer link for the new device, and the new device's code that the key is
// sealed to.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>

#include "app/features/binding/root_transfer_model.h"
#include "app/l10n/app_localizations.h"
#include "app/providers/root_transfer.h"
#include "toolkit/state/container.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::features {

class RootTransferSendScreen : public Gtk::Box {
public:
    RootTransferSendScreen(state::ProviderContainer& providers, const l10n::AppLocalizations& texts,
                           RootTransferActions actions);
    ~RootTransferSendScreen() override;

private:
    void onState(const providers::RootTransferSendState& state);
    Gtk::Widget* bodyFor(const providers::RootTransferSendState& state);
    Gtk::Widget* offerView(const crypto::RootTransferOffer& offer);

    l10n::AppLocalizations texts_;
    RootTransferActions actions_;
    std::shared_ptr<providers::RootTransferSendNotifier> notifier_;
    ui::AppBar bar_;
    Gtk::ScrolledWindow scroller_;
    Gtk::Widget* body_ = nullptr;
    Gtk::Entry* peerField_ = nullptr;
    std::string link_;
    bool leaving_ = false;
    std::optional<providers::RootTransferSendState> state_;
    state::ProviderSubscription subscription_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velmarin::features
