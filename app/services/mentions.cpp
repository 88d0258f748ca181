/*
 * Finds "@name" mentions in text, tracks the one being typed, ranks the candidates for it and
 * writes the chosen name back. For typing, mentionQueryAt yields a range that insertMention
 * replaces, while rankMentions orders the list from mentionCandidatesFrom by the query text.
 * findMentions feeds mentionHighlightRuns, which splits the whole text into coloured and plain
 * stretches. Names are compared through lowerName throughout, and positions are UTF-16 units, so
 * byte offsets must be converted before they are mixed with them.
 */
#include "app/services/mentions.h"

#include <algorithm>
#include <tuple>

#include "app/data/api/envelope_wire.h"
#include "app/models/conversation.h"
#include "app/models/text.h"

namespace velmarin::chat {
namespace {

using models::Utf16Index;

// Half of a surrogate pair is not a character by itself, so it is never passed to the white-space
// test.
bool isSpaceUnit(char16_t c) {
    return c < 0xD800 || c > 0xDFFF ? models::isWhiteSpace(c) : false;
}

int64_t i64(std::size_t v) {
    return static_cast<int64_t>(v);
}

}  // namespace

std::string MentionQuery::toString() const {
    return "MentionQuery(" + std::to_string(start) + ".." + std::to_string(caret) + ", \"" + query +
           "\")";
}

std::string MentionCandidate::toString() const {
    return "MentionCandidate(" + name + ", " + label.value_or("null") + ", " +
           (running ? "running" : "stopped") + ", " + (here ? "here" : "elsewhere") + ")";
}

bool isMentionNameChar(char16_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
}

// Wider than the name characters. An "@" right after one of these is taken as part of an address,
// as in "ann@host", and starts no mention.
bool isMentionAddressChar(char16_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == '_' || c == '%' || c == '+' || c == '-' || c == '@';
}

// Non-ASCII bytes stay as they are and the byte length never changes, which insertMentionAtCaret
// relies on when it compares tails.
std::string lowerName(std::string_view name) {
    std::string out(name);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return out;
}

NameSet lowerNames(const std::vector<std::string>& names) {
    NameSet out;
    for (const std::string& n : names)
        out.insert(lowerName(n));
    return out;
}

std::vector<TextRange> findMentions(std::string_view text, const NameSet& knownNames) {
    std::vector<TextRange> out;
    if (knownNames.empty() || text.find('@') == std::string_view::npos) return out;
    Utf16Index ix(text);
    const std::size_t n = ix.length();
    bool inCode = false;
    for (std::size_t i = 0; i < n;) {
        char16_t c = ix.unit(i);
        // Each backtick flips the state, so an unclosed one hides all mentions after it, and three
        // in a row act like one.
        if (c == '`') {
            inCode = !inCode;
            ++i;
            continue;
        }
        if (inCode || c != '@' || (i > 0 && isMentionAddressChar(ix.unit(i - 1)))) {
            ++i;
            continue;
        }
        std::size_t j = i + 1;
        while (j < n && isMentionNameChar(ix.unit(j)))
            ++j;
        // Trailing hyphens are left out of the name: "@bob-" matches bob, and the range ends
        // before the hyphen.
        std::size_t b = j;
        while (b > i + 1 && ix.unit(b - 1) == '-')
            --b;
        // Tests the unit after the full run, not after the trimmed name, so "@bob@host" is no
        // mention. A lone "@" has b == i + 1 and fails as well.
        if (b > i + 1 && !(j < n && ix.unit(j) == '@') &&
            knownNames.count(lowerName(ix.slice(i64(i + 1), i64(b)))))
            out.push_back({i, b});
        i = j > i + 1 ? j : i + 1;
    }
    return out;
}

// Looks only to the left of the caret. With "hi @bo" and the caret at 6, b walks back to 4, the
// "@" is at 3 and the query is "bo". A bare "@" gives an empty query.
std::optional<MentionQuery> mentionQueryAt(const TextValue& value) {
    Utf16Index ix(value.text);
    if (value.selectionStart < 0 || value.selectionEnd < 0) return std::nullopt;
    if (value.selectionStart != value.selectionEnd) return std::nullopt;
    auto caret = static_cast<std::size_t>(value.selectionStart);
    if (caret == 0 || caret > ix.length()) return std::nullopt;
    std::size_t b = caret;
    while (b > 0 && isMentionNameChar(ix.unit(b - 1)))
        --b;
    if (b == 0 || ix.unit(b - 1) != '@') return std::nullopt;
    if (b >= 2 && isMentionAddressChar(ix.unit(b - 2))) return std::nullopt;
    return MentionQuery{b - 1, caret, std::string(ix.slice(i64(b), i64(caret)))};
}

std::vector<MentionCandidate> mentionCandidatesFrom(
    const std::vector<std::string>& agentNames, std::string_view conversationId,
    const std::vector<models::Conversation>& conversations,
    const std::vector<data::AgentSessionView>& sessions) {
    NameSet agents = lowerNames(agentNames);
    NameSet seen;
    std::vector<MentionCandidate> out;
    // The first entry for a name wins, whatever its case, so the order of the loops below decides
    // which label and state are kept. Live sessions come first because they carry a label and
    // count as running.
    auto add = [&](MentionCandidate c) {
        if (seen.insert(lowerName(c.name)).second) out.push_back(std::move(c));
    };
    for (const data::AgentSessionView& s : sessions) {
        bool here = agents.count(lowerName(s.name)) > 0 || s.conversationId == conversationId;
        add({s.name, s.deviceLabel ? s.deviceLabel : s.host, true, here});
    }
    for (const models::Conversation& c : conversations)
        if (c.agentSessionName)
            add({*c.agentSessionName, std::nullopt, false, c.id == conversationId});
    // Adds only the names that neither a session nor a conversation has supplied.
    for (const std::string& name : agentNames)
        add({name, std::nullopt, true, true});
    return out;
}

std::vector<MentionCandidate> rankMentions(const std::vector<MentionCandidate>& candidates,
                                           std::string_view query) {
    std::string q = lowerName(query);
    std::vector<std::tuple<int, bool, std::string, std::size_t>> keyed;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        std::string name = lowerName(candidates[i].name);
        int tier = -1;
        // Tier 0 is a prefix of the name, 1 a prefix of a later hyphenated part, 2 a match
        // anywhere in the name, 3 a match in the label. For "build-bot", "bui" gives 0, "bot" 1
        // and "ot" 2. Candidates without a match are dropped, and an empty query keeps them all.
        if (q.empty() || name.starts_with(q)) {
            tier = 0;
        } else {
            std::size_t dash = name.find('-');
            while (dash != std::string::npos && tier < 0) {
                if (std::string_view(name).substr(dash + 1).starts_with(q)) tier = 1;
                dash = name.find('-', dash + 1);
            }
            if (tier < 0 && name.find(q) != std::string::npos) tier = 2;
            if (tier < 0 && candidates[i].label &&
                lowerName(*candidates[i].label).find(q) != std::string::npos)
                tier = 3;
        }
        // false sorts before true, so the negation puts running agents first within a tier. Then
        // the name decides, and the index keeps equal names in input order.
        if (tier >= 0) keyed.emplace_back(tier, !candidates[i].running, name, i);
    }
    std::stable_sort(keyed.begin(), keyed.end());
    std::vector<MentionCandidate> out;
    for (const auto& k : keyed)
        out.push_back(candidates[std::get<3>(k)]);
    return out;
}

