// Mentions: "@" and the name of an agent. Finding known mentions in text,
// the query being typed at the caret, ranking and inserting names, and the
// stretches the composer colours. Offsets are UTF-16 code units.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/l10n/app_localizations.h"

namespace velmarin::models {
struct Conversation;
}
namespace velmarin::data {
struct AgentSessionView;
}

namespace velmarin::chat {

inline constexpr const char* kMentionsLogger = "velmarin.chat.mentions";

using NameSet = std::set<std::string>;  // lower case

struct TextRange {
    std::size_t start = 0;
    std::size_t end = 0;
    friend bool operator==(const TextRange&, const TextRange&) = default;
};

// A text and its selection, as an input field holds it. A negative start
// or end is an invalid selection.
struct TextValue {
    std::string text;
    int64_t selectionStart = -1;
    int64_t selectionEnd = -1;
};

struct MentionQuery {
    std::size_t start = 0;  // the "@"
    std::size_t caret = 0;
    std::string query;
    friend bool operator==(const MentionQuery&, const MentionQuery&) = default;
    // "MentionQuery(<start>..<caret>, "<query>")".
    std::string toString() const;
};

struct MentionCandidate {
    std::string name;
    std::optional<std::string> label;
    bool running = false;
    bool here = false;
    friend bool operator==(const MentionCandidate&, const MentionCandidate&) = default;
    // "MentionCandidate(<name>, <label>, running|stopped, here|elsewhere)".
    std::string toString() const;
};

bool isMentionNameChar(char16_t c);
bool isMentionAddressChar(char16_t c);

// Lower-cased ASCII, the way names are compared.
std::string lowerName(std::string_view name);
NameSet lowerNames(const std::vector<std::string>& names);

// The ranges of mentions of known names, "@" included, outside backtick code.
std::vector<TextRange> findMentions(std::string_view text, const NameSet& knownNames);

// The mention being typed at a collapsed caret, or none.
std::optional<MentionQuery> mentionQueryAt(const TextValue& value);

std::vector<MentionCandidate> mentionCandidatesFrom(
    const std::vector<std::string>& agentNames, std::string_view conversationId,
    const std::vector<models::Conversation>& conversations,
    const std::vector<data::AgentSessionView>& sessions);

std::vector<MentionCandidate> rankMentions(const std::vector<MentionCandidate>& candidates,
                                           std::string_view query);

// The text with the query replaced by "@name " and the caret after it.
TextValue insertMention(const TextValue& value, const MentionQuery& query, std::string_view name);
// "@name" put at the caret (a click on a mention in a message); a mention
// the text already ends with is not written twice.
TextValue insertMentionAtCaret(const TextValue& value, std::string_view name);

// The hover card's and suggestion row's second line; may be empty.
std::string mentionSecondLine(const l10n::AppLocalizations& l10n, const MentionCandidate& c);

// One stretch of composer text: coloured when a mention covers it,
// underlined when the composing range does.
struct HighlightRun {
    std::size_t start = 0;
    std::size_t end = 0;
    bool mention = false;
    bool composing = false;
    friend bool operator==(const HighlightRun&, const HighlightRun&) = default;
};

// The composer's stretches, or none when no known mention is in the text
// (the field is drawn the ordinary way then).
std::optional<std::vector<HighlightRun>> mentionHighlightRuns(
    std::string_view text, const NameSet& knownNames,
    std::optional<TextRange> composing = std::nullopt);

// The composer's known names; `set` answers whether they changed (so the
// field redraws only then).
class MentionNames {
public:
    bool set(const std::vector<std::string>& names);
    const NameSet& names() const { return names_; }

private:
    NameSet names_;
};

// The chat screen's link to the composer: at most one insert action.
class MentionInsertHandle {
public:
    using Action = std::shared_ptr<std::function<void(const std::string&)>>;
    void attach(Action action) { action_ = std::move(action); }
    void detach(const Action& action) {
        if (action_ == action) action_.reset();
    }
    void insert(const std::string& name) const {
        if (action_ && *action_) (*action_)(name);
    }
    bool attached() const { return action_ != nullptr; }

private:
    Action action_;
};

}  // namespace velmarin::chat
