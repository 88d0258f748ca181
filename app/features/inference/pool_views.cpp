/*
 * Builds the widgets that describe a pool member: a card with its phase, backend, models and last
 * probe, and a sheet with its definition as YAML. The card's constructor turns the member into
 * text through poolStatusRows and lays it out once; afterwards toggle changes just the revealer
 * and the chevron. The sheet renders the definition to a string, shows it and hands the same
 * string to the copy callback. A copy can finish after the sheet has closed, so its confirmation
 * depends on a token owned by the button's click handler.
 */
#include "app/features/inference/pool_views.h"

#include <pango/pango.h>

#include "app/features/inference/inference_providers.h"
#include "app/features/inference/pool_yaml.h"
#include "toolkit/ui/style.h"
#include "toolkit/ui/widget_style.h"

namespace velmarin::inference {
namespace {

// Takes bare declarations without selector or braces, such as "font-size: 12px;", and adds both.
void styleOnly(Gtk::Widget& widget, const std::string& declarations) {
    ui::styleOnly(widget, "* { " + declarations + " }");
}

Gtk::Label* smallLabel(const std::string& text, const std::string& name) {
    auto* label = ui::makeLabel(text, ui::TextStyle::body, name);
    label->set_xalign(0);
    styleOnly(*label, "font-size: 12px;");
    return label;
}

// The text and the token are taken by value because the coroutine outlives the click that started
// it. `host` is a reference and is used only after the token check.
async::Future<void> copyAndConfirm(ui::ViewHost& host, async::Future<bool> copying,
                                   std::string done, std::weak_ptr<bool> alive) {
    const bool copied = co_await copying;
    // Nothing is shown when the copy failed or the sheet was closed meanwhile.
    if (!copied || alive.expired()) co_return;
    ui::SnackBarSpec spec;
    spec.text = std::move(done);
    async::detach(host.showSnackBar(std::move(spec)), "copied");
}

}  // namespace

// Takes the current time as an argument, so the same member and time give the same probe age.
PoolStatusRows poolStatusRows(const models::InferencePoolMember& member,
                              const l10n::AppLocalizations& texts, async::WallTime now) {
    PoolStatusRows rows;
    rows.backend = member.backend;
    for (const std::string& model : member.advertisedModels) {
        // The separator goes in front of every model but the first: "a" and "b" give "a, b". An
        // empty list ends as the dash below.
        if (!rows.models.empty()) rows.models += ", ";
        rows.models += model;
    }
    if (rows.models.empty()) rows.models = "—";
    rows.lastProbe = member.lastProbeAt ? probeAge(now, member.lastProbeAt->toSystemTime())
                                        : texts.poolNeverProbed();
    return rows;
}

// The member is read only here, so a changed phase or a newer probe needs a new card. `clock` must
// not be null; it is asked once, and the probe's age does not advance while the card is shown.
PoolStatusCard::PoolStatusCard(models::InferencePoolMember member,
                               const theme::VelmarinTokens& tokens, l10n::AppLocalizations texts,
                               std::shared_ptr<async::Clock> clock) {
    set_name("pool-status-card");
    // One colour for the left border, the icon and the phase word, so the three agree.
    const std::string phase = inferencePhaseColor(tokens, member.phase).hex();
    auto* card = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
    card->get_style_context()->add_class("vm-card");
    styleOnly(*card, "border-left: 4px solid " + phase + "; padding: 8px 12px;");

    auto* header = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    auto* icon = Gtk::make_managed<Gtk::Image>();
    icon->set_from_icon_name("network-server-symbolic", Gtk::ICON_SIZE_BUTTON);
    icon->set_pixel_size(18);
    styleOnly(*icon, "color: " + phase + ";");
    header->pack_start(*icon, false, false);
    auto* title = ui::makeLabel(texts.poolStatusTitle(), ui::TextStyle::body, "pool-status-title");
    styleOnly(*title, "font-size: 13px; font-weight: 600;");
    header->pack_start(*title, false, false);
    auto* word = smallLabel(std::string(phaseWord(member.phase)), "pool-status-phase");
    styleOnly(*word, "color: " + phase + "; font-size: 12px;");
    header->pack_start(*word, false, false);
    // A member rather than a managed widget, because toggle() swaps its icon later.
    chevron_.set_from_icon_name("pan-down-symbolic", Gtk::ICON_SIZE_BUTTON);
    chevron_.set_name("pool-status-chevron");
    chevron_.get_style_context()->add_class("vm-muted");
    header->pack_end(chevron_, false, false);
    card->pack_start(*header, false, false);

    const PoolStatusRows rows = poolStatusRows(member, texts, clock->now());
    auto* body = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 4);
    body->set_margin_top(8);
    body->pack_start(*Gtk::make_managed<Gtk::Separator>(), false, false);
    const std::pair<std::string, std::pair<std::string, const char*>> lines[] = {
        {texts.poolBackend(), {rows.backend, "pool-status-backend"}},
        {texts.poolModels(), {rows.models, "pool-status-models"}},
        {texts.poolLastProbe(), {rows.lastProbe, "pool-status-last-probe"}},
    };
    for (const auto& [label, value] : lines) {
        auto* row = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
        auto* key = smallLabel(label, {});
        key->get_style_context()->add_class("vm-muted");
        // A common minimum width lines up the values of the three rows.
        key->set_size_request(80, -1);
        key->set_line_wrap(false);
        row->pack_start(*key, false, false);
        auto* text = smallLabel(value.first, value.second);
        // One line per value: a long model list is cut with an ellipsis instead of making the card
        // taller.
        text->set_line_wrap(false);
        text->set_ellipsize(Pango::ELLIPSIZE_END);
        row->pack_start(*text, true, true);
        body->pack_start(*row, false, false);
    }
    details_.set_name("pool-status-details");
    details_.set_transition_type(Gtk::REVEALER_TRANSITION_TYPE_SLIDE_DOWN);
    details_.set_transition_duration(200);
    details_.add(*body);
    card->pack_start(details_, false, false);

