/*
 * Shows the publication state, the public name, the photo actions and the history notes in one
 * scrolling list that rebuild() makes anew from the providers. A change of either watched provider
 * schedules that rebuild for idle time. The actions write through a provider's notifier or the
 * clients API and do not edit the rows; the rows follow when the provider reports its new value.
 * Work that ends later holds a weak reference to alive_ and checks it before touching the screen,
 * which may have been closed meanwhile.
 */
#include "app/features/settings/privacy_screen.h"

#include "app/data/api/service_errors.h"
#include "app/features/account/account_views.h"
#include "app/features/account/avatar_settings_sheet.h"
#include "app/features/settings/settings_rows.h"
#include "app/features/velmarin_face/velmarin_face_sheet.h"
#include "app/providers/clients_providers.h"
#include "app/providers/identity_providers.h"
#include "toolkit/async/microtask.h"
#include "toolkit/ui/style.h"

namespace velmarin::settings {

namespace {

// Limits the entry and feeds the counter beside it. publicNameToSave() does not check the length,
// so the limit lives in the dialog alone.
constexpr int kPublicNameLimit = 80;

Gtk::Label* paragraph(const std::string& text, ui::TextStyle style, const std::string& name) {
    auto* label = ui::makeLabel(text, style, name);
    label->set_line_wrap(true);
    label->set_xalign(0);
    label->set_margin_start(16);
    label->set_margin_end(16);
    label->set_margin_top(8);
    label->set_margin_bottom(8);
    return label;
}

// An exception_ptr can only be looked into by throwing it again. A ChatApiException with another
// code, or any other type, counts as an ordinary failure. The pointer must not be null, so
// setPublished() calls this only after hasError().
bool isBlockedRefusal(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const data::ChatApiException& e) {
        return e.code() == "publication_blocked";
    } catch (...) {
    }
    return false;
}

}  // namespace

// Trims both ends and keeps blanks inside: "  Ana B \n" gives "Ana B". For three spaces the first
// loop runs until from is 3, equal to to, and the result is none. Only ASCII blanks are compared,
// so no multi-byte UTF-8 character is ever cut.
std::optional<std::string> publicNameToSave(std::string_view typed) {
    const auto blank = [](char ch) {
        return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\r' || ch == '\f' || ch == '\v';
    };
    std::size_t from = 0, to = typed.size();
    while (from < to && blank(typed[from]))
        ++from;
    while (to > from && blank(typed[to - 1]))
        --to;
    if (from == to) return std::nullopt;
    return std::string(typed.substr(from, to - from));
}

PrivacyScreen::PrivacyScreen(std::shared_ptr<state::ProviderContainer> providers,
                             ui::ViewHost& host, l10n::AppLocalizations texts,
                             std::function<Gtk::Window*()> window)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      providers_(std::move(providers)),
      host_(host),
      texts_(texts),
      window_(std::move(window)) {
    set_name("privacy-screen");
    pack_start(*Gtk::make_managed<ui::AppBar>(texts_.privacyTitle()), false, false);
    scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    pack_start(scroller_, true, true);
    // Both listeners share this callback and ignore the values passed to it, since rebuild() reads
    // the providers itself.
    auto again = [this](const auto*, const auto&) { scheduleRebuild(); };
    watching_.push_back(providers_->listen(providers::ownPublicationProvider, again));
    watching_.push_back(providers_->listen(providers::accountProvider, again));
    // Right after opening: a publication already known is read again.
    std::weak_ptr<bool> alive = alive_;
    Glib::signal_idle().connect_once([this, alive] {
        auto live = alive.lock();
        if (!live || !*live) return;
        const auto& value = providers_->read(providers::ownPublicationProvider);
        // Two levels are tested: the pointer says whether a value is known at all, the optional
        // inside it whether there is a publication. Without both, nothing is refreshed here.
        if (value.valueOrNull() && value.valueOrNull()->has_value())
            async::detach(providers_->read(providers::ownPublicationProvider.notifier())->refresh(),
                          "privacy refresh");
        async::drainMicrotasks();
    });
    rebuild();
    show_all();
}

PrivacyScreen::~PrivacyScreen() {
    *alive_ = false;
    // Drops a rebuild still waiting for idle, which would otherwise run on a destroyed screen.
    pending_.disconnect();
}

void PrivacyScreen::scheduleRebuild() {
    // One waiting rebuild is enough: if both providers change before the loop is idle, the list is
    // made once, from the latest values.
    if (pending_.connected()) return;
    pending_ = Glib::signal_idle().connect(sigc::mem_fun(*this, &PrivacyScreen::rebuild));
}

