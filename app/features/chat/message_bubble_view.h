// One message of a thread: its quote, author line, blocks, time, delivery
// mark and the own avatar, framed as a bubble or drawn flat.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/audio/ptt_playback_queue.h"
#include "app/features/chat/block_views.h"
#include "app/features/chat/message_bubble_model.h"
#include "app/features/chat/painted.h"
#include "app/models/chat_message.h"
#include "app/models/conversation.h"
#include "app/providers/chat_state.h"

namespace velmarin::chat {

class ReplyQuote;
class CheckMark;

struct BubbleInputs {
    models::ChatMessage message;
    // False draws the other side flat across the width with `authorLabel`.
    bool bubbleIncoming = true;
    std::optional<std::string> authorLabel;
    bool mine = false;
    // The own name, for the avatar's initial.
    std::string ownName;
    // The chat state's resolution of this message's quote, if any.
    std::optional<providers::QuoteResolution> quote;
    std::optional<std::string> ownPrincipalId;
    std::string ownAddress;
    std::optional<models::Conversation> conversation;
    // A tap on the quote (the jump to the original).
    std::function<void()> onQuoteTap;
    // "Open the map" of a place block.
    std::function<void(const models::PlaceBlock&)> onOpenPlace;
    // A live share's start or stop: the conversation's live map.
    std::function<void()> onOpenLive;
    // The width of the thread; a bubble takes at most 78 % of it.
    int threadWidth = 600;
    // Starts a reply to the message; none when replies are not offered.
    std::function<void()> onReply;
    // The session keeps its keys on this device.
    bool clientHeld = false;
    // Voice transmissions follow this queue and play through the press;
    // without a queue they show no progress.
    std::shared_ptr<audio::PttPlaybackQueue> playback;
    std::function<void(const models::AudioBurstBlock&)> onPlayBurst;
};

inline constexpr double kBubbleWidthShare = 0.78;
// A bubble's margin inside its row, on both sides.
inline constexpr int kBubbleInset = 8;

// A bubble never wider than its cap, narrower when its content is. Its
// width never depends on its height (a row asks for it by height).
class CappedBubble : public PaintedBox {
public:
    CappedBubble(Paint paint, int cap);

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void get_preferred_width_vfunc(int& minimum, int& natural) const override;
    void get_preferred_width_for_height_vfunc(int height, int& minimum,
                                              int& natural) const override;

private:
    int cap_;
};

// The framed part of a message ("message-bubble"), never wider than its
// cap: it paints its fill, the author line above the blocks and the footer's
// time below them, and lays out its children (the quote, the block views,
// the check mark at the footer's end) as a column would. The painted lines
// are laid out as a `ui::RichText` lays out its text, so they look the same;
// a message costs no widgets, style nodes or accessibles for them.
class BubbleFrame : public Gtk::Container {
public:
    // `padded` keeps 12 px inside at the sides and 8 above and below;
    // `content` places the column when the frame is wider than it.
    BubbleFrame(Paint paint, int cap, bool padded, Gtk::Align content);
    ~BubbleFrame() override;

    // The quote, above the author line.
    void setQuote(Gtk::Widget* quote);
    // A block view, below those before it.
    void appendBlock(Gtk::Widget& view);
    void setMark(Gtk::Widget* mark);
    // Empty: no line.
    void setAuthor(const std::string& text, const Gdk::RGBA& colour);
    void setTime(const std::string& text, const Gdk::RGBA& colour);
    const std::string& authorText() const { return author_.text; }
    const std::string& timeText() const { return time_.text; }
    // Where the painted lines stand, in the frame's coordinates (empty
    // without a line or before the first allocation).
    Gdk::Rectangle authorArea() const { return author_.area; }
    Gdk::Rectangle timeArea() const { return time_.area; }

protected:
    Gtk::SizeRequestMode get_request_mode_vfunc() const override;
    void get_preferred_width_vfunc(int& minimum, int& natural) const override;
    void get_preferred_width_for_height_vfunc(int height, int& minimum,
                                              int& natural) const override;
    void get_preferred_height_vfunc(int& minimum, int& natural) const override;
    void get_preferred_height_for_width_vfunc(int width, int& minimum, int& natural) const override;
    void on_size_allocate(Gtk::Allocation& allocation) override;
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
    void on_style_updated() override;
    void forall_vfunc(gboolean includeInternals, GtkCallback callback, gpointer data) override;
    void on_add(Gtk::Widget* child) override;
    void on_remove(Gtk::Widget* child) override;
    GType child_type_vfunc() const override;

private:
    struct Line {
        std::string text;
        double points = 0;
        int weight = 400;
        Gdk::RGBA colour;
        Glib::RefPtr<Pango::Layout> layout;
        mutable std::optional<int> natural;
        mutable std::optional<std::pair<int, int>> heightAt;  // width, height
        Gdk::Rectangle area;
    };
    // A piece of the column: a child, or a painted line with the space
    // below it.
    struct Piece {
        Gtk::Widget* child = nullptr;
        const Line* line = nullptr;
        int below = 0;
        bool footer = false;
    };
    void setLine(Line& line, const std::string& text, double points, int weight,
                 const Gdk::RGBA& colour);
    void layLine(Line& line);
    int lineNatural(const Line& line) const;
    int lineHeight(const Line& line, int width) const;
    std::vector<Piece> pieces() const;
    void footerWidth(int& minimum, int& natural) const;
    int footerHeight(int width, int* timeWidth) const;
    void contentWidth(int& minimum, int& natural) const;
    int columnWidth(int width) const;
    // A piece's heights in a column `width` wide (the footer's time width
    // into `timeWidth` when given).
    void pieceHeight(const Piece& piece, int width, int& minimum, int& natural,
                     int* timeWidth) const;
    void columnHeight(int width, int& minimum, int& natural) const;
    void adopt(Gtk::Widget& child);

