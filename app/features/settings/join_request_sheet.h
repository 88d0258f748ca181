// Deciding a request of another device to join this device's velmarin: the
// subject (from a pending request or from a scanned or opened code), the
// texts and outcome rules of the sheet, and the sheet itself.
#pragma once

#include <gtkmm.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/data/api/device_join_wire.h"
#include "app/features/settings/idle_rebuild.h"
#include "app/l10n/app_localizations.h"
#include "app/models/device_join_offer.h"
#include "app/providers/device_join.h"
#include "toolkit/async/future.h"
#include "toolkit/json/date_time.h"
#include "toolkit/state/container.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::settings {

struct JoinRequestSubject {
    std::string velmarin;
    std::string requestId;
    std::string deviceLabel;  // empty when only a code is known
    std::vector<uint8_t> publicKey;
    std::optional<jsonkit::DateTime> createdAt;
    std::optional<jsonkit::DateTime> expiresAt;
    std::optional<data::DelegationAsk> delegationAsk;
    bool isAgent = false;
    bool isRenewal = false;
    // The key a scanned or opened code carries; the listed request must name
    // the same one, and the approval seals to it.
    std::optional<std::array<uint8_t, 32>> codeKey;

    static JoinRequestSubject fromPending(const std::string& velmarin,
                                          const data::PendingDeviceJoinRequest& request);
    static JoinRequestSubject fromOffer(const models::DeviceJoinOffer& offer);
    JoinRequestSubject withExpiry(jsonkit::DateTime expiresAt) const;
};

// What the sheet shows, without GTK.
struct JoinSheetFace {
    std::string title;
    std::string body;
    std::optional<std::string> agentNote;
    std::optional<std::string> delegationNote;
    std::optional<std::string> expires;
    bool waiting = false;
    bool sending = false;
    // Empty: no approve button.
    std::string approveLabel;
    bool noRootNote = false;
    bool decline = false;
};
JoinSheetFace joinSheetFace(const l10n::AppLocalizations& texts, const JoinRequestSubject& subject,
                            bool owner, bool holdsRoot, bool waiting, bool running);

// What a new decision state does to the sheet; none: nothing.
struct JoinOutcome {
    bool close = false;
    std::string message;
};
std::optional<JoinOutcome> joinOutcome(const l10n::AppLocalizations& texts,
                                       const JoinRequestSubject& subject,
                                       const providers::DeviceJoinDecideState& state);

struct JoinSheetContext {
    state::ProviderContainer* providers = nullptr;
    ui::ViewHost* host = nullptr;
    l10n::AppLocalizations texts;
    // Whether the screen that asked is still shown.
    std::function<bool()> stillShown = [] { return true; };
};

// Looks the request up, checks it and opens the sheet; completes when the
// sheet is closed or when none was opened.
async::Future<void> showJoinRequestSheet(JoinSheetContext context, JoinRequestSubject subject);

class JoinRequestSheet : public Gtk::Box {
public:
    JoinRequestSheet(JoinSheetContext context, JoinRequestSubject subject);
    ~JoinRequestSheet() override;

private:
    void scheduleRebuild();
    void rebuild();
    void decided(const providers::DeviceJoinDecideState& state);

    JoinSheetContext context_;
    JoinRequestSubject subject_;
    Gtk::Box* content_ = nullptr;
    IdleRebuild rebuild_{[this] { rebuild(); }};
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    state::ProviderSubscription decideSub_, rootSub_, meSub_;
};

}  // namespace velmarin::settings
