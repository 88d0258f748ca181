/*
 * Prepares a place block, shows it for confirmation and sends it. preparePlace makes the block and
 * records whether its map picture had to go; previewAndSend then passes that block to
 * showPlacePreview and, on a "send" answer, the same block to sendPlace, so what was shown is what
 * goes out. A missing map picture never stops the flow, and a failed send comes back as false with
 * a log line instead of an exception.
 */
#include "app/features/location_sharing/place_preview_sheet.h"

#include "app/features/location_sharing/place_bubble.h"
#include "app/models/share_padding.h"
#include "app/providers/chat_state.h"
#include "toolkit/log/logger.h"
#include "toolkit/ui/style.h"

namespace velmarin::sharing {
namespace {

const log::Logger& logger() {
    static const log::Logger l("velmarin.location.share");
    return l;
}

Gtk::Label* line(const std::string& text, ui::TextStyle style, const std::string& name) {
    auto* label = ui::makeLabel(text, style, name);
    label->set_line_wrap(true);
    label->set_xalign(0);
    return label;
}

}  // namespace

// Parts the block does not have get no row. The Send handler keeps a reference to host, so host
// must outlive the returned widget.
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
    // Separates a picture that was dropped from one that was never made: in the second case there
    // is neither a picture nor this line.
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
    // This string is the sheet's answer, and showPlacePreview compares against the same word;
    // change both together.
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
    // No answer means the sheet was dismissed, which counts as not sending.
    co_return answer.has_value() && *answer == "send";
}

async::Future<PreparedPlace> preparePlace(std::shared_ptr<map::MapPlatform> platform, double lat,
                                          double lon, models::PlaceOrigin origin,
                                          models::PlaceBlock::Extras extras) {
    std::optional<models::PlaceThumb> snapshot;
    // The picture is optional, so a failure here is only logged and the block is made without it.
    try {
        auto snapping = platform->snapshot(lat, lon);
        snapshot = co_await snapping;
    } catch (const std::exception& e) {
        logger().info("no map preview for the place", e.what());
    }
    // Replaces whatever thumbnail the caller's extras held, also when there is no snapshot.
    extras.thumb = snapshot;
    // The time is taken after the snapshot has finished, so it is when the block was made and not
    // when the button was pressed. The block is complete before the size check, which lets the
    // catch below fall back to it.
    models::PlaceBlock block(lat, lon, models::PlacePrecision::precise, origin,
                             jsonkit::DateTime::nowUtc(), extras);
    try {
        const auto fitted = location::fitShare({models::Block(block)});
        // The fitted form replaces the block, as it may differ from what went in; if the first
        // entry is not a place block, the block stays as it was.
        if (const auto* b = fitted.at(0).as<models::PlaceBlock>()) block = *b;
    } catch (const location::ShareTooLarge&) {
        block = block.withoutThumb();
    }
    // Compares the outcome with the start, so it covers a thumbnail lost in fitShare as well as
    // one removed in the catch. With no snapshot it is false. It must be worked out before block
    // is moved from in the next statement.
    const bool dropped = snapshot.has_value() && !block.thumb();
    co_return PreparedPlace{std::move(block), dropped};
}

async::Future<bool> sendPlace(std::shared_ptr<state::ProviderContainer> container,
                              std::string conversationId, models::PlaceBlock block) {
    // Looking up the notifier is inside the try too, so an exception from there also ends as
    // false.
    try {
        auto sending = container->read(providers::chatStateProvider(conversationId).notifier())
                           ->sendBlocks({models::Block(block)});
        co_await sending;
    } catch (const std::exception& e) {
        logger().warning("the place was not sent", e.what());
        co_return false;
    }
    co_return true;
}

async::Future<bool> previewAndSend(ui::ViewHost& host, l10n::AppLocalizations texts,
                                   theme::VelmarinTokens tokens,
                                   std::shared_ptr<state::ProviderContainer> container,
                                   std::string conversationId, PreparedPlace prepared,
                                   std::shared_ptr<bool> alive) {
    auto previewing =
        showPlacePreview(host, texts, tokens, prepared.block, prepared.droppedPreview);
    const bool send = co_await previewing;
    // A screen closed while the preview was open cancels the send, even if Send was pressed.
    if (!send || !*alive) co_return false;
    auto sending = sendPlace(std::move(container), std::move(conversationId), prepared.block);
    const bool sent = co_await sending;
    // Once started, the send runs to its end without the screen, since the container is held by
    // this coroutine. alive then only decides whether host is used for the message; the result is
    // returned either way.
    if (!sent && *alive) {
        ui::SnackBarSpec spec;
        spec.text = texts.placeSendFailed();
        async::detach(host.showSnackBar(std::move(spec)), "place send failed");
    }
    co_return sent;
}

}  // namespace velmarin::sharing
