// STAND-INS for neighbours of the conversation list that other work builds:
// each shows nothing or answers empty, under the name the real one will
// have. Replace each with the real one of the same name.
#pragma once

#include <gtkmm.h>

#include <optional>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/models/conversation.h"
#include "toolkit/async/future.h"

namespace velmarin::conversations {

// STAND-IN: the account photo or initials. Shows an empty square of its size
// and keeps the name its initials would come from.
class AvatarWidget : public Gtk::Box {
public:
    AvatarWidget(std::optional<std::string> avatarId, std::string name, int size);
    const std::string& initialsName() const { return name_; }

private:
    std::string name_;
};

// STAND-INS: banners and cards of the list that show nothing yet.
Gtk::Widget* makeSharingNowIndicator();
Gtk::Widget* makeMlsDegradedBanner();
Gtk::Widget* makePendingResetBanner();
Gtk::Widget* makeRootPinChangeBanner();
Gtk::Widget* makeOneDeviceNudge();
Gtk::Widget* makeAccountNudgeCard();
Gtk::Widget* makeVelmarinFaceOffer();
// STAND-IN: the agents tab's page (empty).
Gtk::Widget* makeAgentsPage();

// STAND-INS: the row sheets and menu, the new-conversation sheet, the join
// request sheet and the recovery options; each does nothing.
void showConversationActionsSheet(const std::string& title,
                                  const std::vector<models::Conversation>& conversations);
void showConversationContextMenu(const std::string& title,
                                 const std::vector<models::Conversation>& conversations, double x,
                                 double y);
void showNewConversationSheet();
void showJoinRequestSheet(const std::string& address, const std::string& deviceLabel);
void openRecoveryOptions();

// The sign-out question as a kit dialog (the body, "Cancel", "Sign out");
// true only for "Sign out".
async::Future<bool> confirmSignOut(Gtk::Window& parent, const l10n::AppLocalizations& texts);

}  // namespace velmarin::conversations
