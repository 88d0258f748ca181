/*
 * Builds a list of check buttons over a borrowed set of picked addresses, and the bottom sheet
 * that asks for people to add. A row reads the set for its starting tick and reports a click
 * through the toggle callback, so the set is changed by its owner and the picker stays a view of
 * it. The sheet holds its set through a shared pointer, closes with the picks written as a JSON
 * string, and unpacks that string after the wait. Group failures are logged here too, and reach
 * the snack bar when there is a text for them.
 */
#include "app/features/groups/people_picker.h"

#include "app/features/desktop/desktop_shortcuts.h"
#include "app/services/groups/group_log.h"
#include "toolkit/async/error_text.h"
#include "toolkit/json/value.h"
#include "toolkit/ui/style.h"

namespace velmarin::groups {

namespace {
constexpr int kRowHeight = 40;
}

PeoplePicker::PeoplePicker(const l10n::AppLocalizations& texts, const PickedPeople& picked,
                           Toggle toggle)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8), picked_(picked), toggle_(std::move(toggle)) {
    set_name("people-picker");
    list_.set_name("people-picker-list");
    list_.setEstimatedHeight(kRowHeight);
    features::applyDesktopScrollBehavior(list_);
    list_.setBuilder([this](std::size_t i) { return buildRow(i); });
    pack_start(list_, true, true);
    auto* footnote = ui::makeLabel(texts.groupPickerFootnote(), ui::TextStyle::bodyMuted,
                                   "people-picker-footnote");
    footnote->set_xalign(0);
    pack_start(*footnote, false, false);
    show_all();
    // Set after show_all, so the footnote is visible while the list is not. It also keeps a later
    // show_all on the sheet or the window from bringing the empty list back.
    list_.set_no_show_all(true);
    list_.hide();
}

void PeoplePicker::setCandidates(std::vector<std::string> candidates) {
    if (candidates == candidates_ && list_.get_visible() == !candidates_.empty()) return;
    candidates_ = std::move(candidates);
    list_.set_visible(!candidates_.empty());
    // The cap takes effect here, so setMaxListHeight has to come before this call. With a cap of
    // 320, three candidates ask for 3 * 40 = 120 pixels and ten stop at 320.
    if (maxHeight_ > 0)
        list_.set_size_request(
            -1, std::min<int>(maxHeight_, static_cast<int>(candidates_.size()) * kRowHeight));
    list_.setItemCount(candidates_.size());
}

std::unique_ptr<Gtk::Widget> PeoplePicker::buildRow(std::size_t index) {
    const std::string address = candidates_.at(index);
    auto row = std::make_unique<Gtk::CheckButton>(address);
    row->set_name("group-pick-" + address);
    // Set before the handler is connected; otherwise restoring the tick of a rebuilt row would
    // toggle the address out of the set.
    row->set_active(picked_.contains(address));
    row->set_border_width(6);
    row->signal_toggled().connect([this, address] {
        if (toggle_) toggle_(address);
    });
    row->show_all();
    return row;
}

async::Future<std::optional<std::vector<std::string>>> showAddPeopleSheet(
    ui::ViewHost& host, const l10n::AppLocalizations& texts, std::vector<std::string> candidates) {
    auto picked = std::make_shared<PickedPeople>();
    auto* sheet = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
    sheet->pack_start(*ui::makeLabel(texts.groupAddPeople(), ui::TextStyle::headline), false,
                      false);
    auto* confirm =
        ui::makeButton(texts.groupAddPeople(), ui::ButtonStyle::filled, "add-people-confirm");
    confirm->set_sensitive(false);
    // The picker keeps a reference to the set, and the shared pointer captured here keeps that set
    // alive for as long as the toggle exists.
    auto* picker = Gtk::manage(new PeoplePicker(texts, *picked, [picked, confirm](const auto& a) {
        picked->toggle(a);
        confirm->set_sensitive(picked->size() > 0);
    }));
    picker->setMaxListHeight(320);
    picker->setCandidates(std::move(candidates));
    sheet->pack_start(*picker, true, true);
    confirm->set_halign(Gtk::ALIGN_END);
    ui::ViewHost* where = &host;
    confirm->signal_clicked().connect([where, picked] {
        jsonkit::Value list = jsonkit::Value::array();
        for (const auto& a : picked->order())
            list.push_back(a);
        where->closeSheet(jsonkit::write(list));
    });
    sheet->pack_start(*confirm, false, false);
    sheet->show_all();
    auto showing = host.showBottomSheet(*sheet, "add-people-sheet");
    const auto result = co_await showing;
    if (!result) co_return std::nullopt;
    std::vector<std::string> out;
    if (auto parsed = jsonkit::parse(*result); parsed && parsed->is_array())
        for (const auto& a : *parsed)
            if (a.is_string()) out.push_back(a.get<std::string>());
    co_return out;
}

void showGroupFailure(ui::ViewHost& host, const l10n::AppLocalizations& texts,
                      std::exception_ptr error, const std::string& groupTitle,
                      const std::string& what) {
    groupLogger().warning(what + " failed", async::errorText(error));
    if (auto text = groupFailureText(texts, error, groupTitle)) {
        ui::SnackBarSpec spec;
        spec.text = *text;
        async::detach(host.showSnackBar(std::move(spec)), "group failure");
    }
}

}  // namespace velmarin::groups
