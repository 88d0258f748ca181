/*
 * Draws the list of hosts with their sessions and profiles, and starts launches from it. A change
 * in the overview or in the set of ended sessions throws the whole body away and builds it again,
 * so no card is updated in place. Attach, Open and the attention link all end in launch, which
 * hands the work to launchShell with a set of callbacks. Those callbacks and the idle handler can
 * fire after the screen has gone, so they test the shared alive_ token before they touch it.
 */
#include "app/features/shells/screens/shells_screen_view.h"

#include "app/features/shells/providers/shells_providers.h"
#include "app/features/shells/screens/host_key_dialogs.h"
#include "app/features/shells/screens/shell_launch.h"
#include "app/features/shells/screens/shells_screen.h"
#include "toolkit/ui/style.h"

namespace velmarin::shells {

namespace {

// A one-line label that ends in an ellipsis when space is short. look adds a second style class on
// top of the common one; null leaves the plain chip.
Gtk::Label* chip(const std::string& text, const char* look = nullptr) {
    auto* label = ui::makeLabel(text, ui::TextStyle::caption);
    label->set_line_wrap(false);
    label->set_ellipsize(Pango::ELLIPSIZE_END);
    label->get_style_context()->add_class("vm-chip");
    if (look != nullptr) label->get_style_context()->add_class(look);
    return label;
}

Gtk::Label* line(const std::string& text, ui::TextStyle style, const std::string& name = {}) {
    auto* label = ui::makeLabel(text, style, name);
    label->set_xalign(0);
    label->set_line_wrap(false);
    label->set_ellipsize(Pango::ELLIPSIZE_END);
    return label;
}

Gtk::Label* heading(const std::string& text) {
    // Uppercased through Glib::ustring, which works on UTF-8 characters; a byte-wise conversion
    // would miss accented letters.
    auto* label = line(Glib::ustring(text).uppercase(), ui::TextStyle::caption);
    label->set_margin_top(8);
    return label;
}

// A row: title and what is under it on the left, the button at the end.
Gtk::Box* row(const std::string& name, Gtk::Widget& left, Gtk::Button& button) {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    box->set_name(name);
    box->pack_start(left, true, true);
    button.set_valign(Gtk::ALIGN_CENTER);
    box->pack_end(button, false, false);
    return box;
}

}  // namespace

ShellsScreen::ShellsScreen(std::shared_ptr<state::ProviderContainer> container, ui::ViewHost& host,
                           l10n::AppLocalizations texts, OpenShellSession open,
                           std::optional<std::string> attentionHost,
                           std::optional<std::string> attentionProfile)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      container_(std::move(container)),
      host_(host),
      texts_(texts),
      open_(std::move(open)),
      attentionHost_(std::move(attentionHost)),
      attentionProfile_(std::move(attentionProfile)),
      bar_(texts.shellsTitle()) {
    set_name("shells-screen");
    pack_start(bar_, false, false);
    scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller_.set_name("shells-scroller");
    pack_start(scroller_, true, true);
    // Pulling past the top edge reloads.
    scroller_.signal_edge_overshot().connect([this](Gtk::PositionType edge) {
        if (edge == Gtk::POS_TOP) refresh();
    });
    // Both listeners run the same full rebuild, because a card depends on the overview and on the
    // ended set together.
    overview_ =
        container_->listen(shellsOverviewProvider, [this](const auto*, const auto&) { rebuild(); });
    ended_ = container_->listen(endedShellSessionsProvider,
                                [this](const auto*, const auto&) { rebuild(); });
    // The first draw is made here and doesn't wait for a change to reach a listener.
    rebuild();
    show_all();
}

// Dropping the one strong reference expires the weak tokens held by the idle handler and the
// launch callbacks, before any member is torn down.
ShellsScreen::~ShellsScreen() {
    alive_.reset();
}

// Starts the reload and returns at once. The result isn't read here; it reaches the screen through
// the overview listener.
void ShellsScreen::refresh() {
    async::detach(container_->read(shellsOverviewProvider.notifier())->refresh(),
                  "shells overview refresh");
}

// A centred text that stands in for the list. Of its three uses only the load error asks for the
// retry button, which runs the same refresh as pulling past the top.
Gtk::Widget* ShellsScreen::message(const std::string& text, const std::string& name, bool retry) {
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
    box->set_name(name);
    box->set_valign(Gtk::ALIGN_CENTER);
    box->set_vexpand(true);
    box->set_border_width(24);
    auto* label = ui::makeLabel(text, ui::TextStyle::body);
    ui::centerText(*label);
    label->set_line_wrap(true);
    box->pack_start(*label, false, false);
    if (retry) {
        auto* button =
            ui::makeButton(texts_.shellsRetry(), ui::ButtonStyle::filled, "shells-retry");
        button->set_halign(Gtk::ALIGN_CENTER);
        button->signal_clicked().connect([this] { refresh(); });
        box->pack_start(*button, false, false);
    }
    return box;
}

// Picks one of five bodies: error, absent, empty, host list or spinner. It starts from nothing
// each time, so it can be called for any change, in any order.
void ShellsScreen::rebuild() {
    const auto& state = container_->read(shellsOverviewProvider);
    // A scrolled window holds a single child, so the old body has to go before the new one is
    // added.
    if (scroller_.get_child() != nullptr) scroller_.remove();
    auto* body = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
    body->set_border_width(12);
    body_ = body;
    // The error page is for a failure with nothing to show. If a reload fails while an earlier
    // value is still held, that list stays up.
    if (state.hasError() && !state.hasValue()) {
        body->pack_start(*message(texts_.shellsLoadFailed(), "shells-error", true), true, true);
    } else if (const ShellsOverview* overview = state.valueOrNull()) {
        // Tested before the empty list, so an absent surface gets its own message even when there
        // are no hosts either.
        if (overview->surfaceAbsent) {
            body->pack_start(*message(texts_.shellsAbsent(), "shells-absent", false), true, true);
        } else if (overview->hosts.empty()) {
            body->pack_start(*message(texts_.shellsEmpty(), "shells-empty", false), true, true);
        } else {
            auto* list = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 12);
            list->set_name("shells-hosts");
            const auto session = container_->read(shellsSessionProvider);
            const std::string enrollment = session ? session->enrollmentId : std::string();
            const auto& ended = container_->read(endedShellSessionsProvider);
            for (const ShellHostView& host : overview->hosts)
                list->pack_start(*hostCard(host, ended, enrollment), false, false);
            body->pack_start(*list, false, false);
        }
    } else {
        // Neither a value nor an error yet, so the first load is still running.
        auto* spinner = Gtk::make_managed<Gtk::Spinner>();
        spinner->set_name("shells-loading");
        spinner->set_size_request(32, 32);
        spinner->start();
        spinner->set_valign(Gtk::ALIGN_CENTER);
        body->pack_start(*spinner, true, true);
    }
    scroller_.add(*body);
    // New GTK 3 widgets start hidden, and the constructor's show_all covers only the first body,
    // so each rebuild has to show its own.
    scroller_.show_all();
    // Called on each rebuild that has a value; the method itself makes sure that only the first
    // such call acts.
    if (const ShellsOverview* overview = state.valueOrNull()) maybeOpenAttention(*overview);
}

