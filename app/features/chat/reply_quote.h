// The pieces at the top and bottom of a bubble: the quote of the message a
// reply answers, the line that stands for a quoted message, the author line
// and the delivery mark.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <optional>
#include <string>

#include "app/l10n/app_localizations.h"
#include "app/models/chat_message.h"
#include "app/models/reply_ref.h"
#include "app/theme/velmarin_tokens.h"

namespace velmarin::chat {

// The line that stands for a quoted message: the snippet as one clean line,
// else a word for its kind.
std::string quoteSnippetText(const l10n::AppLocalizations& l10n, models::ReplyKind kind,
                             std::string_view snippet);

// The author line of a bubble; none only when nothing names the author.
std::optional<std::string> bubbleAuthorName(const l10n::AppLocalizations& l10n,
                                            const models::ChatMessage& message,
                                            const std::optional<std::string>& peerName,
                                            bool outgoing, const std::string& ownName);

// What a quote draws. `sizingAuthor`/`sizingSnippet` come from the stored
// reference alone and fix the width; `author`/`snippet` are the resolved
// message's once the chat state has it (else the same texts).
struct QuoteInput {
    std::string sizingAuthor;
    std::string sizingSnippet;
    std::string author;
    std::string snippet;
    bool missing = false;
    bool fill = false;
};

// The quote view (managed), named "reply-quote": one accessible button whose
// action is `tap`.
class ReplyQuote : public Gtk::Button {
public:
    ReplyQuote(const l10n::AppLocalizations& l10n, const theme::VelmarinTokens& tokens,
               theme::Color bubble, QuoteInput input, std::function<void()> tap);

    // Redraws with resolved texts; the width stays the measured one.
    void update(QuoteInput input);
    int measuredWidth() const { return measured_; }
    std::string accessibleLabel() const;

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void get_preferred_width_vfunc(int& minimum, int& natural) const override;
    void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
    void get_preferred_height_vfunc(int& minimum, int& natural) const override;
    void on_size_allocate(Gtk::Allocation& allocation) override;
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
    // Named when first asked for: most quotes of a thread never are.
    Glib::RefPtr<Atk::Object> get_accessible_vfunc() override;

private:
    int measure() const;
    void fillContent();
    void nameAccessible(const Glib::RefPtr<Atk::Object>& accessible) const;

    l10n::AppLocalizations l10n_;
    theme::VelmarinTokens tokens_;
    theme::Color bubble_;
    QuoteInput input_;
    int measured_ = 0;
    Gtk::Box* row_ = nullptr;
    bool accessibleMade_ = false;
    Gtk::Box* column_ = nullptr;
};

// The 14 by 14 delivery mark of an outgoing message.
class CheckMark : public Gtk::DrawingArea {
public:
    CheckMark(const l10n::AppLocalizations& l10n, const theme::VelmarinTokens& tokens,
              models::DeliveryStatus status);
    models::DeliveryStatus status() const { return status_; }
    // Another message's status (its row reused).
    void setStatus(const l10n::AppLocalizations& l10n, models::DeliveryStatus status);

protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

private:
    void nameStatus(const l10n::AppLocalizations& l10n, bool renamed);

    theme::VelmarinTokens tokens_;
    models::DeliveryStatus status_;
};

}  // namespace velmarin::chat