void PrivacyScreen::snack(const std::string& text) {
    ui::SnackBarSpec spec;
    spec.text = text;
    async::detach(host_.showSnackBar(std::move(spec)), "privacy notice");
}

bool PrivacyScreen::rebuild() {
    // Clears the connection first, so a change that arrives from here on can schedule another run.
    // This also covers the direct call from the constructor; returning false ends the idle source
    // after one run.
    pending_.disconnect();
    if (scroller_.get_child() != nullptr) scroller_.remove();
    auto* list = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL);
    list->set_name("privacy-list");
    auto add = [list](Gtk::Widget* w) { list->pack_start(*w, false, false); };
    const auto& value = providers_->read(providers::ownPublicationProvider);
    const auto* known = value.valueOrNull();
    // The spinner is only for a first load. During a reload the former value is still known and
    // the rows stay. With no value and no loading, or with a known absence of a publication, the
    // code goes on and shows the history part alone.
    if (known == nullptr && value.isLoading()) {
        auto* spinner = Gtk::make_managed<Gtk::Spinner>();
        spinner->set_name("privacy-loading");
        spinner->set_size_request(32, 32);
        spinner->set_halign(Gtk::ALIGN_CENTER);
        spinner->set_valign(Gtk::ALIGN_CENTER);
        spinner->start();
        list->pack_start(*spinner, true, true);
        scroller_.add(*list);
        scroller_.show_all();
        return false;
    }
    if (known != nullptr && known->has_value()) {
        const data::OwnPublication& publication = **known;
        add(paragraph(texts_.privacyIntro(), ui::TextStyle::bodyMuted, "privacy-intro"));
        add(makeDivider());
        // The switch shows the host's state; a change only asks for one.
        const bool shown = publication.published;
        auto* row = makeSwitchRow(
            "privacy-publish", texts_.privacyPublish(),
            publication.blocked ? texts_.privacyPublishBlocked() : texts_.privacyPublishSubtitle(),
            shown, [this, shown](Gtk::Switch& toggle) {
                const bool wanted = toggle.get_active();
                // set_active() below runs this handler a second time, and this test ends that
                // inner call. With shown false and the switch turned on, wanted is true; the
                // switch is set back to false, the inner call sees false == false and returns, and
                // then publishToggled(true) runs once.
                if (wanted == shown) return;
                toggle.set_active(shown);
                publishToggled(wanted);
            });
        // makeSwitchRow() names the switch after the row with "-switch" added, so a change of the
        // row's name has to be made here too.
        if (Gtk::Widget* toggle = ui::findByName(*row, "privacy-publish-switch"))
            toggle->set_sensitive(!publication.blocked);
        add(row);
        auto* name = features::makeTileButton("", texts_.privacyPublicName(),
                                              publication.displayName.value_or(""), "",
                                              "privacy-public-name");
        name->signal_clicked().connect([this] { editPublicName(); });
        add(name);
        // The photo on this Velmarin.
        add(makeDivider());
        auto* heading =
            paragraph(texts_.privacyPhotoHeading(), ui::TextStyle::label, "privacy-photo-heading");
        add(heading);
        const auto& accountValue = providers_->read(providers::accountProvider);
        // An error counts as no account even if an earlier value is still held, so the copy action
        // is then disabled and its subtitle says there is no photo.
        const auto* account = accountValue.hasError() ? nullptr : accountValue.valueOrNull();
        const bool hasPhoto = account != nullptr && account->has_value() && (*account)->avatarId &&
                              !(*account)->avatarId->empty();
        auto* change =
            features::makeTileButton("camera-photo-symbolic", texts_.settingsChangeAvatar(), "", "",
                                     "privacy-change-avatar");
        change->set_sensitive(!busy_);
        change->signal_clicked().connect([this] {
            features::showAvatarSettingsSheet(
                *providers_, host_, texts_,
                features::defaultAvatarSheetHooks(*providers_, host_, texts_));
        });
        add(change);
        auto* use = features::makeTileButton(
            "avatar-default-symbolic", texts_.privacyUseAccountPhoto(),
            hasPhoto ? texts_.privacyUseAccountPhotoSubtitle() : texts_.privacyNoAccountPhoto(), "",
            "privacy-use-account-photo");
        use->set_sensitive(hasPhoto && !busy_);
        use->signal_clicked().connect([this] {
            runPhotoAction([this]() -> async::Future<void> {
                // The closure belongs to runPhotoAction()'s parameter and is destroyed when that
                // returns, possibly while this coroutine still waits. The captured `this` may
                // therefore be used before the co_await but not after it.
                auto copying = features::askAndCopyVelmarinFace(*providers_, host_, texts_);
                co_await copying;
            });
        });
        add(use);
        auto* remove = features::makeTileButton("user-trash-symbolic", texts_.privacyRemovePhoto(),
                                                texts_.privacyRemovePhotoSubtitle(), "",
                                                "privacy-remove-photo");
        remove->set_sensitive(!busy_);
        remove->signal_clicked().connect(
            [this] { runPhotoAction([this] { return removePhoto(); }); });
        add(remove);
        add(makeDivider());
        auto* note =
            paragraph(texts_.privacyFutureNote(), ui::TextStyle::bodyMuted, "privacy-future-note");
        auto attrs = Pango::AttrList();
        auto italic = Pango::Attribute::create_attr_style(Pango::STYLE_ITALIC);
        // insert() takes a non-const reference, which is why the attribute needs a named variable.
        attrs.insert(italic);
        note->set_attributes(attrs);
        add(note);
        add(makeDivider());
    }
    // Outside the publication block, so these notes also show when the publication could not be
    // read or there is none.
    add(paragraph(texts_.privacyHistoryHeading(), ui::TextStyle::title, "privacy-history-heading"));
    add(paragraph(texts_.privacyHistoryAtRest() + "\n\n" + texts_.privacyHistoryLoss() + "\n\n" +
                      texts_.privacyHistoryAttachments(),
                  ui::TextStyle::bodyMuted, "privacy-history"));
    scroller_.add(*list);
    scroller_.show_all();
    return false;
}

