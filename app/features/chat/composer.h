// The composer's state without GTK: the value of the field (text, selection
// and composing range, offsets in UTF-16 code units), the length limit, the
// send and command paths, the suggestion lists, the keys and the reply
// listener. The view (composer_view.h) mirrors a GtkTextView into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/providers/chat_state.h"
#include "app/services/commands.h"
#include "app/services/mentions.h"
#include "toolkit/state/container.h"

namespace velmarin::chat {

inline constexpr std::size_t kComposerMaxLength = 16000;

struct ComposerValue {
    std::string text;
    int64_t selectionStart = -1;  // negative: no valid selection
    int64_t selectionEnd = -1;
    std::optional<TextRange> composing;

    static ComposerValue collapsed(std::string text, int64_t caret);
    // A caret at the end of the text.
    static ComposerValue atEnd(std::string text);
    TextValue textValue() const { return {text, selectionStart, selectionEnd}; }
    friend bool operator==(const ComposerValue&, const ComposerValue&) = default;
};

// The first `maxUnits` UTF-16 units, backed off by one where the cut would
// leave half of a surrogate pair.
std::string_view composerCut(std::string_view text, std::size_t maxUnits = kComposerMaxLength);

// Keeps a proposed value within the limit: the excess goes from just before
// the caret (the end of a paste), a pair is removed whole, and `onTruncated`
// hears how many units went.
class ComposerLengthFormatter {
public:
    using Truncated = std::function<void(std::size_t removed)>;
    explicit ComposerLengthFormatter(Truncated onTruncated = {},
                                     std::size_t maxLength = kComposerMaxLength);
    std::size_t maxLength() const { return maxLength_; }
    ComposerValue format(const ComposerValue& proposed, bool report = true) const;

private:
    Truncated onTruncated_;
    std::size_t maxLength_;
};

enum class ComposerKey { enter, tab, escape, arrowUp, arrowDown, other };

struct ComposerKeyEvent {
    ComposerKey key = ComposerKey::other;
    bool shift = false;
    bool down = true;
    bool repeat = false;
};

struct ComposerInputs {
    std::string conversationId;
    std::function<void(std::string)> onSend;
    std::vector<MentionCandidate> mentionCandidates;
    std::function<void()> onMentionQueryStarted;
    // None means the user's own message.
    std::function<std::optional<std::string>(const models::ChatMessage&)> replyAuthorName;
    std::shared_ptr<MentionInsertHandle> mentionInsertHandle;
    // Clears the thread's selection, answering whether there was one: Escape
    // closes it before the reply.
    std::function<bool()> dismissSelection;
};

// What the state asks of its view; every hook is optional.
struct ComposerHooks {
    std::function<void()> rebuild;       // lists, has-text or reply strip changed
    std::function<void()> valueChanged;  // the state replaced the field's value
    std::function<void()> focus;
    std::function<void(const std::string&)> announce;
    std::function<void(std::size_t)> pasteTruncated;  // the view defers it past the frame
};

// The system lines and the operator runner of one conversation, shared by
// the composer and the command palette: a failing run adds
// "/<name> failed: <error>".
commands::CommandContext commandContextFor(state::ProviderContainer& container,
                                           const std::string& conversationId);

class MessageInputBarState : public std::enable_shared_from_this<MessageInputBarState> {
public:
    MessageInputBarState(state::ProviderContainer& container, l10n::AppLocalizations l10n,
                         ComposerInputs inputs, ComposerHooks hooks = {});
    ~MessageInputBarState();
    MessageInputBarState(const MessageInputBarState&) = delete;
    MessageInputBarState& operator=(const MessageInputBarState&) = delete;

    // Attaches the listeners and the insert handle; answers whether the
    // focus hand-off asks for the field's focus.
    bool start();
    // A rebuild with new arguments.
    void update(ComposerInputs inputs);

    // An edit of the field (typing, paste, input method): limited, stored,
    // then the text listener runs. Answers the value that was accepted.
    const ComposerValue& edit(ComposerValue proposed);
    // A caret or selection move; no text change.
    void select(int64_t start, int64_t end);
    const ComposerValue& value() const { return value_; }

    void send();
    bool tryDispatchCommand();
    static commands::CommandArgs parseArgs(const commands::SlashCommand& command,
                                           std::string_view rest);
    void executeCommand(commands::SlashCommand command, commands::CommandArgs args);
    void selectCommand(const commands::SlashCommand& command);
    void selectMention(const std::string& name);
    void insertMention(const std::string& name);
    void insertNewline();
    void cancelReply();
    bool replying() const { return replyTarget_ != nullptr; }

    // The key table; false leaves the key to the field.
    bool onKey(const ComposerKeyEvent& event);
    // onKey, then plain Enter submits; what the view's key handler calls.
    bool handleKey(const ComposerKeyEvent& event);
    void submit();
    void highlightCommand(std::size_t index);
    void highlightMention(std::size_t index);

    bool hasText() const { return hasText_; }
    const std::vector<commands::SlashCommand>& slashSuggestions() const { return slash_; }
    std::size_t slashIndex() const { return slashIndex_; }
    const std::optional<MentionQuery>& mentionQuery() const { return mentionQuery_; }
    const std::vector<MentionCandidate>& mentionSuggestions() const { return mentions_; }
    std::size_t mentionIndex() const { return mentionIndex_; }
    std::optional<std::size_t> dismissedMentionStart() const { return dismissedStart_; }
    const std::shared_ptr<const providers::ReplyTarget>& replyTarget() const {
        return replyTarget_;
    }
    // None for the user's own message.
    std::optional<std::string> replyAuthor() const;
    const NameSet& knownNames() const { return knownNames_.names(); }
    const ComposerInputs& inputs() const { return inputs_; }
    const ComposerLengthFormatter& lengthLimit() const { return lengthLimit_; }

private:
    void onTextChanged();
    void updateMention(bool notify = true);
    void setValue(ComposerValue value);
    void clearSlash();
    bool onMentionKey(const ComposerKeyEvent& event);
    void onReplyTarget(std::shared_ptr<const providers::ReplyTarget> next);
    void call(const std::function<void()>& hook) const {
        if (hook) hook();
    }

    state::ProviderContainer& container_;
    l10n::AppLocalizations l10n_;
    ComposerInputs inputs_;
    ComposerHooks hooks_;
    ComposerLengthFormatter lengthLimit_;
    ComposerValue value_;
    MentionNames knownNames_;
    MentionInsertHandle::Action insertAction_;
    state::ProviderSubscription replySub_;
    bool started_ = false;
    bool hasText_ = false;
    std::vector<commands::SlashCommand> slash_;
    std::size_t slashIndex_ = 0;
    std::optional<MentionQuery> mentionQuery_;
    std::vector<MentionCandidate> mentions_;
    std::size_t mentionIndex_ = 0;
    std::optional<std::size_t> dismissedStart_;
    std::shared_ptr<const providers::ReplyTarget> replyTarget_;
};

}  // namespace velmarin::chat