    Paint paint_;
    int cap_;
    int padX_, padY_;
    Gtk::Align content_;
    Glib::RefPtr<Pango::Context> context_;
    Line author_, time_;
    Gtk::Widget* quote_ = nullptr;
    std::vector<Gtk::Widget*> blocks_;
    Gtk::Widget* mark_ = nullptr;
};

// A managed widget named "message-row" holding "message-bubble" (or
// "message-system" for a system line); it paints the own avatar beside its
// bubble.
class MessageSelectionContainer;

class MessageBubbleView : public Gtk::Box {
public:
    MessageBubbleView(const ThreadContext& context, BubbleInputs inputs);
    ~MessageBubbleView() override;

    // Another message in the same view (its row reused), under the thread's
    // context as it is now: what it shows is built for that message;
    // nothing of the one before stays.
    void rebind(const ThreadContext& context, BubbleInputs inputs);
    // A new resolution of the quote: the texts change, the width stays.
    void updateQuote(std::optional<providers::QuoteResolution> quote);
    int maxBubbleWidth() const;
    const BubbleInputs& inputs() const { return inputs_; }
    // The message as updateMessage last changed it (none before), for the
    // menus built with the bubble.
    std::shared_ptr<const std::optional<models::ChatMessage>> updatedMessage() const {
        return updated_;
    }
    // The same message with other blocks (a streamed preview, with every
    // delta): the views of the unchanged leading blocks stay, only the rest
    // is built and laid out. False when the bubble must be built afresh.
    bool updateMessage(const models::ChatMessage& m);
    // The framed part (none for a system line).
    BubbleFrame* frame() const { return frame_; }
    // Where the own avatar is painted, in this widget's coordinates; none
    // when the row shows none.
    std::optional<Gdk::Rectangle> avatarArea() const;
    // The message's part in the thread's selection, kept with the view.
    MessageSelectionContainer* selection() const { return selection_.get(); }
    void setSelection(std::unique_ptr<MessageSelectionContainer> selection);

protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

private:
    void build();
    // The frame, author line, footer and avatar of the message before kept,
    // only the blocks built: false when the new message takes another frame.
    bool rebindInFrame();
    void buildSystem();
    void buildFramed();
    void nameForAssistiveTech();
    Gtk::Widget* blockView(const models::Block& block, std::size_t index,
                           const ThreadContext& blocks);

    ThreadContext context_;
    BubbleInputs inputs_;
    std::shared_ptr<std::optional<models::ChatMessage>> updated_ =
        std::make_shared<std::optional<models::ChatMessage>>();
    ReplyQuote* quote_ = nullptr;
    // What updateMessage needs; only a framed bubble of text, code and
    // dividers without a quote changes in place.
    bool inPlace_ = false;
    bool flat_ = false;
    bool textOnly_ = false;
    BubbleFrame* frame_ = nullptr;
    CheckMark* mark_ = nullptr;
    // The own avatar's initial; none without an avatar.
    std::optional<Glib::ustring> avatar_;
    // What the frame was built for: a message that matches keeps it.
    struct Frame {
        bool mine = false, flat = false, textOnly = false, avatar = false, author = false;
        int cap = 0;
        std::string ownName;
        bool operator==(const Frame&) const = default;
    };
    std::optional<Frame> frameState_;
    Frame frameFor() const;
    std::optional<std::string> authorName() const;
    int blocksWidth_ = 0;
    std::string time_;
    std::vector<models::Block> shown_;
    std::vector<Gtk::Widget*> views_;  // one per shown block, none when it has none
    // Last: it leaves the selection before anything of the view goes.
    std::unique_ptr<MessageSelectionContainer> selection_;
};

}  // namespace velmarin::chat
