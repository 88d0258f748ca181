/*
 * Shows one app's page and sends its start and stop. A change in appsProvider and the steps of
 * act() lead to rebuild(), which works out a fresh model from the provider's value, busy_ and
 * error_ and replaces the body and the buttons. start() goes to act() directly, while stop() goes
 * through askThenStop() and reaches act() only after a yes. Both coroutines are static and can
 * outlive the page, so after waiting they look at the weak alive pointer before they touch self
 * again.
 */
#include "app/features/apps/app_detail_screen.h"

#include "app/features/apps/apps_provider.h"
#include "app/features/apps/apps_view_kit.h"
#include "app/features/apps/apps_view_model.h"

namespace velmarin::apps {

using models::AppView;

// bar_ reads name_, not the moved-from parameter. This works because the header declares name_
// before bar_.
AppDetailScreen::AppDetailScreen(std::shared_ptr<state::ProviderContainer> container,
                                 l10n::AppLocalizations texts, std::string name)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      container_(std::move(container)),
      texts_(texts),
      name_(std::move(name)),
      bar_(name_) {
    set_name("app-detail-screen");
    pack_start(bar_, false, false);
    scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller_.set_name("app-detail-scroller");
    pack_start(scroller_, true, true);
    actions_.set_name("app-actions");
    actions_.set_border_width(12);
    pack_end(actions_, false, false);
    apps_ = container_->listen(appsProvider, [this](const auto*, const auto&) { rebuild(); });
    rebuild();
    show_all();
}

AppDetailScreen::~AppDetailScreen() {
    // Drops the only strong reference, so the weak pointers in running coroutines expire before
    // the members are destroyed.
    alive_.reset();
}

void AppDetailScreen::rebuild() {
    const auto value = container_->read(appsProvider);
    const AppDetailModel m = appDetailOf(texts_, value.valueOrNull(), name_, busy_, error_);
    // A box cannot scroll by itself, so GTK wraps it in a viewport on add(). The child removed
    // here is that viewport, and the old body goes with it.
    if (scroller_.get_child() != nullptr) scroller_.remove();
    for (Gtk::Widget* child : actions_.get_children())
        actions_.remove(*child);
    auto* body = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 6);
    body->set_border_width(16);
    if (!m.found) {
        body->pack_start(*view::spinner("app-detail-loading"), true, true);
        scroller_.add(*body);
        scroller_.show_all();
        // Kept hidden through the page's own show_all.
        actions_.set_no_show_all(true);
        actions_.hide();
        return;
    }
    for (const DetailSection& section : m.sections) {
        auto* title = view::sectionTitle(section.title, "app-section-" + section.name);
        title->set_margin_top(section.name == "state" ? 0 : 14);
        body->pack_start(*title, false, false);
        if (section.name == "state") {
            auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
            row->pack_start(*view::glyph(m.glyph, m.color, "app-state-glyph"), false, false);
            // front() needs the state section to hold at least one line. That line shares a row
            // with the glyph, so the loop below starts at 1.
            row->pack_start(*view::line(section.lines.front().text, section.lines.front().look,
                                        section.lines.front().name),
                            true, true);
            body->pack_start(*row, false, false);
            for (std::size_t i = 1; i < section.lines.size(); ++i)
                body->pack_start(*view::line(section.lines[i].text, section.lines[i].look,
                                             section.lines[i].name),
                                 false, false);
            continue;
        }
        for (const DetailLine& l : section.lines)
            body->pack_start(*view::line(l.text, l.look, l.name), false, false);
    }
    if (m.error) {
        auto* e = view::line(*m.error, LineLook::body, "app-error");
        e->get_style_context()->add_class("vm-warning");
        e->set_margin_top(14);
        body->pack_start(*e, false, false);
    }
    scroller_.add(*body);
    scroller_.show_all();

