#include "app/features/location_sharing/share_disclosure.h"

#include "toolkit/ui/style.h"

namespace velmarin::sharing {
namespace {

Gtk::Label* paragraph(const std::string& text, const std::string& name) {
    auto* label = ui::makeLabel(text, ui::TextStyle::body, name);
    label->set_line_wrap(true);
    label->set_xalign(0);
    label->set_max_width_chars(60);
    return label;
}

}  // namespace

Gtk::Widget* placeDisclosureContent(ui::ViewHost& host, const l10n::AppLocalizations& texts,
                                    const std::string& title) {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
    box->set_name("place-disclosure-content");
    box->set_border_width(20);
    auto* heading =
        ui::makeLabel(texts.placeDisclosureTitle(), ui::TextStyle::title, "place-disclosure-title");
    heading->set_xalign(0);
    box->pack_start(*heading, false, false);
    box->pack_start(*paragraph(texts.placeDisclosurePeople(title), "place-disclosure-people"),
                    false, false);
    box->pack_start(*paragraph(texts.placeDisclosureNobody(), "place-disclosure-nobody"), false,
                    false);
    box->pack_start(*paragraph(texts.placeDisclosureServer(), "place-disclosure-server"), false,
                    false);
    box->pack_start(*paragraph(texts.placeDisclosureMessage(), "place-disclosure-message"), false,
                    false);
    auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    buttons->set_halign(Gtk::ALIGN_END);
    auto* cancel =
        ui::makeButton(texts.placeCancel(), ui::ButtonStyle::text, "place-disclosure-cancel");
    auto* agree = ui::makeButton(texts.placeDisclosureContinue(), ui::ButtonStyle::filled,
                                 "place-disclosure-agree");
    cancel->signal_clicked().connect([&host] { host.closeSheet(std::string("cancel")); });
    agree->signal_clicked().connect([&host] { host.closeSheet(std::string("agree")); });
    buttons->pack_start(*cancel, false, false);
    buttons->pack_start(*agree, false, false);
    box->pack_start(*buttons, false, false);
    return box;
}

async::Future<bool> showPlaceDisclosure(ui::ViewHost& host, l10n::AppLocalizations texts,
                                        std::string title) {
    Gtk::Widget* content = placeDisclosureContent(host, texts, title);
    auto shown = host.showBottomSheet(*content, "place-disclosure");
    const std::optional<std::string> answer = co_await shown;
    co_return answer&&* answer == "agree";
}

}  // namespace velmarin::sharing
