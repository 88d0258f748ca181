// The thread selection on screen: the scope around the message list (drags,
// the right button's menu, Ctrl+C and Escape, painting, the trace mark), each
// bubble's part in it and the marks of its block views. GTK has no
// selection across widgets, so each RichText paints its own part of the
// thread's one selection.
#pragma once

#include <gtkmm.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "app/features/chat/message_menu_item.h"
#include "app/features/chat/thread_selection.h"
#include "app/l10n/app_localizations.h"
#include "app/services/app_clipboard.h"
#include "toolkit/async/clock.h"
#include "toolkit/ui/rich_text.h"

namespace velmarin::chat {

class MessageBubbleView;
class MessageSelectionContainer;

// Widget names: "thread-selection", "thread-selection-trace",
// "thread-context-menu" with one "context-menu-<id>" per entry.
class ThreadSelectionScope : public Gtk::EventBox {
public:
    struct Options {
        l10n::AppLocalizations l10n{l10n::Language::en};
        std::function<services::ClipboardContext()> clipboardContext;
        std::shared_ptr<async::Clock> clock = async::Clock::system();
    };

    explicit ThreadSelectionScope(Options options);
    ~ThreadSelectionScope() override;

    // The thread (the message list) this selection spans.
    void setContent(Gtk::Widget& content);
    // The header lines of copied text name the sender through this.
    void setSenderName(SenderNameOf senderName) { senderName_ = std::move(senderName); }
    void setMessages(std::shared_ptr<const models::MessageList> messages);

    ThreadSelectionState& state() { return state_; }
    // The nearest scope above a widget, or none.
    static ThreadSelectionScope* maybeOf(Gtk::Widget& widget);

    bool clearIfSelected() { return state_.clearIfSelected(); }
    // Escape: ends a selection or a press that began one; answers whether
    // there was one.
    bool dismiss();
    void copySelection();
    std::string selectedText() const;
    // The link under a point in this scope's coordinates.
    std::optional<LinkHit> linkAt(double x, double y);
    // The menu last opened.
    Gtk::Menu* contextMenu() const { return menu_.get(); }
    // A widget's box in this scope's coordinates; none while not mapped.
    std::optional<Rect> rectOf(Gtk::Widget& widget) const;

    // Bubbles join and leave as their rows are built and dropped.
    void attach(MessageSelectionContainer& message);
    void detach(MessageSelectionContainer& message);

protected:
    bool on_button_press_event(GdkEventButton* event) override;
    bool on_button_release_event(GdkEventButton* event) override;
    bool on_motion_notify_event(GdkEventMotion* event) override;
    bool on_key_press_event(GdkEventKey* event) override;
    // Tab goes through the scope to the messages, never to the scope.
    bool on_focus(Gtk::DirectionType direction) override;
    bool on_focus_in_event(GdkEventFocus* event) override;
    bool on_focus_out_event(GdkEventFocus* event) override;

private:
    std::pair<double, double> local(double rootX, double rootY) const;
    std::optional<SelectionPoint> pointAt(double x, double y) const;
    void paint(MessageSelectionContainer& message) const;
    void paintAll();
    void openContextMenu(double x, double y);
    void autoScroll(double x, double y);
    void stopAutoScroll();
    void copy(std::string text);
    void trace(const std::string& line) const;
    void tracePointer(const char* type, GdkEvent* event, double x, double y);
    std::optional<double> scrollOffset() const;
    models::DateTime now() const;

    Options options_;
    SenderNameOf senderName_;
    ThreadSelectionState state_;
    Gtk::Overlay overlay_;
    Gtk::DrawingArea traceMark_;
    std::optional<std::pair<double, double>> tracePoint_;
    std::set<MessageSelectionContainer*> containers_;  // the messages in it
    std::optional<SelectionPoint> pressPoint_;
    std::pair<double, double> pressAt_{0, 0};
    bool dragging_ = false;
    std::pair<double, double> dragAt_{0, 0};
    double scrollSpeed_ = 0;
    guint autoScrollTick_ = 0;
    std::optional<std::pair<double, double>> pendingMenu_;
    std::optional<LinkHit> linkAtPress_;
    std::optional<std::string> messageAtPress_;
    std::unique_ptr<Gtk::Menu> menu_;
    std::unique_ptr<GdkEvent, void (*)(GdkEvent*)> menuTrigger_{nullptr, gdk_event_free};
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// One message in the selection, kept by its bubble's view (not a widget of
// its own): registers the message with the scope above the bubble while it
// stands in one, and knows which of its RichTexts show which selectable.
class MessageSelectionContainer {
public:
    MessageSelectionContainer(Gtk::Widget& bubble, models::ChatMessage message,
                              MessageMenuItems menuItems);
    ~MessageSelectionContainer();
    MessageSelectionContainer(const MessageSelectionContainer&) = delete;
    MessageSelectionContainer& operator=(const MessageSelectionContainer&) = delete;

    // The one its bubble keeps, or none.
    static MessageSelectionContainer* of(MessageBubbleView& bubble);

    // A newer value of the same bubble (or another id).
    void update(models::ChatMessage message, MessageMenuItems menuItems);
    // The same message with other blocks; its entries stay.
    void setMessage(models::ChatMessage message);
    const models::ChatMessage& message() const { return entry_->message; }
    const ThreadSelectionState::EntryRef& entry() const { return entry_; }
    Gtk::Widget& bubble() const { return bubble_; }
    // Selects every selectable text of this message ("Select text").
    void selectAll();
    // The RichText of each selectable, by part; found once per build.
    const std::vector<ui::RichText*>& parts();
    void forgetScope() { scope_ = nullptr; }

private:
    void reattach();

    Gtk::Widget& bubble_;
    ThreadSelectionState::EntryRef entry_;
    ThreadSelectionScope* scope_ = nullptr;
    std::optional<std::vector<ui::RichText*>> parts_;
    sigc::connection hierarchy_, map_;
};

// What a bubble of the thread joins the selection with: its view keeps it.
// `menuItems` may be empty.
MessageSelectionContainer& makeSelectable(MessageBubbleView& bubble,
                                          const models::ChatMessage& message,
                                          MessageMenuItems menuItems);

// Marks a block view with its index among the blocks the bubble shows, so
// that its text joins the selection as that block's.
void markSelectionBlock(Gtk::Widget& blockView, std::size_t blockIndex);
// Keeps a widget and everything in it out of any selection.
Gtk::Widget& unselectable(Gtk::Widget& child);

}  // namespace velmarin::chat
