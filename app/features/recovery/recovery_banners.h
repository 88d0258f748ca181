// The banners at the top of the conversation list about secure messaging on
// this device: the MLS runtime could not start, and the host holds a
// scheduled reset of this Velmarin's root. Each takes no space when it has
// nothing to show.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>

#include "app/features/recovery/pending_root_reset.h"
#include "app/l10n/app_localizations.h"
#include "app/providers/mls_providers.h"
#include "toolkit/state/container.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::recovery {

// "yMMMd" plus "jm" in local time, in the interface language.
std::string recoveryDateText(const jsonkit::DateTime& time, const l10n::AppLocalizations& texts);

class MlsDegradedBanner : public Gtk::Box {
public:
    MlsDegradedBanner(state::ProviderContainer& providers, ui::ViewHost& host,
                      const l10n::AppLocalizations& texts);
    ~MlsDegradedBanner() override { *alive_ = false; }

private:
    void show(const std::optional<providers::MlsDegraded>& degraded);
    void retry();
    void confirmRepair();

    state::ProviderContainer& providers_;
    ui::ViewHost& host_;
    const l10n::AppLocalizations& texts_;
    std::optional<state::ProviderSubscription> subscription_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    bool shown_ = false;
};

class PendingResetBanner : public Gtk::Box {
public:
    PendingResetBanner(state::ProviderContainer& providers, ui::ViewHost& host,
                       const l10n::AppLocalizations& texts);
    ~PendingResetBanner() override { *alive_ = false; }

private:
    void show(const std::optional<PendingRootReset>& reset);
    void decide(bool cancel);
    void setBusy(bool busy);

    state::ProviderContainer& providers_;
    ui::ViewHost& host_;
    const l10n::AppLocalizations& texts_;
    std::optional<state::ProviderSubscription> subscription_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::optional<PendingRootReset> reset_;
    bool busy_ = false;
    Gtk::Button* cancel_ = nullptr;
    Gtk::Button* approve_ = nullptr;
};

// The column of them, in order: degraded, the missing-root warning's slot,
// pending reset, changed identity keys' slot.
class SecureMessagingBanners : public Gtk::Box {
public:
    // `pinChanges`: the changed identity keys' banner (managed), or none.
    SecureMessagingBanners(state::ProviderContainer& providers, ui::ViewHost& host,
                           const l10n::AppLocalizations& texts, Gtk::Widget* pinChanges = nullptr);
    Gtk::Box& missingRootSlot() { return missingRoot_; }

private:
    MlsDegradedBanner degraded_;
    Gtk::Box missingRoot_;
    PendingResetBanner pending_;
    Gtk::Box pinChanges_;
};

}  // namespace velmarin::recovery
