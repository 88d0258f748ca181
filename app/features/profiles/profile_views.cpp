/*
 * Shows which profile is in use and lets the user switch, copy, remove or add one. ProfileChip
 * redraws itself from the registry and activity providers, and its interactive form opens a bottom
 * sheet through showProfileSwitcher. The sheet lists the registry as read at opening, one tile per
 * entry, followed by account actions. Tiles start detached work; the longer flows are coroutines
 * that take the context by value, since they run on after the call that started them has returned.
 * Results are reported as snack bars on the host.
 */
#include "app/features/profiles/profile_views.h"

#include <glib.h>

#include "app/features/account/account_views.h"
#include "app/providers/identity_providers.h"
#include "app/providers/profile_activity.h"
#include "app/providers/profile_providers.h"
#include "app/providers/profile_switch.h"
#include "app/routing/routes.h"
#include "toolkit/log/logger.h"
#include "toolkit/ui/style.h"

namespace velmarin::features {

// Gives the text for a round badge: "anna" becomes "A", and an empty or malformed label becomes
// "?". Validating with an explicit length also rejects embedded zero bytes, so the scan below can
// rely on the terminator.
std::string profileInitial(const std::string& label) {
    if (label.empty() || !g_utf8_validate(label.data(), static_cast<gssize>(label.size()), nullptr))
        return "?";
    // One grapheme: the first character and the combining marks after it.
    const char* start = label.c_str();
    const char* end = g_utf8_next_char(start);
    while (*end != '\0') {
        const gunichar c = g_utf8_get_char(end);
        const GUnicodeType t = g_unichar_type(c);
        // Stops at the first character that is neither a combining mark nor one of the two listed
        // code points. For "e" followed by U+0301 and "va", the accent is kept and the scan ends
        // at "v".
        if (t != G_UNICODE_NON_SPACING_MARK && t != G_UNICODE_SPACING_MARK &&
            t != G_UNICODE_ENCLOSING_MARK && c != 0x200D && c != 0xFE0F)
            break;
        end = g_utf8_next_char(end);
    }
    // The length is in bytes, not characters. Upper-casing may lengthen the text, as "ß" becomes
    // "SS", so GLib returns a new buffer that must be released with g_free.
    gchar* upper = g_utf8_strup(start, end - start);
    std::string out = upper;
    g_free(upper);
    return out;
}

namespace {

Gtk::Widget* badge(const std::string& label, int size, const std::string& name) {
    auto* l = ui::makeLabel(profileInitial(label), ui::TextStyle::title, name);
    l->get_style_context()->add_class("vm-chip");
    l->get_style_context()->add_class("vm-chip-on");
    l->set_size_request(size, size);
    ui::centerText(*l);
    l->set_halign(Gtk::ALIGN_CENTER);
    l->set_valign(Gtk::ALIGN_CENTER);
    return l;
}

// The result points into the document passed in, so the caller must keep that document alive while
// using it. It is null when no id is active or when the active id matches no entry.
const profiles::ProfileEntry* activeEntry(const profiles::ProfileRegistryDoc& doc) {
    for (const auto& e : doc.entries)
        if (doc.activeProfileId && e.id == *doc.activeProfileId) return &e;
    return nullptr;
}

// Does not wait for the snack bar to finish, so callers can go on or return at once.
void snack(const ProfileSwitcherContext& c, const std::string& text) {
    ui::SnackBarSpec spec;
    spec.text = text;
    async::detach(c.host->showSnackBar(std::move(spec)), "profile switcher");
}

// Runs a sign-in for a further account and then offers pairing. It ends early, with a message,
// when the sign-in is not completed or yields the account that was already active.
async::Future<void> signInAnother(ProfileSwitcherContext c) {
    c.host->closeSheet();
    state::ProviderContainer& providers = *c.providers;
    // Read before the flow starts, so that the comparison below is with the account active until
    // then. If reading fails the value stays empty, the same-account check is skipped and the
    // sign-in still goes ahead.
    std::optional<std::string> before;
    try {
        auto reading = providers.read(providers::tokenStoreProvider)->activeAccount();
        before = co_await reading;
    } catch (...) {
    }
    // Kept by this coroutine until its end, because signedInUser is asked after run has finished.
    auto flow = std::make_shared<SignInFlow>();
    auto running = flow->run(providers, SignInFlow::Kind::anotherAccount);
    const SignInOutcome outcome = co_await running;
    if (outcome != SignInOutcome::signedIn) {
        snack(c, c.texts.profilesSignInUnfinished());
        co_return;
    }
    if (before && flow->signedInUser() == *before) {
        snack(c, c.texts.profilesSameAccount());
        co_return;
    }
    snack(c, c.texts.profilesSignedInPair());
    if (c.push) c.push(routing::AddVelmarinRoute{}.location());
}

// Asks before removing a profile. The entry is a copy, so the dialog and the removal refer to the
// same profile whatever happens to the registry meanwhile.
async::Future<void> removeFlow(ProfileSwitcherContext c, profiles::ProfileEntry entry) {
    // get_toplevel can return a widget that is not a window when the host is not placed in one;
    // then there is no parent for the dialog and nothing is removed.
    Gtk::Window* parent = dynamic_cast<Gtk::Window*>(c.host->get_toplevel());
    if (parent == nullptr) co_return;
    auto* box = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8));
    box->set_border_width(16);
    auto* address = ui::makeLabel(entry.velmarin, ui::TextStyle::body, "profile-remove-address");
    address->set_xalign(0);
    box->pack_start(*address, false, false);
    auto* body =
        ui::makeLabel(c.texts.profilesRemoveBody(), ui::TextStyle::body, "profile-remove-body");
    body->set_xalign(0);
    body->set_max_width_chars(48);
    box->pack_start(*body, false, false);
    // Profiles with this custody value get an additional warning in the dialog; the others see
    // only the general text.
    if (entry.keyCustody == "client_held") {
        auto* warning = ui::makeLabel(c.texts.profilesRemoveClientHeld(), ui::TextStyle::danger,
                                      "profile-remove-warning");
        warning->set_xalign(0);
        warning->set_max_width_chars(48);
        box->pack_start(*warning, false, false);
    }
    ui::DialogSpec spec;
    spec.name = "profile-remove-dialog";
    spec.title = c.texts.profilesRemoveTitle(providers::profileLabel(entry));
    spec.content = box;
    spec.buttons = {{c.texts.profilesRemoveCancel(), "no", "profile-remove-cancel"},
                    {c.texts.profilesRemoveConfirm(), "yes", "profile-remove-confirm"}};
    auto asked = ui::showDialog(*parent, std::move(spec));
    const std::optional<std::string> answer = co_await asked;
    // Only the confirm button yields "yes". An empty answer compares unequal too, so it counts as
    // a refusal and leaves the sheet open.
    if (answer != "yes") co_return;
    c.host->closeSheet();
    auto removing = profiles::removeProfile(*c.providers, entry.id);
    const profiles::RemovalResult failed = co_await removing;
    // An empty result means that nothing failed; otherwise the message says that the removal was
    // only partial.
    snack(c, failed.empty() ? c.texts.profilesRemoved() : c.texts.profilesRemovedPartly());
}

