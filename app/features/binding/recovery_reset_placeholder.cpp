/*
 * Builds a fixed column of labels for the reset confirmation; nothing in it reacts to input, and
 * the flag is kept only for its accessor.
 */
#include "app/features/binding/recovery_reset_placeholder.h"

#include "toolkit/ui/style.h"

namespace velmarin::features {

RecoveryResetConfirmScreen::RecoveryResetConfirmScreen(const l10n::AppLocalizations& texts,
                                                       const std::string& velmarin,
                                                       const std::string& host, bool noOtherDevice)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12), noOtherDevice_(noOtherDevice) {
    set_name("recovery-reset-confirm-screen");
    set_border_width(24);
    auto* title =
        ui::makeLabel(texts.recoveryResetTitle(), ui::TextStyle::title, "recovery-reset-title");
    // Zero puts the text at the start edge of the label, which spans the column's width.
    title->set_xalign(0);
    pack_start(*title, false, false);
    // Without the flag this label is not created at all, so a search for its name finds nothing.
    if (noOtherDevice) {
        auto* mark = ui::makeLabel(texts.recoveryResetNoOtherDevice(), ui::TextStyle::body,
                                   "recovery-reset-no-other-device");
        mark->set_xalign(0);
        pack_start(*mark, false, false);
    }
    auto* note = ui::makeLabel(texts.recoveryResetNote(velmarin, host), ui::TextStyle::body,
                               "recovery-reset-note");
    note->set_xalign(0);
    pack_start(*note, false, false);
    show_all();
}

}  // namespace velmarin::features
