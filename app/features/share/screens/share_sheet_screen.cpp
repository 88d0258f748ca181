/*
 * Shows the user's share link as a QR code with an address, an operator and two buttons, or a
 * spinner or message when there is no link to show. Each value from the share provider goes to
 * show, which chooses between loading, error and data; showData then decides whether the data
 * yields an openable link. All of these end in replaceBody, which keeps a single body under the
 * title bar. link_ holds the text that the copy button reads when clicked, so it is set before the
 * button is built and cleared when an error or incomplete data is shown.
 */
#include "app/features/share/screens/share_sheet_screen.h"

#include "app/providers/clients_providers.h"
#include "toolkit/log/logger.h"
#include "toolkit/ui/qr_code_view.h"
#include "toolkit/ui/style.h"

namespace velmarin::features {

namespace {

// Gives an empty string when the data is not an object or the key yields no string, so a missing
// field leaves a blank label and the rest of the sheet still appears.
std::string textAt(const jsonkit::Value& me, const char* key) {
    if (!me.is_object()) return {};
    return jsonkit::tolerantString(me, key).value_or("");
}

// Expanding claims all the spare room and the centre alignment then places the child in the middle
// of it. The same pointer comes back so that the call can be nested in replaceBody.
Gtk::Widget* centred(Gtk::Widget* child) {
    child->set_halign(Gtk::ALIGN_CENTER);
    child->set_valign(Gtk::ALIGN_CENTER);
    child->set_hexpand(true);
    child->set_vexpand(true);
    return child;
}

}  // namespace

ShareSheetScreen::ShareSheetScreen(const l10n::AppLocalizations& texts,
                                   state::ProviderContainer& providers, ShareSheetActions actions)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      texts_(texts),
      actions_(std::move(actions)),
      bar_(texts.shareTitle()) {
    set_name("share-sheet");
    pack_start(bar_, false, false);
    subscription_ = providers.listen(
        providers::shareSheetProvider,
        [this](const auto*, const state::AsyncValue<jsonkit::Value>& value) { show(value); }, true);
    show_all();
}

// Expects a newly made managed widget, never the one already shown, since the old body is removed
// before the new one is packed. The explicit show_all is needed because the constructor's call
// does not reach widgets added later.
void ShareSheetScreen::replaceBody(Gtk::Widget* body) {
    // Bodies are managed: removing one destroys it.
    if (body_ != nullptr) remove(*body_);
    body_ = body;
    pack_start(*body_, true, true);
    body_->show_all();
}

void ShareSheetScreen::show(const state::AsyncValue<jsonkit::Value>& value) {
    // Data counts only when there is neither an error nor a load in progress. A reload that still
    // carries the earlier value has isLoading() true, so it skips this branch and the next and
    // ends at the spinner; a retry after an error does the same.
    if (const auto* me = value.hasError() ? nullptr : value.valueOrNull();
        me && !value.isLoading()) {
        showData(*me);
        return;
    }
    if (value.hasError() && !value.isLoading()) {
        link_.clear();
        auto* label = ui::makeLabel(texts_.shareError(log::describeException(value.error())),
                                    ui::TextStyle::body, "share-error");
        label->set_line_wrap(true);
        ui::centerText(*label);
        replaceBody(centred(label));
        return;
    }
    auto* spinner = Gtk::make_managed<Gtk::Spinner>();
    spinner->set_name("share-loading");
    spinner->start();
    replaceBody(centred(spinner));
}

void ShareSheetScreen::showData(const jsonkit::Value& me) {
    // Only a link a device can open is offered; without one the sheet says why.
    std::optional<std::string> link = providers::openableShareLinkFrom(me);
    if (!link) {
        link_.clear();
        auto* label =
            ui::makeLabel(texts_.shareIncomplete(), ui::TextStyle::body, "share-incomplete");
        label->set_line_wrap(true);
        label->set_max_width_chars(48);
        ui::centerText(*label);
        replaceBody(centred(label));
        return;
    }
    // Stored in the member because the copy handler runs long after the local link is gone.
    link_ = *link;
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
    column->set_border_width(24);
    column->set_halign(Gtk::ALIGN_CENTER);

    auto* qr = Gtk::make_managed<ui::QrCodeView>(link_, 240);
    qr->set_name("share-qr");
    column->pack_start(*qr, false, false);
    auto* address = ui::makeLabel(textAt(me, "velmarin"), ui::TextStyle::title, "share-address");
    address->set_selectable(true);
    address->set_halign(Gtk::ALIGN_CENTER);
    column->pack_start(*address, false, false);
    auto* op =
        ui::makeLabel(textAt(me, "operator_base_url"), ui::TextStyle::bodyMuted, "share-operator");
    op->set_selectable(true);
    op->set_halign(Gtk::ALIGN_CENTER);
    column->pack_start(*op, false, false);

    auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    buttons->set_halign(Gtk::ALIGN_CENTER);
    auto* copy = ui::makeButton(texts_.shareCopyUri(), ui::ButtonStyle::outlined, "share-copy-uri");
    copy->signal_clicked().connect([this] {
        if (!actions_.clipboard) return;
        services::CopyOptions options;
        // The context is optional, but the sensitive mark is set either way, so a copy without a
        // context still carries it.
        if (actions_.clipboardContext) options.context = actions_.clipboardContext();
        options.sensitive = true;
        async::detach(actions_.clipboard->copy(link_, options), "copy the share link");
    });
    auto* add =
        ui::makeButton(texts_.shareAddDevice(), ui::ButtonStyle::filled, "share-add-device");
    add->signal_clicked().connect([this] {
        if (actions_.push) actions_.push("/share/send-device");
    });
    buttons->pack_start(*copy, false, false);
    buttons->pack_start(*add, false, false);
    column->pack_start(*buttons, false, false);

    // With horizontal scrolling off, the column gets the width it asks for, and a window that is
    // too low scrolls vertically instead of cutting off the buttons.
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller->add(*column);
    replaceBody(scroller);
}

}  // namespace velmarin::features
