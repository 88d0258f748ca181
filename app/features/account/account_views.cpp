/*
 * Builds the widgets that start a sign-in, ask for a new one and open the account page. The screen
 * and the banner each run a flow, lock their buttons while it lasts and report a failed outcome as
 * a snack bar on the host. The answers come through futures that may outlive the widget, so their
 * handlers check a shared alive flag, cleared by the destructor, before they touch a member. The
 * account tile works from local copies instead, because opening the page may destroy it. Banner
 * and tile follow providers through subscriptions and show or hide themselves.
 */
#include "app/features/account/account_views.h"

#include "app/providers/external_links.h"
#include "app/providers/identity_providers.h"
#include "app/providers/onboarding.h"
#include "toolkit/log/logger.h"
#include "toolkit/ui/accessible.h"
#include "toolkit/ui/style.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::features {

namespace {

// Serves both the first sign-in and the repeated one. The snack bar's future is detached, as
// nothing here waits for its result.
void errorSnack(ui::ViewHost& host, const std::string& text) {
    ui::SnackBarSpec spec;
    spec.text = text;
    spec.danger = true;
    async::detach(host.showSnackBar(std::move(spec)), "sign-in failure");
}

// The pixel size overrides the dialog icon size, so `size` alone decides how large the icon is
// drawn. The image is managed: the container it is packed into owns it.
Gtk::Image* icon(const std::string& name, int size, const std::string& widgetName = {}) {
    auto* image = Gtk::make_managed<Gtk::Image>();
    image->set_from_icon_name(name, Gtk::ICON_SIZE_DIALOG);
    image->set_pixel_size(size);
    if (!widgetName.empty()) image->set_name(widgetName);
    return image;
}

}  // namespace

// An empty string leaves out its part: an icon, the subtitle or the widget names. The labels'
// names derive from `name`: "manage-account-tile" gives "manage-account-tile-title" and
// "manage-account-tile-subtitle".
Gtk::Button* makeTileButton(const std::string& iconName, const std::string& title,
                            const std::string& subtitle, const std::string& trailingIcon,
                            const std::string& name) {
    auto* button = Gtk::make_managed<Gtk::Button>();
    button->set_relief(Gtk::RELIEF_NONE);
    button->get_style_context()->add_class("vm-hoverable");
    if (!name.empty()) button->set_name(name);
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 16);
    row->set_border_width(8);
    if (!iconName.empty()) {
        Gtk::Widget* leading = icon(iconName, 24);
        // The icons are decoration; the accessible name and description carry what the tile says.
        ui::hideFromAssistiveTech(*leading);
        row->pack_start(*leading, false, false);
    }
    // Named by its title, not by whatever label comes first (an initial).
    ui::setAccessibleName(*button, title);
    if (!subtitle.empty()) ui::setAccessibleDescription(*button, subtitle);
    auto* text = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    auto* t = ui::makeLabel(title, ui::TextStyle::body, name.empty() ? "" : name + "-title");
    t->set_xalign(0);
    text->pack_start(*t, false, false);
    if (!subtitle.empty()) {
        auto* s = ui::makeLabel(subtitle, ui::TextStyle::bodyMuted,
                                name.empty() ? "" : name + "-subtitle");
        s->set_xalign(0);
        // A long subtitle grows downwards instead of widening the tile.
        s->set_line_wrap(true);
        text->pack_start(*s, false, false);
    }
    row->pack_start(*text, true, true);
    if (!trailingIcon.empty()) {
        Gtk::Widget* trailing = icon(trailingIcon, 16);
        ui::hideFromAssistiveTech(*trailing);
        row->pack_end(*trailing, false, false);
    }
    button->add(*row);
    return button;
}

