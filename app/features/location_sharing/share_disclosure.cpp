/*
 * Builds the two sheets that ask for agreement, one before a place and one before a live share,
 * and turns the way a sheet was closed into a bool. The content functions stack a title, wrapped
 * paragraphs and a row of buttons, and those buttons close the host's sheet with a short string.
 * The show functions hand that content to the host, wait for the sheet's answer and compare it
 * with "agree". The strings the buttons send and the string tested after the wait must therefore
 * stay the same.
 */
#include "app/features/location_sharing/share_disclosure.h"

#include "toolkit/ui/style.h"

namespace velmarin::sharing {
namespace {

Gtk::Label* paragraph(const std::string& text, const std::string& name) {
    auto* label = ui::makeLabel(text, ui::TextStyle::body, name);
    label->set_line_wrap(true);
    label->set_xalign(0);
    // Caps the natural width at about 60 characters; without a cap, a wrapping label may still ask
    // for a very wide sheet.
    label->set_max_width_chars(60);
    return label;
}

// Cancel and the agreeing button, aligned to the end.
Gtk::Box* disclosureButtons(ui::ViewHost& host, const std::string& cancelText,
                            const std::string& cancelName, const std::string& agreeText,
                            const std::string& agreeName) {
    auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    buttons->set_halign(Gtk::ALIGN_END);
    auto* cancel = ui::makeButton(cancelText, ui::ButtonStyle::text, cancelName);
    auto* agree = ui::makeButton(agreeText, ui::ButtonStyle::filled, agreeName);
    // Both handlers hold the host by reference, so the host must live at least as long as the
    // buttons.
    cancel->signal_clicked().connect([&host] { host.closeSheet(std::string("cancel")); });
    agree->signal_clicked().connect([&host] { host.closeSheet(std::string("agree")); });
    buttons->pack_start(*cancel, false, false);
    buttons->pack_start(*agree, false, false);
    return buttons;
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
    auto* buttons = disclosureButtons(host, texts.placeCancel(), "place-disclosure-cancel",
                                      texts.placeDisclosureContinue(), "place-disclosure-agree");
    box->pack_start(*buttons, false, false);
    return box;
}

// The texts and the title are taken by value so that the coroutine keeps its own copies, whenever
// its body runs. The host is only referenced and must outlive the sheet.
async::Future<bool> showPlaceDisclosure(ui::ViewHost& host, l10n::AppLocalizations texts,
                                        std::string title) {
    Gtk::Widget* content = placeDisclosureContent(host, texts, title);
    auto shown = host.showBottomSheet(*content, "place-disclosure");
    const std::optional<std::string> answer = co_await shown;
    // The emptiness test has to come before the dereference. No answer gives false, "cancel" gives
    // false, "agree" gives true.
    co_return answer&&* answer == "agree";
}

Gtk::Widget* liveDisclosureContent(ui::ViewHost& host, const l10n::AppLocalizations& texts,
                                   const std::string& title) {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
    box->set_border_width(20);
    auto* heading =
        ui::makeLabel(texts.liveDisclosureTitle(), ui::TextStyle::title, "live-disclosure-title");
    heading->set_xalign(0);
    box->pack_start(*heading, false, false);
    box->pack_start(*paragraph(texts.liveDisclosurePeople(title), "live-disclosure-people"), false,
                    false);
    box->pack_start(*paragraph(texts.liveDisclosureNobody(), "live-disclosure-nobody"), false,
                    false);
    box->pack_start(*paragraph(texts.liveDisclosureServer(), "live-disclosure-server"), false,
                    false);
    box->pack_start(*paragraph(texts.liveDisclosureWhile(), "live-disclosure-while"), false, false);
    box->pack_start(*paragraph(texts.liveDisclosureStop(), "live-disclosure-stop"), false, false);
    box->pack_start(*disclosureButtons(host, texts.placeCancel(), "live-disclosure-cancel",
                                       texts.liveDisclosureContinue(), "live-disclosure-agree"),
                    false, false);
    // The column goes into a scroller because the sheet may be lower than its paragraphs; the
    // buttons are the last row and scroll with the text.
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    // The content's name sits on the scroller, as that is the widget returned, and not on the
    // inner box.
    scroller->set_name("live-disclosure-content");
    // With no sideways scrolling the labels have to wrap to the sheet's width; the vertical bar
    // appears when the text does not fit.
    scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller->set_vexpand(true);
    scroller->add(*box);
    return scroller;
}

async::Future<bool> showLiveDisclosure(ui::ViewHost& host, l10n::AppLocalizations texts,
                                       std::string title) {
    Gtk::Widget* content = liveDisclosureContent(host, texts, title);
    auto shown =
        host.showBottomSheet(*content, "live-disclosure", ui::SheetHeight{0.75, 0.4, 0.95});
    const std::optional<std::string> answer = co_await shown;
    co_return answer&&* answer == "agree";
}

}  // namespace velmarin::sharing
