// "/surfaces/screen/<name>": what is on one display screen now, who is
// blocked from it, and whether its clips may play sound.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/features/surfaces/surfaces_providers.h"
#include "app/l10n/app_localizations.h"
#include "app/providers/clients_providers.h"
#include "toolkit/async/future.h"
#include "toolkit/state/container.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::surfaces {

// ---- without GTK --------------------------------------------------------------

struct SurfaceDetailModel {
    std::string title;
    std::optional<std::string> error;
    bool owner = false;
    bool showSound = false;
    bool soundOn = false;
    bool controlsEnabled = true;  // false while an action runs
    struct BlockRow {
        std::string label;
        std::optional<std::string> sourceId;  // "Allow again" only with one
    };
    std::vector<BlockRow> blocks;  // shown for the owner when known and not empty
    enum class Cards { loading, failed, empty, list } cards = Cards::loading;
    std::string cardsNote;  // the loading, failure or empty note
    struct CardRow {
        bool picture = false;
        std::string title;
        std::string age;
        std::optional<std::string> blockSourceId;  // the "Block" button when set
    };
    std::vector<CardRow> cardRows;
};

struct SurfaceDetailInputs {
    const state::AsyncValue<SurfacesState>* surfaces = nullptr;
    std::optional<providers::MeRecord> me;
    const state::AsyncValue<std::vector<models::SurfaceCard>>* cards = nullptr;
    std::optional<std::vector<models::SurfaceBlock>> blocks;
    bool busy = false;
    std::optional<std::string> error;
    async::WallTime now;
};
SurfaceDetailModel surfaceDetailOf(const l10n::AppLocalizations& texts, const std::string& name,
                                   const SurfaceDetailInputs& in);

// ---- the view -------------------------------------------------------------------

class SurfaceDetailScreen : public Gtk::Box {
public:
    SurfaceDetailScreen(std::shared_ptr<state::ProviderContainer> container, ui::ViewHost& host,
                        l10n::AppLocalizations texts, std::string name);
    ~SurfaceDetailScreen() override;

    bool busy() const { return busy_; }
    void setSound(bool on);
    void allowAgain(std::string sourceId);
    // Asks first; only "Block" blocks.
    void block(std::string label, std::string sourceId);

private:
    using Action = std::function<async::Future<void>(data::SurfacesApiClient&)>;
    void rebuild();
    void run(Action action);
    static async::Future<void> running(std::weak_ptr<bool> alive, SurfaceDetailScreen* self,
                                       Action action);
    static async::Future<void> asking(std::weak_ptr<bool> alive, SurfaceDetailScreen* self,
                                      std::string label, std::string sourceId);

    std::shared_ptr<state::ProviderContainer> container_;
    ui::ViewHost& host_;
    l10n::AppLocalizations texts_;
    std::string name_;
    bool busy_ = false;
    std::optional<std::string> error_;
    ui::AppBar bar_;
    Gtk::ScrolledWindow scroller_;
    std::vector<state::ProviderSubscription> subscriptions_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velmarin::surfaces
