/*
 * Builds the connection check screen from GTK widgets and keeps it in step with its model. The
 * widgets hold no result of their own: a click on the run button or Enter in the host field hands
 * the field's text to the model, the model calls onChange, and refresh() reads the model's state
 * back into the widgets. The constructor must finish the fixed widgets before it installs
 * onChange, since refresh() touches them. The parts under the progress spinner and error line are
 * rebuilt on each refresh.
 */
#include "app/features/diagnostics/diagnostics_screen.h"

#include "toolkit/async/microtask.h"
#include "toolkit/ui/style.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::features {

namespace {

const l10n::AppLocalizations kTexts(l10n::Language::en);

}  // namespace

DiagnosticsScreen::DiagnosticsScreen(state::ProviderContainer& providers,
                                     std::optional<std::string> routeHost,
                                     DiagnosticsScreenHooks hooks)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 0),
      model_(std::make_shared<DiagnosticsModel>(providers, std::move(routeHost))),
      hooks_(std::move(hooks)),
      result_(Gtk::ORIENTATION_VERTICAL, 12) {
    set_name("diagnostics-screen");
    pack_start(*Gtk::manage(new ui::AppBar(kTexts.diagnosticsTitle())), false, false);

    auto* scroll = Gtk::manage(new Gtk::ScrolledWindow());
    // No horizontal scrolling here, so the column takes the window's width; the unwrapped report
    // gets a scroller of its own in refresh().
    scroll->set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    auto* column = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 12));
    column->set_margin_start(24);
    column->set_margin_end(24);
    column->set_margin_top(16);
    column->set_margin_bottom(24);
    Gtk::Label* intro = ui::makeLabel(kTexts.diagnosticsIntro(), ui::TextStyle::body);
    intro->set_xalign(0);
    column->pack_start(*intro, false, false);

    Gtk::Label* label = ui::makeLabel(kTexts.diagnosticsHostLabel(), ui::TextStyle::label);
    label->set_xalign(0);
    column->pack_start(*label, false, false);
    host_.set_name("diagnostics-host");
    host_.set_placeholder_text(kTexts.diagnosticsHostHint());
    host_.set_text(model_->initialHost());
    host_.set_input_hints(Gtk::INPUT_HINT_NO_SPELLCHECK | Gtk::INPUT_HINT_NO_EMOJI);
    host_.set_input_purpose(Gtk::INPUT_PURPOSE_URL);
    // Enter starts the same check as the button, but is not held back when refresh() makes the
    // button insensitive.
    host_.signal_activate().connect([this] {
        async::DrainOnExit drain;
        model_->run(host_.get_text());
    });
    label->set_mnemonic_widget(host_);
    column->pack_start(host_, false, false);

    Gtk::Label* note = ui::makeLabel(kTexts.diagnosticsThirdPartyNote(), ui::TextStyle::bodyMuted);
    note->set_xalign(0);
    column->pack_start(*note, false, false);

    run_ = ui::makeButton(kTexts.diagnosticsRun(), ui::ButtonStyle::filled, "diagnostics-run");
    run_->set_halign(Gtk::ALIGN_START);
    run_->signal_clicked().connect([this] {
        // Declared first, so it is destroyed only after run() has returned.
        async::DrainOnExit drain;
        model_->run(host_.get_text());
    });
    column->pack_start(*run_, false, false);
    progress_.set_name("diagnostics-progress");
    progress_.set_halign(Gtk::ALIGN_START);
    // show_all() skips a widget with this flag, which leaves its visibility to refresh() alone.
    progress_.set_no_show_all(true);
    column->pack_start(progress_, false, false);

    error_.set_name("diagnostics-error");
    ui::applyTextStyle(error_, ui::TextStyle::danger);
    error_.set_line_wrap(true);
    error_.set_xalign(0);
    error_.set_no_show_all(true);
    column->pack_start(error_, false, false);
    column->pack_start(result_, false, false);
    scroll->add(*column);
    pack_start(*scroll, true, true);

    // The callback holds a bare `this`, which is why the destructor has to detach the model.
    model_->onChange = [this] { refresh(); };
    // Shown at once: the page stack shows only the page itself, and the
    // spinner and the error stay hidden until they have something to say.
    show_all();
    // onChange reports changes only, so the idle state is applied once by hand.
    refresh();
}

