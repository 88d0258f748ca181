/*
 * Builds the foreign-session screen and runs its two actions, signing in again and disconnecting.
 * What it shows is derived from the app phase: a change of phase calls render(), which takes
 * texts, icon and button states from the current phase and two flags. An action sets the busy
 * flag, renders, and starts a detached coroutine that works on the providers. When the coroutine
 * is done and the screen still exists, it clears the flag and renders again. The screen does not
 * close itself; leaving it follows from the phase.
 */
#include "app/features/foreign_session/foreign_session_screen.h"

#include "app/providers/chat_pairing.h"
#include "app/providers/identity_providers.h"
#include "app/services/identity/identity_service.h"
#include "app/services/identity/oidc.h"
#include "toolkit/log/logger.h"
#include "toolkit/ui/style.h"

namespace velmarin::foreign_session {
namespace {

const log::Logger kLog("foreign-session");

void wrapped(Gtk::Label& label, const std::string& name, ui::TextStyle style) {
    label.set_name(name);
    ui::applyTextStyle(label, style);
    label.set_line_wrap(true);
    // Breaks between words where it can and inside a word where it must, so even a long name
    // without a break point stays within the column.
    label.set_line_wrap_mode(Pango::WRAP_WORD_CHAR);
    ui::centerText(label);
    // Keeps the column within about 420 px.
    label.set_max_width_chars(44);
}

}  // namespace

// The result is for display only. The added characters are invisible but they are part of the
// string, so it no longer equals the host name and must not be used as an address or compared with
// one.
std::string breakableHost(std::string_view host) {
    std::string out;
    out.reserve(host.size() + 8);
    for (const char ch : host) {
        out += ch;
        if (ch == '.' || ch == '-') out += "\u200B";
    }
    return out;
}

ForeignSessionTexts foreignSessionTexts(const l10n::AppLocalizations& texts,
                                        const providers::PhaseForeignSession& phase) {
    const std::string host = breakableHost(phase.session.velmarin);
    ForeignSessionTexts out;
    // The title depends on needsReauth alone, the body on the e-mail as well. If the sign-in has
    // ended but no e-mail is known, the title asks to sign in again while the body is the general
    // one, because the other two need an address to name.
    out.title = phase.needsReauth ? texts.foreignTitleReauth() : texts.foreignTitleOther();
    if (phase.needsReauth && phase.email)
        out.body = texts.foreignBodyReauth(*phase.email, host);
    else if (phase.email)
        out.body = texts.foreignBodyEmail(host, *phase.email);
    else
        out.body = texts.foreignBodyOther(host);
    return out;
}

ForeignSessionScreen::ForeignSessionScreen(state::ProviderContainer& providers, ui::ViewHost& host,
                                           const l10n::AppLocalizations& texts)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL), providers_(providers), host_(host), texts_(texts) {
    set_name("foreign-session-screen");
    column_.set_border_width(24);
    column_.set_halign(Gtk::ALIGN_CENTER);
    column_.set_valign(Gtk::ALIGN_CENTER);
    wrapped(title_, "foreign-session-title", ui::TextStyle::title);
    column_.pack_start(title_, false, false);
    icon_.set_pixel_size(40);
    icon_.get_style_context()->add_class("vm-accent");
    column_.pack_start(icon_, false, false);
    wrapped(body_, "foreign-session-body", ui::TextStyle::body);
    column_.pack_start(body_, false, false);
    wrapped(wrong_, "foreign-session-wrong-account", ui::TextStyle::danger);
    // Keeps show_all(), called here and by whoever shows the window, from revealing the message.
    // Its visibility follows wrongAccount_ alone.
    wrong_.set_no_show_all(true);
    column_.pack_start(wrong_, false, false);

    signIn_.set_name("foreign-session-sign-in");
    signIn_.get_style_context()->add_class("vm-filled");
    signInLabel_.set_name("foreign-session-sign-in-label");
    signInLabel_.set_text(texts_.foreignSignIn());
    signInLabel_.set_ellipsize(Pango::ELLIPSIZE_END);
    signIn_.add(signInLabel_);
    signIn_.signal_clicked().connect([this] { signIn(); });
    column_.pack_start(signIn_, false, false);
    disconnect_ = ui::makeButton(texts_.foreignDisconnect(), ui::ButtonStyle::outlined,
                                 "foreign-session-disconnect");
    // The label is the button's own child, and the cast covers a button whose child is something
    // else.
    if (auto* label = dynamic_cast<Gtk::Label*>(disconnect_->get_child()))
        label->set_ellipsize(Pango::ELLIPSIZE_END);
    disconnect_->signal_clicked().connect([this] { signOutVelmarin(); });
    column_.pack_start(*disconnect_, false, false);
    wrapped(note_, "foreign-session-note", ui::TextStyle::caption);
    note_.set_text(texts_.foreignNote());
    column_.pack_start(note_, false, false);

    // There is no sideways scrolling, so the content has to fit the width: the texts wrap and the
    // button labels are shortened. Only the height may overflow and scroll.
    scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller_.add(column_);
    pack_start(scroller_, true, true);
    // The subscription is a member declared after the widgets, so it is destroyed before them and
    // the callback cannot reach a label that is gone.
    phaseSub_ = providers_.listen(providers::appPhaseProvider,
                                  [this](const auto*, const auto&) { render(); });
    render();
    show_all();
    wrong_.set_visible(wrongAccount_);
}

