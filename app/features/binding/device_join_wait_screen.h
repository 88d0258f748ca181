// The asking device's screen of a device join ("/connect/join-device"): it
// asks when it opens, shows the request as a QR code with a countdown,
// follows the flow to its end and takes the request back when it closes.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/features/binding/device_join_wait_model.h"
#include "app/l10n/app_localizations.h"
#include "app/providers/device_join.h"
#include "toolkit/state/container.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::features {

struct DeviceJoinWaitNavigation {
    // Closes every page above the first one.
    std::function<void()> toFirstPage;
    // The root reset confirmation; `closeThis` closes this screen first.
    std::function<void(bool closeThis, bool noOtherDevice)> resetConfirm;
    // Closes this screen and opens the recovery options.
    std::function<void()> recoveryOptions;
    std::function<void()> receiveDevice;
};

class DeviceJoinWaitScreen : public Gtk::Box {
public:
    DeviceJoinWaitScreen(state::ProviderContainer& providers, const l10n::AppLocalizations& texts,
                         std::string velmarin, std::string operatorUrl, async::Duration hintDelay,
                         DeviceJoinWaitNavigation navigation);
    ~DeviceJoinWaitScreen() override;

private:
    void onState(const state::AsyncValue<providers::DeviceJoinAskState>& value);
    void rebuild();
    void tick();
    Gtk::Widget* waitingView(const providers::JoinWaiting& waiting);
    Gtk::Widget* stoppedView(const std::string& message);
    Gtk::Widget* keyArrivedView(const binding::JoinWaitBody& body);
    void addSecondaryActions(Gtk::Box& column);
    void replaceBody(Gtk::Widget* body);

    state::ProviderContainer& providers_;
    l10n::AppLocalizations texts_;
    std::string velmarin_, operatorUrl_;
    DeviceJoinWaitNavigation navigation_;
    std::shared_ptr<async::Clock> clock_;
    std::shared_ptr<providers::DeviceJoinAskNotifier> notifier_;
    binding::JoinHintClock hint_;
    std::optional<providers::DeviceJoinAskState> state_;
    bool navigated_ = false, leaving_ = false, listening_ = false;
    ui::AppBar bar_;
    Gtk::ScrolledWindow scroller_;
    Gtk::Widget* body_ = nullptr;
    Gtk::Label* countdown_ = nullptr;
    Gtk::Label* nobodyYet_ = nullptr;
    async::Timer ticker_;
    state::ProviderSubscription subscription_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velmarin::features
