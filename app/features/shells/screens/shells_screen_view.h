// The host list ("Shells"): each host with its condition, running sessions
// and profiles, where the user opens or attaches a session; also serves the
// shell attention link once.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "app/features/shells/model/shells_overview.h"
#include "app/l10n/app_localizations.h"
#include "toolkit/state/container.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::shells {

using OpenShellSession =
    std::function<void(std::string host, std::string profile, std::optional<std::string> session)>;

// Host cards and messages are built by the private methods; the screen stores host_ as a plain
// reference, so the ViewHost must outlive it.
class ShellsScreen : public Gtk::Box {
public:
    // Leaving out both attention arguments makes a screen that was not opened through a link.
    ShellsScreen(std::shared_ptr<state::ProviderContainer> container, ui::ViewHost& host,
                 l10n::AppLocalizations texts, OpenShellSession open,
                 std::optional<std::string> attentionHost = std::nullopt,
                 std::optional<std::string> attentionProfile = std::nullopt);
    ~ShellsScreen() override;

    // Retry and pull-to-refresh.
    void refresh();
    // session stays empty when no running session is named.
    void launch(const ShellHostView& host, const std::string& profile,
                std::optional<std::string> session);

private:
    void rebuild();
    void maybeOpenAttention(const ShellsOverview& overview);
    Gtk::Widget* message(const std::string& text, const std::string& name, bool retry);
    Gtk::Widget* hostCard(const ShellHostView& host, const std::set<std::string>& ended,
                          const std::string& enrollmentId);

    std::shared_ptr<state::ProviderContainer> container_;
    ui::ViewHost& host_;
    l10n::AppLocalizations texts_;
    OpenShellSession open_;
    std::optional<std::string> attentionHost_, attentionProfile_;
    // Starts false in each new screen, so it remembers the link for this instance only.
    bool attentionHandled_ = false;
    // Declared after container_, so both subscriptions are destroyed before the screen lets go of
    // its container.
    state::ProviderSubscription overview_, ended_;
    ui::AppBar bar_;
    Gtk::ScrolledWindow scroller_;
    // Null until it is set; as a plain pointer it deletes nothing.
    Gtk::Box* body_ = nullptr;
    // Held through a shared_ptr so that a copy can outlive the screen.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velmarin::shells
