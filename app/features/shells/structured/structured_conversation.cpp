/*
 * Checks JSON bodies against fixed tables of event and input kinds, and folds valid events into a
 * conversation. apply validates first, so the code after it reads members without checking them
 * again. It then builds a new item, which put adds at the end or swaps in for the item with the
 * same key. Keys begin with a mark for the item's family, so equal ids in different families don't
 * collide. Listeners are told once, after the change is complete. The builders at the end make the
 * bodies that travel the other way.
 */
#include "app/features/shells/structured/structured_conversation.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string_view>

namespace velmarin::shells {

namespace {

// The keys a kind may carry besides its tag: required ones must be there, optional ones may be,
// and others are refused.
struct KindSpec {
    std::string_view kind;
    std::vector<std::string_view> required;
    std::vector<std::string_view> optional;
};

// A new event kind needs a row here, its value checks in validateStructuredBody and a branch in
// apply. Without the branch, apply would change no item and still return true.
const std::vector<KindSpec>& eventKinds() {
    static const std::vector<KindSpec> kinds = {
        {"status", {"state"}, {}},
        {"message", {"id", "role", "text"}, {"append", "final"}},
        {"thought", {"id", "text"}, {"append"}},
        {"tool_call", {"id", "title", "kind", "status"}, {"input"}},
        {"tool_result", {"id", "text"}, {"exitCode", "truncated"}},
        {"diff", {"toolCallId", "path", "unified"}, {"truncated"}},
        {"plan", {"entries"}, {}},
        {"approval_request", {"id", "title", "detail", "options"}, {}},
        {"approval_resolved", {"id", "outcome"}, {}},
        {"error", {"text"}, {}},
    };
    return kinds;
}

// A cancel takes no further key, so a body with an extra "text" fails as "cancel with text".
const std::vector<KindSpec>& inputKinds() {
    static const std::vector<KindSpec> kinds = {
        {"prompt", {"text"}, {"attachments"}},
        {"approval_answer", {"id", "option"}, {}},
        {"cancel", {}, {}},
    };
    return kinds;
}

// A value that isn't a string is simply no match, so callers need no type check of their own.
bool oneOf(const jsonkit::Value& v, std::initializer_list<std::string_view> words) {
    if (!v.is_string()) return false;
    const auto& s = v.get_ref<const std::string&>();
    return std::find(words.begin(), words.end(), s) != words.end();
}

bool has(const jsonkit::Value& body, std::string_view key) {
    return body.find(key) != body.end();
}

// The key must be present, because the end iterator may not be dereferenced. Callers test with has
// first or rely on the required list.
const jsonkit::Value& member(const jsonkit::Value& body, std::string_view key) {
    return *body.find(key);
}

// Always throws, so the lines after a failed check can count on the condition, such as spec not
// being null.
void fail(std::string detail) {
    throw StructuredMalformed(std::move(detail));
}

std::string text(const jsonkit::Value& body, std::string_view key) {
    return member(body, key).get<std::string>();
}

// A missing key counts as false, which is how optional flags get their default.
bool isTrue(const jsonkit::Value& body, std::string_view key) {
    auto it = body.find(key);
    return it != body.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

// Checks from the outside in: the tag, the set of keys, the value types, then the values of the
// particular kind. The first failure ends it, and its detail names the spot, for example "status
// without state".
std::string validateStructuredBody(const jsonkit::Value& body) {
    if (!body.is_object()) fail("neither event nor input");
    // An event is looked for first because a tool_call event may itself have an "input" key. With
    // "event": "tool_call" and "input": "ls", the other order would look up "ls" as an input kind.
    const bool event = has(body, "event");
    if (!event && !has(body, "input")) fail("neither event nor input");
    const std::string_view tag = event ? "event" : "input";
    const auto& kinds = event ? eventKinds() : inputKinds();
    const jsonkit::Value& tagValue = member(body, tag);
    const KindSpec* spec = nullptr;
    if (tagValue.is_string()) {
        const auto& word = tagValue.get_ref<const std::string&>();
        for (const KindSpec& k : kinds)
            if (k.kind == word) spec = &k;
    }
    if (spec == nullptr) fail(event ? "unknown event" : "unknown input");
    const std::string kind(spec->kind);

    for (std::string_view key : spec->required)
        if (!has(body, key)) fail(kind + " without " + std::string(key));
    // Inside this loop the name member means the current entry and hides the helper function.
    for (const auto& member : body.items()) {
        const std::string& key = member.key();
        if (key == tag) continue;
        auto listed = [&key](const std::vector<std::string_view>& keys) {
            return std::find(keys.begin(), keys.end(), key) != keys.end();
        };
        if (!listed(spec->required) && !listed(spec->optional)) fail(kind + " with " + key);
    }
    // These keys hold text in whichever kind allows them, so one loop serves both tables. A null
    // fails here too.
    for (std::string_view key :
         {"id", "text", "title", "detail", "path", "unified", "toolCallId", "option"})
        if (has(body, key) && !member(body, key).is_string()) fail(std::string(key));
    // Tested apart from the loop above, since in an input body this key is the tag.
    if (kind == "tool_call" && has(body, "input") && !member(body, "input").is_string())
        fail("input");
    for (std::string_view key : {"append", "final", "truncated"})
        if (has(body, key) && !member(body, key).is_boolean()) fail(std::string(key));

    if (kind == "status") {
        if (!parseStructuredState(member(body, "state"))) fail("state");
    } else if (kind == "message") {
        if (!oneOf(member(body, "role"), {"user", "assistant"})) fail("role");
    } else if (kind == "tool_call") {
        if (!oneOf(member(body, "kind"), {"read", "edit", "execute", "search", "fetch", "other"}))
            fail("kind");
        if (!oneOf(member(body, "status"), {"pending", "running", "done", "failed"}))
            fail("status");
    } else if (kind == "tool_result") {
        if (has(body, "exitCode")) {
            const jsonkit::Value& code = member(body, "exitCode");
            // apply reads the code as int64_t, so an unsigned number must fit: 9223372036854775807
            // passes, 9223372036854775808 is refused.
            if (!code.is_number_integer() ||
                (code.is_number_unsigned() &&
                 code.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())))
                fail("exitCode");
        }
    } else if (kind == "plan") {
        const jsonkit::Value& entries = member(body, "entries");
        if (!entries.is_array()) fail("entries");
        for (const jsonkit::Value& e : entries) {
            // Two members with both names present leaves no room for an extra key; options below
            // use the same test with three.
            if (!e.is_object() || e.size() != 2 || !has(e, "text") ||
                !member(e, "text").is_string() || !has(e, "status") ||
                !oneOf(member(e, "status"), {"pending", "in_progress", "completed"}))
                fail("plan entry");
        }
    } else if (kind == "approval_request") {
        const jsonkit::Value& options = member(body, "options");
        // An empty list is refused, as the request could then not be answered by any option.
        if (!options.is_array() || options.empty()) fail("options");
        for (const jsonkit::Value& o : options) {
            if (!o.is_object() || o.size() != 3 || !has(o, "id") || !member(o, "id").is_string() ||
                !has(o, "label") || !member(o, "label").is_string() || !has(o, "kind") ||
                !oneOf(member(o, "kind"), {"allow_once", "allow_always", "deny"}))
                fail("option");
        }
    } else if (kind == "approval_resolved") {
        if (!oneOf(member(body, "outcome"), {"answered", "withdrawn"})) fail("outcome");
    } else if (kind == "prompt") {
        if (has(body, "attachments")) {
            const jsonkit::Value& a = member(body, "attachments");
            // Only null or an empty array is accepted; structuredPrompt sends the empty array.
            if (!a.is_null() && !(a.is_array() && a.empty())) fail("attachments");
        }
    }
    return kind;
}

// Words match exactly. validateStructuredBody uses the empty result as its test, so a valid status
// event always gives apply a state.
std::optional<StructuredState> parseStructuredState(const jsonkit::Value& value) {
    if (!value.is_string()) return std::nullopt;
    const auto& s = value.get_ref<const std::string&>();
    if (s == "idle") return StructuredState::idle;
    if (s == "working") return StructuredState::working;
    if (s == "waiting_for_input") return StructuredState::waitingForInput;
    if (s == "waiting_for_approval") return StructuredState::waitingForApproval;
    if (s == "ended") return StructuredState::ended;
    return std::nullopt;
}

// The id can't be changed. A result or exit code can be replaced but not cleared, because an empty
// optional means keep.
ToolCallItem ToolCallItem::copyWith(const Changes& c) const {
    return ToolCallItem(id, c.title.value_or(title), c.kind.value_or(kind),
                        c.status.value_or(status), c.input.value_or(input),
                        c.result ? c.result : result, c.exitCode ? c.exitCode : exitCode,
                        c.resultTruncated.value_or(resultTruncated));
}

// The pointer belongs to items_, so finish with it before a put replaces that item.
const StructuredItem* StructuredConversation::find(const std::string& key) const {
    auto it = index_.find(key);
    return it == index_.end() ? nullptr : items_[it->second].get();
}

// index_ maps a key to a position, which stays right because items are never removed or reordered.
// Keys m:1, t:7, m:1 in turn leave two items, and the third put sets lastChanged_ to 0.
void StructuredConversation::put(const std::string& key, ItemPtr item) {
    auto it = index_.find(key);
    if (it == index_.end()) {
        index_.emplace(key, items_.size());
        lastChanged_ = items_.size();
        lastAdded_ = true;
        items_.push_back(std::move(item));
    } else {
        lastChanged_ = it->second;
        lastAdded_ = false;
        items_[it->second] = std::move(item);
    }
}

bool StructuredConversation::apply(const jsonkit::Value& body) {
    std::string kind;
    try {
        kind = validateStructuredBody(body);
    } catch (const StructuredMalformed&) {
        // A refused body returns before anything is reset, so lastChanged and lastAdded still
        // describe the previous event.
        return false;
    }
    if (!body.contains("event")) return false;
    // Cleared for each event, because a status puts no item and must not leave an older position
    // behind.
    lastChanged_.reset();
    lastAdded_ = false;

    if (kind == "status") {
        state_ = parseStructuredState(member(body, "state"));
    } else if (kind == "message" || kind == "thought") {
        const bool message = kind == "message";
        const std::string id = text(body, "id");
        const std::string key = (message ? "m:" : "r:") + id;
        std::string content = text(body, "text");
        // Appending joins onto the stored text: "Hel" and then "lo" gives "Hello". Without the
        // flag the new text replaces the old, and with no earlier item the append starts from
        // empty.
        if (isTrue(body, "append")) {
            const StructuredItem* old = find(key);
            std::string before;
            if (const auto* m = dynamic_cast<const MessageItem*>(old)) before = m->text;
            if (const auto* t = dynamic_cast<const ThoughtItem*>(old)) before = t->text;
            content = before + content;
        }
        if (message) {
            put(key, std::make_shared<MessageItem>(id, text(body, "role") == "user", content));
        } else {
            put(key, std::make_shared<ThoughtItem>(id, content));
        }
    } else if (kind == "tool_call") {
        const std::string id = text(body, "id");
        const std::string key = "t:" + id;
        const std::string input = has(body, "input") ? text(body, "input") : std::string();
        const auto* old = dynamic_cast<const ToolCallItem*>(find(key));
        if (old == nullptr) {
            put(key, std::make_shared<ToolCallItem>(id, text(body, "title"), text(body, "kind"),
                                                    text(body, "status"), input, std::nullopt,
                                                    std::nullopt, false));
        } else {
            ToolCallItem::Changes c;
            c.title = text(body, "title");
            c.kind = text(body, "kind");
            c.status = text(body, "status");
            // An update without input keeps what the call showed before, so a later "done" event
            // need not repeat it.
            if (!input.empty()) c.input = input;
            put(key, std::make_shared<ToolCallItem>(old->copyWith(c)));
        }
    } else if (kind == "tool_result") {
        const std::string id = text(body, "id");
        const std::string key = "t:" + id;
        const auto* old = dynamic_cast<const ToolCallItem*>(find(key));
        ToolCallItem base = old != nullptr ? *old
                                           : ToolCallItem(id, "", "other", "done", "", std::nullopt,
                                                          std::nullopt, false);
        ToolCallItem::Changes c;
        c.result = text(body, "text");
        if (has(body, "exitCode")) c.exitCode = member(body, "exitCode").get<int64_t>();
        c.resultTruncated = isTrue(body, "truncated");
        put(key, std::make_shared<ToolCallItem>(base.copyWith(c)));
    } else if (kind == "diff") {
        // The path is part of the key, so one tool call can have a diff for each of several paths;
        // a second diff for the same path replaces the first.
        const std::string key = "d:" + text(body, "toolCallId") + ":" + text(body, "path");
        put(key, std::make_shared<DiffItem>(key, text(body, "path"), text(body, "unified"),
                                            isTrue(body, "truncated")));
    } else if (kind == "plan") {
        std::vector<PlanEntry> entries;
        for (const jsonkit::Value& e : member(body, "entries"))
            entries.push_back({e["text"].get<std::string>(), e["status"].get<std::string>()});
        // The fixed key allows one plan, and a newer one takes the place of the old in the list.
        put("plan", std::make_shared<PlanItem>(std::move(entries)));
    } else if (kind == "approval_request") {
        const std::string id = text(body, "id");
        std::vector<ApprovalOption> options;
        for (const jsonkit::Value& o : member(body, "options"))
            options.push_back({o["id"].get<std::string>(), o["label"].get<std::string>(),
                               o["kind"].get<std::string>()});
        // A repeated request with the same id opens the item again and drops its outcome.
        put("a:" + id, std::make_shared<ApprovalItem>(id, text(body, "title"), text(body, "detail"),
                                                      std::move(options), true, std::nullopt));
    } else if (kind == "approval_resolved") {
        const std::string key = "a:" + text(body, "id");
        // Resolving an unknown id adds nothing, yet the event is valid: listeners are still told
        // and apply returns true.
        if (const auto* old = dynamic_cast<const ApprovalItem*>(find(key))) {
            put(key, std::make_shared<ApprovalItem>(old->id, old->title, old->detail, old->options,
                                                    false, text(body, "outcome")));
        }
    } else if (kind == "error") {
        // Errors carry no id, so a counter supplies one and two errors with the same text stay two
        // items.
        const std::string n = std::to_string(errors_++);
        put("e:" + n, std::make_shared<ErrorItem>(n, text(body, "text")));
    }
    notifyListeners();
    return true;
}

// Puts no condition on the text; blank input has to be stopped by the caller.
jsonkit::Value structuredPrompt(const std::string& text) {
    jsonkit::Value v = jsonkit::Value::object();
    v["input"] = "prompt";
    v["text"] = text;
    v["attachments"] = jsonkit::Value::array();
    return v;
}

jsonkit::Value structuredCancel() {
    jsonkit::Value v = jsonkit::Value::object();
    v["input"] = "cancel";
    return v;
}

// option is the id of an ApprovalOption, not its label.
jsonkit::Value structuredApprovalAnswer(const std::string& id, const std::string& option) {
    jsonkit::Value v = jsonkit::Value::object();
    v["input"] = "approval_answer";
    v["id"] = id;
    v["option"] = option;
    return v;
}

}  // namespace velmarin::shells
