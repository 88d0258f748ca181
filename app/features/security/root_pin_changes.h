// Reviewing correspondents' identity keys that changed: the pending changes
// the signed-in profile may see, a banner that announces them, and a screen
// with one tile per change whose confirmation accepts the new key.
#pragma once

#include <gtkmm.h>

#include <any>
#include <optional>
#include <vector>

#include "app/features/recovery/recovery_screens.h"
#include "app/storage/root_pin_records.h"
#include "toolkit/state/providers.h"

namespace velmarin::security {

// The support address the tiles name (a build setting).
std::string supportAddress();

// Changes detected under the owner's Velmarin or under none: the store's
// list at once, then each list it announces.
extern const state::StreamProvider<std::vector<crypto::RootPinChange>> rootPinChangesProvider;

async::Future<std::optional<std::any>> openRootPinChanges(recovery::RecoveryScreensContext context);

class RootPinChangeBanner : public Gtk::Box {
public:
    explicit RootPinChangeBanner(recovery::RecoveryScreensContext context);

private:
    void show(const std::vector<crypto::RootPinChange>& changes);
    recovery::RecoveryScreensContext context_;
    std::optional<state::ProviderSubscription> subscription_;
};

class RootPinChangeScreen : public Gtk::Box {
public:
    explicit RootPinChangeScreen(recovery::RecoveryScreensContext context);
    ~RootPinChangeScreen() override { *alive_ = false; }

private:
    void show(const std::vector<crypto::RootPinChange>& changes);
    void confirm(const crypto::RootPinChange& change);

    recovery::RecoveryScreensContext context_;
    Gtk::Box list_;
    std::optional<state::ProviderSubscription> subscription_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velmarin::security
