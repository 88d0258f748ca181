#include "app/features/location_sharing/place_preview_sheet.h"

#include "app/features/location_sharing/place_bubble.h"
#include "toolkit/ui/style.h"

namespace velmarin::sharing {
namespace {

Gtk::Label* line(const std::string& text, ui::TextStyle style, const std::string& name) {
    auto* label = ui::makeLabel(text, style, name);
    label->set_line_wrap(true);
    label->set_xalign(0);
    return label;
}

}  // namespace

Gtk::Widget* placePreviewContent(ui::ViewHost& host, const l10n::AppLocalizations& texts,
                                 const theme::VelmarinTokens& tokens,
                                 const models::PlaceBlock& block, bool droppedPreview) {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
    box->set_name("place-preview-content");
    box->set_border_width(20);
    box->pack_start(*line(texts.placePreviewTitle(), ui::TextStyle::title, "place-preview-title"),
                    false, false);
    if (block.thumb()) {
        auto* picture = Gtk::make_managed<PlacePicture>(block.thumb(), tokens);
        picture->set_halign(Gtk::ALIGN_START);
        box->pack_start(*picture, false, false);
    }
    if (droppedPreview) {
        box->pack_start(
            *line(texts.placePreviewNoThumb(), ui::TextStyle::caption, "place-preview-no-thumb"),
            false, false);
    }
    if (block.name()) {
        box->pack_start(*line(*block.name(), ui::TextStyle::headline, "place-preview-name"), false,
                        false);
    }
    if (block.address()) {
        box->pack_start(*line(*block.address(), ui::TextStyle::body, "place-preview-address"),
                        false, false);
    }
    if (block.credit()) {
        box->pack_start(*line(*block.credit(), ui::TextStyle::caption, "place-preview-credit"),
                        false, false);
    }
    auto* send = ui::makeButton(texts.placePreviewSend(), ui::ButtonStyle::filled, "place-send");
    send->set_halign(Gtk::ALIGN_END);
    send->signal_clicked().connect([&host] { host.closeSheet(std::string("send")); });
    box->pack_start(*send, false, false);
    return box;
}

async::Future<bool> showPlacePreview(ui::ViewHost& host, l10n::AppLocalizations texts,
                                     theme::VelmarinTokens tokens, models::PlaceBlock block,
                                     bool droppedPreview) {
    Gtk::Widget* content = placePreviewContent(host, texts, tokens, block, droppedPreview);
    auto shown = host.showBottomSheet(*content, "place-preview");
    const std::optional<std::string> answer = co_await shown;
    co_return answer.has_value() && *answer == "send";
}

}  // namespace velmarin::sharing
