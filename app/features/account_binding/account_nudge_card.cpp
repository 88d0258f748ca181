/*
 * Shows a card that offers to link an account and redraws it whenever something it depends on
 * changes. The first active session starts the decision; only a yes subscribes to the account
 * binding, and from then on rebuild() derives the card from the binding and the flags. Adding asks
 * the host for a sign-in link and hands it to the launcher, and the return to the foreground
 * fetches the binding anew. Completions that may outlive the card check `alive_` before touching
 * it.
 */
#include "app/features/account_binding/account_nudge_card.h"

#include "app/models/pairing.h"
#include "app/providers/account_nudge.h"
#include "app/providers/app_lifecycle.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/clients_providers.h"
#include "app/providers/device_join.h"
#include "app/providers/external_links.h"
#include "toolkit/log/logger.h"
#include "toolkit/ui/style.h"

namespace velmarin::features {

namespace {

const log::Logger& nudgeLog() {
    static const log::Logger logger("velmarin.account");
    return logger;
}

// The parameters are taken by value because the coroutine goes on using them after its caller has
// returned. A refused link and a launcher that reports no success both give false; a failed
// request fails the future.
async::Future<bool> startSignIn(std::shared_ptr<data::ClientsApi> api,
                                platform::UriLauncher launcher) {
    auto starting = api->startAccountBindingSignIn();
    const models::LinkUri link = co_await starting;
    // Whatever the host names, only a web page is opened.
    if (!openableSignInLink(link)) {
        // Only the scheme is logged, so the rest of the link stays out of the log.
        nudgeLog().warning("account sign-in link refused: scheme " + link.scheme);
        co_return false;
    }
    auto opening = launcher(link.text);
    co_return co_await opening;
}

}  // namespace

bool openableSignInLink(const models::LinkUri& link) {
    if (link.host.empty()) return false;
    if (link.scheme == "https") return true;
    return link.scheme == "http" && models::isLoopbackAddress(link.host);
}

AccountNudgeCard::AccountNudgeCard(state::ProviderContainer& providers, ui::ViewHost& host,
                                   const l10n::AppLocalizations& texts,
                                   platform::UriLauncher launcher)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      providers_(providers),
      host_(host),
      texts_(texts),
      launcher_(std::move(launcher)) {
    set_name("account-nudge-slot");
    if (!launcher_) launcher_ = providers_.read(providers::externalLinkLauncherProvider);
    pairingSub_ = providers_.listen(
        providers::chatPairingProvider,
        [this](const auto*, const state::AsyncValue<providers::ChatPairingState>&) {
            const auto session = providers::activeSessionOf(providers_);
            authenticated_ = session.has_value();
            // Decided once in the card's life, for the first session seen: the decision never
            // returns to undecided.
            if (authenticated_ && decision_ == Decision::undecided) decide(session->velmarin);
            rebuild();
        },
        true);
    lifecycleSub_ = providers_.listen(
        startup::appLifecycleProvider,
        [this](const startup::AppVisibility* before, const startup::AppVisibility& now) {
            // Back from the browser: the binding may be done by now.
            if (now == startup::AppVisibility::foreground && before != nullptr && *before != now &&
                decision_ == Decision::yes)
                providers_.invalidate(providers::accountBindingProvider);
        });
}

AccountNudgeCard::~AccountNudgeCard() {
    // Pending completions hold only a weak pointer, so from here on their lock() fails and they
    // leave `this` alone.
    alive_.reset();
}

void AccountNudgeCard::decide(const std::string& velmarin) {
    // No before the first wait, so nothing starts twice.
    decision_ = Decision::no;
    std::weak_ptr<bool> alive = alive_;
    auto deciding = providers::decideAccountNudge(providers_, velmarin);
    deciding.onComplete([this, alive, deciding] {
        if (!alive.lock()) return;
        // A failed decision counts as no, and hasValue() has to come before peek() is
        // dereferenced.
        decision_ = deciding.hasValue() && *deciding.peek() ? Decision::yes : Decision::no;
        if (decision_ == Decision::yes) {
            // Subscribed only after a yes, so a card that stays hidden never asks for the binding.
            bindingSub_ = providers_.listen(
                providers::accountBindingProvider, [this](const auto*, const auto&) { rebuild(); },
                false);
        }
        rebuild();
    });
}

// Discards the card and builds it again from the current state, so it may be called at any time
// and in any order.
void AccountNudgeCard::rebuild() {
    if (card_ != nullptr) {
        remove(*card_);
        card_ = nullptr;
    }
    // Leaves before the binding is read, for the same reason decide() subscribes late.
    if (!authenticated_ || dismissed_ || decision_ != Decision::yes) return;
    const auto binding = providers_.read(providers::accountBindingProvider);
    // An error, a value still loading and an empty binding all end without a card.
    const auto* value = binding.hasError() ? nullptr : binding.valueOrNull();
    if (value == nullptr || !value->has_value()) return;
    // Never reset, so a card that once showed the link as done keeps saying so.
    if ((*value)->signInBound) linked_ = true;

    auto [frame, card] = ui::makeListCard("account-nudge");
    auto* header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name("contact-new-symbolic", Gtk::ICON_SIZE_LARGE_TOOLBAR);
    header->pack_start(*icon, false, false);
    header->pack_start(
        *ui::makeLabel(texts_.accountNudgeTitle(), ui::TextStyle::headline, "account-nudge-title"),
        false, false);
    card->pack_start(*header, false, false);
    const std::string text = linked_             ? texts_.accountNudgeLinked()
                             : (*value)->offered ? texts_.accountNudgeOffered()
                                                 : texts_.accountNudgeNotOffered();
    auto* body = ui::makeLabel(text, ui::TextStyle::body, "account-nudge-text");
    body->set_line_wrap(true);
    body->set_xalign(0);
    card->pack_start(*body, false, false);
    auto* actions = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    actions->set_halign(Gtk::ALIGN_END);
    // The redraw waits for the idle loop because it destroys the very button whose click is being
    // handled. `dismissed_` stays set, so this card does not come back.
    auto close = [this] {
        dismissed_ = true;
        Glib::signal_idle().connect_once(sigc::mem_fun(*this, &AccountNudgeCard::rebuild));
    };
    if (linked_) {
        auto* done = ui::makeButton(texts_.accountNudgeDone(), ui::ButtonStyle::outlined,
                                    "account-nudge-done");
        done->signal_clicked().connect(close);
        actions->pack_start(*done, false, false);
    } else {
        auto* dismiss = ui::makeButton(texts_.accountNudgeDismiss(), ui::ButtonStyle::text,
                                       "account-nudge-dismiss");
        dismiss->signal_clicked().connect(close);
        actions->pack_start(*dismiss, false, false);
        if ((*value)->offered) {
            auto* add = ui::makeButton(texts_.accountNudgeAdd(), ui::ButtonStyle::outlined,
                                       "account-nudge-add");
            // Insensitive while a sign-in is starting; add() also checks the flag itself.
            add->set_sensitive(!adding_);
            add->signal_clicked().connect([this] { this->add(); });
            actions->pack_start(*add, false, false);
        }
    }
    card->pack_start(*actions, false, false);
    card_ = frame;
    pack_start(*card_, false, false);
    card_->show_all();
}

void AccountNudgeCard::add() {
    auto api = providers_.read(providers::clientsApiProvider);
    if (!api || adding_) return;
    adding_ = true;
    // Deferred as in `close`: the clicked button is part of the card being replaced.
    Glib::signal_idle().connect_once(sigc::mem_fun(*this, &AccountNudgeCard::rebuild));
    std::weak_ptr<bool> alive = alive_;
    auto starting = startSignIn(api, launcher_);
    starting.onComplete([this, alive, starting] {
        if (!alive.lock()) return;
        // A failed request, a refused link and a browser that did not open share one notice.
        // Success shows none, since the binding changes only once the person has finished in the
        // browser.
        if (!starting.hasValue() || !*starting.peek()) {
            ui::SnackBarSpec spec;
            spec.text = texts_.accountNudgeSignInFailed();
            async::detach(host_.showSnackBar(std::move(spec)), "account sign-in notice");
        }
        // Cleared on both outcomes, so the button can be used again if the browser was closed
        // without signing in.
        adding_ = false;
        rebuild();
    });
}

}  // namespace velmarin::features
