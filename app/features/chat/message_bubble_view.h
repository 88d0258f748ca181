// One message of a thread: its quote, author line, blocks, time, delivery
// mark and the own avatar, framed as a bubble or drawn flat.
#pragma once

#include <gtkmm.h>

#include <functional>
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

// The block views of a bubble about to be rebuilt (a streamed preview, with
// every delta): a view whose block and width are unchanged moves into the
// new bubble instead of being built and laid out again.
class ReusableBlockViews {
public:
    struct View {
        std::string key;  // the block as JSON
        Gtk::Widget* widget = nullptr;
    };
    ReusableBlockViews(int width, std::vector<View> views);
    ~ReusableBlockViews();
    ReusableBlockViews(const ReusableBlockViews&) = delete;
    ReusableBlockViews& operator=(const ReusableBlockViews&) = delete;
    // The next view that showed `key` at `width`, taken with its reference
    // (the caller packs it, then drops the reference); none otherwise.
    Gtk::Widget* take(const std::string& key, int width);

private:
    int width_;
    std::vector<View> views_;  // each held by one reference until taken
    std::size_t next_ = 0;     // blocks come in the same order as before
};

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
    // Views of the same message's last bubble to take over, if any.
    std::shared_ptr<ReusableBlockViews> reuse;
};

inline constexpr double kBubbleWidthShare = 0.78;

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

    // A new resolution of the quote: the texts change, the width stays.
    void updateQuote(std::optional<providers::QuoteResolution> quote);
    int maxBubbleWidth() const;
    const BubbleInputs& inputs() const { return inputs_; }
    // Takes this bubble's text, code and divider views out for its next
    // build; the bubble shows none of them afterwards.
    std::shared_ptr<ReusableBlockViews> releaseBlockViews();

private:
    void buildSystem();
    void buildFramed();

    ThreadContext context_;
    BubbleInputs inputs_;
    ReplyQuote* quote_ = nullptr;
    Gtk::Box* blocksBox_ = nullptr;
    int blocksWidth_ = 0;
    std::vector<ReusableBlockViews::View> blockViews_;  // reusable ones, by block index
};

}  // namespace velmarin::chat