void PrivacyScreen::publishToggled(bool wanted) {
    // Withdrawing needs no consent. Only publishing goes through the dialog.
    if (!wanted) {
        setPublished(false);
        return;
    }
    Gtk::Window* window = window_ ? window_() : nullptr;
    // Without a window the question can't be asked, so nothing is published. The switch was
    // already set back by its handler.
    if (window == nullptr) return;
    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
    content->set_border_width(8);
    auto line = [content](const std::string& text, ui::TextStyle style, const std::string& name,
                          bool italic) {
        auto* label = ui::makeLabel(text, style, name);
        label->set_line_wrap(true);
        label->set_max_width_chars(48);
        label->set_xalign(0);
        if (italic) {
            auto attrs = Pango::AttrList();
            auto slant = Pango::Attribute::create_attr_style(Pango::STYLE_ITALIC);
            attrs.insert(slant);
            label->set_attributes(attrs);
        }
        content->pack_start(*label, false, false);
    };
    line(texts_.privacyConsentBody(), ui::TextStyle::body, "privacy-consent-body", false);
    line(texts_.privacyConsentEncrypted(), ui::TextStyle::bodyMuted, "privacy-consent-encrypted",
         false);
    line(texts_.privacyConsentCached(), ui::TextStyle::bodyMuted, "privacy-consent-cached", true);
    ui::DialogSpec spec;
    spec.name = "privacy-consent";
    spec.title = texts_.privacyConsentTitle();
    spec.content = content;
    spec.buttons = {{texts_.privacyCancel(), "cancel", "privacy-consent-cancel"},
                    {texts_.privacyEnable(), "enable", "privacy-consent-enable"}};
    auto answer = ui::showDialog(*window, std::move(spec));
    std::weak_ptr<bool> alive = alive_;
    answer.onComplete([this, alive, answer] {
        auto live = alive.lock();
        // Only the "enable" answer publishes; cancel or any other answer leaves things as they
        // are. hasError() comes before peek(), because a failed future has no answer to read.
        if (!live || !*live || answer.hasError() || *answer.peek() != "enable") return;
        setPublished(true);
    });
}

void PrivacyScreen::setPublished(bool value) {
    auto done = providers_->read(providers::ownPublicationProvider.notifier())->setPublished(value);
    std::weak_ptr<bool> alive = alive_;
    done.onComplete([this, alive, done] {
        auto live = alive.lock();
        // Success needs no notice: the provider's change rebuilds the row with the new state. A
        // refusal because publication is blocked gets its own text, any other failure the general
        // one.
        if (!live || !*live || !done.hasError()) return;
        snack(isBlockedRefusal(done.error()) ? texts_.privacyPublishBlocked()
                                             : texts_.privacyFailed());
    });
}

