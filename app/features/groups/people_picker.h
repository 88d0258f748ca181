// The checklist of addresses a group is founded with or grown by, and the
// "Add people" sheet over it.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/features/groups/new_group_model.h"
#include "app/l10n/app_localizations.h"
#include "toolkit/ui/lazy_list.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::groups {

// Widget names: "people-picker", rows "group-pick-<address>" (check buttons),
// "people-picker-footnote". The picker never changes the set itself.
class PeoplePicker : public Gtk::Box {
public:
    using Toggle = std::function<void(const std::string& address)>;
    PeoplePicker(const l10n::AppLocalizations& texts, const PickedPeople& picked, Toggle toggle);
    void setCandidates(std::vector<std::string> candidates);
    // Caps the list's height, for a sheet.
    void setMaxListHeight(int pixels) { maxHeight_ = pixels; }

private:
    std::unique_ptr<Gtk::Widget> buildRow(std::size_t index);

    const PickedPeople& picked_;
    Toggle toggle_;
    ui::LazyList list_;
    std::vector<std::string> candidates_;
    int maxHeight_ = -1;
};

// The "Add people" sheet ("add-people-sheet", its button "add-people-confirm"):
// the addresses picked, in pick order, or none when it was dismissed.
async::Future<std::optional<std::vector<std::string>>> showAddPeopleSheet(
    ui::ViewHost& host, const l10n::AppLocalizations& texts, std::vector<std::string> candidates);

// Logs a failed group action and shows its text in the snack bar (nothing
// for a moved sequencer).
void showGroupFailure(ui::ViewHost& host, const l10n::AppLocalizations& texts,
                      std::exception_ptr error, const std::string& groupTitle,
                      const std::string& what);

}  // namespace velmarin::groups