    auto* buttons = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    auto* startButton =
        ui::makeButton(texts_.appsActionStart(), ui::ButtonStyle::filled, "app-start");
    startButton->set_sensitive(m.startEnabled);
    startButton->signal_clicked().connect([this] { start(); });
    auto* stopButton =
        ui::makeButton(texts_.appsActionStop(), ui::ButtonStyle::outlined, "app-stop");
    stopButton->set_sensitive(m.stopEnabled);
    stopButton->signal_clicked().connect([this] { stop(); });
    buttons->pack_start(*startButton, true, true);
    buttons->pack_start(*stopButton, true, true);
    actions_.pack_start(*buttons, false, false);
    for (std::size_t i = 0; i < m.disabledSentences.size(); ++i)
        actions_.pack_start(*view::line(m.disabledSentences[i], LineLook::muted,
                                        "app-disabled-" + std::to_string(i)),
                            false, false);
    // Undoes the flag set while loading. GTK's show_all() skips a widget that has it, so the
    // buttons would stay hidden after the app was found.
    actions_.set_no_show_all(false);
    actions_.show_all();
}

void AppDetailScreen::start() {
    if (busy_) return;
    async::detach(act(alive_, this, true), "app start");
}

void AppDetailScreen::stop() {
    if (busy_) return;
    async::detach(askThenStop(alive_, this), "app stop");
}

async::Future<void> AppDetailScreen::askThenStop(std::weak_ptr<bool> alive, AppDetailScreen* self) {
    const auto value = self->container_->read(appsProvider);
    const AppView* app = appNamed(value.valueOrNull(), self->name_);
    // get_toplevel() gives the topmost widget even when that is no window. The cast then yields
    // null and the stop ends without a question, as it does for an app that is not in the list.
    auto* window = dynamic_cast<Gtk::Window*>(self->get_toplevel());
    if (app == nullptr || window == nullptr) co_return;
    const StopConfirmation ask = stopConfirmation(self->texts_, stopConfirmationFor(*app),
                                                  self->name_, firstMissingVolume(*app));
    auto* text = view::line(ask.body, LineLook::body, "app-stop-body");
    text->set_margin_start(16);
    text->set_margin_end(16);
    text->set_margin_top(8);
    text->set_max_width_chars(48);
    ui::DialogSpec spec{"app-stop-confirmation",
                        ask.title,
                        text,
                        {{self->texts_.appsCancel(), "no", "app-stop-cancel"},
                         {self->texts_.appsActionStop(), "yes", "app-stop-confirm",
                          ask.destructive ? "vm-danger" : ""}}};
    async::Future<std::optional<std::string>> asking = ui::showDialog(*window, std::move(spec));
    const std::optional<std::string> answer = co_await asking;
    // An answer other than yes ends here. alive is checked before self is used again, since the
    // page may have gone while the question was open.
    if (answer != std::optional<std::string>("yes") || alive.expired()) co_return;
    async::Future<void> acting = act(alive, self, false);
    co_await acting;
}

async::Future<void> AppDetailScreen::act(std::weak_ptr<bool> alive, AppDetailScreen* self,
                                         bool starting) {
    // busy_ is checked again although stop() did so: it stays false while the question is open, so
    // a start may have begun meanwhile.
    if (alive.expired() || self->busy_) co_return;
    // Set and drawn before the request goes out, so the page shows the running action and the
    // previous error disappears at once.
    self->busy_ = true;
    self->error_.reset();
    self->rebuild();
    auto notifier = self->container_->read(appsProvider.notifier());
    std::optional<std::string> failure;
    try {
        async::Future<models::AppView> acting =
            starting ? notifier->start(self->name_) : notifier->stop(self->name_);
        co_await acting;
    } catch (...) {
        // Kept in a local, because self may be gone by now. error_ is written only after the alive
        // check.
        failure = failureText(std::current_exception());
    }
    if (alive.expired()) co_return;
    if (failure) self->error_ = failure;
    self->busy_ = false;
    self->rebuild();
}

}  // namespace velmarin::apps
