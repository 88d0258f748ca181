// The events list and the event detail: thin GTK views over their models.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <string>

#include "app/features/events/event_detail_model.h"
#include "app/features/events/event_list_model.h"
#include "toolkit/ui/lazy_list.h"

namespace velmarin::features {

// Holds no event data of its own: what it shows is read from the model at each refresh. It is not
// the owner of navigation either; a chosen row only passes its id to `openEvent`.
class EventListScreen : public Gtk::Box {
public:
    // Serves both as each row's minimum height and as the list's estimate, so the two cannot drift
    // apart.
    static constexpr int kRowHeight = 64;

    EventListScreen(state::ProviderContainer& providers, std::shared_ptr<async::Clock> clock,
                    l10n::AppLocalizations texts,
                    std::function<void(const std::string&)> openEvent);
    ~EventListScreen() override;

    EventListModel& model() { return model_; }
    ui::LazyList& list() { return list_; }

private:
    std::unique_ptr<Gtk::Widget> buildRow(std::size_t index);
    void onChange(EventListModel::Change change);
    void refreshHeader();
    void refreshRows();

    // Declared first and so destroyed last: row handlers in list_ read it until they are gone.
    EventListModel model_;
    l10n::AppLocalizations texts_;
    // May be empty; the row handlers check before calling.
    std::function<void(const std::string&)> openEvent_;
    Gtk::Box banner_;
    Gtk::Label bannerText_;
    Gtk::Label total_, perMinute_, authFailed_;
    Gtk::Label empty_;
    ui::LazyList list_;
};

class EventDetailScreen : public Gtk::Box {
public:
    EventDetailScreen(state::ProviderContainer& providers, std::string eventId,
                      l10n::AppLocalizations texts,
                      std::function<services::ClipboardContext()> clipboard);

    EventDetailModel& model() { return model_; }

private:
    void refresh();

    EventDetailModel model_;
    l10n::AppLocalizations texts_;
    std::function<services::ClipboardContext()> clipboard_;
    // Owned by its parent widget, not by this pointer.
    Gtk::Button* copy_ = nullptr;
    // Replaced whole by refresh; empty only until its first run.
    std::unique_ptr<Gtk::Widget> body_;
};

}  // namespace velmarin::features
