// Structured agent events: each body is checked against our copy of the
// schema before it changes anything; valid events fold into an ordered list
// of items and the agent's state. Items are only added or replaced in place.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "toolkit/json/value.h"
#include "toolkit/state/change_notifier.h"

namespace velmarin::shells {

// A refused body; what() is "structured body: <detail>".
class StructuredMalformed : public std::runtime_error {
public:
    explicit StructuredMalformed(std::string detail)
        : std::runtime_error("structured body: " + detail), detail_(std::move(detail)) {}
    const std::string& detail() const { return detail_; }

private:
    std::string detail_;
};

// The kind word ("message", "prompt", ...) of a valid body.
std::string validateStructuredBody(const jsonkit::Value& body);

enum class StructuredState { idle, working, waitingForInput, waitingForApproval, ended };
std::optional<StructuredState> parseStructuredState(const jsonkit::Value& value);

struct StructuredItem {
    explicit StructuredItem(std::string id) : id(std::move(id)) {}
    virtual ~StructuredItem() = default;
    std::string id;
};

struct MessageItem : StructuredItem {
    MessageItem(std::string id, bool fromUser, std::string text)
        : StructuredItem(std::move(id)), fromUser(fromUser), text(std::move(text)) {}
    bool fromUser;
    std::string text;
};

struct ThoughtItem : StructuredItem {
    ThoughtItem(std::string id, std::string text)
        : StructuredItem(std::move(id)), text(std::move(text)) {}
    std::string text;
};

struct ToolCallItem : StructuredItem {
    ToolCallItem(std::string id, std::string title, std::string kind, std::string status,
                 std::string input, std::optional<std::string> result,
                 std::optional<int64_t> exitCode, bool resultTruncated)
        : StructuredItem(std::move(id)),
          title(std::move(title)),
          kind(std::move(kind)),
          status(std::move(status)),
          input(std::move(input)),
          result(std::move(result)),
          exitCode(exitCode),
          resultTruncated(resultTruncated) {}
    std::string title;
    std::string kind;
    std::string status;
    std::string input;
    std::optional<std::string> result;
    std::optional<int64_t> exitCode;
    bool resultTruncated;

    // Each value left out keeps the old one.
    struct Changes {
        std::optional<std::string> title, kind, status, input, result;
        std::optional<int64_t> exitCode;
        std::optional<bool> resultTruncated;
    };
    ToolCallItem copyWith(const Changes& c) const;
};

struct DiffItem : StructuredItem {
    DiffItem(std::string id, std::string path, std::string unified, bool truncated)
        : StructuredItem(std::move(id)),
          path(std::move(path)),
          unified(std::move(unified)),
          truncated(truncated) {}
    std::string path;
    std::string unified;
    bool truncated;
};

struct PlanEntry {
    std::string text;
    std::string status;
};

struct PlanItem : StructuredItem {
    explicit PlanItem(std::vector<PlanEntry> entries)
        : StructuredItem("plan"), entries(std::move(entries)) {}
    std::vector<PlanEntry> entries;
};

struct ApprovalOption {
    std::string id;
    std::string label;
    std::string kind;
};

struct ApprovalItem : StructuredItem {
    ApprovalItem(std::string id, std::string title, std::string detail,
                 std::vector<ApprovalOption> options, bool open, std::optional<std::string> outcome)
        : StructuredItem(std::move(id)),
          title(std::move(title)),
          detail(std::move(detail)),
          options(std::move(options)),
          open(open),
          outcome(std::move(outcome)) {}
    std::string title;
    std::string detail;
    std::vector<ApprovalOption> options;
    bool open;
    std::optional<std::string> outcome;
};

struct ErrorItem : StructuredItem {
    ErrorItem(std::string id, std::string text)
        : StructuredItem(std::move(id)), text(std::move(text)) {}
    std::string text;
};

using ItemPtr = std::shared_ptr<const StructuredItem>;

class StructuredConversation : public state::ChangeNotifier {
public:
    // True when a valid event was applied (listeners heard of it once);
    // false for a malformed body or an input body.
    bool apply(const jsonkit::Value& body);

    // The items in the order their keys first came.
    std::vector<ItemPtr> items() const { return items_; }
    std::size_t size() const { return items_.size(); }
    const ItemPtr& at(std::size_t i) const { return items_.at(i); }
    std::optional<StructuredState> state() const { return state_; }
    // Position of the item that the last apply added or replaced.
    std::optional<std::size_t> lastChanged() const { return lastChanged_; }
    // Whether the last apply added an item (rather than replacing one).
    bool lastAdded() const { return lastAdded_; }

private:
    void put(const std::string& key, ItemPtr item);
    const StructuredItem* find(const std::string& key) const;

    std::vector<ItemPtr> items_;
    std::unordered_map<std::string, std::size_t> index_;
    std::optional<StructuredState> state_;
    int64_t errors_ = 0;
    std::optional<std::size_t> lastChanged_;
    bool lastAdded_ = false;
};

jsonkit::Value structuredPrompt(const std::string& text);
jsonkit::Value structuredCancel();
jsonkit::Value structuredApprovalAnswer(const std::string& id, const std::string& option);

}  // namespace velmarin::shells