// One profile of the switcher.
class ProfileTile : public Gtk::EventBox {
public:
    ProfileTile(ProfileSwitcherContext c, profiles::ProfileEntry entry, bool active, int index)
        : c_(std::move(c)), entry_(std::move(entry)), active_(active) {
        // The tile's position is the prefix for its parts' names, so the second tile's title is
        // "profile-tile-1-title".
        const std::string id = "profile-tile-" + std::to_string(index);
        set_name(id);
        auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 16);
        row->set_border_width(8);
        const std::string label = providers::profileLabel(entry_);
        row->pack_start(*badge(label, 40, id + "-badge"), false, false);
        auto* text = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
        auto* title = ui::makeLabel(label, ui::TextStyle::body, id + "-title");
        title->set_xalign(0);
        title->set_ellipsize(Pango::ELLIPSIZE_END);
        text->pack_start(*title, false, false);
        subtitle_ = ui::makeLabel("", ui::TextStyle::bodyMuted, id + "-subtitle");
        subtitle_->set_xalign(0);
        text->pack_start(*subtitle_, false, false);
        row->pack_start(*text, true, true);
        if (active_) {
            auto* check = Gtk::make_managed<Gtk::Image>();
            check->set_from_icon_name("object-select-symbolic", Gtk::ICON_SIZE_BUTTON);
            check->set_name(id + "-in-use");
            // The tick is only a picture, so its meaning is given to assistive technology as a
            // name.
            check->get_accessible()->set_name(c_.texts.profilesInUse());
            row->pack_end(*check, false, false);
        }
        auto* more = Gtk::make_managed<Gtk::MenuButton>();
        more->set_name(id + "-more");
        more->set_tooltip_text(c_.texts.profilesMore());
        more->set_relief(Gtk::RELIEF_NONE);
        auto* menu = Gtk::make_managed<Gtk::Menu>();
        auto* remove = Gtk::make_managed<Gtk::MenuItem>(c_.texts.profilesRemove());
        remove->set_name(id + "-remove");
        remove->signal_activate().connect([this] { removeThis(); });
        menu->append(*remove);
        menu->show_all();
        more->set_popup(*menu);
        row->pack_end(*more, false, false);
        add(*row);
        // The event box must receive button events for the two gestures below: a long press copies
        // the address, a release taps the tile. Both gestures are held as members because the
        // widget does not own them.
        add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
        press_ = Gtk::GestureLongPress::create(*this);
        press_->signal_pressed().connect([this](double, double) { copy(); });
        click_ = Gtk::GestureMultiPress::create(*this);
        click_->signal_released().connect([this](int, double, double) { tap(); });
        // The active profile shows no activity line, so its tile needs no subscription.
        if (!active_) {
            activitySub_ = c_.providers->listen(
                providers::profileActivityProvider,
                [this](const auto*, const providers::ProfileActivity&) { renderSubtitle(); });
        }
        // Fills the label, which was created empty, without waiting for an activity change.
        renderSubtitle();
    }

    // Tapping the profile already in use just closes the sheet; any other tile also starts the
    // switch.
    void tap() {
        c_.host->closeSheet();
        if (active_) return;
        async::detach(profiles::switchProfile(*c_.providers, entry_.id), "switch profile");
    }
    void copy() {
        services::CopyOptions options;
        // The clipboard hook is optional; without it the options keep their default context.
        if (c_.clipboard) options.context = c_.clipboard();
        options.confirmation = c_.texts.profilesCopied();
        async::detach(services::AppClipboard::instance().copy(entry_.velmarin, options),
                      "copy the velmarin");
    }
    void removeThis() { async::detach(removeFlow(c_, entry_), "remove profile"); }