SignInScreen::SignInScreen(state::ProviderContainer& providers, ui::ViewHost& host,
                           const l10n::AppLocalizations& texts, std::optional<std::string> notice)
    : providers_(providers), host_(host), texts_(texts) {
    set_name("sign-in-screen");
    auto* page = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    // Without sideways scrolling the column's minimum width becomes the page's; only a lack of
    // height brings a scroll bar.
    scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    auto* column = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 16);
    column->set_border_width(32);
    column->set_halign(Gtk::ALIGN_CENTER);
    column->set_valign(Gtk::ALIGN_CENTER);
    column->set_size_request(360, -1);
    column->pack_start(*icon("mail-read-symbolic", 64, "sign-in-icon"), false, false);
    auto* title = ui::makeLabel(texts_.signInTitle(), ui::TextStyle::headline, "sign-in-title");
    ui::centerText(*title);
    column->pack_start(*title, false, false);
    auto* body = ui::makeLabel(texts_.signInBody(), ui::TextStyle::bodyMuted, "sign-in-body");
    ui::centerText(*body);
    body->set_max_width_chars(44);
    column->pack_start(*body, false, false);
    if (notice) {
        auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
        box->get_style_context()->add_class("vm-info-container");
        box->set_name("sign-in-notice-box");
        auto* text = ui::makeLabel(*notice, ui::TextStyle::body, "sign-in-notice");
        text->set_margin_start(12);
        text->set_margin_end(12);
        text->set_margin_top(8);
        text->set_margin_bottom(8);
        box->pack_start(*text, false, false);
        column->pack_start(*box, false, false);
    }
    continue_ =
        ui::makeButton(texts_.signInContinue(), ui::ButtonStyle::filled, "sign-in-continue");
    continue_->signal_clicked().connect([this] { signIn(); });
    column->pack_start(*continue_, false, false);
    withoutAccount_ = ui::makeButton(texts_.signInWithoutAccount(), ui::ButtonStyle::text,
                                     "sign-in-without-account");
    withoutAccount_->signal_clicked().connect([this] { continueWithoutAccount(); });
    column->pack_start(*withoutAccount_, false, false);
    scroller->add(*column);
    page->pack_start(*scroller, true, true);
    add(*page);

    layer_ = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    layer_->set_name("sign-in-busy");
    layer_->get_style_context()->add_class("vm-busy-scrim");
    auto* spinner = Gtk::make_managed<Gtk::Spinner>();
    spinner->start();
    spinner->set_size_request(48, 48);
    layer_->pack_start(*spinner, true, false);
    add_overlay(*layer_);
    show_all();
    // Comes after show_all(), which has made the spinner visible inside the layer; with the flag
    // set earlier, show_all() would skip both and setBusy() would later show an empty layer. From
    // here on a parent's show_all() cannot reveal it.
    layer_->set_no_show_all(true);
    layer_->hide();
}

// A pending handler holds only a weak pointer. The cleared flag turns it away even while something
// else still keeps the shared bool alive.
SignInScreen::~SignInScreen() {
    *alive_ = false;
}

void SignInScreen::setBusy(bool busy) {
    continue_->set_sensitive(!busy);
    withoutAccount_->set_sensitive(!busy);
    if (busy) {
        layer_->show();
    } else {
        layer_->hide();
    }
}

// The two buttons exclude each other: flow_ knows only of a running sign-in, so choosing_ covers
// the other choice.
void SignInScreen::signIn() {
    if (flow_.busy() || choosing_) return;
    auto done = flow_.run(providers_);
    // Set before the handler is attached, so that the handler's setBusy(false) comes last however
    // soon the flow ends.
    setBusy(true);
    std::weak_ptr<bool> alive = alive_;
    done.onComplete([this, alive, done] {
        auto live = alive.lock();
        if (!live || !*live) return;
        // peek() is read only once an error is ruled out. Any outcome other than `failed` just
        // gives the buttons back.
        if (!done.hasError() && *done.peek() == SignInOutcome::failed)
            errorSnack(host_, texts_.signInFailed());
        setBusy(false);
    });
}

void SignInScreen::continueWithoutAccount() {
    if (flow_.busy() || choosing_) return;
    // Stays set until the store has answered, so a second click or a sign-in in between returns at
    // once.
    choosing_ = true;
    setBusy(true);
    auto done = providers_.read(providers::chatOnlyModeProvider.notifier())->setChatOnly();
    std::weak_ptr<bool> alive = alive_;
    done.onComplete([this, alive, done] {
        auto live = alive.lock();
        if (!live || !*live) return;
        choosing_ = false;
        // A failed write is logged, not shown; the buttons come back either way, so the user can
        // choose again.
        if (done.hasError()) {
            log::Logger("velmarin.account")
                .warning("chat-only mode not stored", log::describeException(done.error()));
        }
        setBusy(false);
    });
}

// Wraps `page`: the banner sits above it at its own height and the page takes the rest, so hiding
// the banner hands its space to the page.
ReauthBanner::ReauthBanner(state::ProviderContainer& providers, ui::ViewHost& host,
                           const l10n::AppLocalizations& texts, Gtk::Widget& page)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      providers_(providers),
      host_(host),
      texts_(texts),
      banner_(Gtk::ORIENTATION_HORIZONTAL, 12) {
    set_name("reauth-wrapper");
    banner_.set_name("reauth-banner");
    banner_.get_style_context()->add_class("vm-warning-banner");
    banner_.set_border_width(8);
    banner_.pack_start(*icon("dialog-warning-symbolic", 20), false, false);
    text_ = ui::makeLabel(texts_.reauthBannerText(), ui::TextStyle::body, "reauth-banner-text");
    text_->set_xalign(0);
    banner_.pack_start(*text_, true, true);
    button_ = ui::makeButton(texts_.reauthSignInAgain(), ui::ButtonStyle::text, "reauth-sign-in");
    button_->signal_clicked().connect([this] { reauth(); });
    banner_.pack_end(*button_, false, false);
    pack_start(banner_, false, false);
    pack_start(page, true, true);
    show_all();
    // After show_all(), so the banner's children are already visible and banner_.show() is enough
    // to bring it back, while a later show_all() from a parent leaves a hidden banner hidden.
    banner_.set_no_show_all(true);
    subscription_ = providers_.listen(
        providers::needsReauthProvider,
        [this](const bool*, const bool& next) {
            needsReauth_ = next;
            show();
        },
        true);
}

