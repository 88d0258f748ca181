/*
 * Searches as the user types and shows one of five states: a prompt, a spinner, an error, a
 * no-match text or a list of rows. Each edit goes from the field to onChanged(), which trims the
 * text, swaps the provider subscription if the trimmed text differs, and calls render(). render()
 * reads the provider afresh, lets searchBodyOf() pick the stack page, and for a list copies the
 * messages, conversations and own identity into members. The lazy list builds its rows through
 * buildRow(), which reads those members, so they must be in place before the item count is set.
 */
#include "app/features/search/search_screen.h"

#include "app/features/account/avatar_widget.h"
#include "app/features/chat/message_detail.h"
#include "app/features/conversations/conversation_list_model.h"
#include "app/features/desktop/desktop_shortcuts.h"
#include "app/providers/chat_pairing.h"
#include "app/providers/chat_repository_providers.h"
#include "app/providers/conversations.h"
#include "toolkit/ui/accessible.h"
#include "toolkit/ui/style.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::search {

// Blocks are tried in their order, so code that comes before text wins. An empty text block
// followed by a code block "x = 1" gives "x = 1". Text made of blanks alone counts as text.
std::string previewOf(const l10n::AppLocalizations& texts, const models::ChatMessage& message) {
    for (const auto& block : message.blocks) {
        if (const auto* text = block.as<models::TextBlock>(); text && !text->text.empty())
            return text->text;
        if (const auto* code = block.as<models::CodeBlock>(); code && !code->code.empty())
            return code->code;
    }
    return texts.searchNoText();
}

// Trims the six ASCII blanks byte by byte, which cannot cut a UTF-8 character because its
// multi-byte sequences use values from 0x80 up. "  red car " becomes "red car", and a field of
// spaces becomes "", which shows the prompt.
std::string queryOf(std::string_view text) {
    const auto blank = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
    };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

// The order of the tests decides. A reload that still has a value does not go back to the spinner,
// and an error wins over a value left from before. A null value and an empty message list both end
// as none, so the results case guarantees a value with at least one message.
SearchBody searchBodyOf(const std::string& query,
                        const state::AsyncValue<providers::SearchResults>& results) {
    if (query.empty()) return SearchBody::prompt;
    if (results.isLoading() && !results.hasValue()) return SearchBody::loading;
    if (results.isError()) return SearchBody::failure;
    const auto* value = results.valueOrNull();
    if (value == nullptr || value->messages.empty()) return SearchBody::none;
    return SearchBody::results;
}

namespace {

Gtk::Label* centred(const std::string& text, const std::string& name) {
    auto* label = ui::makeLabel(text, ui::TextStyle::bodyMuted, name);
    label->set_halign(Gtk::ALIGN_CENTER);
    label->set_valign(Gtk::ALIGN_CENTER);
    return label;
}

// A null pointer, or an exception not derived from std::exception, falls through to the fixed text
// at the end.
std::string errorText(const std::exception_ptr& error) {
    try {
        if (error) std::rethrow_exception(error);
    } catch (const std::exception& e) {
        return e.what();
    } catch (...) {
    }
    return "unknown error";
}

}  // namespace