private:
    // Rebuilds the whole text on each call: the address, then the role if it is recognised, then
    // the activity count if it is above zero and the profile is not active. A count of 3 on an
    // inactive owner gives three lines; a count of 0 gives two.
    void renderSubtitle() {
        std::vector<std::string> lines{entry_.velmarin};
        if (auto kind = providers::roleKind(entry_.role))
            lines.push_back(*kind == providers::ProfileRoleKind::owner ? c_.texts.profilesOwner()
                                                                       : c_.texts.profilesMember());
        if (!active_) {
            const auto activity = c_.providers->read(providers::profileActivityProvider);
            if (auto it = activity.find(entry_.id); it != activity.end() && it->second > 0)
                lines.push_back(c_.texts.profilesActivity(it->second));
        }
        std::string text;
        // The line break goes before each line except the first, so the text never ends with an
        // empty line.
        for (const auto& l : lines)
            text += (text.empty() ? "" : "\n") + l;
        subtitle_->set_text(text);
    }

    ProfileSwitcherContext c_;
    profiles::ProfileEntry entry_;
    bool active_;
    Gtk::Label* subtitle_ = nullptr;
    Glib::RefPtr<Gtk::GestureLongPress> press_;
    Glib::RefPtr<Gtk::GestureMultiPress> click_;
    state::ProviderSubscription activitySub_;
};

}  // namespace

// The passive form draws no activity dot, so it listens to the registry alone. The render at the
// end draws the first state.
ProfileChip::ProfileChip(ProfileSwitcherContext context, bool interactive)
    : Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8),
      context_(std::move(context)),
      interactive_(interactive) {
    set_name(interactive_ ? "profile-chip" : "profile-chip-passive");
    set_halign(Gtk::ALIGN_START);
    set_valign(Gtk::ALIGN_START);
    registrySub_ = context_.providers->listen(
        providers::profileRegistryDocProvider,
        [this](const auto*, const profiles::ProfileRegistryDoc&) { render(); });
    if (interactive_) {
        activitySub_ = context_.providers->listen(
            providers::profileActivityProvider,
            [this](const auto*, const providers::ProfileActivity&) { render(); });
    }
    render();
}

