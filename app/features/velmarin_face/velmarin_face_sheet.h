// Putting a photo on the user's own Velmarin: the question first, then the
// copy of the account photo or the upload of a picked one.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/l10n/app_localizations.h"
#include "app/services/identity/velmarin_face.h"
#include "toolkit/async/future.h"
#include "toolkit/state/container.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::features {

std::string velmarinFaceFailureText(const l10n::AppLocalizations& texts,
                                    identity::VelmarinFaceFailure failure);

// The question. `answer` gets true for "Show my photo", false for "Not now".
class VelmarinFaceSheet : public Gtk::Box {
public:
    VelmarinFaceSheet(std::optional<std::string> avatarId, std::string name,
                      std::optional<std::string> ownPhoto, const l10n::AppLocalizations& texts,
                      std::function<void(bool)> answer);
};

// The copy or upload after a yes; every outcome is one snack bar in `host`.
async::Future<bool> runVelmarinFaceCopy(state::ProviderContainer& providers, ui::ViewHost& host,
                                        l10n::AppLocalizations texts,
                                        std::optional<std::string> ownPhoto);

// Asks in a bottom sheet of `host`, then copies; true when a photo went on
// the Velmarin.
async::Future<bool> askAndCopyVelmarinFace(state::ProviderContainer& providers, ui::ViewHost& host,
                                           const l10n::AppLocalizations& texts,
                                           std::optional<std::string> ownPhoto = std::nullopt);

// Invisible; asks by itself once per run when the offer entry says so.
class VelmarinFaceOffer : public Gtk::Box {
public:
    VelmarinFaceOffer(state::ProviderContainer& providers, ui::ViewHost& host,
                      const l10n::AppLocalizations& texts);
    ~VelmarinFaceOffer() override;

    bool asking() const { return asking_; }

private:
    void consider(bool offer);
    static async::Future<void> ask(VelmarinFaceOffer* self, std::weak_ptr<bool> alive);

    state::ProviderContainer& providers_;
    ui::ViewHost& host_;
    l10n::AppLocalizations texts_;
    bool asking_ = false;
    state::ProviderSubscription offerSub_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velmarin::features