void PrivacyScreen::editPublicName() {
    Gtk::Window* window = window_ ? window_() : nullptr;
    if (window == nullptr) return;
    const auto& value = providers_->read(providers::ownPublicationProvider);
    std::string current;
    if (value.valueOrNull() && value.valueOrNull()->has_value())
        current = (*value.valueOrNull())->displayName.value_or("");
    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
    content->set_border_width(8);
    auto* field = Gtk::make_managed<Gtk::Entry>();
    field->set_name("privacy-public-name-field");
    // Counts characters, not bytes.
    field->set_max_length(kPublicNameLimit);
    field->set_text(current);
    field->set_activates_default(true);
    content->pack_start(*field, false, false);
    auto* below = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    auto* hint = ui::makeLabel(texts_.privacyPublicNameHint(), ui::TextStyle::caption,
                               "privacy-public-name-hint");
    hint->set_xalign(0);
    below->pack_start(*hint, true, true);
    auto* counter = ui::makeLabel("", ui::TextStyle::caption, "privacy-public-name-counter");
    below->pack_end(*counter, false, false);
    content->pack_start(*below, false, false);
    auto count = [field, counter] {
        // Both numbers are in characters: "Zoë" shows 3/80, although it takes four bytes in UTF-8.
        counter->set_text(std::to_string(field->get_text_length()) + "/" +
                          std::to_string(kPublicNameLimit));
    };
    // set_text() ran before the handler below was connected, so the first count has to be made by
    // hand.
    count();
    field->signal_changed().connect(count);
    ui::DialogSpec spec;
    spec.name = "privacy-public-name-dialog";
    spec.title = texts_.privacyPublicName();
    spec.content = content;
    spec.width = 400;
    spec.buttons = {{texts_.privacyCancel(), "cancel", "privacy-public-name-cancel"},
                    {texts_.privacySave(), "save", "privacy-public-name-save"}};
    auto answer = ui::showDialog(*window, std::move(spec));
    field->grab_focus();
    // The answer handler reads this copy and never the field, which belongs to the dialog and need
    // not outlive it. It starts as the current name, because the handler below runs only on an
    // edit; saving without one sends the same name again.
    auto typed = std::make_shared<std::string>(current);
    field->signal_changed().connect([field, typed] { *typed = field->get_text().raw(); });
    std::weak_ptr<bool> alive = alive_;
    answer.onComplete([this, alive, answer, typed] {
        auto live = alive.lock();
        if (!live || !*live || answer.hasError() || *answer.peek() != "save") return;
        // A name of blanks only is passed on as none, not as an empty string.
        auto saving = providers_->read(providers::ownPublicationProvider.notifier())
                          ->setPublishedName(publicNameToSave(*typed));
        saving.onComplete([this, alive, saving] {
            // Checked a second time, since the screen can be closed while the save is under way.
            auto still = alive.lock();
            if (!still || !*still || !saving.hasError()) return;
            snack(texts_.privacyFailed());
        });
    });
}

void PrivacyScreen::runPhotoAction(std::function<async::Future<void>()> action) {
    // One photo action at a time. The buttons turn insensitive only at the next rebuild, so a
    // second click before that is stopped here.
    if (busy_) return;
    busy_ = true;
    scheduleRebuild();
    auto running = action();
    std::weak_ptr<bool> alive = alive_;
    running.onComplete([this, alive] {
        auto live = alive.lock();
        if (!live || !*live) return;
        // Runs after success and failure alike, so a failed action can't leave the photo buttons
        // disabled. Telling the user about the result is left to the action.
        busy_ = false;
        scheduleRebuild();
    });
}

async::Future<void> PrivacyScreen::removePhoto() {
    // These locals live in the coroutine's frame. The container stays alive through the wait even
    // if the screen is destroyed, and no member is used after the co_await until alive has been
    // checked.
    auto providers = providers_;
    std::weak_ptr<bool> alive = alive_;
    bool removed = false;
    try {
        const auto api = providers->read(providers::clientsApiProvider);
        // Thrown into the catch below, so a missing API ends in the same notice as a failed
        // request.
        if (!api) throw std::logic_error("not paired");
        auto deleting = api->deleteAvatar();
        co_await deleting;
        removed = true;
    } catch (...) {
    }
    // Done before the liveness check: the photo is gone on the server side of the call even if the
    // screen has closed, and other readers of these providers need fresh values.
    if (removed) {
        providers->invalidate(providers::shareSheetProvider);
        providers->invalidate(providers::ownPublicationProvider);
    }
    auto live = alive.lock();
    if (!live || !*live) co_return;
    snack(removed ? texts_.privacyPhotoRemoved() : texts_.privacyPhotoNotRemoved());
}

}  // namespace velmarin::settings
