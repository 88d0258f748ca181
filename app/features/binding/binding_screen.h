// The connect screen ("/connect", "/settings/pair"): every way to pair this
// device with a Velmarin on one page, and how each attempt ended. And the
// scanner screen ("/connect/scan"), which hands back one scanned credential.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/features/account/sign_in_flow.h"
#include "app/features/binding/binding_model.h"
#include "app/features/binding/qr_scanner.h"
#include "app/l10n/app_localizations.h"
#include "app/models/pairing.h"
#include "app/models/session.h"
#include "app/platform/camera/camera_view.h"
#include "app/providers/binding.h"
#include "app/providers/chat_pairing.h"
#include "toolkit/async/clock.h"
#include "toolkit/net/url.h"
#include "toolkit/state/container.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::features {

struct BindingNavigation {
    std::function<void(const std::string& location)> push;
    // Opens "/connect/scan"; completes with the scanned credential, if any.
    std::function<async::Future<std::optional<models::PairingCredential>>()> scan;
    std::function<void(const std::string& velmarin, const std::string& operatorUrl)>
        recoveryOptions;
    // A further velmarin paired here (by link, code or the manual form);
    // none on the connect page, which the app phase leaves by itself.
    std::function<void()> paired;
};

class EyeballCodeCard;
class ManualFormCard;

class BindingScreen : public Gtk::Overlay {
public:
    BindingScreen(state::ProviderContainer& providers, ui::ViewHost& host,
                  const l10n::AppLocalizations& texts, BindingNavigation navigation,
                  std::shared_ptr<async::Clock> clock);
    ~BindingScreen() override;

    void revealCodeCard();

private:
    void enroll(models::PairingCredential credential,
                std::optional<std::string> confirmedHost = std::nullopt);
    void hubEnroll(std::string velmarin, net::Url operatorUrl);
    void manualEnroll(std::string velmarin, data::PairingCodeCredential credential,
                      std::string deviceLabel, net::Url operatorUrl);
    void signIn();
    void confirmAndEnroll(models::PairingCredential credential);
    void consumePending();
    void showUriRejection(models::PairingUriRejection rejection);
    void onBindingStateChange(const providers::BindingState& previous,
                              const providers::BindingState& next);
    void showAccountSection();
    void openConnectSheet(const models::OwnedVelmarin& velmarin);
    void openAccountSite();
    bool signedIn() const;
    Gtk::Window* window();

    state::ProviderContainer& providers_;
    ui::ViewHost& host_;
    l10n::AppLocalizations texts_;
    BindingNavigation navigation_;
    std::shared_ptr<async::Clock> clock_;
    SignInFlow signIn_;
    Gtk::ScrolledWindow scroller_;
    Gtk::Box column_;
    Gtk::Box account_;
    EyeballCodeCard* codeCard_ = nullptr;
    ManualFormCard* manualCard_ = nullptr;
    Gtk::Box* enrolling_ = nullptr;
    std::optional<providers::BindingState> binding_;
    std::optional<providers::ChatPairingState> pairing_;
    state::ProviderSubscription bindingSub_, pairingSub_, pendingSub_, rejectionSub_, accountSub_,
        idleSub_, recoverySub_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class ScannerScreen : public Gtk::Box {
public:
    // `scanner` may be null (no camera support at all).
    ScannerScreen(const l10n::AppLocalizations& texts, std::unique_ptr<binding::QrScanner> scanner,
                  std::shared_ptr<async::Clock> clock,
                  std::function<void(models::PairingCredential)> onCredential);
    ~ScannerScreen() override;

    // One frame's detected codes.
    void onDetect(const binding::QrScanner::Detections& codes);
    void onError(const binding::ScannerError& error);
    bool unavailable() const { return unavailable_; }
    // The live picture; none for a scanner without a camera.
    platform::camera::CameraView* cameraView() const { return view_.get(); }

protected:
    // `take` answers whether it took something from a frame; the screen
    // then ignores every later frame.
    using Take = std::function<bool(const binding::QrScanner::Detections&)>;
    ScannerScreen(const l10n::AppLocalizations& texts, std::unique_ptr<binding::QrScanner> scanner,
                  std::shared_ptr<async::Clock> clock, Take take);

private:
    void refresh();

    l10n::AppLocalizations texts_;
    std::unique_ptr<binding::QrScanner> scanner_;
    Take take_;
    ui::AppBar bar_;
    Gtk::Overlay camera_;
    std::unique_ptr<platform::camera::CameraView> view_;
    Gtk::Box* viewfinder_ = nullptr;
    Gtk::Label* hint_ = nullptr;
    Gtk::Box* unavailableView_ = nullptr;
    Gtk::Label* unavailableMessage_ = nullptr;
    bool taken_ = false, hintDue_ = false, unavailable_ = false, failed_ = false;
    async::Timer hintTimer_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velmarin::features
