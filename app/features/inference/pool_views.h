// The pool member's status card at the top of an inference chat, and the
// sheet that shows the member's definition text.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>

#include "app/l10n/app_localizations.h"
#include "app/models/inference_pool_member.h"
#include "app/theme/velmarin_tokens.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/future.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::inference {

// The card's rows as text, for the view and its tests.
struct PoolStatusRows {
    std::string backend;
    std::string models;     // joined by ", ", or "—"
    std::string lastProbe;  // "Never" or the probe's age
};
PoolStatusRows poolStatusRows(const models::InferencePoolMember& member,
                              const l10n::AppLocalizations& texts, async::WallTime now);

// Collapsed at first; a click toggles it ("pool-status-card").
class PoolStatusCard : public Gtk::EventBox {
public:
    PoolStatusCard(models::InferencePoolMember member, const theme::VelmarinTokens& tokens,
                   l10n::AppLocalizations texts, std::shared_ptr<async::Clock> clock);

    bool expanded() const { return expanded_; }
    void toggle();

private:
    Gtk::Revealer details_;
    Gtk::Image chevron_;
    bool expanded_ = false;
};

// Copies text for the sheet's button; completes with whether it was copied.
using CopyText = std::function<async::Future<bool>(std::string)>;

// Opens the definition sheet ("pool-definition-sheet") on `host`: 75 % of
// the page, dragged between 40 % and 95 %. The text is built from `member`
// each time. A copy shows "Pool definition copied".
async::Future<std::optional<std::string>> showPoolDefinitionSheet(
    ui::ViewHost& host, const models::InferencePoolMember& member,
    const l10n::AppLocalizations& texts, CopyText copy);

}  // namespace velmarin::inference