ForeignSessionScreen::~ForeignSessionScreen() {
    // Running actions hold a weak pointer to this flag. Once it is reset their lock() fails, and
    // they end without touching the screen.
    alive_.reset();
}

std::optional<providers::PhaseForeignSession> ForeignSessionScreen::phase() const {
    const auto current = providers_.read(providers::appPhaseProvider);
    if (const auto* foreign = std::get_if<providers::PhaseForeignSession>(&current))
        return *foreign;
    return std::nullopt;
}

// If the phase is no longer a foreign session, the last texts stay in place instead of turning
// blank, and signing in is disabled. Both buttons are off while an action runs.
void ForeignSessionScreen::render() {
    const auto current = phase();
    if (current) {
        const auto shown = foreignSessionTexts(texts_, *current);
        title_.set_text(shown.title);
        body_.set_text(shown.body);
        icon_.set_from_icon_name(
            current->needsReauth ? "system-log-out-symbolic" : "avatar-default-symbolic",
            Gtk::ICON_SIZE_DIALOG);
        icon_.set_pixel_size(40);
        wrong_.set_text(texts_.foreignWrongAccount(breakableHost(current->session.velmarin)));
    }
    wrong_.set_visible(wrongAccount_);
    signIn_.set_sensitive(!busy_ && current.has_value());
    disconnect_->set_sensitive(!busy_);
}

void ForeignSessionScreen::signIn() {
    const auto current = phase();
    // The button is disabled in these cases, but the method is public and can be called without
    // it. Only one action may run at a time.
    if (!current || busy_) return;
    std::optional<std::string> expected;
    // Noted before the sign-in starts, because the phase may change while it runs. It stays empty
    // if the session does not know its account.
    if (const auto* known = current->session.account.known()) expected = known->subject;
    busy_ = true;
    wrongAccount_ = false;
    render();
    async::detach(runSignIn(this, alive_, std::move(expected)), "sign in again");
}

async::Future<void> ForeignSessionScreen::runSignIn(ForeignSessionScreen* self,
                                                    std::weak_ptr<bool> alive,
                                                    std::optional<std::string> expected) {
    // Taken before the first co_await: the screen may be destroyed while the coroutine waits, and
    // self must not be used then, but the container outlives the screen.
    state::ProviderContainer& p = self->providers_;
    std::optional<std::string> failure;
    std::optional<std::string> signedIn;
    try {
        auto signingIn = p.read(providers::identityServiceProvider)->signInAnother();
        const models::AccountSession account = co_await signingIn;
        // Stored as soon as the sign-in has succeeded, so the comparison below works even if the
        // pairing state then fails to load.
        signedIn = account.userId;
        // Both values were worked out for the earlier account. They are invalidated before the
        // read below, so that it gets the future of the new build and not the old result.
        p.invalidate(providers::accountProvider);
        p.invalidate(providers::chatPairingProvider);
        auto rebuilt = p.read(providers::chatPairingProvider.future());
        try {
            // Waiting here keeps the buttons disabled until the pairing state has settled. An
            // error at this point is only logged: the sign-in itself went through, so no failure
            // is shown.
            co_await rebuilt;
        } catch (const std::exception& e) {
            kLog.info("pairing state after the sign-in", e.what());
        }
    } catch (const identity::OidcCancelled&) {
        // The user closed the browser: nothing to say.
    } catch (const std::exception& e) {
        kLog.warning("sign-in failed", e.what());
        failure = "failed";
    }
    // From here on self is used again. No co_await follows, so this one check is enough for the
    // rest of the coroutine.
    if (!alive.lock()) co_return;
    // With acct-ann expected, a sign-in as acct-cid sets the flag and one as acct-ann does not.
    // After a cancelled or failed sign-in signedIn is empty and the flag stays off. If no account
    // was expected, whoever signs in counts as different.
    if (signedIn && signedIn != expected) self->wrongAccount_ = true;
    if (failure) {
        ui::SnackBarSpec spec;
        spec.text = self->texts_.foreignSignInFailed();
        spec.danger = true;
        async::detach(self->host_.showSnackBar(std::move(spec)), "sign-in failure");
    }
    self->busy_ = false;
    self->render();
}

void ForeignSessionScreen::signOutVelmarin() {
    const auto current = phase();
    if (!current || busy_) return;
    busy_ = true;
    render();
    // The session is handed over by value, so the coroutine has its own copy even if the phase
    // changes while it waits.
    async::detach(runDisconnect(this, alive_, current->session), "disconnect the velmarin");
}

async::Future<void> ForeignSessionScreen::runDisconnect(ForeignSessionScreen* self,
                                                        std::weak_ptr<bool> alive,
                                                        models::Session session) {
    state::ProviderContainer& p = self->providers_;  // outlives the screen
    try {
        auto removing = p.read(providers::chatPairingProvider.notifier())
                            ->removeForeignSession(std::move(session));
        co_await removing;
        // The pairing state may read the same as before (unpaired): the phase
        // is derived again so that it sees the session gone.
        p.invalidate(providers::appPhaseProvider);
    } catch (const std::exception& e) {
        kLog.warning("disconnect failed", e.what());  // not shown here
    }
    if (!alive.lock()) co_return;
    // Reached after a failure too, so the buttons come back and the user can try again.
    self->busy_ = false;
    self->render();
}

}  // namespace velmarin::foreign_session