// The model is shared and can outlive the screen if something else holds it; clearing onChange
// keeps it from calling into a destroyed widget.
DiagnosticsScreen::~DiagnosticsScreen() {
    model_->detach();
}

// Can run any number of times: it derives everything from the model and keeps nothing from the
// previous call except the fixed widgets.
void DiagnosticsScreen::refresh() {
    const bool running = model_->running();
    run_->set_label(running ? kTexts.diagnosticsRunning() : kTexts.diagnosticsRun());
    run_->set_sensitive(!running);
    progress_.set_visible(running);
    if (running) {
        progress_.start();
    } else {
        progress_.stop();
    }
    error_.set_visible(model_->error().has_value());
    error_.set_text(model_->error().value_or(""));

    // get_children() returns a separate vector, so removing from result_ does not disturb the
    // loop. Deleting a child also takes down the widgets packed inside it.
    for (Gtk::Widget* child : result_.get_children()) {
        result_.remove(*child);
        delete child;
    }
    const auto& outcome = model_->outcome();
    // No outcome, as before the first run, leaves the result area empty.
    if (!outcome) return;
    // Every verdict other than healthy, inconclusive included, gets the failed look.
    const bool healthy = outcome->verdict == services::diagnostics::Verdict::healthy;
    auto* card = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    card->set_name("diagnostics-verdict");
    card->get_style_context()->add_class("vm-card");
    card->get_style_context()->add_class(healthy ? "vm-verdict-ok" : "vm-verdict-failed");
    auto* icon = Gtk::manage(new Gtk::Image());
    icon->set_from_icon_name(healthy ? "emblem-ok-symbolic" : "dialog-error-symbolic",
                             Gtk::ICON_SIZE_DIALOG);
    icon->set_pixel_size(28);
    icon->get_style_context()->add_class(healthy ? "vm-success" : "vm-icon-danger");
    icon->set_margin_start(12);
    card->pack_start(*icon, false, false);
    Gtk::Label* sentence = ui::makeLabel(outcome->sentence, ui::TextStyle::body);
    sentence->set_xalign(0);
    sentence->set_margin_top(12);
    sentence->set_margin_bottom(12);
    sentence->set_margin_end(12);
    card->pack_start(*sentence, true, true);
    result_.pack_start(*card, false, false);

    if (outcome->ourFault) {
        Gtk::Button* status = ui::makeButton(kTexts.diagnosticsStatusPage(),
                                             ui::ButtonStyle::outlined, "diagnostics-status-page");
        status->set_halign(Gtk::ALIGN_START);
        status->signal_clicked().connect([this] {
            async::DrainOnExit drain;
            model_->openStatusPage(hooks_.launcher, [this](const std::string& text) {
                // Calling an empty std::function throws, so a screen without a message hook drops
                // the text.
                if (hooks_.message) hooks_.message(text);
            });
        });
        result_.pack_start(*status, false, false);
    }

    auto* box = Gtk::manage(new Gtk::ScrolledWindow());
    // Vertical scrolling is off, so the box grows to the report's full height and the outer
    // scroller moves it; only long lines scroll here.
    box->set_policy(Gtk::POLICY_AUTOMATIC, Gtk::POLICY_NEVER);
    box->get_style_context()->add_class("vm-frame");
    Gtk::Label* report = ui::makeLabel(outcome->report, ui::TextStyle::mono, "diagnostics-report");
    report->set_line_wrap(false);
    report->set_selectable(true);
    report->set_xalign(0);
    box->add(*report);
    result_.pack_start(*box, false, false);
    Gtk::Button* copy =
        ui::makeButton(kTexts.diagnosticsCopy(), ui::ButtonStyle::outlined, "diagnostics-copy");
    copy->set_halign(Gtk::ALIGN_START);
    copy->signal_clicked().connect([this] {
        async::DrainOnExit drain;
        // The copy finishes later and nothing here waits for it. Without a clipboard hook a
        // default context is passed.
        async::detach(model_->copyReport(hooks_.clipboard ? hooks_.clipboard()
                                                          : services::ClipboardContext{}),
                      "copy report");
    });
    result_.pack_start(*copy, false, false);
    // These widgets were created after the constructor's show_all(), and GTK 3 widgets start
    // hidden.
    result_.show_all();
}

}  // namespace velmarin::features
