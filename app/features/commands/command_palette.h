// The command palette: a modal panel over the chat screen that finds a
// command, asks for its arguments one after another and runs it.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/services/commands.h"
#include "app/theme/velmarin_tokens.h"
#include "toolkit/state/container.h"
#include "toolkit/ui/focus.h"

namespace velmarin::commands {

class CommandPalette : public Gtk::EventBox {
public:
    CommandPalette(state::ProviderContainer& container, l10n::AppLocalizations l10n,
                   theme::VelmarinTokens tokens, std::string conversationId);

    Gtk::Entry& search() { return search_; }
    Gtk::Entry& argument() { return argument_; }
    std::size_t highlighted() const { return highlighted_; }
    const std::optional<SlashCommand>& picked() const { return picked_; }

private:
    std::vector<SlashCommand> results() const;
    void showResults();
    void showMode();
    void pickCommand(const SlashCommand& command);
    void submitArg();
    void executeIfReady();
    void close();
    bool onKey(GdkEventKey* event);

    state::ProviderContainer& container_;
    l10n::AppLocalizations l10n_;
    theme::VelmarinTokens tokens_;
    std::string conversationId_;
    Gtk::Box panel_{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Box searchMode_{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Box argumentMode_{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Entry search_;
    Gtk::Box results_{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::ScrolledWindow resultsScroll_;
    Gtk::Label header_, argName_;
    Gtk::Entry argument_;
    std::size_t highlighted_ = 0;
    std::optional<SlashCommand> picked_;
    std::size_t argIndex_ = 0;
    CommandArgs collected_;
};

// Shows a CommandPalette on `overlay` while commandPaletteVisibleProvider is
// true; a new one each time, so it opens in search mode.
class CommandPaletteLayer {
public:
    CommandPaletteLayer(state::ProviderContainer& container, Gtk::Overlay& overlay,
                        l10n::AppLocalizations l10n, theme::VelmarinTokens tokens,
                        std::string conversationId);
    ~CommandPaletteLayer();
    CommandPalette* palette() const { return palette_; }

private:
    void sync(bool visible);

    state::ProviderContainer& container_;
    Gtk::Overlay& overlay_;
    l10n::AppLocalizations l10n_;
    theme::VelmarinTokens tokens_;
    std::string conversationId_;
    CommandPalette* palette_ = nullptr;  // on overlay_
    std::vector<CommandPalette*> leaving_;
    // The focus when the palette opened.
    ui::FocusReturn opener_;
    sigc::connection reap_;
    state::ProviderSubscription visible_;
};

// Ctrl+K or Meta+K toggles the palette; answers whether the key was one.
bool toggleCommandPaletteKey(state::ProviderContainer& container, const GdkEventKey& event);

}  // namespace velmarin::commands
