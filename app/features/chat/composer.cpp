/*
 * Turns field edits, keys and reply changes into sends, commands and suggestion lists, without
 * touching a widget. What the view reports comes in through edit and select; what the state
 * changes itself goes through setValue, which also tells the view. Both ways end in onTextChanged,
 * which derives the has-text flag, the mention query with its candidates, and the slash list. Keys
 * take the path handleKey, onKey, submit, and an open list gets them before a send does. The
 * object has to be owned by a shared_ptr and started once, because its listeners hold weak
 * references to it.
 */
#include "app/features/chat/composer.h"

#include <algorithm>

#include "app/features/desktop/desktop_shortcuts.h"
#include "app/models/text.h"
#include "app/providers/chat_repository_providers.h"
#include "toolkit/async/error_text.h"

namespace velmarin::chat {

namespace {

using models::Utf16Index;

int64_t i64(std::size_t v) {
    return static_cast<int64_t>(v);
}

// Parameters are taken by value because a coroutine can run on after the caller's arguments are
// gone. The name is passed on as a copy, not moved, since the failure line still needs it.
async::Future<void> runOnOperator(std::shared_ptr<data::ApiChatRepository> repository,
                                  std::shared_ptr<providers::ChatStateNotifier> chat,
                                  std::string conversationId, std::string name, std::string text) {
    std::exception_ptr failure;
    try {
        if (!repository) throw std::runtime_error("no operator connection");
        // Held first: GCC destroys temporaries of a co_await operand twice.
        async::Future<void> running =
            repository->runCommand(std::move(conversationId), name, std::move(text));
        co_await running;
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure && chat) chat->addSystem("/" + name + " failed: " + async::errorText(failure));
}

}  // namespace

commands::CommandContext commandContextFor(state::ProviderContainer& container,
                                           const std::string& conversationId) {
    auto chat = container.read(providers::chatStateProvider(conversationId).notifier());
    // Stays null when the read below throws; runOnOperator then turns the null into its own "no
    // operator connection" error.
    std::shared_ptr<data::ApiChatRepository> repository;
    try {
        repository = container.read(providers::plainChatRepositoryProvider);
    } catch (const std::exception&) {
        // A session whose entry fails: the run reports it as a system line.
    }
    commands::CommandContext context;
    // Both closures own copies of what they use and keep no reference to the container or the id,
    // so a command may still run after this call and the composer are gone.
    context.addSystem = [chat](std::string line) { chat->addSystem(std::move(line)); };
    context.sendToOperator = [repository, chat, conversationId](std::string name,
                                                                std::string text) {
        return runOnOperator(repository, chat, conversationId, std::move(name), std::move(text));
    };
    return context;
}

// Attaches nothing yet: weak_from_this is empty until a shared_ptr owns the object, so the
// listeners wait for start().
MessageInputBarState::MessageInputBarState(state::ProviderContainer& container,
                                           l10n::AppLocalizations l10n, ComposerInputs inputs,
                                           ComposerHooks hooks)
    : container_(container),
      l10n_(std::move(l10n)),
      inputs_(std::move(inputs)),
      hooks_(std::move(hooks)),
      lengthLimit_([this](std::size_t removed) {
          if (hooks_.pasteTruncated) hooks_.pasteTruncated(removed);
      }) {}

MessageInputBarState::~MessageInputBarState() {
    if (inputs_.mentionInsertHandle && insertAction_) {
        inputs_.mentionInsertHandle->detach(insertAction_);
    }
    replySub_.close();
}

// A second call does nothing and answers false, so the handle and the reply listener are attached
// once.
bool MessageInputBarState::start() {
    if (started_) return false;
    started_ = true;
    std::vector<std::string> names;
    for (const auto& c : inputs_.mentionCandidates)
        names.push_back(c.name);
    knownNames_.set(names);
    std::weak_ptr<MessageInputBarState> weak = weak_from_this();
    insertAction_ =
        std::make_shared<std::function<void(const std::string&)>>([weak](const std::string& name) {
            if (auto self = weak.lock()) self->insertMention(name);
        });
    if (inputs_.mentionInsertHandle) inputs_.mentionInsertHandle->attach(insertAction_);
    replySub_ = container_.listen(
        providers::chatStateProvider(inputs_.conversationId),
        [weak](const providers::ChatScreenState*, const providers::ChatScreenState& next) {
            if (auto self = weak.lock()) self->onReplyTarget(next.replyTarget);
        });
    // Taken over quietly. Going through onReplyTarget would announce the reply and pull the focus
    // for a reply that was chosen before this composer existed.
    replyTarget_ =
        container_.read(providers::chatStateProvider(inputs_.conversationId)).replyTarget;
    return features::ComposerFocusHandoff::take(inputs_.conversationId);
}

// The handle is exchanged while inputs_ still names the old one, and the candidates are compared
// before the move, because afterwards the old values are gone.
void MessageInputBarState::update(ComposerInputs inputs) {
    if (inputs.mentionInsertHandle != inputs_.mentionInsertHandle) {
        if (inputs_.mentionInsertHandle) inputs_.mentionInsertHandle->detach(insertAction_);
        if (inputs.mentionInsertHandle && insertAction_) {
            inputs.mentionInsertHandle->attach(insertAction_);
        }
    }
    const bool candidatesChanged = inputs.mentionCandidates != inputs_.mentionCandidates;
    inputs_ = std::move(inputs);
    if (candidatesChanged) {
        std::vector<std::string> names;
        for (const auto& c : inputs_.mentionCandidates)
            names.push_back(c.name);
        knownNames_.set(names);
        // With false the ranking is refreshed without the rebuild hook or onMentionQueryStarted,
        // so the caller has to read the new lists itself.
        updateMention(false);
    }
}

// A value with unchanged text skips the limit. When the limit cuts, the composing range is dropped
// and the selection collapses. The returned reference is to value_ itself, so later changes show
// through it.
const ComposerValue& MessageInputBarState::edit(ComposerValue proposed) {
    const bool textChanged = proposed.text != value_.text;
    value_ = textChanged ? lengthLimit_.format(proposed) : std::move(proposed);
    onTextChanged();
    return value_;
}

void MessageInputBarState::select(int64_t start, int64_t end) {
    if (value_.selectionStart == start && value_.selectionEnd == end) return;
    value_.selectionStart = start;
    value_.selectionEnd = end;
    onTextChanged();
}

// The limit works silently here, since a cut of the state's own text is not a shortened paste. The
// view takes over the value before onTextChanged can ask it to rebuild.
void MessageInputBarState::setValue(ComposerValue value) {
    value_ = lengthLimit_.format(value, false);
    call(hooks_.valueChanged);
    onTextChanged();
}

// An unknown "/name" is not dispatched and goes out as ordinary text. Text of white space alone
// stays in the field.
void MessageInputBarState::send() {
    if (tryDispatchCommand()) return;
    const std::string_view trimmed = models::trimWhiteSpace(value_.text);
    if (trimmed.empty()) return;
    // Copied because trimmed is a view into value_.text, which setValue replaces.
    std::string text(composerCut(trimmed));
    if (inputs_.onSend) inputs_.onSend(std::move(text));
    setValue({});
}

// "/ban  bob smith" gives the name "ban" and the argument text "bob smith". The name has to match
// a command exactly and ends at the first space character; without one the whole rest is the name.
bool MessageInputBarState::tryDispatchCommand() {
    const std::string_view trimmed = models::trimWhiteSpace(value_.text);
    if (!trimmed.starts_with('/')) return false;
    const std::string_view rest = trimmed.substr(1);
    const std::size_t space = rest.find(' ');
    const std::string_view name = rest.substr(0, space);
    const std::string_view argText = space == std::string_view::npos
                                         ? std::string_view()
                                         : models::trimWhiteSpace(rest.substr(space + 1));
    auto registry = container_.read(providers::commandRegistryProvider);
    for (const auto& command : registry->all()) {
        if (command.name != name) continue;
        // parseArgs copies argText into strings before executeCommand empties the text it points
        // into.
        executeCommand(command, parseArgs(command, argText));
        return true;
    }
    return false;
}

// The whole rest goes to the first declared argument, spaces included; further arguments get no
// value.
commands::CommandArgs MessageInputBarState::parseArgs(const commands::SlashCommand& command,
                                                      std::string_view rest) {
    if (command.args.empty() || rest.empty()) return {};
    return {{command.args.front().name, std::string(rest)}};
}

// The command is taken by value because the field and the suggestion list are emptied before it
// runs. The run is detached, so nothing here waits for its result.
void MessageInputBarState::executeCommand(commands::SlashCommand command,
                                          commands::CommandArgs args) {
    auto context = commandContextFor(container_, inputs_.conversationId);
    setValue({});
    clearSlash();
    async::detach(
        commands::CommandRegistry::execute(std::move(command), std::move(args), std::move(context)),
        "slash command");
}

// A command with arguments is only written into the field. The trailing space closes the list, as
// onTextChanged filters only while there is no space.
void MessageInputBarState::selectCommand(const commands::SlashCommand& command) {
    if (command.args.empty()) {
        executeCommand(command, {});
        return;
    }
    setValue(ComposerValue::atEnd("/" + command.name + " "));
    clearSlash();
}

void MessageInputBarState::selectMention(const std::string& name) {
    if (!mentionQuery_) return;
    // The qualifier is needed: inside the class the plain name finds the member insertMention and
    // hides the free function. The query is used before setValue, which derives it anew.
    const TextValue next = chat::insertMention(value_.textValue(), *mentionQuery_, name);
    setValue({next.text, next.selectionStart, next.selectionEnd, std::nullopt});
    call(hooks_.focus);
}

// Works at the caret and needs no open query, unlike selectMention; the insert handle's action
// ends here.
void MessageInputBarState::insertMention(const std::string& name) {
    const TextValue next = insertMentionAtCaret(value_.textValue(), name);
    setValue({next.text, next.selectionStart, next.selectionEnd, std::nullopt});
    call(hooks_.focus);
}

// Replaces the selection, whichever end holds the caret. With "abcd" and 1 to 3 selected the
// result is "a", a line break and "d", with the caret at 2. Without a valid selection the break
// goes to the end.
void MessageInputBarState::insertNewline() {
    Utf16Index ix(value_.text);
    const auto length = i64(ix.length());
    int64_t start = length, end = length;
    if (value_.selectionStart >= 0 && value_.selectionEnd >= 0) {
        start = i64(ix.clamp(std::min(value_.selectionStart, value_.selectionEnd)));
        end = i64(ix.clamp(std::max(value_.selectionStart, value_.selectionEnd)));
    }
    // At 16000 units a break is refused if nothing is selected; with one unit selected, 16000 - 1
    // + 1 still fits.
    if (length - (end - start) + 1 > i64(lengthLimit_.maxLength())) return;
    std::string text = std::string(ix.slice(0, start)) + "\n" + std::string(ix.slice(end, length));
    setValue(ComposerValue::collapsed(std::move(text), start + 1));
}

// replyTarget_ is not cleared here; it follows through the listener when the chat state changes.
void MessageInputBarState::cancelReply() {
    container_.read(providers::chatStateProvider(inputs_.conversationId).notifier())->cancelReply();
    if (hooks_.announce) hooks_.announce(l10n_.composerReplyCancelled());
}

// Also none without a reply or without a lookup callback, so replying() has to tell these cases
// apart from the user's own message.
std::optional<std::string> MessageInputBarState::replyAuthor() const {
    if (!replyTarget_ || !inputs_.replyAuthorName) return std::nullopt;
    return inputs_.replyAuthorName(replyTarget_->message);
}

void MessageInputBarState::onReplyTarget(std::shared_ptr<const providers::ReplyTarget> next) {
    // The listener hears of chat state changes that have nothing to do with the reply; comparing
    // pointers drops those, so the focus isn't pulled again for the same target.
    if (next == replyTarget_) return;
    replyTarget_ = std::move(next);
    call(hooks_.rebuild);
    if (!replyTarget_) return;
    call(hooks_.focus);
    if (hooks_.announce) {
        const auto name = replyAuthor();
        hooks_.announce(name ? l10n_.composerReplyingTo(*name)
                             : l10n_.composerReplyingToYourself());
    }
}

void MessageInputBarState::clearSlash() {
    // Plain typing comes through here on each change, so an already closed list must not cause a
    // rebuild.
    if (slash_.empty() && slashIndex_ == 0) return;
    slash_.clear();
    slashIndex_ = 0;
    call(hooks_.rebuild);
}

void MessageInputBarState::onTextChanged() {
    const bool has = !models::trimWhiteSpace(value_.text).empty();
    if (has != hasText_) {
        hasText_ = has;
        call(hooks_.rebuild);
    }
    // The mention query is derived even for text that starts with a slash; the slash list takes
    // precedence later, in onKey and in the view.
    updateMention();
    if (value_.text.starts_with('/')) {
        const std::string_view rest = std::string_view(value_.text).substr(1);
        std::vector<commands::SlashCommand> next;
        // "/ba" filters by "ba", while "/ban x" leaves the list empty, as the name is finished. A
        // leading blank keeps the list closed, though tryDispatchCommand trims it.
        if (rest.find(' ') == std::string_view::npos) {
            next = container_.read(providers::commandRegistryProvider)->filter(rest);
        }
        if (next == slash_) return;
        slash_ = std::move(next);
        if (slashIndex_ >= slash_.size()) slashIndex_ = 0;
        call(hooks_.rebuild);
    } else {
        clearSlash();
    }
}

void MessageInputBarState::updateMention(bool notify) {
    auto q = mentionQueryAt(value_.textValue());
    // The callback runs once for a query's start, not for each letter that extends it.
    if (q && notify && (!mentionQuery_ || mentionQuery_->start != q->start) &&
        inputs_.onMentionQueryStarted) {
        inputs_.onMentionQueryStarted();
    }
    // A dismissal belongs to one query start. After Escape on a query at 5 the list stays closed
    // while that query grows; a query at 9, or none at all, forgets it.
    if (!q || (dismissedStart_ && q->start != *dismissedStart_)) dismissedStart_.reset();
    std::vector<MentionCandidate> next;
    if (q && !(dismissedStart_ && *dismissedStart_ == q->start)) {
        next = rankMentions(inputs_.mentionCandidates, q->query);
    }
    if (q == mentionQuery_ && next == mentions_) return;
    mentionQuery_ = std::move(q);
    mentions_ = std::move(next);
    if (mentionIndex_ >= mentions_.size()) mentionIndex_ = 0;
    if (notify) call(hooks_.rebuild);
}

// One press of Escape closes one thing, in this order: slash list, mention list, the thread's
// selection, the reply.
bool MessageInputBarState::onKey(const ComposerKeyEvent& event) {
    if (!event.down || event.repeat) return false;
    bool handled = false;
    if (event.key == ComposerKey::enter && event.shift) {
        insertNewline();
        handled = true;
    } else if (!slash_.empty()) {
        const std::size_t n = slash_.size();
        switch (event.key) {
            case ComposerKey::arrowDown:
                highlightCommand((slashIndex_ + 1) % n);
                handled = true;
                break;
            case ComposerKey::arrowUp:
                // Adding n first keeps the unsigned index from going below zero: of three rows, up
                // from 0 gives (0 + 3 - 1) % 3 = 2.
                highlightCommand((slashIndex_ + n - 1) % n);
                handled = true;
                break;
            case ComposerKey::tab: {
                const auto picked = slash_[std::min(slashIndex_, n - 1)];
                selectCommand(picked);
                handled = true;
                break;
            }
            case ComposerKey::escape:
                // No dismissal is kept for commands, so the next edit or caret move can open the
                // list again.
                clearSlash();
                handled = true;
                break;
            // Plain Enter ends up here unhandled; handleKey then lets submit pick the highlighted
            // command.
            default:
                break;
        }
    } else if (!mentions_.empty()) {
        handled = onMentionKey(event);
    }
    if (!handled && event.key == ComposerKey::escape && inputs_.dismissSelection &&
        inputs_.dismissSelection())
        handled = true;
    if (!handled && event.key == ComposerKey::escape && replying()) {
        cancelReply();
        handled = true;
    }
    return handled;
}

// Needs a non-empty list, which onKey checks, because the arrows divide by its size.
bool MessageInputBarState::onMentionKey(const ComposerKeyEvent& event) {
    const std::size_t n = mentions_.size();
    switch (event.key) {
        case ComposerKey::arrowDown:
            highlightMention((mentionIndex_ + 1) % n);
            return true;
        case ComposerKey::arrowUp:
            highlightMention((mentionIndex_ + n - 1) % n);
            return true;
        case ComposerKey::tab:
        case ComposerKey::enter: {
            // Copied because selectMention leads to updateMention, which replaces mentions_.
            const std::string name = mentions_[std::min(mentionIndex_, n - 1)].name;
            selectMention(name);
            return true;
        }
        case ComposerKey::escape:
            if (mentionQuery_) dismissedStart_ = mentionQuery_->start;
            mentions_.clear();
            mentionIndex_ = 0;
            call(hooks_.rebuild);
            return true;
        default:
            return false;
    }
}

bool MessageInputBarState::handleKey(const ComposerKeyEvent& event) {
    if (onKey(event)) return true;
    if (event.key != ComposerKey::enter || event.shift || !event.down) return false;
    // A held Enter submits once; its repeats must not reach the field as
    // line breaks either.
    if (!event.repeat) submit();
    return true;
}

void MessageInputBarState::submit() {
    if (!slash_.empty()) {
        const auto picked = slash_[std::min(slashIndex_, slash_.size() - 1)];
        selectCommand(picked);
    } else if (!mentions_.empty()) {
        const std::string name = mentions_[std::min(mentionIndex_, mentions_.size() - 1)].name;
        selectMention(name);
    } else {
        send();
    }
}

void MessageInputBarState::highlightCommand(std::size_t index) {
    // The equal index matters for hovering: a rebuild puts a new row under the pointer, and its
    // enter event must not start another rebuild.
    if (index >= slash_.size() || index == slashIndex_) return;
    slashIndex_ = index;
    call(hooks_.rebuild);
}

void MessageInputBarState::highlightMention(std::size_t index) {
    if (index >= mentions_.size() || index == mentionIndex_) return;
    mentionIndex_ = index;
    call(hooks_.rebuild);
}

}  // namespace velmarin::chat
