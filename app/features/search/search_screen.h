// "/search": the messages stored on this device whose text matches what is
// typed, searched again on every change of the trimmed text.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/l10n/app_localizations.h"
#include "app/models/chat_message.h"
#include "app/providers/chat_small_providers.h"
#include "toolkit/state/container.h"
#include "toolkit/ui/lazy_list.h"

namespace velmarin::search {

// The first text block with text, or code block with code; "(no text)".
std::string previewOf(const l10n::AppLocalizations& texts, const models::ChatMessage& message);
// The field's text without white space at either end.
std::string queryOf(std::string_view text);

enum class SearchBody { prompt, loading, failure, none, results };
SearchBody searchBodyOf(const std::string& query,
                        const state::AsyncValue<providers::SearchResults>& results);

// Widget names: "search-field", "search-clear", "search-prompt", "search-loading",
// "search-error", "search-empty", "search-results", rows "search-result-<i>"
// with "search-result-avatar" (the sender's; "search-result-icon-robot" for
// an agent), "search-result-preview" and "search-result-conversation" (the
// conversation's title). Rows take the keyboard's focus, one item each to a
// screen reader.
class SearchScreen : public Gtk::Box {
public:
    // `leave`: Escape in the field leaves the page (none: it does nothing).
    SearchScreen(std::shared_ptr<state::ProviderContainer> providers, l10n::AppLocalizations texts,
                 std::function<void()> leave = {});
    const std::string& query() const { return query_; }

private:
    void onChanged();
    void render();
    std::unique_ptr<Gtk::Widget> buildRow(std::size_t index);
    const models::Conversation* conversationOf(const std::string& id) const;

    std::shared_ptr<state::ProviderContainer> providers_;
    std::function<void()> leave_;
    l10n::AppLocalizations texts_;
    Gtk::Entry field_;
    Gtk::Button clear_;
    Gtk::Stack body_;
    Gtk::Label error_;
    ui::LazyList list_;
    std::string query_;
    std::vector<models::ChatMessage> shown_;
    // Read with the results: where each message stands and who is this side.
    std::vector<models::Conversation> conversations_;
    std::optional<std::string> ownPrincipalId_;
    std::string ownName_;
    state::ProviderSubscription results_;
};

}  // namespace velmarin::search