// Builds one host's card: heading and chips, then its sessions, then its profiles. A section
// without entries is left out along with its heading.
Gtk::Widget* ShellsScreen::hostCard(const ShellHostView& host, const std::set<std::string>& ended,
                                    const std::string& enrollmentId) {
    auto* frame = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    frame->set_name("shell-host-" + host.name);
    frame->get_style_context()->add_class("vm-card");
    auto* card = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
    card->set_margin_start(14);
    card->set_margin_end(14);
    card->set_margin_top(12);
    card->set_margin_bottom(12);
    frame->pack_start(*card, true, true);
    const ShellHostCondition condition = conditionOf(host);
    // Decides three things below: the highlighted condition chip, whether sessions can be attached
    // to, and whether profiles can be opened.
    const bool ready = condition == ShellHostCondition::ready;

    auto* head = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name("utilities-terminal-symbolic", Gtk::ICON_SIZE_LARGE_TOOLBAR);
    icon->set_valign(Gtk::ALIGN_START);
    head->pack_start(*icon, false, false);
    auto* titles = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
    titles->pack_start(*line(host.name, ui::TextStyle::headline, "shell-host-name-" + host.name),
                       false, false);
    auto* chips = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
    auto* conditionChip =
        chip(hostConditionWord(texts_, condition), ready ? "vm-chip-on" : nullptr);
    conditionChip->set_name("shell-host-condition-" + host.name);
    chips->pack_start(*conditionChip, false, false);
    if (host.runsAsRoot)
        chips->pack_start(*chip(texts_.shellRunsAsRoot(), "vm-chip-danger"), false, false);
    titles->pack_start(*chips, false, false);
    head->pack_start(*titles, true, true);
    card->pack_start(*head, false, false);

    std::vector<const ShellSessionView*> sessions;
    // Sessions in the ended set are left out even if the overview still lists them. With two
    // sessions listed and one ended, one row remains; with both ended, the heading and the stale
    // note go too. The pointers refer into host and are used only within this call.
    for (const ShellSessionView& s : host.sessions)
        if (ended.count(s.id) == 0) sessions.push_back(&s);
    if (!sessions.empty()) {
        card->pack_start(*heading(texts_.shellsSessions()), false, false);
        if (host.sessionsStale)
            card->pack_start(
                *line(texts_.shellsStale(), ui::TextStyle::caption, "shell-stale-" + host.name),
                false, false);
        for (const ShellSessionView* s : sessions) {
            auto* left = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
            left->pack_start(*line(sessionTitle(host, *s), ui::TextStyle::body), false, false);
            auto* sessionChips = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 6);
            sessionChips->pack_start(
                *chip(sessionStateWord(texts_, s->state),
                      s->state == ShellSessionState::needsYou ? "vm-chip-on" : nullptr),
                false, false);
            sessionChips->pack_start(*chip(texts_.attachedCount(s->attached)), false, false);
            // A session without a typist gets no third chip.
            if (auto typist = typistChip(texts_, *s, enrollmentId))
                sessionChips->pack_start(*chip(*typist), false, false);
            left->pack_start(*sessionChips, false, false);
            auto* attach = ui::makeButton(texts_.shellAttach(), ui::ButtonStyle::outlined,
                                          "shell-session-attach-" + s->id);
            // The row stays visible on a host that isn't ready; just the button is greyed out.
            attach->set_sensitive(ready);
            // The handler copies the host and ids, since the references belong to an overview that
            // may be replaced before the click.
            attach->signal_clicked().connect(
                [this, host, id = s->id, profile = s->profile] { launch(host, profile, id); });
            card->pack_start(*row("shell-session-" + s->id, *left, *attach), false, false);
        }
    }
    if (!host.profiles.empty()) {
        card->pack_start(*heading(texts_.shellsProfiles()), false, false);
        for (const ShellProfileView& p : host.profiles) {
            auto* left = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
            left->pack_start(*line(p.label, ui::TextStyle::body), false, false);
            left->pack_start(*line(profileLine(texts_, p), ui::TextStyle::bodyMuted), false, false);
            const auto notes = profileNotes(texts_, p);
            for (std::size_t i = 0; i < notes.size(); ++i) {
                // The index keeps the names apart when a profile has several notes: the first ends
                // in "-0", the second in "-1".
                auto* note = ui::makeLabel(notes[i], ui::TextStyle::caption,
                                           "shell-profile-note-" + p.id + "-" + std::to_string(i));
                note->set_xalign(0);
                note->set_line_wrap(true);
                left->pack_start(*note, false, false);
            }
            // The name includes the host because two hosts can list the same profile id.
            auto* openButton = ui::makeButton(texts_.shellOpen(), ui::ButtonStyle::filled,
                                              "shell-profile-open-" + host.name + "-" + p.id);
            // Opening needs both sides ready: a ready profile on an offline host is greyed out,
            // and so is an unready profile on a ready host.
            openButton->set_sensitive(ready && p.state == "ready");
            openButton->signal_clicked().connect(
                [this, host, id = p.id] { launch(host, id, std::nullopt); });
            card->pack_start(*row("shell-profile-" + host.name + "-" + p.id, *left, *openButton),
                             false, false);
        }
    }
    return frame;
}