// The owner's half of the condition; the provider's half is needsReauth_. Either may change first,
// as show() looks at both each time.
void ReauthBanner::setApplies(bool applies) {
    applies_ = applies;
    show();
}

void ReauthBanner::setTexts(const l10n::AppLocalizations& texts) {
    texts_ = texts;
    text_->set_text(texts_.reauthBannerText());
    // While a flow runs the button keeps its progress wording, now in the new language.
    button_->set_label(flow_.busy() ? texts_.reauthSigningIn() : texts_.reauthSignInAgain());
}

ReauthBanner::~ReauthBanner() {
    *alive_ = false;
}

// Switches the banner only, never the wrapped page. Inside this class the name hides
// Gtk::Widget::show().
void ReauthBanner::show() {
    if (needsReauth_ && applies_) {
        banner_.show();
    } else {
        banner_.hide();
    }
}

void ReauthBanner::reauth() {
    if (flow_.busy()) return;
    auto done = flow_.run(providers_);
    button_->set_label(texts_.reauthSigningIn());
    button_->set_sensitive(false);
    std::weak_ptr<bool> alive = alive_;
    done.onComplete([this, alive, done] {
        auto live = alive.lock();
        if (!live || !*live) return;
        // texts_ is read when the flow ends, so texts replaced by setTexts() in the meantime are
        // the ones used here and for the label below.
        if (!done.hasError() && *done.peek() == SignInOutcome::failed)
            errorSnack(host_, texts_.reauthFailed());
        button_->set_label(texts_.reauthSignInAgain());
        button_->set_sensitive(true);
    });
}

// `beforeOpening` may be empty; otherwise it runs on each click, before the browser is asked for,
// and may destroy the tile.
ManageAccountTile::ManageAccountTile(state::ProviderContainer& providers, ui::ViewHost& host,
                                     const l10n::AppLocalizations& texts,
                                     std::function<void()> beforeOpening)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      providers_(providers),
      host_(host),
      texts_(texts),
      beforeOpening_(std::move(beforeOpening)) {
    set_name("manage-account");
    std::string host_name;
    // A configuration that cannot be read must not stop the tile from being built; the subtitle
    // then gets an empty host name.
    try {
        host_name = providers_.read(providers::oidcConfigProvider).issuer.host();
    } catch (...) {
    }
    tile_ = makeTileButton("avatar-default-symbolic", texts_.manageAccountTitle(),
                           texts_.manageAccountSubtitle(host_name), "window-new-symbolic",
                           "manage-account-tile");
    tile_->signal_clicked().connect([this] { open(); });
    pack_start(*tile_, false, false);
    show_all();
    // Keeps a parent's show_all() from revealing the tile while there is no account.
    tile_->set_no_show_all(true);
    subscription_ = providers_.listen(
        providers::accountProvider,
        [this](const auto*, const state::AsyncValue<providers::AccountValue>& value) {
            // An error counts as no account. A value still loading gives a null pointer and a
            // signed-out one an empty optional, so the tile needs both checks to pass.
            const auto* account = value.hasError() ? nullptr : value.valueOrNull();
            if (account != nullptr && account->has_value()) {
                tile_->show();
            } else {
                tile_->hide();
            }
        },
        true);
}

ManageAccountTile::~ManageAccountTile() {
    *alive_ = false;
}

void ManageAccountTile::open() {
    // The callback may close the sheet this tile lives in.
    auto& providers = providers_;
    auto& host = host_;
    // A copy, since texts_ goes with the tile. The provider container and the host are only
    // referenced, so they must outlive the callback.
    const l10n::AppLocalizations texts = texts_;
    std::string uri;
    try {
        // Worked out before the callback runs, so that without an address nothing is closed and
        // the click has no effect.
        uri = providers::manageAccountUri(providers.read(providers::oidcConfigProvider).issuer);
    } catch (...) {
        return;
    }
    if (beforeOpening_) {
        // Runs from a copy: destroying the tile destroys beforeOpening_, which must not happen to
        // a function while it executes. After the call no member may be used.
        auto callback = beforeOpening_;
        callback();
    }
    // Starts as a finished `false`, so a launcher that throws ends like one that answers false:
    // the snack bar shows the address to open by hand.
    async::Future<bool> opened = async::Future<bool>::ready(false);
    try {
        opened = providers.read(providers::externalLinkLauncherProvider)(uri);
    } catch (...) {
    }
    // The page may be gone by the time the launcher answers.
    opened.onComplete([host = ui::WeakWidget<ui::ViewHost>(host), texts, uri, opened] {
        // Silent only when the launcher answered true; an error and a false both go on to the
        // message, if the host still exists.
        if (!opened.hasError() && *opened.peek()) return;
        ui::ViewHost* shown = host.get();
        if (shown == nullptr) return;
        ui::SnackBarSpec spec;
        spec.text = texts.manageAccountNoBrowser(uri);
        async::detach(shown->showSnackBar(std::move(spec)), "account page");
    });
}

}  // namespace velmarin::features
