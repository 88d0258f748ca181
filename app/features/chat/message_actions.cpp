/*
 * Builds menu entries as plain data and works out key presses, sheet rows, fades and drag offsets
 * without a widget. messageMenuItems() puts the caller's leading entries before those of
 * copyEntriesFor(); whoever shows the list runs an entry's onSelected, and an entry without one
 * cannot act. The copy closures hold their own env and text, so they work on after the message is
 * gone. SwipeToReply alone keeps state and expects start(), update() per movement, end(), then
 * back() for the return.
 */
#include "app/features/chat/message_actions.h"

#include <algorithm>

#include "app/features/chat/copy_rules.h"
#include "app/routing/routes.h"
#include "toolkit/async/future.h"

namespace velmarin::chat {

// Does not wait for the copy: the future is detached. The clipboard context is asked for at this
// moment, not when the entry was built.
void copyText(const MessageActionsEnv& env, std::string text) {
    services::CopyOptions options;
    if (env.clipboardContext) options.context = env.clipboardContext();
    // AppClipboard confirms or reports the failure itself.
    async::detach(services::AppClipboard::instance().copy(std::move(text), std::move(options)),
                  "message copy");
}

std::vector<MessageMenuItem> copyEntriesFor(const MessageActionsEnv& env,
                                            const models::ChatMessage& message,
                                            const std::function<void()>& selectAll, bool touch) {
    std::vector<MessageMenuItem> out;
    const std::string plain = plainTextOf(message);
    if (!plain.empty()) {
        MessageMenuItem copy;
        copy.id = "copy_message";
        copy.label = env.l10n.actionsCopyMessage();
        copy.icon = "edit-copy-symbolic";
        copy.onSelected = [env, plain] { copyText(env, plain); };
        out.push_back(std::move(copy));
    }
    if (hasMarkdownSource(message)) {
        MessageMenuItem markdown;
        markdown.id = "copy_markdown";
        markdown.label = env.l10n.actionsCopyMarkdown();
        markdown.icon = "text-x-generic-symbolic";
        markdown.onSelected = [env, text = markdownOf(message)] { copyText(env, text); };
        out.push_back(std::move(markdown));
    }
    // An unbound selectAll drops the entry rather than showing it disabled.
    if (touch && !plain.empty() && selectAll) {
        MessageMenuItem select;
        select.id = "select_text";
        select.label = env.l10n.actionsSelectText();
        select.icon = "edit-select-all-symbolic";
        select.onSelected = selectAll;
        out.push_back(std::move(select));
    }
    return out;
}

std::vector<MessageMenuItem> messageMenuItems(const MessageActionsEnv& env, bool clientHeld,
                                              std::vector<MessageMenuItem> leading,
                                              const models::ChatMessage& message,
                                              std::function<void()> report,
                                              std::function<void()> selectAll, bool touch) {
    std::vector<MessageMenuItem> out = std::move(leading);
    for (MessageMenuItem& item : copyEntriesFor(env, message, selectAll, touch))
        out.push_back(std::move(item));

    MessageMenuItem info;
    info.id = "info";
    info.label = env.l10n.actionsInfo();
    info.icon = "dialog-information-symbolic";
    info.description = env.l10n.actionsInfoDescription();
    if (env.push) {
        // Worked out now, so the closure keeps a string and not the message.
        const std::string location =
            routing::MessageInfoRoute{message.conversationId, message.id}.location();
        info.onSelected = [push = env.push, location] { push(location); };
    }
    out.push_back(std::move(info));

    if (clientHeld) {
        MessageMenuItem reactions;
        reactions.id = "reactions";
        reactions.label = env.l10n.actionsReactions();
        reactions.icon = "face-smile-symbolic";
        reactions.description = env.l10n.actionsReactionsDescription();
        // No onSelected is set: rowEnabled() draws the row as enabled because of this flag, and
        // desktopMenuEntries() filters on it.
        reactions.informational = true;
        out.push_back(std::move(reactions));
    }
    if (report) {
        MessageMenuItem entry;
        entry.id = "report";
        entry.label = env.l10n.actionsReport();
        entry.icon = "dialog-warning-symbolic";
        entry.onSelected = std::move(report);
        entry.destructive = true;
        out.push_back(std::move(entry));
    }
    return out;
}

std::optional<MessageMenuItem> replyMenuItem(const l10n::AppLocalizations& l10n,
                                             const std::optional<ReplyEntry>& entry,
                                             std::function<void()> reply) {
    if (!entry) return std::nullopt;
    MessageMenuItem item;
    item.id = "reply";
    item.label = l10n.actionsReply();
    item.icon = "mail-reply-sender-symbolic";
    // A disabled entry gets no action, which makes its row insensitive; rowSubtitleOf() then shows
    // the reason.
    if (entry->enabled)
        item.onSelected = std::move(reply);
    else
        item.disabledReason = entry->reason;
    return item;
}

std::vector<MessageMenuItem> linkMenuItems(const MessageActionsEnv& env, std::string url,
                                           std::function<void()> open) {
    MessageMenuItem copy;
    copy.id = "copy_link";
    copy.label = env.l10n.actionsCopyLink();
    copy.icon = "insert-link-symbolic";
    copy.onSelected = [env, url] { copyText(env, url); };
    MessageMenuItem opening;
    opening.id = "open_link";
    opening.label = env.l10n.actionsOpenLink();
    opening.icon = "send-to-symbolic";
    opening.onSelected = std::move(open);
    return {std::move(copy), std::move(opening)};
}

std::vector<MessageMenuItem> desktopMenuEntries(std::vector<MessageMenuItem> items) {
    std::erase_if(items, [](const MessageMenuItem& i) { return i.informational; });
    return items;
}

MessageMenuItems desktopEntriesOf(MessageMenuItems items) {
    // Asks with false even when called with true, so touch-only entries stay out; without an items
    // function the list is empty.
    return [items = std::move(items)](bool) {
        return items ? desktopMenuEntries(items(false)) : std::vector<MessageMenuItem>{};
    };
}

KeyOutcome decideActionKey(const ActionKeyPress& press, bool menuOpen, bool canReply) {
    switch (press.key) {
        case ActionKey::escape:
            return menuOpen ? KeyOutcome::closeMenu : KeyOutcome::passOn;
        case ActionKey::enter:
        case ActionKey::space:
        case ActionKey::contextMenu:
            return KeyOutcome::openMenu;
        case ActionKey::f10:
            return press.shift ? KeyOutcome::openMenu : KeyOutcome::passOn;
        // Shift is not looked at, so a capital R replies too; Control, Meta or Alt leave the key
        // to other shortcuts.
        case ActionKey::r:
            if (press.control || press.meta || press.alt) return KeyOutcome::passOn;
            return canReply ? KeyOutcome::reply : KeyOutcome::passOn;
        case ActionKey::other:
            break;
    }
    return KeyOutcome::passOn;
}

std::vector<SheetLine> sheetLinesFor(const std::vector<MessageMenuItem>& items) {
    std::vector<SheetLine> lines{{SheetLine::Kind::handle, 0}};
    bool rows = false, infoSeen = false;
    for (std::size_t i = 0; i < items.size(); ++i) {
        const std::string& id = items[i].id;
        const bool firstInfo = id == "info" && !infoSeen;
        if (id == "info") infoSeen = true;
        // For reply, copy_message, info, report the lines are handle, row 0, row 1, divider, row
        // 2, divider, row 3. A list that starts with info gets no divider above it.
        if (rows && (id == "report" || firstInfo)) lines.push_back({SheetLine::Kind::divider, 0});
        lines.push_back({SheetLine::Kind::row, i});
        rows = true;
    }
    return lines;
}

RowTone rowToneOf(const MessageMenuItem& item) {
    if (item.destructive) return RowTone::danger;
    if (item.informational) return RowTone::muted;
    return RowTone::normal;
}

bool rowEnabled(const MessageMenuItem& item) {
    return static_cast<bool>(item.onSelected) || item.informational;
}

std::optional<std::string> rowSubtitleOf(const MessageMenuItem& item) {
    if (item.disabledReason) return item.disabledReason;
    return item.description;
}

double chevronOpacity(double from, double to, std::chrono::nanoseconds elapsed) {
    // Linear and clamped: 30 ms into the 120 gives t = 0.25, so a fade from 1 to 0 stands at 0.75,
    // and a late frame stays at `to`.
    const double t = std::clamp(std::chrono::duration<double>(elapsed).count() /
                                    std::chrono::duration<double>(kChevronFade).count(),
                                0.0, 1.0);
    return from + (to - from) * t;
}

bool SwipeToReply::start(double x, double width) {
    // Both edges are exclusive: on a screen 400 wide x must lie between 24 and 376, and a width of
    // 48 or less takes no drag.
    active_ = x > kEdge && x < width - kEdge;
    if (!active_) return false;
    raw_ = 0;
    armed_ = false;
    return true;
}

bool SwipeToReply::update(double dx, bool rightToLeft) {
    if (!active_) return false;
    // Sums the undamped movement, so a drag back retraces the same offsets. A raw 100 becomes 64 +
    // 36 * 0.4 = 78.4, and from 144 on the offset stays at 96. Movement the wrong way must be made
    // up before the offset leaves 0.
    raw_ += rightToLeft ? -dx : dx;
    double value = std::max(0.0, raw_);
    if (value > kThreshold) value = kThreshold + (value - kThreshold) * kDamping;
    offset_ = std::clamp(value, 0.0, kLimit);
    // Reports once per crossing: armed_ mutes further calls until the offset falls below the
    // threshold again.
    if (offset_ >= kThreshold && !armed_) {
        armed_ = true;
        return true;
    }
    if (offset_ < kThreshold) armed_ = false;
    return false;
}

bool SwipeToReply::end() {
    if (!active_) return false;
    active_ = false;
    // Decided by where the drag ends, so one pulled back below 64 does not reply.
    const bool reply = offset_ >= kThreshold;
    released_ = offset_;
    return reply;
}

void SwipeToReply::back(double t) {
    // Scales from the release point, not the current offset, so frames may be skipped: released at
    // 80, t = 0.25 gives 60.
    offset_ = released_ * (1.0 - std::clamp(t, 0.0, 1.0));
}

}  // namespace velmarin::chat