void ProfileChip::render() {
    for (Gtk::Widget* child : get_children())
        remove(*child), delete child;
    // The old dot went with the children, and the early return below must not leave a pointer to
    // it.
    dot_ = nullptr;
    const auto doc = context_.providers->read(providers::profileRegistryDocProvider);
    // Points into the local doc, which therefore has to stay in scope until drawing is finished.
    const profiles::ProfileEntry* active = activeEntry(doc);
    const bool several = doc.entries.size() > 1;
    // Nothing is drawn without an active profile. With a single profile the passive chip stays
    // empty too, while the interactive one still shows its badge, as it is the way into the
    // switcher.
    if (active == nullptr || (!several && !interactive_)) {
        show_all();
        return;
    }
    const std::string label = providers::profileLabel(*active);
    auto* overlay = Gtk::manage(new Gtk::Overlay());
    overlay->set_halign(Gtk::ALIGN_START);
    overlay->set_valign(Gtk::ALIGN_CENTER);
    overlay->add(*badge(label, 32, "profile-chip-badge"));
    if (interactive_) {
        bool moved = false;
        // One positive count is enough: counts of 0 and 3 show the dot, while an empty map or all
        // zeros show none.
        for (const auto& [id, n] : context_.providers->read(providers::profileActivityProvider))
            moved = moved || n > 0;
        if (moved) {
            auto* dot = Gtk::manage(new Gtk::Label("●"));
            dot->set_name("profile-activity-dot");
            dot->get_style_context()->add_class("vm-link");
            dot->set_size_request(10, 10);
            dot->set_halign(Gtk::ALIGN_END);
            dot->set_valign(Gtk::ALIGN_START);
            overlay->add_overlay(*dot);
            dot_ = dot;
        }
    }
    Gtk::Box* content = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    content->pack_start(*overlay, false, false);
    // The name appears only when there is something to tell apart; a lone profile is shown by its
    // badge. Long names are cut with an ellipsis at about 14 characters.
    if (several) {
        auto* name = ui::makeLabel(label, ui::TextStyle::body, "profile-chip-label");
        name->set_ellipsize(Pango::ELLIPSIZE_END);
        name->set_max_width_chars(14);
        name->set_size_request(-1, -1);
        content->pack_start(*name, false, false);
    }
    if (interactive_) {
        auto* button = Gtk::manage(new Gtk::Button());
        button->set_name("profile-chip-button");
        button->set_relief(Gtk::RELIEF_NONE);
        button->add(*content);
        // The accessible name carries the profile's label even when only the badge is visible.
        button->get_accessible()->set_name(context_.texts.profilesUsing(label));
        // The click handler works on its own copy of the context, not on the chip's member.
        auto c = context_;
        button->signal_clicked().connect([c] { showProfileSwitcher(c); });
        pack_start(*button, false, false);
    } else {
        content->get_accessible()->set_name(context_.texts.profilesSendingAs(label));
        pack_start(*content, false, false);
    }
    show_all();
}

// Builds the sheet afresh on each opening, so the list of profiles is the one known at that
// moment.
void showProfileSwitcher(const ProfileSwitcherContext& c) {
    // Started without waiting, so the sheet can open with the counts already known; the inactive
    // tiles listen for later ones and update their subtitles.
    async::detach(c.providers->read(providers::profileActivityProvider.notifier())->refresh(),
                  "profile activity");
    auto* sheet = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4));
    sheet->set_border_width(16);
    auto* title = ui::makeLabel(c.texts.profilesTitle(), ui::TextStyle::title, "profiles-title");
    title->set_xalign(0);
    sheet->pack_start(*title, false, false);
    const auto doc = c.providers->read(providers::profileRegistryDocProvider);
    int i = 0;
    for (const auto& entry : doc.entries) {
        const bool active = doc.activeProfileId && entry.id == *doc.activeProfileId;
        sheet->pack_start(*Gtk::manage(new ProfileTile(c, entry, active, i++)), false, false);
    }
    sheet->pack_start(*Gtk::manage(new Gtk::Separator()), false, false);
    ui::ViewHost* host = c.host;
    sheet->pack_start(*Gtk::manage(new ManageAccountTile(*c.providers, *host, c.texts,
                                                         [host] { host->closeSheet(); })),
                      false, false);
    auto* add = makeTileButton("list-add-symbolic", c.texts.profilesAdd(), "", "", "profiles-add");
    // Closes the sheet before navigating. Without a push callback the row only closes it.
    add->signal_clicked().connect([c] {
        c.host->closeSheet();
        if (c.push) c.push(routing::AddVelmarinRoute{}.location());
    });
    sheet->pack_start(*add, false, false);
    const auto account = c.providers->read(providers::accountProvider);
    // Covers three cases in which the row for another account is left out: the account failed to
    // load, has no value yet, or loaded as signed out with an empty optional.
    const auto* value = account.hasError() ? nullptr : account.valueOrNull();
    if (value != nullptr && value->has_value()) {
        auto* another = makeTileButton("system-users-symbolic", c.texts.profilesAnotherAccount(),
                                       c.texts.profilesAnotherAccountSubtitle(), "",
                                       "profiles-another-account");
        another->signal_clicked().connect(
            [c] { async::detach(signInAnother(c), "sign in with another account"); });
        sheet->pack_start(*another, false, false);
    }
    async::detach(c.host->showBottomSheet(*sheet, "profile-switcher"), "profile switcher");
}

}  // namespace velmarin::features
