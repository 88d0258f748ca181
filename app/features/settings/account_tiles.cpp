/*
 * Runs the account rows for signing in, signing out and deleting the account, with the dialogs
 * that confirm the last two. A click reaches the subclass's run() unless the tile is busy, and the
 * work goes on asynchronously while GTK keeps running. A tile can be destroyed during a wait, so
 * the continuations hold a weak reference to its alive_ flag and test it before they touch the
 * tile again. The coroutines also copy the tile's context first, which lets them use the texts,
 * host and providers without the tile.
 */
#include "app/features/settings/account_tiles.h"

#include "app/features/account/account_views.h"
#include "app/features/settings/account_tiles_model.h"
#include "app/providers/identity_providers.h"
#include "toolkit/async/microtask.h"
#include "toolkit/ui/style.h"

namespace velmarin::settings {

namespace {

// The notice is detached: callers go on at once and do not learn when it closes.
void snack(ui::ViewHost& host, const std::string& text, bool danger = false) {
    ui::SnackBarSpec spec;
    spec.text = text;
    spec.danger = danger;
    async::detach(host.showSnackBar(std::move(spec)), "account row notice");
}

Gtk::Label* paragraph(const std::string& text, ui::TextStyle style, const std::string& name) {
    auto* label = ui::makeLabel(text, style, name);
    label->set_line_wrap(true);
    label->set_max_width_chars(52);
    label->set_xalign(0);
    return label;
}

}  // namespace

// True for the red button alone; cancelling, or closing the dialog without an answer, gives false.
// Without a `title` the standard one is used.
async::Future<bool> confirmSignOut(Gtk::Window& parent, const l10n::AppLocalizations& texts,
                                   std::string body, std::optional<std::string> title) {
    ui::DialogSpec spec;
    spec.name = "sign-out-confirmation";
    spec.title = title.value_or(texts.signOutTitle());
    spec.content = paragraph(body, ui::TextStyle::body, "sign-out-body");
    // In each entry the second string is the answer returned on a press, so "sign_out" must match
    // the comparison at the end.
    spec.buttons = {{texts.signOutCancel(), "cancel", "sign-out-cancel"},
                    {texts.accountSignOut(), "sign_out", "sign-out-confirm", "vm-danger"}};
    auto answer = ui::showDialog(parent, std::move(spec));
    const std::optional<std::string> pressed = co_await answer;
    co_return pressed == "sign_out";
}

async::Future<bool> showDeleteAccountDialog(Gtk::Window& parent,
                                            const l10n::AppLocalizations& texts) {
    // The word comes from the texts in use, and the same value is shown in the label and checked
    // against the typed text.
    const std::string word = deleteConfirmationWord(texts);
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    // The dialog follows its content between the two limits: a column of 350 pixels gets 350, one
    // of 700 gets 480 and scrolls.
    scroller->set_propagate_natural_height(true);
    scroller->set_min_content_height(300);
    scroller->set_max_content_height(480);
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
    column->set_border_width(8);
    column->pack_start(
        *paragraph(texts.deleteAccountBody(), ui::TextStyle::body, "delete-account-body"), false,
        false);
    column->pack_start(
        *paragraph(texts.deleteAccountKept(), ui::TextStyle::body, "delete-account-kept"), false,
        false);
    column->pack_start(*paragraph(texts.deleteAccountTypeToConfirm(word), ui::TextStyle::label,
                                  "delete-account-word-label"),
                       false, false);
    auto* field = Gtk::make_managed<Gtk::Entry>();
    field->set_name("delete-account-word");
    field->set_input_hints(Gtk::INPUT_HINT_UPPERCASE_CHARS | Gtk::INPUT_HINT_NO_SPELLCHECK);
    // Enter in the field must not press the dialog's default button.
    field->set_activates_default(false);
    column->pack_start(*field, false, false);
    scroller->add(*column);
    ui::DialogSpec spec;
    spec.name = "delete-account-dialog";
    spec.title = texts.deleteAccountTitle();
    spec.content = scroller;
    spec.buttons = {
        {texts.deleteAccountKeep(), "keep", "delete-account-keep"},
        {texts.deleteAccountForever(), "delete", "delete-account-confirm", "vm-danger"}};
    // The dialog has to be up before the lookup below, since the confirm button is reached through
    // the toplevel that the scroller gets by being placed in it.
    auto answer = ui::showDialog(parent, std::move(spec));
    if (Gtk::Widget* top = scroller->get_toplevel()) {
        if (auto* confirm = ui::findByName(*top, "delete-account-confirm")) {
            // The field starts empty, so the button starts disabled; each edit then tests the
            // whole text again, and changing a matching word disables it once more.
            confirm->set_sensitive(false);
            // The two widgets are captured as plain pointers, which holds because they belong to
            // the same dialog; the word is copied.
            field->signal_changed().connect([field, confirm, word] {
                confirm->set_sensitive(deleteWordMatches(field->get_text().raw(), word));
            });
        }
    }
    field->grab_focus();
    const std::optional<std::string> pressed = co_await answer;
    co_return pressed == "delete";
}

AccountTile::AccountTile(AccountTileContext context, const std::string& name,
                         const std::string& icon, const std::string& title,
                         const std::string& subtitle, bool danger)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), context_(std::move(context)) {
    // The icon argument is left empty because the tile adds its own image, which it must be able
    // to swap for a spinner.
    button_ = features::makeTileButton("", title, subtitle, "", name);
    auto* row = dynamic_cast<Gtk::Box*>(button_->get_child());
    icon_ = Gtk::make_managed<Gtk::Image>();
    icon_->set_from_icon_name(icon, Gtk::ICON_SIZE_DIALOG);
    icon_->set_pixel_size(24);
    spinner_ = Gtk::make_managed<Gtk::Spinner>();
    spinner_->set_name(name + "-spinner");
    spinner_->set_size_request(24, 24);
    // Keeps the spinner hidden through the show_all() below; a direct show() still works when the
    // tile needs it.
    spinner_->set_no_show_all(true);
    // Both are moved to the front of the row, image at 0 and spinner at 1, so whichever is visible
    // stands before the texts.
    if (row != nullptr) {
        row->pack_start(*icon_, false, false);
        row->reorder_child(*icon_, 0);
        row->pack_start(*spinner_, false, false);
        row->reorder_child(*spinner_, 1);
    }
    if (danger) {
        // The title is looked up by the tile's name plus "-title", so this depends on how
        // makeTileButton() names its label.
        if (Gtk::Widget* label = ui::findByName(*button_, name + "-title"))
            ui::applyTextStyle(*label, ui::TextStyle::danger);
        icon_->get_style_context()->add_class("vm-danger");
    }
    button_->signal_clicked().connect([this] {
        // Clicks that arrive while work is under way are ignored here, besides the button being
        // insensitive.
        if (!busy_) run();
        async::drainMicrotasks();
    });
    pack_start(*button_, false, false);
    show_all();
}

