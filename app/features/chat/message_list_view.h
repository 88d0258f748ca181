// The thread: a reversed lazy list of bubbles (newest at the bottom), the
// streamed reply as its item 0 while it streams, the empty thread's panel,
// and the geometry the jump controller and the inset compensator work on.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/features/chat/block_views.h"
#include "app/features/chat/chat_screen_model.h"
#include "app/features/chat/message_bubble_view.h"
#include "app/features/chat/thread_jump.h"
#include "app/features/chat/thread_selection_view.h"
#include "app/providers/chat_state.h"
#include "toolkit/ui/lazy_list.h"

namespace velmarin::chat {

inline constexpr const char* kStreamingId = "streaming";
inline constexpr int kThreadPadding = 8;
// From a thread's side to the outer edge of its bubbles (or an own line's
// avatar); every thread view keeps it, the group thread's too.
inline constexpr int kThreadSideMargin = kThreadPadding + kBubbleInset;
inline constexpr int kItemGap = 4;

struct MessageListInputs {
    std::shared_ptr<const providers::MessageList> messages =
        std::make_shared<const providers::MessageList>();
    bool isStreaming = false;
    std::string streamingText;
    std::optional<ThreadEmptyState> emptyState;
    std::optional<std::string> counterpartyKind;
    // 56 while a reply target is set, else 0.
    int bottomInset = 0;
};

// The view of an empty thread (managed), named "empty-thread-panel".
Gtk::Widget* makeEmptyThreadPanel(const ThreadContext& context, ThreadEmptyState state,
                                  const std::optional<std::string>& kind);

// The streamed reply: the typing dots until text arrives (managed).
Gtk::Widget* makeStreamingBubble(const ThreadContext& context, const std::string& text,
                                 int threadWidth);

class MessageListView : public Gtk::Stack, private ThreadGeometry {
public:
    // What a bubble needs beyond its message, asked when its row is built.
    using BubbleFor = std::function<BubbleInputs(const models::ChatMessage&)>;

    MessageListView(ThreadContext context, ThreadJumpController& jump, BubbleFor bubbleFor);
    ~MessageListView() override;

    void update(MessageListInputs inputs);
    // Other names or another mention interaction: the built rows are built
    // again with them.
    void setMentions(NameSet names, std::shared_ptr<MentionInteraction> mentions);
    // What the bubbles are asked for changed (the own principal id came):
    // the built rows are built again.
    void rebuildRows();

    // The ids newest first, led by "streaming" while a reply streams.
    std::vector<std::string> order() const;
    ui::LazyList& list() { return list_; }
    // The one selection across the thread's messages, around the list.
    ThreadSelectionScope& selection() { return selection_; }
    const ScrollInsetCompensator& compensator() const { return compensator_; }
    ThreadGeometry& geometry() { return *this; }

private:
    class Row;
    class FramedRow;
    class SystemRow;

    std::unique_ptr<Gtk::Widget> buildRow(std::size_t index);
    // Rows kept by the list for another message: their kind, and the row
    // given the message at `index`.
    int rowKind(std::size_t index) const;
    bool rebindRow(std::size_t index, Gtk::Widget& row);
    const models::ChatMessage* messageAt(std::size_t index) const;
    void applyInset();
    void showPanel();

    // ThreadGeometry, offsets from the bottom edge; the list's adjustment
    // counts from the top, converted only here.
    bool hasPosition() const override;
    double offset() const override;
    double minExtent() const override { return 0; }
    double maxExtent() const override;
    void jumpTo(double offset) override;
    void correctBy(double delta) override;
    async::Future<void> endOfFrame() override;
    async::Future<void> animateToItem(std::size_t index, double alignment,
                                      async::Duration duration) override;

    ThreadContext context_;
    ThreadJumpController& jump_;
    BubbleFor bubbleFor_;
    MessageListInputs inputs_;
    ThreadSelectionScope selection_;
    ui::LazyList list_;
    Gtk::Box panelBox_{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Widget* panel_ = nullptr;
    std::optional<ThreadEmptyState> panelState_;
    ScrollInsetCompensator compensator_;
    // Brought to the bottom by the own send, no inset change since.
    bool sentToEdge_ = false;
    int width_ = 0;
};

}  // namespace velmarin::chat
