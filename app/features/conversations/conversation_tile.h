// The row of the chats tab: one conversation, or the newest of a group of
// threads with their count.
#pragma once

#include <gtkmm.h>

#include <functional>

#include "app/features/conversations/conversation_list_model.h"
#include "toolkit/async/clock.h"

namespace velmarin::conversations {

struct RowGestures {
    std::function<void()> onTap, onLongPress;
    // The pointer's position on the screen.
    std::function<void(double x, double y)> onSecondaryTap;
};

// Named by its tile key; its parts are "tile-avatar" (or "tile-robot"),
// "tile-title", "tile-time", "tile-badge", "tile-subtitle", "tile-threads",
// "tile-unread" and "tile-selected-bar".
class ConversationTile : public Gtk::EventBox {
public:
    ConversationTile(const l10n::AppLocalizations& texts, const TileSpec& spec, async::WallTime now,
                     RowGestures gestures);
    bool selected() const { return selected_; }

private:
    bool onRelease(GdkEventButton* event);
    bool onKey(GdkEventKey* event);
    RowGestures gestures_;
    bool selected_ = false;
};

// Pointer buttons: the primary release taps, the secondary one opens the menu
// (for tiles and cards alike).
bool dispatchRowRelease(const RowGestures& gestures, const GdkEventButton& event);

}  // namespace velmarin::conversations
