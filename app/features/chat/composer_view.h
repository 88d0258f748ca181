// The composer's view: a GtkTextView mirrored into MessageInputBarState, the
// slash suggestions above it, the send button or a talk control, and the
// floating reply strip and mention list on the page's overlay.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "app/features/chat/composer.h"
#include "app/l10n/app_localizations.h"
#include "app/models/conversation.h"
#include "app/theme/velmarin_tokens.h"
#include "toolkit/async/clock.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::chat {

inline constexpr int kReplyStripHeight = 56;
inline constexpr int kMentionListGap = 6;

// The suggestion sheet (managed); none for an empty list. Rows are named
// "slash-row:<name>".
Gtk::Widget* makeSlashAutocompleteSheet(const l10n::AppLocalizations& l10n,
                                        const theme::VelmarinTokens& tokens,
                                        const std::vector<commands::SlashCommand>& commands,
                                        std::size_t highlighted,
                                        std::function<void(const commands::SlashCommand&)> select,
                                        std::function<void(std::size_t)> hover);

// The band "reply-strip" (managed): who is being answered, the snippet and
// the close button "reply-strip-close".
Gtk::Widget* makeReplyStrip(const l10n::AppLocalizations& l10n, const theme::VelmarinTokens& tokens,
                            const providers::ReplyTarget& target,
                            const std::optional<std::string>& authorName,
                            std::function<void()> cancel);

// The composer's text view. Its accessible is named when something first
// asks for it: made with the field, it was an ATK object for every screen.
class ComposerField : public Gtk::TextView {
public:
    void setAccessibleName(std::string name);

protected:
    Glib::RefPtr<Atk::Object> get_accessible_vfunc() override;

private:
    std::string accessibleName_;
    bool accessibleMade_ = false;
};

// Holds the composer's field between a minimum and a maximum height and
// scrolls it past that through its own adjustment: a scrolled window's two
// scroll bars, gadgets and adjustments cost more to make and to style than
// the field itself. The indicator, a real scroll bar, is made the first time
// the text is taller than the box.
class ComposerFieldBox : public Gtk::Bin {
public:
    ComposerFieldBox();
    // The field, from one line to `lines` of its font, `padding` added, and
    // never lower than a vertical scroll bar asks (as in a scrolled window);
    // `indicators` is where the indicator stands over it, shown while the
    // text moves and for a second after (on `clock`).
    void hold(Gtk::TextView& field, int lines, int padding, Gtk::Overlay& indicators,
              std::shared_ptr<async::Clock> clock);
    int minimumHeight() const;
    int maximumHeight() const;
    // Stops listening, before the field and the overlay go.
    void release();
    Glib::RefPtr<Gtk::Adjustment> vadjustment() const { return vadjustment_; }
    bool overflows() const;
    Gtk::Scrollbar* indicator() const { return indicator_; }

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void get_preferred_width_vfunc(int& minimum, int& natural) const override;
    void get_preferred_height_vfunc(int& minimum, int& natural) const override;
    void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
    void get_preferred_width_for_height_vfunc(int height, int& minimum,
                                              int& natural) const override;
    void on_size_allocate(Gtk::Allocation& allocation) override;

private:
    bool onScroll(GdkEventScroll* event);
    void showIndicator();

    Glib::RefPtr<Gtk::Adjustment> hadjustment_, vadjustment_;
    Gtk::Overlay* indicators_ = nullptr;
    Gtk::Scrollbar* indicator_ = nullptr;  // managed, on indicators_
    bool overIndicator_ = false;
    int lineHeight() const;

    int lines_ = 1, padding_ = 0;
    mutable int lineHeight_ = 0;
    std::shared_ptr<async::Clock> clock_;
    async::Timer fade_;
    std::vector<sigc::connection> connections_;
};

struct MessageInputBarOptions {
    ComposerInputs inputs;
    // Builds the talk key in place of the send button (managed), given the
    // has-text flag and the send action; rebuilt when the flag changes.
    std::function<Gtk::Widget*(bool hasText, std::function<void()> send)> talkControlBuilder;
    Gtk::Widget* leading = nullptr;  // managed
};

class MessageInputBar : public Gtk::Box {
public:
    // `overlay` holds the floating layer and must outlive the bar; `host`
    // shows the shortening notice (none: no notice).
    MessageInputBar(state::ProviderContainer& container, Gtk::Overlay& overlay, ui::ViewHost* host,
                    l10n::AppLocalizations l10n, theme::VelmarinTokens tokens,
                    MessageInputBarOptions options);
    ~MessageInputBar() override;

    MessageInputBarState& composer() { return *state_; }
    Gtk::TextView& field() { return field_; }
    ComposerFieldBox& fieldBox() { return fieldBox_; }
    Gtk::Widget* replyStrip() const { return strip_; }
    Gtk::Widget* mentionList() const { return mentions_; }
    void update(ComposerInputs inputs) { state_->update(std::move(inputs)); }

private:
    void rebuild();
    void writeValue();
    void readValue();
    void paintMentions();
    void placeSendControl();
    void onInsertText(GtkTextIter* location, const char* text, int length);
    bool onKey(GdkEventKey* event, bool down);
    bool positionChild(Gtk::Widget* child, Gdk::Rectangle& rect);
    void deferNotice(std::size_t removed);
    void retire(Gtk::Container& parent, Gtk::Widget* widget);

    static void insertTextThunk(GtkTextBuffer*, GtkTextIter* location, char* text, int length,
                                gpointer self);

    state::ProviderContainer& container_;
    Gtk::Overlay& overlay_;
    ui::ViewHost* host_;
    l10n::AppLocalizations l10n_;
    theme::VelmarinTokens tokens_;
    std::function<Gtk::Widget*(bool, std::function<void()>)> talkControlBuilder_;
    std::shared_ptr<MessageInputBarState> state_;

    Gtk::Box slashSlot_{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Box row_{Gtk::ORIENTATION_HORIZONTAL, 8};
    Gtk::Frame fieldFrame_;
    ComposerFieldBox fieldBox_;
    ComposerField field_;
    Gtk::Label hint_;
    Gtk::Overlay fieldOverlay_;
    Gtk::Box sendSlot_{Gtk::ORIENTATION_HORIZONTAL, 0};
    Gtk::Widget* strip_ = nullptr;     // on overlay_
    Gtk::Widget* mentions_ = nullptr;  // on overlay_
    Glib::RefPtr<Gtk::TextTag> mentionTag_;
    gulong insertHandler_ = 0;
    bool writing_ = false;
    bool shownHasText_ = false;
    bool sendBuilt_ = false;
    std::set<guint> held_;
    std::size_t pendingNotice_ = 0;
    std::vector<Gtk::Widget*> retired_;
    std::vector<sigc::connection> connections_;
    sigc::connection noticeIdle_, positionConnection_, reap_;
};

// The composer's leading control of a conversation: the location button for
// an agent conversation, none for a publish-only home, else the place button
// (which `push` lets open its routes; none without a host for its sheets).
Gtk::Widget* composerLeadingFor(std::shared_ptr<state::ProviderContainer> container,
                                const l10n::AppLocalizations& l10n,
                                const models::Conversation& conversation, ui::ViewHost* host,
                                std::function<void(const std::string&)> push,
                                std::function<void(std::string)> message);

}  // namespace velmarin::chat
