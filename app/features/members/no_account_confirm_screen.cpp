/*
 * Shows what adding a person without an account costs and calls createMember only once that is
 * confirmed. confirm sends the name with withoutAccount set, disables both buttons during the call
 * and passes the outcome to reportAdded, which closes the page with the id or leaves it open for
 * another try. Cancel closes it with none.
 */
#include "app/features/members/no_account_confirm_screen.h"

#include "app/features/members/add_person_screen.h"
#include "toolkit/ui/style.h"

namespace velmarin::members {

// The container is moved into creator_, which holds it only weakly. Once it is gone, confirm ends
// as `skipped` and shows nothing.
NoAccountConfirmScreen::NoAccountConfirmScreen(std::shared_ptr<state::ProviderContainer> providers,
                                               ui::ViewHost& host, l10n::AppLocalizations texts,
                                               std::string name, ui::PageCloser<std::string> close)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      host_(host),
      texts_(texts),
      name_(std::move(name)),
      close_(std::move(close)),
      creator_(std::move(providers)) {
    set_name("no-account-confirm-screen");
    pack_start(*Gtk::manage(new ui::AppBar(texts_.addPersonWithoutAccount())), false, false);
    auto* body = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 16));
    body->set_border_width(24);
    auto* scroller = Gtk::manage(new Gtk::ScrolledWindow());
    scroller->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller->add(*body);
    pack_start(*scroller, true, true);

    Gtk::Label* headline =
        ui::makeLabel(texts_.noAccountHeadline(name_), ui::TextStyle::title, "no-account-headline");
    headline->set_xalign(0);
    body->pack_start(*headline, false, false);
    // Adds one icon and text row to the body. The icon is aligned to the top, so it stays beside
    // the first line when the text runs over several.
    auto cost = [body](const std::string& text, const std::string& key) {
        auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
        auto* icon = Gtk::manage(new Gtk::Image());
        icon->set_from_icon_name("help-about-symbolic", Gtk::ICON_SIZE_BUTTON);
        icon->set_pixel_size(20);
        icon->set_valign(Gtk::ALIGN_START);
        icon->get_style_context()->add_class("vm-muted");
        row->pack_start(*icon, false, false);
        Gtk::Label* label = ui::makeLabel(text, ui::TextStyle::body, key);
        label->set_xalign(0);
        row->pack_start(*label, true, true);
        body->pack_start(*row, false, false);
    };
    cost(texts_.noAccountCostRecovery(), "no-account-cost-recovery");
    cost(texts_.noAccountCostTrust(), "no-account-cost-trust");

    confirm_ = ui::makeButton(texts_.addPersonWithoutAccount(), ui::ButtonStyle::outlined,
                              "no-account-confirm");
    cancel_ = ui::makeButton(texts_.noAccountCancel(), ui::ButtonStyle::text, "no-account-cancel");
    confirm_->signal_clicked().connect([this] { confirm(); });
    // None tells the page below that nobody was added, so it stays open with its name.
    cancel_->signal_clicked().connect([this] { close_(std::nullopt); });
    body->pack_start(*confirm_, false, false);
    body->pack_start(*cancel_, false, false);
    show_all();
}

NoAccountConfirmScreen::~NoAccountConfirmScreen() {
    *alive_ = false;
}

// Cancel is disabled too: closing with none during a call would drop the id of a person who may
// still be added.
void NoAccountConfirmScreen::update() {
    confirm_->set_sensitive(!busy());
    cancel_->set_sensitive(!busy());
}

void NoAccountConfirmScreen::confirm() {
    data::CreateMemberOptions options;
    options.withoutAccount = true;
    auto adding = creator_.add(name_, options);
    update();
    // The callback holds copies of all that reportAdded needs, so the outcome is still shown if
    // this page goes first. A future without a value counts as `skipped`.
    adding.onComplete([this, alive = alive_, adding, name = name_,
                       host = ui::WeakWidget<ui::ViewHost>(host_), texts = texts_, close = close_] {
        reportAdded(host.get(), texts, name, adding.hasValue() ? *adding.peek() : MemberAdded{},
                    close);
        // reportAdded may have closed this page, so the flag is read only now.
        if (*alive) update();
    });
}

}  // namespace velmarin::members
