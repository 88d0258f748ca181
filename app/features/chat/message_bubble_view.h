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

namespace velmarin::ui {
class RichText;
}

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

// A managed widget named "message-row" holding "message-bubble" (or
// "message-system" for a system line).
class MessageBubbleView : public Gtk::Box {
public:
    MessageBubbleView(const ThreadContext& context, BubbleInputs inputs);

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
    Gtk::Box* blocksBox_ = nullptr;
    Gtk::Widget* footer_ = nullptr;
    ui::RichText* authorLine_ = nullptr;
    ui::RichText* timeLine_ = nullptr;
    CheckMark* mark_ = nullptr;
    // What the frame was built for: a message that matches keeps it.
    struct Frame {
        bool mine = false, flat = false, textOnly = false, avatar = false, author = false;
        int cap = 0;
        std::string ownName;
        bool operator==(const Frame&) const = default;
    };
    std::optional<Frame> frame_;
    Frame frameFor() const;
    std::optional<std::string> authorName() const;
    int blocksWidth_ = 0;
    std::string time_;
    std::vector<models::Block> shown_;
    std::vector<Gtk::Widget*> views_;  // one per shown block, none when it has none
};

}  // namespace velmarin::chat