SearchScreen::SearchScreen(std::shared_ptr<state::ProviderContainer> providers,
                           l10n::AppLocalizations texts, std::function<void()> leave)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL),
      providers_(std::move(providers)),
      leave_(std::move(leave)),
      texts_(texts) {
    set_name("search-screen");
    // The field is the bar's title.
    auto* bar = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 8));
    bar->set_name("app-bar");
    bar->get_style_context()->add_class("vm-app-bar");
    field_.set_name("search-field");
    field_.set_placeholder_text(texts_.searchHint());
    field_.set_has_frame(false);
    ui::setAccessibleName(field_, texts_.search());
    field_.signal_changed().connect(sigc::mem_fun(*this, &SearchScreen::onChanged));
    // The field holds the focus the whole time: Escape there leaves Search,
    // as Alt+Left does.
    field_.signal_key_press_event().connect(
        [this](GdkEventKey* event) {
            // The mask drops Caps Lock and Num Lock from the state, so Escape works with them on,
            // while Shift, Ctrl or Alt with Escape is left to the entry.
            const auto mods = event->state & gtk_accelerator_get_default_mod_mask();
            if (event->keyval != GDK_KEY_Escape || mods != 0 || !leave_) return false;
            leave_();
            return true;
        },
        false);
    bar->pack_start(field_, true, true);
    clear_.set_name("search-clear");
    clear_.set_image_from_icon_name("edit-clear-symbolic", Gtk::ICON_SIZE_BUTTON);
    clear_.set_relief(Gtk::RELIEF_NONE);
    clear_.set_tooltip_text(texts_.a11yClearSearch());
    ui::setAccessibleName(clear_, texts_.a11yClearSearch());
    if (Gtk::Widget* image = clear_.get_image()) ui::hideFromAssistiveTech(*image);
    // Setting the text emits the entry's changed signal, so the query, the subscription and the
    // page are reset by onChanged().
    clear_.signal_clicked().connect([this] { field_.set_text(""); });
    bar->pack_end(clear_, false, false);
    pack_start(*bar, false, false);

    // The second argument is the page's key in the stack; render() selects pages by these same
    // strings, so both places must change together.
    body_.add(*centred(texts_.searchPrompt(), "search-prompt"), "prompt");
    auto* spinner = Gtk::manage(new Gtk::Spinner());
    spinner->set_name("search-loading");
    spinner->start();
    body_.add(*spinner, "loading");
    error_.set_name("search-error");
    ui::applyTextStyle(error_, ui::TextStyle::body);
    error_.set_line_wrap(true);
    body_.add(error_, "failure");
    body_.add(*centred(texts_.searchNoResults(), "search-empty"), "none");
    list_.set_name("search-results");
    list_.setEstimatedHeight(64);
    features::applyDesktopScrollBehavior(list_);
    // The index passed in is a position in shown_, which render() fills before it announces the
    // count.
    list_.setBuilder([this](std::size_t i) { return buildRow(i); });
    body_.add(list_, "results");
    pack_start(body_, true, true);
    show_all();
    // Set after show_all() so that a later show_all() on a parent does not bring the button back
    // while the query is empty.
    clear_.set_no_show_all(true);
    clear_.hide();
    // The field can take the focus once it is mapped, and this also restores the focus each time
    // the page is mapped again.
    signal_map().connect([this] { field_.grab_focus(); });
    render();
}

void SearchScreen::onChanged() {
    const std::string next = queryOf(field_.get_text().raw());
    // Only the trimmed text counts: going from "cat" to "cat " neither restarts the search nor
    // redraws.
    if (next == query_) return;
    query_ = next;
    // The old query's subscription goes first, so its late answers do not cause a render for the
    // new query.
    results_.close();
    if (!query_.empty()) {
        // The callback ignores its arguments, as render() reads the state itself. results_ is the
        // last member declared, so it is destroyed before the widgets and data that render()
        // touches.
        results_ = providers_->listen(providers::searchResultsProvider(query_),
                                      [this](const auto*, const auto&) { render(); });
    }
    // Shows the state at once, without waiting for the listener; for an emptied field there is no
    // listener at all.
    render();
}

void SearchScreen::render() {
    clear_.set_visible(!query_.empty());
    // Returns before the provider is read, so no search is made for an empty query.
    if (query_.empty()) {
        body_.set_visible_child("prompt");
        return;
    }
    const auto results = providers_->read(providers::searchResultsProvider(query_));
    switch (searchBodyOf(query_, results)) {
        case SearchBody::prompt:
            body_.set_visible_child("prompt");
            return;
        case SearchBody::loading:
            body_.set_visible_child("loading");
            return;
        case SearchBody::failure:
            error_.set_text(texts_.searchError(errorText(results.error())));
            body_.set_visible_child("failure");
            return;
        case SearchBody::none:
            body_.set_visible_child("none");
            return;
        case SearchBody::results:
            break;
    }
    // The value cannot be null here, since searchBodyOf() answered results. Rows are built later
    // from this copy, so they do not depend on the local `results`.
    shown_ = results.valueOrNull()->messages;
    // The three reads below keep the last known data when a provider has failed or has no value
    // yet, so titles and faces may be older than the messages.
    const auto conversations = providers_->read(providers::visibleConversationsProvider);
    if (const auto* list = conversations.hasError() ? nullptr : conversations.valueOrNull())
        conversations_ = *list;
    const auto principal = providers_->read(providers::myPrincipalIdProvider);
    if (const auto* id = principal.hasError() ? nullptr : principal.valueOrNull())
        ownPrincipalId_ = *id;
    const auto pairing = providers_->read(providers::chatPairingProvider);
    if (const auto* p = pairing.hasError() ? nullptr : pairing.valueOrNull())
        if (const auto* a = std::get_if<providers::PairingAuthenticated>(p))
            ownName_ = a->session.velmarin;
    // Comes after the members above are filled, because rows built for this count read all of
    // them.
    list_.setItemCount(shown_.size());
    body_.set_visible_child("results");
}