// Tells pending continuations that the tile is gone. They check both for an expired pointer and
// for false, which also covers the time when the flag still exists during destruction.
AccountTile::~AccountTile() {
    *alive_ = false;
}

void AccountTile::setBusy(bool busy) {
    busy_ = busy;
    button_->set_sensitive(!busy);
}

// ---- sign in ---------------------------------------------------------------

SignInTile::SignInTile(AccountTileContext context)
    : AccountTile(context, "settings-sign-in", "system-users-symbolic",
                  context.texts.accountSignIn(), context.texts.accountSignInSubtitle()) {}

void SignInTile::run() {
    // Set before the flow starts, so a second click cannot start another one.
    setBusy(true);
    auto done = flow_.run(*context_.providers);
    std::weak_ptr<bool> alive = alive_;
    // `this` is a plain pointer, so the flag is tested before any member is used.
    done.onComplete([this, alive, done] {
        auto live = alive.lock();
        if (!live || !*live) return;
        // The error test comes first because the outcome may be read only when the future holds a
        // value. Outcomes other than failed end without a notice.
        if (done.hasError() || *done.peek() == features::SignInOutcome::failed)
            snack(*context_.host, context_.texts.accountSignInFailed(), true);
        setBusy(false);
    });
}

// ---- sign out --------------------------------------------------------------

