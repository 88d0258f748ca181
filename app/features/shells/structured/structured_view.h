// The conversation of a shell whose agent runs in structured mode: its
// state, messages, thoughts, tool calls, diffs, plan, approvals and errors,
// and a prompt row. Also the snippet editor sheet.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/features/shells/data/snippet_store.h"
#include "app/features/shells/presence/dictation.h"
#include "app/features/shells/structured/structured_conversation.h"
#include "app/l10n/app_localizations.h"
#include "toolkit/async/future.h"
#include "toolkit/ui/lazy_list.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::shells {

struct StructuredViewOptions {
    std::shared_ptr<StructuredConversation> conversation;
    bool isTypist = false;
    // True when the input was sent.
    std::function<bool(const jsonkit::Value&)> send;
    std::function<void()> takeInput;
    std::shared_ptr<Dictation> dictation;
    std::vector<Snippet> snippets;
    std::function<void()> onEditSnippets;
    std::string dictationLanguage = "en";
    l10n::AppLocalizations texts{l10n::Language::en};
};

class StructuredView : public Gtk::Box {
public:
    explicit StructuredView(StructuredViewOptions options);
    ~StructuredView() override;

    void setTypist(bool typist);
    void setConversation(std::shared_ptr<StructuredConversation> conversation);
    void setSnippets(std::vector<Snippet> snippets);

    // What the Send button does with the prompt field's text.
    void sendPrompt();
    ui::LazyList& list() { return list_; }
    Gtk::TextView& prompt() { return prompt_; }
    bool listening() const { return listening_; }

private:
    void onConversationChanged();
    void refreshStatus();
    void refreshItems();
    void rebuildSnippets();
    bool sendText(const std::string& text);
    void offerTakeInput();
    void pressMic();
    void answer(const std::string& id, const std::string& option);
    std::unique_ptr<Gtk::Widget> buildRow(std::size_t index);
    Gtk::Widget* itemView(const StructuredItem& item, std::size_t index);
    Gtk::Widget* expandable(const std::string& key, std::size_t index, Gtk::Widget* header,
                            Gtk::Widget* body);
    ui::ViewHost* host();
    void scrollToEndSoon();

    StructuredViewOptions options_;
    const l10n::AppLocalizations& texts_;
    std::uint64_t listener_ = 0;
    std::size_t shown_ = 0;
    std::set<std::string> expanded_;
    bool dictationAvailable_ = false;
    bool listening_ = false;
    bool scrollQueued_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    Gtk::Box statusRow_{Gtk::ORIENTATION_HORIZONTAL, 8};
    Gtk::Label status_;
    Gtk::Button cancel_;
    Gtk::Label empty_;
    ui::LazyList list_;
    Gtk::Box snippetsSlot_{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Box promptRow_{Gtk::ORIENTATION_HORIZONTAL, 6};
    Gtk::Button mic_;
    Gtk::Overlay promptOverlay_;
    Gtk::ScrolledWindow promptScroller_;
    Gtk::TextView prompt_;
    Gtk::Label promptHint_;
    Gtk::Button send_;
};

// Opens the snippet editor in the host's bottom sheet. Completes with the
// edited list when the user leaves with "Back", none when it is dismissed.
async::Future<std::optional<std::vector<Snippet>>> editSnippets(ui::ViewHost& host,
                                                                std::vector<Snippet> snippets,
                                                                l10n::AppLocalizations texts);

}  // namespace velmarin::shells