// The pointer leads into conversations_ and is valid until the next render() replaces that list;
// null means the conversation is not listed.
const models::Conversation* SearchScreen::conversationOf(const std::string& id) const {
    for (const models::Conversation& c : conversations_)
        if (c.id == id) return &c;
    return nullptr;
}

// The index must be below shown_.size(), else at() throws. Inner widgets are managed by their
// containers, so the caller owns the whole row through the returned pointer.
std::unique_ptr<Gtk::Widget> SearchScreen::buildRow(std::size_t index) {
    const models::ChatMessage& m = shown_.at(index);
    const models::Conversation* c = conversationOf(m.conversationId);
    // The conversation's title, not its id; the id only while it is not listed.
    const std::string where = c != nullptr ? conversations::displayTitleOf(*c) : m.conversationId;
    auto item = std::make_unique<Gtk::EventBox>();
    item->set_name("search-result-" + std::to_string(index));
    item->set_visible_window(false);
    item->set_can_focus(true);
    item->get_style_context()->add_class("vm-tile");
    // The row has no window of its own to draw a focus ring: it draws one.
    item->signal_draw().connect(
        [w = item.get()](const Cairo::RefPtr<Cairo::Context>& cr) {
            // The ring is inset by 2 pixels on each side: a row of 300 by 60 gets one of 296 by
            // 56. The handler is connected to run after the default one, so the ring lies over the
            // row's contents.
            if (w->has_visible_focus())
                w->get_style_context()->render_focus(cr, 2, 2, w->get_allocated_width() - 4,
                                                     w->get_allocated_height() - 4);
            return false;
        },
        true);
    auto* row = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_HORIZONTAL, 12));
    row->set_border_width(10);
    item->add(*row);
    // The sender's face: this side's own, the agent's robot, else the
    // conversation's person.
    const bool outgoing = chat::messageIsOutgoing(m, ownPrincipalId_);
    Gtk::Widget* face = nullptr;
    if (!outgoing && c != nullptr && c->isAgent) {
        auto* robot = Gtk::manage(new Gtk::Image());
        robot->set_from_icon_name("applications-engineering-symbolic",
                                  Gtk::ICON_SIZE_LARGE_TOOLBAR);
        robot->set_name("search-result-icon-robot");
        robot->set_size_request(36, 36);
        robot->get_style_context()->add_class("vm-avatar-robot");
        face = robot;
    } else if (outgoing) {
        face = Gtk::manage(new features::AvatarWidget(std::nullopt, ownName_, 36));
        face->set_name("search-result-avatar");
    } else {
        face = Gtk::manage(
            new features::AvatarWidget(c != nullptr ? c->avatarId : std::nullopt, where, 36));
        face->set_name("search-result-avatar");
    }
    face->set_valign(Gtk::ALIGN_START);
    // The picture adds nothing for a screen reader, as the row's accessible name below already
    // holds the preview and the title.
    ui::hideFromAssistiveTech(*face);
    row->pack_start(*face, false, false);
    auto* lines = Gtk::manage(new Gtk::Box(Gtk::ORIENTATION_VERTICAL, 2));
    auto* preview =
        ui::makeLabel(previewOf(texts_, m), ui::TextStyle::body, "search-result-preview");
    preview->set_lines(2);
    preview->set_line_wrap(true);
    preview->set_ellipsize(Pango::ELLIPSIZE_END);
    preview->set_xalign(0);
    lines->pack_start(*preview, false, false);
    auto* conversation = ui::makeLabel(where, ui::TextStyle::caption, "search-result-conversation");
    conversation->set_ellipsize(Pango::ELLIPSIZE_END);
    conversation->set_xalign(0);
    lines->pack_start(*conversation, false, false);
    row->pack_start(*lines, true, true);
    // Reads as one phrase, such as "See you at noon, Team".
    ui::setAccessibleName(*item, previewOf(texts_, m) + ", " + where);
    if (AtkObject* a = gtk_widget_get_accessible(GTK_WIDGET(item->gobj())))
        atk_object_set_role(a, ATK_ROLE_LIST_ITEM);
    item->show_all();
    return item;
}

}  // namespace velmarin::search
