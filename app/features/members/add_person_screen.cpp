/*
 * Builds the page that takes a name and offers two ways to add the person. The invitation calls
 * createMember from here through MemberCreator; the other way pushes NoAccountConfirmScreen, which
 * makes the call itself and whose id closes this page as well. Both pages hand their outcome to
 * reportAdded, so snack bars and closing agree. A completion may run after its page is gone, so it
 * works on captured copies and touches the page only while alive_ holds true.
 */
#include "app/features/members/add_person_screen.h"

#include "app/features/members/no_account_confirm_screen.h"
#include "app/routing/app_router.h"
#include "toolkit/ui/style.h"

namespace velmarin::members {

namespace {

// The column a page of this pair scrolls.
Gtk::Box& scrollingBody(Gtk::Box& page) {
    auto* body = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
    body->set_border_width(24);
    auto* scroller = Gtk::manage(new Gtk::ScrolledWindow());
    // Only the height scrolls; the width follows what the content asks for.
    scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller->add(*body);
    page.pack_start(*scroller, true, true);
    return *body;
}

}  // namespace

// The builder holds the router weakly and the host by plain pointer, so the host has to outlive
// the page that is built with it.
async::Future<std::optional<std::string>> pushAddPersonScreen(
    std::shared_ptr<state::ProviderContainer> providers, ui::ViewHost& host,
    l10n::AppLocalizations texts) {
    auto router = providers->read(routing::appRouterProvider);
    ui::ViewHost* frame = &host;
    std::weak_ptr<router::Router> weak = router;
    ui::ResultPageBuilder<std::string> build = [providers, frame, texts,
                                                weak](ui::PageCloser<std::string> close) {
        return std::make_unique<AddPersonScreen>(providers, *frame, texts, weak.lock(),
                                                 std::move(close));
    };
    return ui::pushResultPage<std::string>(router, "AddPersonScreen", std::move(build));
}

// `skipped` stays silent, and `failed` leaves the page open with its name for another try. The
// snack bar belongs to the host, not the page, so it can outlast the closing that follows.
void reportAdded(ui::ViewHost* host, const l10n::AppLocalizations& texts, const std::string& name,
                 const MemberAdded& outcome, const ui::PageCloser<std::string>& close) {
    if (outcome.kind == MemberAdded::Kind::skipped) return;
    if (host != nullptr) {
        ui::SnackBarSpec spec;
        spec.text = outcome.kind == MemberAdded::Kind::added ? texts.addPersonAdded(name)
                                                             : texts.addPersonFailed();
        async::detach(host->showSnackBar(std::move(spec)), "add person");
    }
    if (outcome.kind == MemberAdded::Kind::added) close(outcome.id);
}

// providers_ copies the pointer before creator_ moves it away; the members' declaration order
// ensures that. creator_ itself holds the container only weakly.
AddPersonScreen::AddPersonScreen(std::shared_ptr<state::ProviderContainer> providers,
                                 ui::ViewHost& host, l10n::AppLocalizations texts,
                                 std::shared_ptr<router::Router> router,
                                 ui::PageCloser<std::string> close)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      providers_(providers),
      host_(host),
      texts_(texts),
      router_(router),
      close_(std::move(close)),
      creator_(std::move(providers)) {
    set_name("add-person-screen");
    pack_start(*Gtk::manage(new ui::AppBar(texts_.addPersonTitle())), false, false);
    Gtk::Box& body = scrollingBody(*this);

    Gtk::Label* label =
        ui::makeLabel(texts_.addPersonName(), ui::TextStyle::label, "add-person-name-label");
    label->set_xalign(0);
    body.pack_start(*label, false, false);
    field_.set_name("add-person-name");
    // The limit applies to the raw text, before trimming: "  Ann  " uses 7 of the 64 characters
    // although only 3 are sent.
    field_.set_max_length(kNameLimit);
    field_.set_input_hints(Gtk::INPUT_HINT_UPPERCASE_WORDS);
    // The visible label is a separate widget, so the field needs its own name for screen readers.
    field_.get_accessible()->set_name(texts_.addPersonName());
    field_.signal_changed().connect([this] { update(); });
    body.pack_start(field_, false, false);
    counter_.set_name("add-person-name-counter");
    counter_.set_xalign(1);
    ui::applyTextStyle(counter_, ui::TextStyle::caption);
    body.pack_start(counter_, false, false);

    Gtk::Label* recommended = ui::makeLabel(texts_.addPersonRecommended(), ui::TextStyle::label,
                                            "add-person-recommended");
    recommended->set_xalign(0);
    recommended->get_style_context()->add_class("vm-accent");
    body.pack_start(*recommended, false, false);
    Gtk::Label* why = ui::makeLabel(texts_.addPersonRecommendedText(), ui::TextStyle::bodyMuted,
                                    "add-person-recommended-text");
    why->set_xalign(0);
    body.pack_start(*why, false, false);

    withAccount_ = ui::makeButton(texts_.addPersonWithAccount(), ui::ButtonStyle::filled,
                                  "add-person-with-account");
    withoutAccount_ = ui::makeButton(texts_.addPersonWithoutAccount(), ui::ButtonStyle::text,
                                     "add-person-without-account");
    withAccount_->signal_clicked().connect([this] { withAccount(); });
    withoutAccount_->signal_clicked().connect([this] { withoutAccount(); });
    body.pack_start(*withAccount_, false, false);
    body.pack_start(*withoutAccount_, false, false);
    // update() dereferences both buttons, so its first call waits until they exist. The field is
    // still empty, so both start disabled.
    update();
    show_all();
}

// A pending completion shares this flag and learns from it that `this` may no longer be used.
AddPersonScreen::~AddPersonScreen() {
    *alive_ = false;
}

void AddPersonScreen::update() {
    const bool ready = !name().empty() && !busy();
    withAccount_->set_sensitive(ready);
    withoutAccount_->set_sensitive(ready);
    counter_.set_text(std::to_string(field_.get_text_length()) + "/" + std::to_string(kNameLimit));
}

void AddPersonScreen::withAccount() {
    const std::string given = name();
    data::CreateMemberOptions options;
    options.accountOffer = true;
    auto adding = creator_.add(given, options);
    // add has raised the busy flag by now, so this disables both buttons. After a skipped add they
    // stay as they were.
    update();
    adding.onComplete([this, alive = alive_, adding, given,
                       host = ui::WeakWidget<ui::ViewHost>(host_), texts = texts_, close = close_] {
        reportAdded(host.get(), texts, given, adding.hasValue() ? *adding.peek() : MemberAdded{},
                    close);
        // Tested after reportAdded, because closing the page there may already have destroyed it.
        if (*alive) update();
    });
}

void AddPersonScreen::withoutAccount() {
    const std::string given = name();
    auto router = router_.lock();
    if (given.empty() || !router) return;
    ui::ViewHost* host = &host_;
    // The name is fixed at the click; the confirmation shows and sends this trimmed copy.
    ui::ResultPageBuilder<std::string> build = [providers = providers_, host, texts = texts_,
                                                given](ui::PageCloser<std::string> close) {
        return std::make_unique<NoAccountConfirmScreen>(providers, *host, texts, given,
                                                        std::move(close));
    };
    auto confirming =
        ui::pushResultPage<std::string>(router, "NoAccountConfirmScreen", std::move(build));
    // The id closes this page too; none leaves it as it is, name and all.
    confirming.onComplete([confirming, close = close_] {
        // The first star reaches the optional, the second the id inside it. The page itself is not
        // captured, so no alive check is needed.
        if (confirming.hasValue() && *confirming.peek()) close(**confirming.peek());
    });
}

}  // namespace velmarin::members
