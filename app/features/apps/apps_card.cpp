/*
 * Draws the apps card from a model of the whole list and runs its single action. Changes in
 * appsProvider, a toggle, and the start and end of startSubject() lead to rebuild(), which throws
 * the children away and builds them again from the model, expanded_ and running_. Opening an app
 * and learning how are left to the two callbacks, either of which may be empty. A start runs as a
 * static coroutine that can outlive the card, so it checks alive before it uses self after
 * waiting.
 */
#include "app/features/apps/apps_card.h"

#include "app/features/apps/apps_provider.h"
#include "app/features/apps/apps_view_kit.h"
#include "app/features/apps/apps_view_model.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::apps {

AppsCard::AppsCard(std::shared_ptr<state::ProviderContainer> container,
                   l10n::AppLocalizations texts, std::function<void(const std::string&)> onOpen,
                   std::function<void()> onLearnHow)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4),
      container_(std::move(container)),
      texts_(texts),
      onOpen_(std::move(onOpen)),
      onLearnHow_(std::move(onLearnHow)) {
    set_name("apps-card");
    get_style_context()->add_class("vm-card");
    set_border_width(0);
    apps_ = container_->listen(appsProvider, [this](const auto*, const auto&) { rebuild(); });
    rebuild();
}

AppsCard::~AppsCard() {
    // Expires the weak pointer of a start that is still waiting, so it no longer touches the card
    // when it ends.
    alive_.reset();
}

void AppsCard::toggle() {
    // The flag lives outside the model, so an open list stays open when the provider changes.
    expanded_ = !expanded_;
    rebuild();
}

void AppsCard::rebuild() {
    for (Gtk::Widget* child : get_children())
        remove(*child);
    const AppsCardModel m = appsCardOf(texts_, container_->read(appsProvider));
    if (!m.visible) {
        hide();
        // Without this flag a show_all() on a parent would bring the hidden card back. It is
        // lifted again further down, or the card's own show_all() would do nothing.
        set_no_show_all(true);
        return;
    }
    set_no_show_all(false);
    auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
    row->set_border_width(8);
    auto* head = Gtk::make_managed<Gtk::Button>();
    head->set_name("apps-card-row");
    head->set_relief(Gtk::RELIEF_NONE);
    auto* headBox = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
    auto* glyph = view::glyph(m.glyph, m.color, "apps-card-glyph");
    glyph->set_valign(Gtk::ALIGN_CENTER);
    headBox->pack_start(*glyph, false, false);
    auto* sentence = view::line(m.sentence, LineLook::body, "apps-card-sentence", 2);
    sentence->get_style_context()->add_class("vm-muted");
    headBox->pack_start(*sentence, true, true);
    head->add(*headBox);
    head->signal_clicked().connect([this, expandable = m.expandable] {
        if (expandable) toggle();
    });
    row->pack_start(*head, true, true);
    // While a start runs, the spinner takes the place of the button, so a second start cannot be
    // sent from this card.
    if (running_) {
        auto* spin = Gtk::make_managed<Gtk::Spinner>();
        spin->set_name("apps-card-running");
        spin->set_size_request(16, 16);
        spin->start();
        row->pack_end(*spin, false, false);
    } else if (m.action != CardAction::none) {
        auto* button = ui::makeButton(m.actionLabel, ui::ButtonStyle::text, "apps-card-action");
        button->set_valign(Gtk::ALIGN_CENTER);
        button->signal_clicked().connect([this, action = m.action, subject = m.subject] {
            if (action == CardAction::learnHow) {
                if (onLearnHow_) onLearnHow_();
            } else if (action == CardAction::start) {
                async::detach(startSubject(alive_, this, subject), "apps card start");
            } else if (onOpen_) {
                onOpen_(subject);
            }
        });
        row->pack_end(*button, false, false);
    }
    pack_start(*row, false, false);
    if (expanded_) {
        auto* list = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
        list->set_name("apps-card-list");
        for (const AppRowModel& app : m.expandedRows) {
            auto* b = Gtk::make_managed<Gtk::Button>();
            b->set_name("apps-card-app-" + app.name);
            b->set_relief(Gtk::RELIEF_NONE);
            auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
            // One line each: squeezed, a name wrapped letter by letter would
            // make the window taller than the user left it.
            texts->pack_start(*view::line(app.name, LineLook::body, {}, 1), false, false);
            texts->pack_start(*view::line(app.subtitle, LineLook::muted, {}, 1), false, false);
            b->add(*texts);
            b->signal_clicked().connect([this, name = app.name] {
                if (onOpen_) onOpen_(name);
            });
            list->pack_start(*b, false, false);
        }
        if (m.more) {
            auto* more = view::line(*m.more, LineLook::muted, "apps-card-more");
            more->set_margin_start(12);
            more->set_margin_bottom(8);
            list->pack_start(*more, false, false);
        }
        pack_start(*list, false, false);
    }
    show_all();
}

// name is taken by value, because the first rebuild() removes the button whose handler holds the
// captured subject. self is used unchecked up to the wait, so the call has to come from a living
// card.
async::Future<void> AppsCard::startSubject(std::weak_ptr<bool> alive, AppsCard* self,
                                           std::string name) {
    self->running_ = true;
    self->rebuild();
    auto notifier = self->container_->read(appsProvider.notifier());
    std::exception_ptr failure;
    try {
        async::Future<models::AppView> starting = notifier->start(std::move(name));
        co_await starting;
    } catch (...) {
        // Held until the card is drawn again, so a failed start ends the spinner too.
        failure = std::current_exception();
    }
    if (!alive.expired()) {
        self->running_ = false;
        self->rebuild();
    }
    // The card shows nothing of a failure; its caller hears of it.
    if (failure) std::rethrow_exception(failure);
}

}  // namespace velmarin::apps
