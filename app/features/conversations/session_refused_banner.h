// The banners above the list's tabs that belong to the list itself: the host
// signed this device out (idle or not), the missing root, a device joined,
// and a device asks to join. Each shows nothing while its source is quiet.
#pragma once

#include <gtkmm.h>

#include "app/features/conversations/conversation_list_screen.h"

namespace velmarin::conversations {

// A banner's face: "<key>" with "<key>-text" and the actions by name.
struct BannerAction {
    std::string label, name;
    std::function<void()> run;
};
Gtk::Widget* makeBanner(const std::string& key, const char* icon, const char* iconClass,
                        const std::string& text, const std::string& detail,
                        std::vector<BannerAction> actions);

// A banner that rebuilds its face whenever one of its sources changes.
class ListBanner : public Gtk::Box {
public:
    explicit ListBanner(ListContext context) : context_(std::move(context)) {}
    void render();

protected:
    // The face to show now, or null for nothing (managed).
    virtual Gtk::Widget* face() = 0;
    ListContext context_;
    std::vector<state::ProviderSubscription> sources_;
};

// "session-refused-banner" or, after more than 30 days away,
// "idle-signed-out-banner".
class SessionRefusedBanner : public ListBanner {
public:
    explicit SessionRefusedBanner(ListContext context);

private:
    Gtk::Widget* face() override;
    std::optional<std::string> watched_;
    state::ProviderSubscription lastSeen_;
};

// "mls-root-missing-banner", "device-joined-notice", "join-request-notice".
class RootMissingWarning : public ListBanner {
public:
    explicit RootMissingWarning(ListContext context);

private:
    Gtk::Widget* face() override;
};
class DeviceJoinedNotice : public ListBanner {
public:
    explicit DeviceJoinedNotice(ListContext context);

private:
    Gtk::Widget* face() override;
};
class JoinRequestNotice : public ListBanner {
public:
    explicit JoinRequestNotice(ListContext context);

private:
    Gtk::Widget* face() override;
};

}  // namespace velmarin::conversations
