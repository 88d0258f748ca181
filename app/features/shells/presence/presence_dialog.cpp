/*
 * Asks the user to confirm their presence and connects that question to the platform's shell
 * presence handler. installShellPresence chains two verifiers, polkit and a dialog of the
 * application, and gives the chain to the handler together with the keyring store. The dialog
 * verifier looks up its parent window on each request, then awaits the pressed button and turns it
 * into a verdict.
 */
#include "app/features/shells/presence/presence_dialog.h"

#include "toolkit/ui/style.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::features {

namespace {

// The texts and strings are taken by value because the coroutine's frame must hold them across the
// wait, after the caller has returned. The window is a plain pointer and is not kept alive here.
async::Future<platform::PresenceVerdict> ask(Gtk::Window* window, l10n::AppLocalizations texts,
                                             std::string title, std::string subtitle) {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
    box->set_name("shell-presence-content");
    box->set_border_width(16);
    auto* heading = ui::makeLabel(title, ui::TextStyle::title, "shell-presence-title");
    heading->set_xalign(0);
    heading->set_line_wrap(true);
    box->pack_start(*heading, false, false);
    // An empty subtitle adds no label, so no blank row and spacing appear under the title.
    if (!subtitle.empty()) {
        auto* detail = ui::makeLabel(subtitle, ui::TextStyle::bodyMuted, "shell-presence-subtitle");
        detail->set_xalign(0);
        detail->set_line_wrap(true);
        box->pack_start(*detail, false, false);
    }
    async::Future<std::optional<std::string>> answer =
        ui::showDialog(*window, {"shell-presence-dialog",
                                 title,
                                 box,
                                 {{texts.shellPresenceCancel(), "cancel", "shell-presence-cancel"},
                                  {texts.shellPresenceUnlock(), "unlock", "shell-presence-unlock"}},
                                 420,
                                 -1});
    const std::optional<std::string> pressed = co_await answer;
    // An answer of none compares unequal to "unlock", so it counts as cancelled, like the cancel
    // button.
    co_return pressed == "unlock" ? platform::PresenceVerdict::verified
                                  : platform::PresenceVerdict::cancelled;
}

}  // namespace

platform::PresenceVerifier dialogPresenceVerifier(std::function<Gtk::Window*()> parent,
                                                  std::function<l10n::AppLocalizations()> texts) {
    // Both functions are copied into the verifier and called again for each request, so the window
    // and the language are those of that moment.
    return [parent, texts](std::string title, std::string subtitle) {
        // An empty function and a null window end alike: a finished future with unavailable, and
        // no dialog.
        Gtk::Window* window = parent ? parent() : nullptr;
        if (window == nullptr)
            return async::Future<platform::PresenceVerdict>::ready(
                platform::PresenceVerdict::unavailable);
        return ask(window, texts(), std::move(title), std::move(subtitle));
    };
}

void installShellPresence(channels::Channels& channels,
                          std::shared_ptr<keyring::KeyValueStore> store,
                          std::function<Gtk::Window*()> parent,
                          std::function<l10n::AppLocalizations()> texts) {
    // Polkit is listed first and the dialog second.
    auto verifier = platform::chainVerifiers(
        [](std::string title, std::string subtitle) {
            return platform::polkitVerify(std::move(title), std::move(subtitle));
        },
        dialogPresenceVerifier(std::move(parent), std::move(texts)));
    platform::installShellPresenceHandler(
        channels, std::make_shared<platform::ShellPresenceHandler>(std::move(store), verifier));
}

}  // namespace velmarin::features
