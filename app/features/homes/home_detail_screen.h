// "/homes/<name>": one hub's software, versions, connection, status and
// what it shares, with its disconnection.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <string>
#include <vector>

#include "app/features/homes/homes_provider.h"
#include "app/l10n/app_localizations.h"
#include "toolkit/async/future.h"
#include "toolkit/state/container.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::homes {

// ---- without GTK ------------------------------------------------------------

enum class HomeLook { plain, positive, warning, muted };
// One line of the body. Headers and notes fill only name and label; the remaining fields count for
// rows.
struct HomeLine {
    enum class Kind { row, header, note } kind = Kind::row;
    std::string name;  // widget name stem
    std::string label;
    std::string value;
    // Empty means no glyph label is created; otherwise it shares the look of the value.
    std::string glyph;
    HomeLook look = HomeLook::plain;
    // Smaller text under the row, such as the message of a condition that is not met; empty adds
    // nothing.
    std::string detail;
};
// The defaults describe a list that has not arrived: loading, no lines, no button.
struct HomeDetailModel {
    enum class Face { loading, gone, found } face = Face::loading;
    std::vector<HomeLine> lines;
    bool actionBar = false;
    bool disconnectEnabled = false;
};
HomeDetailModel homeDetailOf(const l10n::AppLocalizations& texts, const HomesState* homes,
                             const std::string& name, bool busy, bool disconnected);
// The message bar after a disconnection.
std::string disconnectOutcomeText(const l10n::AppLocalizations& texts, DisconnectOutcome outcome,
                                  const std::string& name);

// ---- the view -----------------------------------------------------------------

class HomeDetailScreen : public Gtk::Box {
public:
    HomeDetailScreen(std::shared_ptr<state::ProviderContainer> container, ui::ViewHost& host,
                     l10n::AppLocalizations texts, std::string name);
    ~HomeDetailScreen() override;

    // Asks first; only a yes disconnects.
    void disconnect();
    bool busy() const { return busy_; }

private:
    void rebuild();
    // Takes the screen as a plain pointer that is valid only while alive has not expired.
    static async::Future<void> run(std::weak_ptr<bool> alive, HomeDetailScreen* self);
    void notify(const std::string& text);

    std::shared_ptr<state::ProviderContainer> container_;
    // Held by reference, so the host must outlive the screen.
    ui::ViewHost& host_;
    l10n::AppLocalizations texts_;
    std::string name_;
    // True from the confirmed question until both calls have ended, whatever their result.
    bool busy_ = false;
    // Never goes back to false; a new screen starts afresh.
    bool disconnected_ = false;
    ui::AppBar bar_;
    Gtk::ScrolledWindow scroller_;
    Gtk::Box actions_{Gtk::ORIENTATION_HORIZONTAL, 0};
    state::ProviderSubscription homes_;
    // The value is never read. Only its expiry counts, so no lasting shared copy may be kept
    // elsewhere.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velmarin::homes
