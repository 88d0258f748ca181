/*
 * Keeps one text selection across a list of messages as two points, anchor and focus, and derives
 * the ranges, copied text and menu entries from them on demand. Each query goes through span(),
 * which turns the points into positions in the current list and puts them in reading order.
 * rangeIn() cuts that span down to one part, and selectedTextIn() and selectedText() build on it.
 * Setters finish in changed(), which calls the listeners. The free functions at the end format
 * trace lines and share no state with the selection.
 */
#include "app/features/chat/thread_selection.h"

#include <algorithm>
#include <cstdlib>
#include <limits>

#include <fmt/format.h>

#include "app/features/chat/block_spans.h"
#include "app/models/text.h"
#include "app/services/chat_repository/session_reply.h"

namespace velmarin::chat {
namespace {

// Stands for an open end: the selection runs past this part, so its length need not be known.
// Users must cap it before using it as an offset.
constexpr std::size_t kToEnd = std::numeric_limits<std::size_t>::max();

std::string joinedPieces(const std::vector<TextPiece>& pieces) {
    std::string text;
    for (const TextPiece& p : pieces)
        text += p.text;
    return text;
}

// The display blocks and their selectable parts, computed together.
struct MessageParts {
    // SelectablePart::block is an index into this vector, so the two vectors have to come from the
    // same call.
    std::vector<models::Block> blocks;
    std::vector<SelectablePart> parts;
};

MessageParts messageParts(const models::ChatMessage& message) {
    MessageParts out;
    // System messages show their own blocks as they are; other roles go through
    // sessionDisplayBlocks, so part numbers follow the blocks shown rather than the blocks stored.
    out.blocks = message.role == models::ChatRole::system ? message.blocks
                                                          : data::sessionDisplayBlocks(message);
    // Parts are numbered without gaps while blocks are not: text, image, code gives part 0 for
    // block 0 and part 1 for block 2.
    for (std::size_t i = 0; i < out.blocks.size(); ++i)
        if (std::optional<std::string> text = selectableTextOf(out.blocks[i]))
            out.parts.push_back({i, std::move(*text)});
    return out;
}

MessageMenuItem menuItem(std::string id, std::string label, std::string icon,
                         std::function<void()> onSelected) {
    MessageMenuItem item;
    item.id = std::move(id);
    item.label = std::move(label);
    item.icon = std::move(icon);
    item.onSelected = std::move(onSelected);
    return item;
}

// A point whatever the locale: the trace is log text.
std::string fixed(double v, int decimals) {
    return fmt::format("{:.{}f}", v, decimals);
}

}  // namespace

// An empty text still counts as a part and keeps its number; nullopt is returned only for block
// kinds that cannot be selected.
std::optional<std::string> selectableTextOf(const models::Block& block) {
    static const NameSet kNoNames;
    if (const auto* b = block.as<models::TextBlock>())
        return joinedPieces(textBlockPieces(*b, kNoNames));
    if (const auto* b = block.as<models::CodeBlock>()) return b->code;
    if (const auto* b = block.as<models::RichTextBlock>())
        return joinedPieces(richTextPieces(*b, kNoNames));
    if (const auto* b = block.as<models::SystemBlock>()) return b->text;
    return std::nullopt;
}

std::vector<SelectablePart> selectablePartsOf(const models::ChatMessage& message) {
    return messageParts(message).parts;
}

// The horizontal position is ignored, and the boxes must already be in reading order. With boxes
// at 0 to 20 and 30 to 50, y = 25 gives box 1 before, y = 20 also gives box 1 before because a
// bottom edge is outside its box, and y = 60 gives box 1 after.
std::optional<HitResult> hitTest(const std::vector<SelectableBox>& boxes, double, double y) {
    if (boxes.empty()) return std::nullopt;
    for (std::size_t i = 0; i < boxes.size(); ++i) {
        const Rect& r = boxes[i].rect;
        if (y < r.bottom) return HitResult{i, y < r.top ? HitKind::before : HitKind::inside};
    }
    return HitResult{boxes.size() - 1, HitKind::after};
}

ContextMenuTexts ContextMenuTexts::of(const l10n::AppLocalizations& l10n) {
    return {l10n.selectionCopyLink(), l10n.selectionOpenLink(), l10n.selectionCopy(),
            l10n.selectionSelectAll()};
}

// Starts with an empty list instead of null, so the other methods can dereference messages_
// without a check.
ThreadSelectionState::ThreadSelectionState(SenderNameOf senderName)
    : senderName_(std::move(senderName)),
      messages_(std::make_shared<const models::MessageList>()) {}

void ThreadSelectionState::setMessages(std::shared_ptr<const models::MessageList> messages) {
    if (!messages) messages = std::make_shared<const models::MessageList>();
    // Lists are compared by pointer, not by content: handing in the same list again keeps the
    // index and the selection.
    if (messages == messages_) return;
    messages_ = std::move(messages);
    // Built again only when asked for: an arrival with nothing selected
    // costs nothing here.
    order_.reset();
    // Losing either end drops the whole selection, since a span needs both. The order index is
    // rebuilt here only when a point is set.
    const bool lost =
        (anchor_ && !orderOf(anchor_->messageId)) || (focus_ && !orderOf(focus_->messageId));
    if (lost) clear();
}

// Builds the id index at first use after a list change. Should an id occur twice, emplace keeps
// the first position.
std::optional<std::size_t> ThreadSelectionState::orderOf(const std::string& messageId) const {
    if (!order_) {
        order_.emplace();
        order_->reserve(messages_->size());
        for (std::size_t i = 0; i < messages_->size(); ++i)
            order_->emplace((*messages_)[i].id, i);
    }
    auto it = order_->find(messageId);
    if (it == order_->end()) return std::nullopt;
    return it->second;
}

// Replacing an entry keeps its place in the vector, and that place decides which bubble entryAt()
// tries first.
ThreadSelectionState::EntryRef ThreadSelectionState::registerEntry(const std::string& messageId,
                                                                   EntryRef entry) {
    for (auto& [id, stored] : entries_) {
        if (id == messageId) {
            stored = entry;
            return entry;
        }
    }
    entries_.emplace_back(messageId, entry);
    return entry;
}

// Both id and pointer must match. If a second bubble has registered under the same id, the first
// one leaving late does not remove its successor.
void ThreadSelectionState::unregisterEntry(const std::string& messageId, const EntryRef& entry) {
    std::erase_if(entries_,
                  [&](const auto& e) { return e.first == messageId && e.second == entry; });
}

// The pointer is borrowed from the stored entry; do not keep it past a registration or removal
// under that id.
const ThreadSelectionState::Entry* ThreadSelectionState::entry(const std::string& messageId) const {
    for (const auto& [id, stored] : entries_)
        if (id == messageId) return stored.get();
    return nullptr;
}

std::optional<std::string> ThreadSelectionState::entryAt(double x, double y) const {
    for (const auto& [id, stored] : entries_) {
        // Entries without a box function, or whose box is not laid out yet, cannot be hit.
        if (!stored->box) continue;
        std::optional<Rect> box = stored->box();
        if (box && box->contains(x, y)) return id;
    }
    return std::nullopt;
}

void ThreadSelectionState::setAnchor(SelectionPoint point) {
    // The point is copied before it is moved into focus_. With both ends equal span() is empty, so
    // a fresh anchor selects nothing until the focus moves.
    anchor_ = point;
    focus_ = std::move(point);
    changed();
}

void ThreadSelectionState::setFocus(SelectionPoint point) {
    // With no anchor yet, the point serves as both ends. An unchanged focus returns without a
    // notice, so pointer moves within one character cause no repaint.
    if (!anchor_) anchor_ = point;
    if (focus_ == point) return;
    focus_ = std::move(point);
    changed();
}

void ThreadSelectionState::select(SelectionPoint anchor, SelectionPoint focus) {
    anchor_ = std::move(anchor);
    focus_ = std::move(focus);
    changed();
}

void ThreadSelectionState::selectAllIn(const std::string& messageId) {
    auto at = orderOf(messageId);
    if (!at) return;
    const std::vector<SelectablePart> parts = selectablePartsOf((*messages_)[*at]);
    if (parts.empty()) return;
    // The end offset is the UTF-16 length of the last part: for parts "Hi" and "héllo" the
    // selection runs from part 0, offset 0 to part 1, offset 5.
    select({messageId, 0, 0},
           {messageId, parts.size() - 1, models::Utf16Index(parts.back().text).length()});
}

// Listeners hear of it only when a point was set. The text captured for the menu stays.
void ThreadSelectionState::clear() {
    const bool had = anchor_.has_value() || focus_.has_value();
    anchor_.reset();
    focus_.reset();
    if (had) changed();
}

bool ThreadSelectionState::clearIfSelected() {
    // A span without text, such as one over blank parts, answers false and is left in place.
    if (!hasSelectedText()) return false;
    clear();
    return true;
}

// Replaces the id by the message's position, so that the default comparison (message, then part,
// then offset) is reading order.
std::optional<ThreadSelectionState::Ordered> ThreadSelectionState::ordered(
    const SelectionPoint& p) const {
    auto at = orderOf(p.messageId);
    if (!at) return std::nullopt;
    return Ordered{*at, p.part, p.offset};
}

std::optional<std::pair<ThreadSelectionState::Ordered, ThreadSelectionState::Ordered>>
ThreadSelectionState::span() const {
    if (!anchor_ || !focus_) return std::nullopt;
    std::optional<Ordered> a = ordered(*anchor_), f = ordered(*focus_);
    if (!a || !f || *a == *f) return std::nullopt;
    // An upward drag puts the focus first. Anchor (3, 0, 5) and focus (1, 0, 2) give the span (1,
    // 0, 2) to (3, 0, 5); the stored points keep their roles.
    if (*f < *a) std::swap(a, f);
    return std::make_pair(*a, *f);
}

std::optional<std::pair<std::size_t, std::size_t>> ThreadSelectionState::rangeIn(
    const std::string& messageId, std::size_t part) const {
    auto s = span();
    auto at = orderOf(messageId);
    if (!s || !at) return std::nullopt;
    const auto [start, end] = *s;
    const std::pair<std::size_t, std::size_t> here{*at, part};
    if (here < std::make_pair(start.message, start.part) ||
        std::make_pair(end.message, end.part) < here)
        return std::nullopt;
    // Only the first and last parts have a cut edge. For a span from (1, 0, 4) to (2, 1, 3),
    // message 1 part 0 gets 4 to kToEnd, message 2 part 0 gets 0 to kToEnd, and message 2 part 1
    // gets 0 to 3.
    const std::size_t from = here == std::make_pair(start.message, start.part) ? start.offset : 0;
    const std::size_t to = here == std::make_pair(end.message, end.part) ? end.offset : kToEnd;
    // A span that ends at offset 0 of a part takes nothing from that part.
    if (from >= to) return std::nullopt;
    return std::make_pair(from, to);
}

std::string ThreadSelectionState::selectedTextIn(const models::ChatMessage& message) const {
    auto s = span();
    auto at = orderOf(message.id);
    if (!s || !at || *at < s->first.message || *at > s->second.message) return {};
    const MessageParts mp = messageParts(message);
    std::vector<std::string> groups;
    for (std::size_t p = 0; p < mp.parts.size(); ++p) {
        auto range = rangeIn(message.id, p);
        if (!range) continue;
        const std::string& text = mp.parts[p].text;
        std::string piece;
        // A part selected from start to open end is taken whole, without building an index.
        if (range->first == 0 && range->second == kToEnd) {
            piece = text;
        } else {
            models::Utf16Index index(text);
            // Caps kToEnd, and an offset beyond the present text, at the text's length.
            const auto to = std::min(range->second, index.length());
            piece = std::string(
                index.slice(static_cast<int64_t>(range->first), static_cast<int64_t>(to)));
        }
        // Skipped before decoration, so an empty piece adds neither markup nor a blank line.
        if (piece.empty()) continue;
        groups.push_back(decorateBlockText(mp.blocks[mp.parts[p].block], piece));
    }
    std::string out;
    for (std::size_t i = 0; i < groups.size(); ++i) {
        if (i > 0) out += "\n\n";
        out += groups[i];
    }
    return out;
}

// Includes messages the span crosses without any selected text, which selectedText() leaves out.
std::vector<std::string> ThreadSelectionState::selectedMessageIds() const {
    std::vector<std::string> ids;
    auto s = span();
    if (!s) return ids;
    for (std::size_t i = s->first.message; i <= s->second.message && i < messages_->size(); ++i)
        ids.push_back((*messages_)[i].id);
    return ids;
}

std::string ThreadSelectionState::selectedText(const models::DateTime& now) const {
    auto s = span();
    if (!s) return {};
    std::vector<SelectedMessageText> items;
    for (std::size_t i = s->first.message; i <= s->second.message && i < messages_->size(); ++i) {
        const models::ChatMessage& m = (*messages_)[i];
        std::string text = selectedTextIn(m);
        // The items point into the list held by messages_, so they are valid only within this
        // call.
        if (!text.empty()) items.push_back({&m, std::move(text)});
    }
    return plainTextOfSelection(items, now, senderName_);
}

// A span alone is not enough, as it may cross only empty parts; the loop stops at the first
// message with text.
bool ThreadSelectionState::hasSelectedText() const {
    auto s = span();
    if (!s) return false;
    for (std::size_t i = s->first.message; i <= s->second.message && i < messages_->size(); ++i)
        if (!selectedTextIn((*messages_)[i]).empty()) return true;
    return false;
}

void ThreadSelectionState::captureAtPress(const std::optional<std::string>& messageUnderPointer,
                                          const models::DateTime& now) {
    // Cleared first, so a press outside the messages, or on one without selected text, leaves
    // nothing from an earlier press.
    captured_.clear();
    if (!messageUnderPointer) return;
    auto at = orderOf(*messageUnderPointer);
    if (at && !selectedTextIn((*messages_)[*at]).empty()) captured_ = selectedText(now);
}

std::vector<MessageMenuItem> ThreadSelectionState::contextMenuItems(
    const ContextMenuTexts& texts, const std::optional<LinkHit>& link,
    const std::optional<std::string>& messageUnderPointer,
    const std::function<void(std::string)>& copy) {
    std::vector<MessageMenuItem> items;
    if (link) {
        // The closure owns a copy of the URL because it runs after this call has returned.
        items.push_back(
            menuItem("copy_link", texts.copyLink, "insert-link-symbolic", [copy, url = link->url] {
                if (copy) copy(url);
            }));
        items.push_back(
            menuItem("open_link", texts.openLink, "document-open-symbolic", link->open));
    }
    // An entry without onSelected stays in the menu but has no action; here that means nothing was
    // captured at the press.
    MessageMenuItem copyItem = menuItem("copy_selection", texts.copy, "edit-copy-symbolic", {});
    if (!captured_.empty()) {
        copyItem.onSelected = [copy, text = captured_] {
            if (copy) copy(text);
        };
    }
    items.push_back(std::move(copyItem));
    const Entry* under = messageUnderPointer ? entry(*messageUnderPointer) : nullptr;
    if (under == nullptr) return items;
    MessageMenuItem all = menuItem("select_all", texts.selectAll, "edit-select-all-symbolic", {});
    const std::vector<SelectablePart> parts = selectablePartsOf(under->message);
    const bool hasText = std::any_of(parts.begin(), parts.end(),
                                     [](const SelectablePart& p) { return !p.text.empty(); });
    if (hasText && !plainTextOf(under->message).empty())
        all.onSelected = [this, id = *messageUnderPointer] { selectAllIn(id); };
    items.push_back(std::move(all));
    if (under->menuItems) {
        for (MessageMenuItem& item : under->menuItems(false))
            if (!item.informational) items.push_back(std::move(item));
    }
    return items;
}

std::uint64_t ThreadSelectionState::addListener(std::function<void()> listener) {
    // Ids start at 1 and are not reused, so a late removal cannot hit a newer listener.
    const std::uint64_t id = nextListener_++;
    listeners_.emplace(id, std::move(listener));
    return id;
}

void ThreadSelectionState::removeListener(std::uint64_t id) {
    listeners_.erase(id);
}

// Calls a copy of the list, because a listener that adds or removes listeners would disturb the
// loop over the map. One removed during the round is still called in that round.
void ThreadSelectionState::changed() {
    std::vector<std::function<void()>> copy;
    copy.reserve(listeners_.size());
    for (const auto& [id, fn] : listeners_)
        copy.push_back(fn);
    for (const auto& fn : copy)
        fn();
}

// Only the exact text "1" turns the trace on; "true", "0" and an unset variable do not.
bool selectionTraceValue(const char* value) {
    return value != nullptr && std::string(value) == "1";
}

bool selectionTraceOn() {
    static const bool on = selectionTraceValue(std::getenv("VELMARIN_SELECTION_TRACE"));
    return on;
}

// A missing box is written as "-"; otherwise left, top, right, bottom, as in
// [0.0,10.0,200.5,42.0].
std::string traceRect(const std::optional<Rect>& r) {
    if (!r) return "-";
    return "[" + fixed(r->left, 1) + "," + fixed(r->top, 1) + "," + fixed(r->right, 1) + "," +
           fixed(r->bottom, 1) + "]";
}

std::string traceViewLine(int width, int height, double ratio, double topPadding) {
    return "selection-trace view physical=" + std::to_string(width) + "x" + std::to_string(height) +
           " dpr=" + fixed(ratio, 3) + " padding=" + fixed(topPadding, 1);
}

std::string tracePointerLine(const std::string& type, const std::string& device, unsigned buttons,
                             double x, double y, bool focus, std::optional<double> scroll) {
    return "selection-trace " + type + " " + device + " buttons=" + std::to_string(buttons) +
           " at=(" + fixed(x, 1) + "," + fixed(y, 1) + ") focus=" + (focus ? "true" : "false") +
           " scroll=" + (scroll ? fixed(*scroll, 1) : std::string("-"));
}

// Takes the number of selected characters, not the text. Without a point the brackets after the
// event name are left out.
std::string traceSelectionLine(int64_t seq, const std::string& event,
                               std::optional<std::pair<double, double>> point,
                               const std::string& result, std::size_t selected,
                               const std::optional<Rect>& container,
                               const std::vector<Rect>& selectables) {
    std::string line = "selection-trace seq=" + std::to_string(seq) + " " + event;
    if (point) line += " (" + fixed(point->first, 1) + "," + fixed(point->second, 1) + ")";
    line += " -> " + result + " selected=" + std::to_string(selected) +
            " container=" + traceRect(container) + " selectables=";
    for (std::size_t i = 0; i < selectables.size(); ++i) {
        if (i > 0) line += " ";
        line += traceRect(selectables[i]);
    }
    return line;
}

std::string traceFocusLine(bool focus) {
    return std::string("selection-trace region focus=") + (focus ? "true" : "false");
}

}  // namespace velmarin::chat
