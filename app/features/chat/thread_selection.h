// One text selection across the messages of a thread, without GTK: the
// registry of built bubbles, the anchor and focus of a drag, select-all of
// one message, the copied text, the context menu's entries, hit tests and
// the trace switch. The selection lives in positions (message, selectable,
// UTF-16 offset), so a bubble that leaves the list keeps its part and a
// message never built is copied from its blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "app/features/chat/copy_rules.h"
#include "app/features/chat/message_menu_item.h"
#include "app/l10n/app_localizations.h"
#include "app/models/chat_message.h"
#include "app/models/message_list.h"

namespace velmarin::chat {

// One selectable text of a message: the display block it shows and the text
// its view draws.
struct SelectablePart {
    std::size_t block = 0;
    std::string text;
};

// Text, code, rich-text and system blocks are selected; everything else
// (images, voice, places, tools, markers, the author line and time) is not.
std::optional<std::string> selectableTextOf(const models::Block& block);
std::vector<SelectablePart> selectablePartsOf(const models::ChatMessage& message);

struct SelectionPoint {
    std::string messageId;
    std::size_t part = 0;
    std::size_t offset = 0;  // UTF-16 code units

    friend bool operator==(const SelectionPoint&, const SelectionPoint&) = default;
};

struct Rect {
    double left = 0, top = 0, right = 0, bottom = 0;
    bool contains(double x, double y) const {
        return x >= left && x < right && y >= top && y < bottom;
    }
};

// A selectable on screen, in document order, for hit tests.
struct SelectableBox {
    std::string messageId;
    std::size_t part = 0;
    Rect rect;
};
enum class HitKind { inside, before, after };
struct HitResult {
    std::size_t box = 0;
    HitKind kind = HitKind::inside;
};
// Where a point falls among the boxes, read like a document: the first box
// that ends below the point takes it (before it when the point is above it,
// inside when level with it); below every box, after the last.
std::optional<HitResult> hitTest(const std::vector<SelectableBox>& boxes, double x, double y);

// A link under the pointer: its URL and how it opens.
struct LinkHit {
    std::string url;
    std::function<void()> open;
};

struct ContextMenuTexts {
    std::string copyLink, openLink, copy, selectAll;
    static ContextMenuTexts of(const l10n::AppLocalizations& l10n);
};

class ThreadSelectionState {
public:
    struct Entry {
        models::ChatMessage message;
        MessageMenuItems menuItems;  // may be empty
        // The bubble's box in the scope's coordinates; none while not laid out.
        std::function<std::optional<Rect>()> box;
    };
    using EntryRef = std::shared_ptr<Entry>;

    explicit ThreadSelectionState(SenderNameOf senderName = {});

    // The thread in reading order (oldest first); positions in messages that
    // left it are dropped.
    void setMessages(std::shared_ptr<const models::MessageList> messages);
    std::optional<std::size_t> orderOf(const std::string& messageId) const;

    // Built bubbles; a later registration under an id replaces the earlier,
    // and only the entry stored under an id removes it.
    EntryRef registerEntry(const std::string& messageId, EntryRef entry);
    void unregisterEntry(const std::string& messageId, const EntryRef& entry);
    const Entry* entry(const std::string& messageId) const;
    std::size_t entryCount() const { return entries_.size(); }
    // The first registered bubble whose box holds the point.
    std::optional<std::string> entryAt(double x, double y) const;

    // A drag: the press sets the anchor, each move the focus.
    void setAnchor(SelectionPoint point);
    void setFocus(SelectionPoint point);
    void select(SelectionPoint anchor, SelectionPoint focus);
    const std::optional<SelectionPoint>& anchor() const { return anchor_; }
    const std::optional<SelectionPoint>& focus() const { return focus_; }
    // Every selectable of one message; unknown ids and messages without
    // selectable text change nothing.
    void selectAllIn(const std::string& messageId);
    void clear();
    // Clears a selection that holds text and answers whether there was one:
    // a tap that only ends a selection does nothing else.
    bool clearIfSelected();
    bool hasSelectedText() const;

    // The selected UTF-16 range of one selectable, none when it has none.
    std::optional<std::pair<std::size_t, std::size_t>> rangeIn(const std::string& messageId,
                                                               std::size_t part) const;
    // What is selected in one message, by the copy rules: each block's text
    // decorated, blocks a blank line apart. Empty when nothing is.
    std::string selectedTextIn(const models::ChatMessage& message) const;
    // The whole selection, messages in reading order, headed when several.
    std::string selectedText(const models::DateTime& now) const;
    // The ids of the messages the selection touches, in reading order.
    std::vector<std::string> selectedMessageIds() const;

    // A right press: the whole selection when the message under the pointer
    // has selected text, else the empty string; kept for the menu.
    void captureAtPress(const std::optional<std::string>& messageUnderPointer,
                        const models::DateTime& now);
    const std::string& capturedText() const { return captured_; }
    // The context menu: link entries, "Copy" (the captured text), "Select
    // all" and the bubble's own entries, informational ones left out.
    std::vector<MessageMenuItem> contextMenuItems(
        const ContextMenuTexts& texts, const std::optional<LinkHit>& link,
        const std::optional<std::string>& messageUnderPointer,
        const std::function<void(std::string)>& copy);

    // Called after every change of the selection.
    std::uint64_t addListener(std::function<void()> listener);
    void removeListener(std::uint64_t id);

private:
    struct Ordered {
        std::size_t message;
        std::size_t part;
        std::size_t offset;
        auto operator<=>(const Ordered&) const = default;
    };
    std::optional<Ordered> ordered(const SelectionPoint& p) const;
    std::optional<std::pair<Ordered, Ordered>> span() const;
    std::vector<SelectablePart> partsOf(const models::ChatMessage& message) const;
    void changed();

    SenderNameOf senderName_;
    std::shared_ptr<const models::MessageList> messages_;
    mutable std::optional<std::unordered_map<std::string, std::size_t>> order_;
    std::vector<std::pair<std::string, EntryRef>> entries_;  // in registration order
    std::optional<SelectionPoint> anchor_, focus_;
    std::string captured_;
    std::map<std::uint64_t, std::function<void()>> listeners_;
    std::uint64_t nextListener_ = 1;
};

// A tap on a link or a mention inside the selection: when the tap only ends
// a selection (`clearIfSelected` answers true) it does nothing else. With no
// selection above, the tap is returned unchanged.
template <typename... Args>
std::function<void(Args...)> selectionGuarded(std::function<bool()> clearIfSelected,
                                              std::function<void(Args...)> tap) {
    if (!clearIfSelected || !tap) return tap;
    return [clearIfSelected = std::move(clearIfSelected), tap = std::move(tap)](Args... args) {
        if (clearIfSelected()) return;
        tap(args...);
    };
}

// The selection trace: on when VELMARIN_SELECTION_TRACE is "1" when first
// asked. Its lines never carry selected text.
bool selectionTraceOn();
bool selectionTraceValue(const char* value);
std::string traceRect(const std::optional<Rect>& rect);
std::string traceViewLine(int width, int height, double ratio, double topPadding);
std::string tracePointerLine(const std::string& type, const std::string& device, unsigned buttons,
                             double x, double y, bool focus, std::optional<double> scroll);
std::string traceSelectionLine(int64_t seq, const std::string& event,
                               std::optional<std::pair<double, double>> point,
                               const std::string& result, std::size_t selected,
                               const std::optional<Rect>& container,
                               const std::vector<Rect>& selectables);
std::string traceFocusLine(bool focus);

}  // namespace velmarin::chat