    add(*card);
    // Releases have to be requested for the event box, or the handler below may not be called.
    add_events(Gdk::BUTTON_RELEASE_MASK);
    signal_button_release_event().connect([this](GdkEventButton* e) {
        // Returning false leaves other buttons to the widgets further up; a primary click is
        // consumed.
        if (e->button != 1) return false;
        toggle();
        return true;
    });
    // Shows the details' widgets too, yet they stay hidden, since a revealer starts closed and
    // matches expanded_ being false.
    show_all();
}

// Flips the flag first and derives both widgets from it, so the arrow and the revealer cannot
// disagree.
void PoolStatusCard::toggle() {
    expanded_ = !expanded_;
    details_.set_reveal_child(expanded_);
    chevron_.set_from_icon_name(expanded_ ? "pan-up-symbolic" : "pan-down-symbolic",
                                Gtk::ICON_SIZE_BUTTON);
}

async::Future<std::optional<std::string>> showPoolDefinitionSheet(
    ui::ViewHost& host, const models::InferencePoolMember& member,
    const l10n::AppLocalizations& texts, CopyText copy) {
    // A string of its own, captured by the click handler below: the copy matches the text on
    // screen, and `member` is not needed after this function returns.
    const std::string text = toYaml(member);
    auto* content = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 8);

    auto* top = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 8);
    auto* heading = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
    auto* title =
        ui::makeLabel(texts.poolDefinitionTitle(), ui::TextStyle::title, "pool-definition-title");
    title->set_xalign(0);
    heading->pack_start(*title, false, false);
    auto* name = ui::makeLabel(member.name, ui::TextStyle::bodyMuted, "pool-definition-member");
    name->set_xalign(0);
    heading->pack_start(*name, false, false);
    top->pack_start(*heading, true, true);
    auto* copyButton = Gtk::make_managed<Gtk::Button>();
    copyButton->set_name("pool-definition-copy");
    copyButton->set_image_from_icon_name("edit-copy-symbolic", Gtk::ICON_SIZE_BUTTON);
    copyButton->set_relief(Gtk::RELIEF_NONE);
    copyButton->set_tooltip_text(texts.poolCopyYaml());
    copyButton->set_valign(Gtk::ALIGN_START);
    top->pack_end(*copyButton, false, false);
    content->pack_start(*top, false, false);
    content->pack_start(*Gtk::make_managed<Gtk::Separator>(), false, false);

    auto* yaml = Gtk::make_managed<Gtk::Label>(text);
    yaml->set_name("pool-definition-text");
    yaml->set_selectable(true);
    yaml->set_xalign(0);
    yaml->set_yalign(0);
    // Wrapping would blur the YAML's indentation, so long lines scroll sideways instead.
    yaml->set_line_wrap(false);
    styleOnly(*yaml, "font-family: monospace; font-size: 12px;");
    // 1.45 × 12 is 17.4 pixels; times PANGO_SCALE (1024) that is 17817.6, which the cast cuts to
    // 17817 Pango units.
    PangoAttrList* attrs = pango_attr_list_new();
    // 1.45 times the 12-pixel face, as an absolute line height.
    pango_attr_list_insert(
        attrs, pango_attr_line_height_new_absolute(static_cast<int>(1.45 * 12 * PANGO_SCALE)));
    gtk_label_set_attributes(yaml->gobj(), attrs);
    // The label holds its own reference to the list, so the one from pango_attr_list_new is given
    // back here.
    pango_attr_list_unref(attrs);
    auto* scroller = Gtk::make_managed<Gtk::ScrolledWindow>();
    scroller->set_name("pool-definition-scroller");
    scroller->set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_AUTOMATIC);
    scroller->add(*yaml);
    content->pack_start(*scroller, true, true);

    // The slot owns the token: once the sheet is gone, a late copy result
    // finds it expired and touches nothing.
    auto alive = std::make_shared<bool>(true);
    // Strings and callback are captured by value, but `host` by reference, so it must outlive the
    // sheet. copyAndConfirm receives the token as a weak pointer; a strong one would keep it from
    // expiring. With an empty `copy` the button does nothing.
    copyButton->signal_clicked().connect([&host, copy, text, done = texts.poolDefinitionCopied(),
                                          alive] {
        if (copy)
            async::detach(copyAndConfirm(host, copy(text), done, alive), "pool definition copy");
    });
    return host.showBottomSheet(*content, "pool-definition-sheet", ui::SheetHeight{});
}

}  // namespace velmarin::inference
