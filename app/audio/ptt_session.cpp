/*
 * Keeps the set of opened conversations, posts the notices that mark a session's start and end,
 * and reads such notices back out of a thread. Starting or stopping publishes the new set first
 * and then posts, so the state does not wait for the store. Reading goes from the newest message
 * backwards and stops at the first text that matches a known notice. The caching reader shares
 * that scan but limits it to the messages added since its last call.
 */
#include "app/audio/ptt_session.h"

#include "app/providers/chat_repository_providers.h"
#include "toolkit/log/logger.h"

namespace velmarin::audio {

namespace {

// Takes its arguments by value because they must live in the coroutine while the send is pending.
// A null repository becomes an exception inside the try, so it ends in the same log line as a
// failed send.
async::Future<void> posting(std::shared_ptr<data::ChatRepository> repo, std::string conversationId,
                            std::string notice) {
    std::string error;
    try {
        if (!repo) throw std::runtime_error("no conversation store");
        data::SendMessageOptions options;
        options.role = models::ChatRole::system;
        std::vector<models::Block> blocks;
        blocks.emplace_back(models::SystemBlock{notice});
        auto sending = repo->sendMessage(conversationId, std::move(blocks), options);
        co_await sending;
    } catch (...) {
        error = log::describeException(std::current_exception());
    }
    if (!error.empty())
        log::Logger("ptt.session").info("could not post the session notice: " + error);
}

}  // namespace

PttSessionNotifier::PttSessionNotifier(state::Ref ref)
    : Notifier(PttSessions{}), ref_(std::move(ref)) {}

async::Future<void> PttSessionNotifier::start(std::string conversationId, std::string notice) {
    // The set is copied, changed and set as a whole. Starting a conversation already in it leaves
    // the set equal, but the notice is posted again.
    PttSessions next = state();
    next.insert(conversationId);
    setState(std::move(next));
    return post(std::move(conversationId), std::move(notice));
}

async::Future<void> PttSessionNotifier::stop(std::string conversationId, std::string notice) {
    PttSessions next = state();
    next.erase(conversationId);
    setState(std::move(next));
    return post(std::move(conversationId), std::move(notice));
}

async::Future<void> PttSessionNotifier::post(std::string conversationId, std::string notice) {
    std::shared_ptr<data::ChatRepository> repo;
    try {
        // A failed read leaves the pointer null, which posting turns into a logged error.
        repo = ref_.read(providers::chatRepositoryProvider);
    } catch (...) {
    }
    return posting(std::move(repo), std::move(conversationId), std::move(notice));
}

namespace {

// The newest session notice among messages [from, end): open, ended, or none.
std::optional<bool> newestNotice(const models::MessageList& messages, std::size_t from,
                                 const l10n::AppLocalizations& l10n) {
    // Notices are matched by exact text in English or German; each language other than English is
    // read as German.
    const l10n::AppLocalizations texts(l10n.language() == l10n::Language::en ? l10n::Language::en
                                                                             : l10n::Language::de);
    const std::string ended = texts.pttSessionEnded();
    const std::string started = texts.pttSessionStarted();
    const std::string startedOpenLane = texts.pttSessionStartedNotEncrypted();
    // The index runs one above the element, so the unsigned count can stop at zero: three messages
    // from 0 are read as 2, 1, 0.
    for (std::size_t i = messages.size(); i > from; --i) {
        const auto& blocks = messages[i - 1].blocks;
        for (auto b = blocks.rbegin(); b != blocks.rend(); ++b) {
            const auto* system = b->as<models::SystemBlock>();
            if (!system) continue;
            if (system->text == ended) return false;
            if (system->text == started || system->text == startedOpenLane) return true;
        }
    }
    return std::nullopt;
}

}  // namespace

bool pttThreadSaysOpen(const models::MessageList& messages, const l10n::AppLocalizations& l10n) {
    return newestNotice(messages, 0, l10n).value_or(false);
}

bool PttThreadNotice::saysOpen(const std::shared_ptr<const models::MessageList>& messages,
                               const l10n::AppLocalizations& l10n) {
    if (!messages) return false;
    // Holding the old list keeps its address from being reused, so an equal pointer means the same
    // list.
    if (messages == read_ && language_ == l10n.language()) return open_;
    std::size_t from = 0;
    // Only a list that still begins with everything read before may be continued; an edited or
    // removed message, or another language, forces a full scan.
    if (read_ && language_ == l10n.language() &&
        models::MessageList::commonPrefix(*read_, *messages) == read_->size())
        from = read_->size();
    const std::optional<bool> newest = newestNotice(*messages, from, l10n);
    // With 40 messages read and a session open, two new ones without a notice keep it open. After
    // a full scan that finds none, the old answer is dropped and the result is false.
    open_ = newest.value_or(from > 0 && open_);
    read_ = messages;
    language_ = l10n.language();
    return open_;
}

}  // namespace velmarin::audio