SignOutTile::SignOutTile(AccountTileContext context)
    : AccountTile(context, "settings-sign-out", "system-log-out-symbolic",
                  context.texts.accountSignOut(), context.texts.accountSignOutSubtitle()) {}

void SignOutTile::run() {
    async::detach(signOut(this, alive_), "sign out");
}

// Static, with the tile passed as a pointer, because the coroutine can outlive it: `self` may be
// used after a wait only once gone() has answered false.
async::Future<void> SignOutTile::signOut(SignOutTile* self, std::weak_ptr<bool> alive) {
    const AccountTileContext context = self->context_;
    auto gone = [&alive] {
        auto live = alive.lock();
        return !live || !*live;
    };
    // If the service cannot tell, this stays false and the plain question is asked; the failure
    // does not block signing out.
    bool shared = false;
    try {
        auto asking = context.providers->read(providers::identityServiceProvider)->sharesSignIn();
        shared = co_await asking;
    } catch (...) {
    }
    if (gone()) co_return;
    // Fetched after the wait, so that it is the window of this moment; without one there is
    // nothing to ask in, and the sign-out is dropped.
    Gtk::Window* window = context.window ? context.window() : nullptr;
    if (window == nullptr) co_return;
    std::string body = context.texts.signOutBody();
    std::optional<std::string> title;
    if (shared) {
        // A shared sign-in adds a second paragraph and replaces the title, so the user learns of
        // the wider effect before confirming.
        body += "\n\n" + context.texts.signOutSharedNote();
        title = context.texts.signOutAllTitle();
    }
    auto asked = confirmSignOut(*window, context.texts, body, title);
    const bool yes = co_await asked;
    if (!yes || gone()) co_return;
    self->setBusy(true);
    auto steps = signOutOfAccount(*context.providers);
    const bool all = co_await steps;
    if (!all) {
        // Half signed out: say so and stay, so it can be tried again.
        snack(*context.host, context.texts.signOutUnfinished(), true);
        if (!gone()) self->setBusy(false);
        co_return;
    }
    // May take the page away, and this tile with it, so gone() is asked again afterwards.
    if (context.back) context.back();
    if (!gone()) self->setBusy(false);
}

// ---- delete the account ------------------------------------------------------

DeleteAccountTile::DeleteAccountTile(AccountTileContext context)
    : AccountTile(context, "settings-delete-account", "user-trash-symbolic",
                  context.texts.accountDelete(), context.texts.accountDeleteSubtitle(), true) {}

void DeleteAccountTile::run() {
    async::detach(remove(this, alive_), "delete account");
}

// Works under the same lifetime rule as signOut(): a copied context, and a gone() test after each
// wait.
async::Future<void> DeleteAccountTile::remove(DeleteAccountTile* self, std::weak_ptr<bool> alive) {
    const AccountTileContext context = self->context_;
    auto gone = [&alive] {
        auto live = alive.lock();
        return !live || !*live;
    };
    Gtk::Window* window = context.window ? context.window() : nullptr;
    if (window == nullptr) co_return;
    auto asked = showDeleteAccountDialog(*window, context.texts);
    const bool yes = co_await asked;
    if (!yes || gone()) co_return;
    self->setBusy(true);
    // The spinner takes the image's place for as long as the deletion runs.
    self->icon_->hide();
    self->spinner_->show();
    self->spinner_->start();
    auto deleting = deleteAccountAndWipe(*context.providers);
    const DeleteOutcome outcome = co_await deleting;
    // Any outcome but success puts the row back as it was, so the user can try again; an expired
    // sign-in gets its own text, the rest share one.
    if (outcome != DeleteOutcome::deleted) {
        // The notice belongs to the row here: if the tile has gone, the coroutine ends without
        // showing it.
        if (gone()) co_return;
        self->spinner_->stop();
        self->spinner_->hide();
        self->icon_->show();
        self->setBusy(false);
        snack(*context.host, outcome == DeleteOutcome::signInExpired
                                 ? context.texts.deleteAccountSignInExpired()
                                 : context.texts.deleteAccountFailed());
        co_return;
    }
    // Stays busy: the row goes with the account.
    if (!gone() && context.unwind) context.unwind();
}

}  // namespace velmarin::settings
