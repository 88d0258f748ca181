// Mentions in the thread: the click that adds a name to the composer, the
// hover card, and the suggestion list over the composer.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/services/mentions.h"
#include "app/theme/velmarin_tokens.h"
#include "toolkit/async/clock.h"
#include "toolkit/ui/rich_text.h"

namespace velmarin::chat {

struct CardRect {
    double x = 0, y = 0, width = 0;
    friend bool operator==(const CardRect&, const CardRect&) = default;
};

// Where the hover card goes for a pointer at (anchorX, anchorY) in an
// overlay of the given width: at most 320 wide, centred on the pointer and
// kept 8 from the sides, 14 above it or, without room there, 20 below.
CardRect cardLayout(double anchorX, double anchorY, double overlayWidth, double cardNaturalWidth,
                    double cardHeight);

// The hover card (managed), named "mention-hover-card".
Gtk::Widget* makeMentionHoverCard(const l10n::AppLocalizations& l10n,
                                  const theme::VelmarinTokens& tokens, const std::string& mention,
                                  const std::optional<std::string>& detail);

// What turns one mention in message text into a clickable run; a wrapper
// (the thread selection's guard) stands for the one it wraps.
class MentionInteraction {
public:
    virtual ~MentionInteraction() = default;
    virtual bool interactive() const = 0;
    // `guard` runs first on a click; when it answers true the click ends
    // there (it ended a text selection).
    virtual void decorate(ui::TextRun& run, const std::string& mention,
                          std::function<bool()> guard) = 0;
};

// Gives the thread's mentions their click and hover card. Without an insert
// action (a home conversation) mentions stay coloured text only.
class MentionInteractions : public MentionInteraction,
                            public std::enable_shared_from_this<MentionInteractions> {
public:
    static constexpr std::chrono::milliseconds kHoverDelay{350};

    MentionInteractions(l10n::AppLocalizations l10n, std::vector<std::string> names,
                        std::map<std::string, std::string> secondLines,
                        std::function<void(const std::string&)> insert,
                        std::shared_ptr<async::Clock> clock);
    ~MentionInteractions();

    const NameSet& names() const { return names_; }
    bool interactive() const override { return static_cast<bool>(insert_); }
    // The overlay the card floats in (the page's ViewHost).
    // It must outlive this object or be cleared first.
    void setOverlay(Gtk::Overlay* overlay) { overlay_ = overlay; }
    void setTokens(const theme::VelmarinTokens& tokens) { tokens_ = tokens; }

    // Turns the run of one mention ("@" included) into a clickable one with
    // a hover card.
    void decorate(ui::TextRun& run, const std::string& mention,
                  std::function<bool()> guard) override;
    void decorate(ui::TextRun& run, const std::string& mention) { decorate(run, mention, {}); }
    std::string accessibleLabel(const std::string& mention) const;

    void scheduleCard(const std::string& mention, double rootX, double rootY);
    void hideCard();
    Gtk::Widget* card() const { return card_; }
    // Where the card was placed in the overlay, while it is shown.
    std::optional<CardRect> cardRect() const;

private:
    void showCard(const std::string& mention, double rootX, double rootY);

    l10n::AppLocalizations l10n_;
    NameSet names_;
    std::map<std::string, std::string> secondLines_;
    std::function<void(const std::string&)> insert_;
    std::shared_ptr<async::Clock> clock_;
    theme::VelmarinTokens tokens_ = theme::VelmarinTokens::light();
    Gtk::Overlay* overlay_ = nullptr;
    Gtk::Widget* card_ = nullptr;  // owned by the overlay while shown
    async::Timer timer_;
};

// The names to mention over the composer (managed); none for no candidates.
Gtk::Widget* makeMentionSuggestions(const l10n::AppLocalizations& l10n,
                                    const theme::VelmarinTokens& tokens,
                                    const std::vector<MentionCandidate>& candidates,
                                    std::size_t highlighted,
                                    std::function<void(const std::string&)> select,
                                    std::function<void(std::size_t)> hover);

}  // namespace velmarin::chat