// Follows the attention link the screen was opened with, if there was one.
void ShellsScreen::maybeOpenAttention(const ShellsOverview& overview) {
    if (attentionHandled_ || !attentionHost_) return;
    // Set before the lookups, so the first overview with a value uses up the attempt even if the
    // host or session isn't found. Later rebuilds then can't open a session while the user is
    // reading the list.
    attentionHandled_ = true;
    const ShellHostView* host = overview.byName(*attentionHost_);
    if (host == nullptr) return;
    auto session = attentionSession(*host, attentionProfile_);
    if (!session) return;
    std::weak_ptr<bool> alive = alive_;
    // Put off to the idle loop because this runs inside rebuild, and the first time inside the
    // constructor; launching at once could leave the screen while it is still being built. Host
    // and session are copied, as the overview may change before the handler runs.
    Glib::signal_idle().connect_once([this, alive, h = *host, s = *session] {
        if (!alive.expired()) launch(h, s.profile, s.id);
    });
}

// Collects what the launch needs from the screen and starts it without waiting. The callbacks for
// dialogs and messages capture the view host and the texts by value instead of this, so they don't
// depend on the screen's own members; the view host must outlive the launch.
void ShellsScreen::launch(const ShellHostView& host, const std::string& profile,
                          std::optional<std::string> session) {
    std::weak_ptr<bool> alive = alive_;
    ui::ViewHost* frame = &host_;
    const l10n::AppLocalizations texts = texts_;
    LaunchUi ui;
    // The order changes here: the callback receives name then reported key, while the dialog takes
    // the reported key first. Both are strings, so the compiler wouldn't notice a mix-up.
    ui.firstUse = [frame, texts](std::string name, std::string reported) {
        return showHostKeyFirstUse(*frame, texts, std::move(reported), std::move(name));
    };
    ui.keyChanged = [frame, texts](std::string name, std::string trusted, std::string reported) {
        return showHostKeyChanged(*frame, texts, std::move(name), std::move(trusted),
                                  std::move(reported));
    };
    ui.showMessage = [frame](const std::string& text) {
        ui::SnackBarSpec spec;
        spec.text = text;
        async::detach(frame->showSnackBar(std::move(spec)), "launch refusal");
    };
    // Lets the launch ask whether the screen that started it still exists.
    ui.stillShown = [alive] { return !alive.expired(); };
    ui.open = [this, alive](std::string h, std::string p, std::optional<std::string> s) {
        // The token is tested first because reading open_ goes through this, which is gone once
        // the token has expired. An empty open_ is skipped.
        if (!alive.expired() && open_) open_(std::move(h), std::move(p), std::move(s));
    };
    ui.texts = [texts] { return texts; };
    // The container is passed as a shared pointer, so the launch can go on using it after the
    // screen has closed.
    async::detach(launchShell(container_, std::move(ui), host, profile, std::move(session)),
                  "shell launch");
}

}  // namespace velmarin::shells
