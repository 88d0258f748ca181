/*
 * Shows a command palette over the window's content: a search field filters the registry's
 * commands, and a picked command asks for its arguments one by one before it runs. The visibility
 * flag in the provider container drives everything: the shortcut and the palette's own closing
 * only set it, while the layer listens and builds or removes the widget. Inside the palette,
 * picked_ decides which of the two views shows, and argIndex_ and collected_ track the answers so
 * far. A closed palette is hidden at once but removed in a later idle pass, because the closing
 * usually starts in one of its own signal handlers.
 */
#include "app/features/commands/command_palette.h"

#include "app/features/chat/composer.h"
#include "app/features/chat/painted.h"
#include "app/models/text.h"
#include "app/providers/chat_repository_providers.h"
#include "app/services/command_texts.h"
#include "toolkit/async/microtask.h"
#include "toolkit/ui/accessible.h"
#include "toolkit/ui/focus.h"
#include "toolkit/ui/style.h"

namespace velmarin::commands {

namespace {

using chat::Paint;
using chat::PaintedBox;
using chat::rgba;

// Text is escaped because it goes into markup, where a "<" or "&" would otherwise be read as
// syntax. The size is inserted as it is, so it must be a valid markup size such as "14pt".
Gtk::Label* monoLabel(const std::string& text, const char* size) {
    auto* l = Gtk::make_managed<Gtk::Label>();
    l->set_markup("<span font_family=\"monospace\" weight=\"600\" size=\"" + std::string(size) +
                  "\">" + Glib::Markup::escape_text(text) + "</span>");
    l->set_xalign(0);
    return l;
}

void setVisible(state::ProviderContainer& container, bool visible) {
    container.read(providers::commandPaletteVisibleProvider.notifier())->setState(visible);
}

}  // namespace

CommandPalette::CommandPalette(state::ProviderContainer& container, l10n::AppLocalizations l10n,
                               theme::VelmarinTokens tokens, std::string conversationId)
    : container_(container),
      l10n_(std::move(l10n)),
      tokens_(tokens),
      conversationId_(std::move(conversationId)) {
    set_name("command-palette-scrim");
    set_visible_window(false);
    set_app_paintable(true);
    // Before the children, so that the panel is drawn over the scrim.
    signal_draw().connect(
        [](const Cairo::RefPtr<Cairo::Context>& cr) {
            cr->set_source_rgba(0, 0, 0, 0.25);
            cr->paint();
            // False lets the default draw handler go on to the children; true would stop there and
            // leave only the scrim.
            return false;
        },
        false);
    add_events(Gdk::BUTTON_PRESS_MASK | Gdk::BUTTON_RELEASE_MASK);
    signal_button_release_event().connect([this](GdkEventButton* e) {
        // Only a click on the scrim itself, not one inside the panel.
        Gtk::Allocation a = panel_.get_allocation();
        int x = 0, y = 0;
        translate_coordinates(*this, static_cast<int>(e->x), static_cast<int>(e->y), x, y);
        // Left and top edges count as inside, right and bottom as outside: a panel at x 100 and
        // 560 wide covers 100 to 659. Such a release is left unhandled and the palette stays open.
        if (x >= a.get_x() && x < a.get_x() + a.get_width() && y >= a.get_y() &&
            y < a.get_y() + a.get_height())
            return false;
        close();
        return true;
    });

    auto* card = Gtk::make_managed<PaintedBox>(
        Gtk::ORIENTATION_VERTICAL, 0, Paint{rgba(tokens_.card), rgba(tokens_.divider), 14});
    card->set_name("command-palette");
    card->set_size_request(560, -1);
    card->set_halign(Gtk::ALIGN_CENTER);
    card->set_valign(Gtk::ALIGN_CENTER);
    panel_.pack_start(*card, true, true);
    panel_.set_halign(Gtk::ALIGN_CENTER);
    panel_.set_valign(Gtk::ALIGN_CENTER);
    add(panel_);

    search_.set_name("command-palette-search");
    search_.set_placeholder_text(l10n_.commandPaletteHint());
    search_.set_icon_from_icon_name("system-search-symbolic");
    search_.set_has_frame(false);
    ui::setAccessibleName(search_, l10n_.commandPaletteName());
    // The search icon says nothing the field's name does not.
    if (AtkObject* field = gtk_widget_get_accessible(GTK_WIDGET(search_.gobj())))
        for (int i = 0; i < atk_object_get_n_accessible_children(field); ++i)
            if (AtkObject* icon = atk_object_ref_accessible_child(field, i)) {
                atk_object_set_name(icon, "");
                atk_object_set_role(icon, ATK_ROLE_REDUNDANT_OBJECT);
                // The child came with a reference of its own, which has to be given back.
                g_object_unref(icon);
            }
    search_.set_margin_start(12);
    search_.set_margin_end(12);
    search_.set_margin_top(10);
    search_.set_margin_bottom(10);
    ui::applyTextStyle(search_, ui::TextStyle::headline);
    searchMode_.pack_start(search_, false, false);
    searchMode_.pack_start(*Gtk::make_managed<Gtk::Separator>(), false, false);
    // The list takes the height of its rows up to 400 pixels and scrolls vertically beyond that;
    // it never scrolls sideways.
    resultsScroll_.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    resultsScroll_.set_propagate_natural_height(true);
    resultsScroll_.set_max_content_height(400);
    resultsScroll_.add(results_);
    searchMode_.pack_start(resultsScroll_, true, true);
    card->pack_start(searchMode_, true, true);

    auto* head = Gtk::make_managed<Gtk::Box>(Gtk::ORIENTATION_HORIZONTAL, 10);
    head->set_border_width(12);
    header_.set_name("command-palette-command");
    header_.set_xalign(0);
    argName_.set_name("command-palette-arg-name");
    ui::applyTextStyle(argName_, ui::TextStyle::bodyMuted);
    head->pack_start(header_, false, false);
    head->pack_start(argName_, false, false);
    argumentMode_.pack_start(*head, false, false);
    argumentMode_.pack_start(*Gtk::make_managed<Gtk::Separator>(), false, false);
    argument_.set_name("command-palette-arg");
    argument_.set_margin_start(12);
    argument_.set_margin_end(12);
    argument_.set_margin_top(12);
    argument_.set_margin_bottom(12);
    argumentMode_.pack_start(argument_, false, false);
    ui::labelWith(argument_, argName_);
    card->pack_start(argumentMode_, false, false);

    search_.signal_changed().connect([this] {
        // The old index belonged to the previous list, so each change of the query starts again at
        // the first match.
        highlighted_ = 0;
        showResults();
    });
    search_.signal_activate().connect([this] {
        const auto list = results();
        if (list.empty()) return;
        // The clamp keeps the index inside the list: 4 with three results picks index 2. The empty
        // check above must come first, since size() - 1 would wrap around on an empty list.
        pickCommand(list[std::min(highlighted_, list.size() - 1)]);
        async::runUntilIdle();
    });
    argument_.signal_activate().connect([this] {
        submitArg();
        async::runUntilIdle();
    });
    // Connected ahead of the entry's own key handling, so that Escape and the arrows are seen here
    // first. Keys that onKey declines go on to the entry as normal typing.
    for (Gtk::Entry* entry : {&search_, &argument_}) {
        entry->signal_key_press_event().connect([this](GdkEventKey* e) { return onKey(e); }, false);
    }
    // Covers focus elsewhere in the palette. A key already declined at an entry may arrive here
    // again, which does no harm because onKey changes nothing when it returns false.
    signal_key_press_event().connect([this](GdkEventKey* e) { return onKey(e); }, false);

    // show_all() reveals both views, so showMode() has to come after it to hide the one not in
    // use.
    show_all();
    showResults();
    showMode();
    // The palette is not in the overlay until its constructor has returned, so the focus is taken
    // in a later idle pass.
    Glib::signal_idle().connect_once(sigc::mem_fun(search_, &Gtk::Widget::grab_focus));
}

// Filters afresh on each call, so the drawn rows, the arrow keys and Enter all work from the text
// now in the field.
std::vector<SlashCommand> CommandPalette::results() const {
    return container_.read(providers::commandRegistryProvider)->filter(search_.get_text().raw());
}

// Rebuilds all rows, also for a mere move of the highlight, since the highlight is a fill given to
// a row's box when it is made.
void CommandPalette::showResults() {
    for (Gtk::Widget* child : results_.get_children())
        results_.remove(*child);
    const auto list = results();
    if (list.empty()) {
        auto* none = ui::makeLabel(l10n_.commandPaletteEmpty(), ui::TextStyle::bodyMuted,
                                   "command-palette-empty");
        none->set_margin_top(16);
        none->set_margin_bottom(16);
        results_.pack_start(*none, false, false);
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        const SlashCommand& c = list[i];
        auto* row = Gtk::make_managed<Gtk::EventBox>();
        row->set_name("command-palette-row:" + c.name);
        auto* box = Gtk::make_managed<PaintedBox>(
            Gtk::ORIENTATION_HORIZONTAL, 10,
            Paint{i == highlighted_ ? std::optional<Gdk::RGBA>(rgba(tokens_.text, 0.06))
                                    : std::nullopt,
                  std::nullopt, 0});
        box->set_border_width(10);
        box->pack_start(*monoLabel("/" + c.name, "14pt"), false, false);
        auto* description = ui::makeLabel(descriptionIn(l10n_, c), ui::TextStyle::bodyMuted);
        description->set_ellipsize(Pango::ELLIPSIZE_END);
        description->set_xalign(0);
        box->pack_start(*description, true, true);
        row->add(*box);
        row->add_events(Gdk::BUTTON_RELEASE_MASK);
        // The handler keeps its own copy of the command because the list ends with this call.
        // Returning true stops the release from travelling up to the scrim's handler.
        row->signal_button_release_event().connect([this, c](GdkEventButton*) {
            pickCommand(c);
            async::runUntilIdle();
            return true;
        });
        results_.pack_start(*row, false, false);
    }
    results_.show_all();
}

void CommandPalette::showMode() {
    searchMode_.set_visible(!picked_);
    argumentMode_.set_visible(picked_.has_value());
    if (!picked_) return;
    header_.set_markup("<span font_family=\"monospace\" weight=\"600\" size=\"16pt\">" +
                       Glib::Markup::escape_text("/" + picked_->name) + "</span>");
    // After the last argument the index equals the count, and the previous name and hint simply
    // stay.
    if (argIndex_ < picked_->args.size()) {
        const CommandArg& arg = picked_->args[argIndex_];
        argName_.set_text(arg.name);
        argument_.set_placeholder_text(hintIn(l10n_, *picked_, arg));
    }
}

// Starts a command from scratch, dropping answers collected for an earlier one. A command without
// arguments runs at once and never shows the argument view.
void CommandPalette::pickCommand(const SlashCommand& command) {
    picked_ = command;
    argIndex_ = 0;
    collected_.clear();
    if (command.args.empty()) {
        executeIfReady();
        return;
    }
    argument_.set_text("");
    showMode();
    Glib::signal_idle().connect_once(sigc::mem_fun(argument_, &Gtk::Widget::grab_focus));
}

// Stores one trimmed answer under its argument's name and moves on; blank input is ignored, so no
// argument can be skipped. With two arguments the index goes from 0 to 1 and the second is asked
// for, then to 2 and the command runs.
void CommandPalette::submitArg() {
    if (!picked_ || argIndex_ >= picked_->args.size()) return;
    const std::string text(models::trimWhiteSpace(argument_.get_text().raw()));
    if (text.empty()) return;
    collected_[picked_->args[argIndex_].name] = text;
    ++argIndex_;
    argument_.set_text("");
    showMode();
    if (argIndex_ >= picked_->args.size()) executeIfReady();
}

void CommandPalette::executeIfReady() {
    if (!picked_ || argIndex_ < picked_->args.size()) return;
    // Everything the command needs is put into locals before close(), and no member is used after
    // it.
    auto context = chat::commandContextFor(container_, conversationId_);
    SlashCommand command = *picked_;
    CommandArgs args = collected_;
    close();  // may destroy this palette
    async::detach(CommandRegistry::execute(std::move(command), std::move(args), std::move(context)),
                  "palette command");
}

// Only lowers the flag; the layer's sync() does the hiding, focus return and removal.
void CommandPalette::close() {
    setVisible(container_, false);
}

bool CommandPalette::onKey(GdkEventKey* event) {
    if (event->keyval == GDK_KEY_Escape) {
        close();
        async::runUntilIdle();
        return true;
    }
    // While an argument is being typed, Escape is the only key handled here.
    if (picked_) return false;
    const auto list = results();
    // An empty list must leave before the modulo below, which would divide by zero.
    if (list.empty()) return false;
    const std::size_t n = list.size();
    if (event->keyval == GDK_KEY_Down || event->keyval == GDK_KEY_KP_Down) {
        highlighted_ = (highlighted_ + 1) % n;
    } else if (event->keyval == GDK_KEY_Up || event->keyval == GDK_KEY_KP_Up) {
        // Adding n first keeps the unsigned index from going below zero: with three rows, Up from
        // 0 gives (0 + 3 - 1) % 3 = 2, and Down from 2 gives 0.
        highlighted_ = (highlighted_ + n - 1) % n;
    } else {
        return false;
    }
    showResults();
    return true;
}

CommandPaletteLayer::CommandPaletteLayer(state::ProviderContainer& container, Gtk::Overlay& overlay,
                                         l10n::AppLocalizations l10n, theme::VelmarinTokens tokens,
                                         std::string conversationId)
    : container_(container),
      overlay_(overlay),
      l10n_(std::move(l10n)),
      tokens_(tokens),
      conversationId_(std::move(conversationId)) {
    visible_ = container_.listen(
        providers::commandPaletteVisibleProvider,
        [this](const bool*, const bool& visible) { sync(visible); }, true);
}

CommandPaletteLayer::~CommandPaletteLayer() {
    // The listener and the idle callback both use this object, so they are cut off before the
    // palettes are removed, including those still waiting for the idle pass. The overlay must
    // outlive the layer.
    visible_.close();
    reap_.disconnect();
    for (CommandPalette* p : leaving_)
        static_cast<Gtk::Container&>(overlay_).remove(*p);
    if (palette_ != nullptr) static_cast<Gtk::Container&>(overlay_).remove(*palette_);
}

void CommandPaletteLayer::sync(bool visible) {
    // A palette exists exactly while the flag is up, so a repeated value changes nothing.
    if (visible == (palette_ != nullptr)) return;
    if (!visible) {
        CommandPalette* gone = palette_;
        palette_ = nullptr;
        // Asked before hide(), which takes the focus away from the palette. If the user has
        // already moved the focus elsewhere in the window, it is left there.
        const bool hadFocus = ui::focusIsInside(*gone);
        gone->hide();
        // Back to where the focus was when it opened (a field, a message).
        if (hadFocus || ui::windowFocus(overlay_) == nullptr) opener_.restore();
        opener_ = {};
        // Removed once the handler that closed it has returned.
        leaving_.push_back(gone);
        // One idle pass serves all waiting palettes: closing a second one before it runs only
        // lengthens the list. Returning false ends the source, so a later close schedules a new
        // one.
        if (!reap_.connected()) {
            reap_ = Glib::signal_idle().connect([this] {
                for (CommandPalette* p : leaving_)
                    static_cast<Gtk::Container&>(overlay_).remove(*p);
                leaving_.clear();
                return false;
            });
        }
        return;
    }
    // Remembers the focus before the new palette takes it. Each opening builds a new widget, so
    // the search text and any half-entered arguments start empty.
    opener_ = ui::FocusReturn(overlay_);
    palette_ = Gtk::make_managed<CommandPalette>(container_, l10n_, tokens_, conversationId_);
    overlay_.add_overlay(*palette_);
}

bool toggleCommandPaletteKey(state::ProviderContainer& container, const GdkEventKey& event) {
    // The mask drops lock keys such as Caps Lock from the comparison, and equality demands a
    // single modifier: Ctrl+K matches, Ctrl+Shift+K does not. Caps Lock can still turn the key
    // into a capital K, so both forms are accepted.
    const auto modifiers = event.state & gtk_accelerator_get_default_mod_mask();
    const bool command =
        modifiers == GDK_CONTROL_MASK || modifiers == GDK_META_MASK || modifiers == GDK_SUPER_MASK;
    if (!command || (event.keyval != GDK_KEY_k && event.keyval != GDK_KEY_K)) return false;
    auto flag = container.read(providers::commandPaletteVisibleProvider.notifier());
    flag->setState(!flag->state());
    return true;
}

}  // namespace velmarin::commands