TextValue insertMention(const TextValue& value, const MentionQuery& query, std::string_view name) {
    Utf16Index ix(value.text);
    std::string_view before = ix.slice(0, i64(query.start));
    std::string_view after = ix.slice(i64(query.caret), i64(ix.length()));
    std::string piece = "@" + std::string(name);
    if (!after.starts_with(' ')) piece += ' ';
    std::string text = std::string(before) + piece + std::string(after);
    // The caret lands after the space, whether it was added or already there. Replacing "@bo" in
    // "hi @bo" with bob gives "hi @bob " and caret 8; with " there" following, the existing space
    // is reused and the caret is again 8.
    auto caret = i64(models::utf16Length(before) + models::utf16Length(piece) +
                     (piece.ends_with(' ') ? 0 : 1));
    return {text, caret, caret};
}

TextValue insertMentionAtCaret(const TextValue& value, std::string_view name) {
    Utf16Index ix(value.text);
    const auto len = i64(ix.length());
    // An invalid selection means appending at the end. A valid one may run backwards or past the
    // text, so it is ordered and clamped, and the selected text is dropped.
    int64_t start = len, end = len;
    if (value.selectionStart >= 0 && value.selectionEnd >= 0) {
        start = std::clamp<int64_t>(std::min(value.selectionStart, value.selectionEnd), 0, len);
        end = std::clamp<int64_t>(std::max(value.selectionStart, value.selectionEnd), 0, len);
    }
    std::string before(ix.slice(0, start));
    std::string after(ix.slice(end, len));
    std::string token = "@" + std::string(name);
    std::string trimmed(models::trimTrailingWhiteSpace(before));
    bool present = false;
    if (trimmed.size() >= token.size() && lowerName(std::string_view(trimmed).substr(
                                              trimmed.size() - token.size())) == lowerName(token)) {
        if (trimmed.size() == token.size()) {
            present = true;
        } else {
            Utf16Index tx(trimmed);
            // Converts the byte offset of the token to a unit index. The text is longer than the
            // token here, so a unit before it exists. In "x@bob" that unit is an address
            // character, so the tail does not count as the mention.
            std::size_t at = tx.unitAt(trimmed.size() - token.size());
            present = !isMentionAddressChar(tx.unit(at - 1));
        }
    }
    std::string text;
    std::size_t caret = 0;
    if (present) {
        // White space after the existing mention collapses to one space: "hi @bob   " becomes "hi
        // @bob " with the caret at 8.
        text = trimmed + (after.starts_with(' ') ? "" : " ") + after;
        caret = models::utf16Length(trimmed) + 1;
    } else {
        // Without a space in front, the "@" would touch the previous word and findMentions could
        // skip it.
        std::string lead =
            !before.empty() &&
                    !isSpaceUnit(Utf16Index(before).unit(models::utf16Length(before) - 1))
                ? " "
                : "";
        std::string inserted = lead + token + (after.starts_with(' ') ? "" : " ");
        text = before + inserted + after;
        caret = models::utf16Length(before) + models::utf16Length(inserted) +
                (after.starts_with(' ') ? 1 : 0);
    }
    return {text, i64(caret), i64(caret)};
}

