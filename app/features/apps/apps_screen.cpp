#include "app/features/apps/apps_screen.h"

#include "app/features/apps/apps_provider.h"
#include "app/features/apps/apps_view_kit.h"
#include "app/features/apps/apps_view_model.h"

namespace velmarin::apps {

AppsScreen::AppsScreen(std::shared_ptr<state::ProviderContainer> container,
                       l10n::AppLocalizations texts, OpenApp onOpen)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      container_(std::move(container)),
      texts_(texts),
      onOpen_(std::move(onOpen)),
      bar_(texts.appsTitle()) {
    set_name("apps-screen");
    pack_start(bar_, false, false);
    scroller_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    scroller_.set_name("apps-scroller");
    pack_start(scroller_, true, true);
    scroller_.signal_edge_overshot().connect([this](Gtk::PositionType edge) {
        if (edge == Gtk::POS_TOP) refresh();
    });
    apps_ = container_->listen(appsProvider, [this](const auto*, const auto&) { rebuild(); });
    rebuild();
    show_all();
}

void AppsScreen::refresh() {
    async::detach(container_->read(appsProvider.notifier())->refresh(), "apps refresh");
}

void AppsScreen::rebuild() {
    const AppsBody body = appsBodyOf(texts_, container_->read(appsProvider));
    if (scroller_.get_child() != nullptr) scroller_.remove();
    auto* box = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    auto centred = [&](const std::string& name) {
        auto* c = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);
        c->set_name(name);
        c->set_valign(Gtk::ALIGN_CENTER);
        c->set_vexpand(true);
        c->set_border_width(24);
        box->pack_start(*c, true, true);
        return c;
    };
    auto centredLine = [](Gtk::Box* into, const std::string& text, ui::TextStyle style,
                          const std::string& name) {
        auto* l = ui::makeLabel(text, style, name);
        ui::centerText(*l);
        l->set_line_wrap(true);
        into->pack_start(*l, false, false);
    };
    switch (body.kind) {
        case AppsBodyKind::nothing:
            break;
        case AppsBodyKind::loading:
            box->pack_start(*view::spinner("apps-loading"), true, true);
            break;
        case AppsBodyKind::failure: {
            auto* c = centred("apps-failure");
            centredLine(c, texts_.appsListFailed(), ui::TextStyle::body, "apps-failure-title");
            centredLine(c, body.failure, ui::TextStyle::caption, "apps-failure-detail");
            break;
        }
        case AppsBodyKind::absent:
            centredLine(centred("apps-absent"), texts_.appsAbsent(), ui::TextStyle::bodyMuted,
                        "apps-absent-text");
            break;
        case AppsBodyKind::empty: {
            auto* c = centred("apps-empty");
            centredLine(c, texts_.appsCardNoUnits(), ui::TextStyle::body, "apps-empty-title");
            centredLine(c, texts_.appsEmptyDetail(), ui::TextStyle::caption, "apps-empty-detail");
            break;
        }
        case AppsBodyKind::rows: {
            box->set_name("apps-list");
            bool first = true;
            for (const AppRowModel& row : body.rows) {
                if (!first) box->pack_start(*Gtk::make_managed<Gtk::Separator>(), false, false);
                first = false;
                auto* button = Gtk::make_managed<Gtk::Button>();
                button->set_name("app-row-" + row.name);
                button->set_relief(Gtk::RELIEF_NONE);
                auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 12);
                content->set_border_width(6);
                content->pack_start(*view::glyph(row.glyph, row.color, "app-row-glyph-" + row.name),
                                    false, false);
                auto* texts = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
                texts->pack_start(
                    *view::line(row.name, LineLook::semibold, "app-row-name-" + row.name), false,
                    false);
                texts->pack_start(
                    *view::line(row.subtitle, LineLook::muted, "app-row-subtitle-" + row.name, 2),
                    false, false);
                content->pack_start(*texts, true, true);
                auto* chevron = Gtk::make_managed<Gtk::Image>();
                chevron->set_from_icon_name("go-next-symbolic", Gtk::ICON_SIZE_BUTTON);
                content->pack_end(*chevron, false, false);
                button->add(*content);
                button->signal_clicked().connect([this, name = row.name] {
                    if (onOpen_) onOpen_(name);
                });
                box->pack_start(*button, false, false);
            }
            break;
        }
    }
    scroller_.add(*box);
    scroller_.show_all();
}

}  // namespace velmarin::apps
