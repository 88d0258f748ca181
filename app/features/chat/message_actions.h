// A message's actions without GTK: the entries it offers, the keys of a
// focused message, the rows of the touch sheet, the chevron's fade and the
// swipe-to-reply arithmetic.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/features/chat/message_bubble_model.h"
#include "app/features/chat/message_menu_item.h"
#include "app/l10n/app_localizations.h"
#include "app/models/chat_message.h"
#include "app/services/app_clipboard.h"

namespace velmarin::chat {

// What the entries act through. A missing piece leaves its feature out:
// no push leaves "info" disabled; no clipboard context copies unconfirmed.
struct MessageActionsEnv {
    l10n::AppLocalizations l10n{l10n::Language::en};
    std::function<services::ClipboardContext()> clipboardContext;
    std::function<void(const std::string& location)> push;
};

// Copies through the app's clipboard, confirmed in the context's snack bar.
void copyText(const MessageActionsEnv& env, std::string text);

// copy_message, copy_markdown and select_text, as the message allows.
std::vector<MessageMenuItem> copyEntriesFor(const MessageActionsEnv& env,
                                            const models::ChatMessage& message,
                                            const std::function<void()>& selectAll, bool touch);

// The leading entries, the copies, info, reactions (client-held only) and
// report (when a report action is given), in that order.
std::vector<MessageMenuItem> messageMenuItems(const MessageActionsEnv& env, bool clientHeld,
                                              std::vector<MessageMenuItem> leading,
                                              const models::ChatMessage& message,
                                              std::function<void()> report,
                                              std::function<void()> selectAll, bool touch);

// The reply entry of the bubble's rule: enabled with `reply`, or disabled
// with its reason; none when replies are not offered.
std::optional<MessageMenuItem> replyMenuItem(const l10n::AppLocalizations& l10n,
                                             const std::optional<ReplyEntry>& entry,
                                             std::function<void()> reply);

// copy_link and open_link.
std::vector<MessageMenuItem> linkMenuItems(const MessageActionsEnv& env, std::string url,
                                           std::function<void()> open);

// The chevron's menu: everything but the informational entries.
std::vector<MessageMenuItem> desktopMenuEntries(std::vector<MessageMenuItem> items);
// The desktop entries of an items function, whatever it is asked.
MessageMenuItems desktopEntriesOf(MessageMenuItems items);

// The keys a focused message reacts to (key presses only).
enum class ActionKey { escape, enter, space, contextMenu, f10, r, other };
struct ActionKeyPress {
    ActionKey key = ActionKey::other;
    bool shift = false;
    bool control = false;
    bool meta = false;
    bool alt = false;
};
enum class KeyOutcome { passOn, closeMenu, openMenu, reply };
KeyOutcome decideActionKey(const ActionKeyPress& press, bool menuOpen, bool canReply);

// The touch sheet from top to bottom: the grab handle, then the rows with
// dividers before "report" and before the first "info", never right under
// the handle.
struct SheetLine {
    enum class Kind { handle, divider, row };
    Kind kind = Kind::row;
    std::size_t item = 0;  // rows: index into the items
    friend bool operator==(const SheetLine&, const SheetLine&) = default;
};
std::vector<SheetLine> sheetLinesFor(const std::vector<MessageMenuItem>& items);

enum class RowTone { normal, danger, muted };
RowTone rowToneOf(const MessageMenuItem& item);
// An informational row is drawn enabled but does nothing.
bool rowEnabled(const MessageMenuItem& item);
// The line under a row's label: the disabled reason, else the description.
std::optional<std::string> rowSubtitleOf(const MessageMenuItem& item);

// The chevron shows while the message is hovered, focused or its menu open,
// fading over 120 ms.
inline constexpr std::chrono::milliseconds kChevronFade{120};
inline bool chevronShown(bool hovered, bool focused, bool menuOpen) {
    return hovered || focused || menuOpen;
}
// The opacity `elapsed` into a fade from `from` to `to`.
double chevronOpacity(double from, double to, std::chrono::nanoseconds elapsed);

// The drag of a swipe to reply (touch builds). This desktop build never
// offers it.
class SwipeToReply {
public:
    static constexpr double kEdge = 24;
    static constexpr double kThreshold = 64;
    static constexpr double kDamping = 0.4;
    static constexpr double kLimit = 96;
    static constexpr std::chrono::milliseconds kBack{150};

    static bool offered(bool hasReply) {
        (void)hasReply;
        return false;
    }

    // A drag starting at `x` on a screen `width` wide; false: not taken.
    bool start(double x, double width);
    // True the moment the threshold is crossed (the haptic tick).
    bool update(double dx, bool rightToLeft);
    // True when the reply runs; the offset then returns to 0.
    bool end();
    // The return animation at `t` of 0..1.
    void back(double t);

    bool active() const { return active_; }
    bool armed() const { return armed_; }
    double offset() const { return offset_; }
    // The reply glyph's opacity.
    double glyphOpacity() const { return std::min(1.0, offset_ / kThreshold); }

private:
    bool active_ = false;
    bool armed_ = false;
    double raw_ = 0;
    double offset_ = 0;
    double released_ = 0;
};

}  // namespace velmarin::chat