// A label is shown only for a running agent. One that is running, here and unlabelled gives an
// empty line.
std::string mentionSecondLine(const l10n::AppLocalizations& l10n, const MentionCandidate& c) {
    std::vector<std::string> parts;
    if (c.running) {
        if (c.label && !c.label->empty()) parts.push_back(*c.label);
    } else {
        parts.push_back(l10n.mentionNotRunning());
    }
    if (!c.here) parts.push_back(l10n.mentionNotHere());
    std::string out;
    for (const std::string& p : parts)
        out += (out.empty() ? "" : " · ") + p;
    return out;
}

std::optional<std::vector<HighlightRun>> mentionHighlightRuns(std::string_view text,
                                                              const NameSet& knownNames,
                                                              std::optional<TextRange> composing) {
    std::vector<TextRange> mentions = findMentions(text, knownNames);
    if (mentions.empty()) return std::nullopt;
    std::size_t len = models::utf16Length(text);
    // The sorted set merges equal boundaries, so no run is empty. For "hi @bob" the cuts 0, 3 and
    // 7 give a plain run and a mention run.
    std::set<std::size_t> cuts{0, len};
    for (const TextRange& m : mentions) {
        cuts.insert(m.start);
        cuts.insert(m.end);
    }
    // An empty composing range, or one reaching past the text, is ignored.
    bool showComposing = composing && composing->start < composing->end && composing->end <= len;
    if (showComposing) {
        cuts.insert(composing->start);
        cuts.insert(composing->end);
    }
    std::vector<HighlightRun> runs;
    for (auto it = cuts.begin(); std::next(it) != cuts.end(); ++it) {
        HighlightRun r{*it, *std::next(it), false, false};
        // Every mention edge is a cut, so a run lies either fully inside a mention or fully
        // outside it.
        for (const TextRange& m : mentions)
            if (m.start <= r.start && m.end >= r.end) r.mention = true;
        if (showComposing && composing->start <= r.start && composing->end >= r.end)
            r.composing = true;
        runs.push_back(r);
    }
    return runs;
}

bool MentionNames::set(const std::vector<std::string>& names) {
    NameSet next = lowerNames(names);
    // Equal size plus containment means equal sets. Names that differ only in case or repetition
    // are no change.
    if (next.size() == names_.size() &&
        std::all_of(next.begin(), next.end(),
                    [&](const std::string& n) { return names_.count(n); }))
        return false;
    names_ = std::move(next);
    return true;
}

}  // namespace velmarin::chat
