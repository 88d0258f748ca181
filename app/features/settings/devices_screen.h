// "Signed-in devices": every enrollment of this device's velmarin, grouped
// for the person looking, with signing out, adding devices and people, and
// the requests of devices asking to join.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/data/api/clients_api.h"
#include "app/data/api/clients_wire.h"
#include "app/data/api/device_join_wire.h"
#include "app/features/settings/device_groups.h"
#include "app/features/settings/idle_rebuild.h"
#include "app/l10n/app_localizations.h"
#include "app/services/app_clipboard.h"
#include "toolkit/async/future.h"
#include "toolkit/state/container.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::settings {

class OneDeviceNudge;

// The values the screen derives on every build, without GTK.
struct DevicesViewer {
    std::string enrollmentId;  // empty when not paired
    std::string velmarin;
    std::optional<std::string> pairedUnder;
    bool owner = false;
    std::optional<std::string> principalId;  // from the host's record of this user
    std::vector<data::SubUser> subUsers;     // the owner's; empty for others
    bool personMls = false;
};
DevicesViewer devicesViewerOf(state::ProviderContainer& providers);

// The custody position of a row's "Paired" line.
std::string custodyLabel(const l10n::AppLocalizations& texts, const data::Enrollment& e);
// "Never seen" or "Last seen …"; none when the record did not carry the member.
std::optional<std::string> seenLine(const l10n::AppLocalizations& texts, const data::Enrollment& e);

enum class SignOutKind { onlyDevice, thisDevice, otherDevice, agent };
std::string signOutBody(const l10n::AppLocalizations& texts, SignOutKind kind,
                        const std::string& label);

struct DevicesActions {
    std::function<void(const std::string& location)> push;
    // Pushes the join scanner and completes with its text, or none.
    std::function<async::Future<std::optional<std::string>>()> scanJoin;
    // Pushes the add-person screen and completes with what it returns.
    std::function<async::Future<std::optional<std::string>>()> addPerson;
    std::shared_ptr<services::AppClipboard> clipboard;
    std::function<services::ClipboardContext()> clipboardContext;
};

class DevicesScreen : public Gtk::Box {
public:
    DevicesScreen(state::ProviderContainer& providers, ui::ViewHost& host,
                  const l10n::AppLocalizations& texts, DevicesActions actions);
    ~DevicesScreen() override;

    // The pair link of the open device-code dialog, if one is open.
    const std::optional<std::string>& mintedLink() const { return mintedLink_; }

private:
    void scheduleRebuild();
    void rebuild();
    void buildList(const std::vector<data::Enrollment>& enrollments);
    void deviceRow(const data::Enrollment& e, bool isThis, bool isOnly,
                   const std::optional<std::string>& pairedUnder, const jsonkit::DateTime& now);
    void agentRow(const data::Enrollment& e, const jsonkit::DateTime& now);
    void pendingRow(const data::PendingDeviceJoinRequest& request, const std::string& velmarin);
    void header(const std::string& text);
    void note(const std::string& text, const std::string& name = {});
    void accountLine(const data::SubUser& person);
    void addForPerson(const data::SubUser& person);
    void tile(const std::string& title, const std::string& subtitle, const std::string& name,
              const char* icon, std::function<void()> onPress);
    void confirmSignOut(SignOutKind kind, data::Enrollment e);
    void scanJoinCode();
    void addPerson();
    void mintFor(data::SubUser person);
    void offerAccount(data::SubUser person);
    void showMinted(const data::SubUser& person, const std::string& link);
    void followOffer();
    void message(const std::string& text);
    static async::Future<void> afterSignOutDialog(state::ProviderContainer& providers,
                                                  async::Future<std::optional<std::string>> asking,
                                                  SignOutKind kind, data::Enrollment e);
    static async::Future<void> runScan(DevicesScreen* self, std::weak_ptr<bool> alive);
    static async::Future<void> runAddPerson(DevicesScreen* self, std::weak_ptr<bool> alive);
    static async::Future<void> runOffer(std::shared_ptr<data::ClientsApi> api, DevicesScreen* self,
                                        std::weak_ptr<bool> alive, data::SubUser person);
    static async::Future<void> runMint(state::ProviderContainer& providers,
                                       std::shared_ptr<data::ClientsApi> api,
                                       std::weak_ptr<bool> alive, DevicesScreen* self,
                                       data::SubUser person);
    static async::Future<void> afterMintDialog(DevicesScreen* self, std::weak_ptr<bool> alive,
                                               async::Future<std::optional<std::string>> shown);
    std::function<bool()> stillShown() const;
    Gtk::Window* window();

    state::ProviderContainer& providers_;
    ui::ViewHost& host_;
    l10n::AppLocalizations texts_;
    DevicesActions actions_;
    ui::AppBar bar_;
    Gtk::ScrolledWindow scroller_;
    Gtk::Box column_{Gtk::ORIENTATION_VERTICAL};
    Gtk::Box top_{Gtk::ORIENTATION_VERTICAL};
    std::unique_ptr<OneDeviceNudge> nudge_;
    Gtk::Box list_{Gtk::ORIENTATION_VERTICAL};
    Gtk::Widget* status_ = nullptr;  // the spinner or the error in place of the list
    std::set<std::string> minting_, offering_;
    std::optional<std::string> mintedLink_;
    IdleRebuild rebuild_{[this] { rebuild(); }};
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    std::vector<state::ProviderSubscription> subs_;
};

}  // namespace velmarin::settings
