/*
 * Routes a press either to a pause toggle, when the queue's current entry carries this message's
 * id, or to decoding the block's audio and replaying it. The coroutine stays suspended until the
 * toggle or the whole replay has completed.
 */
#include "app/features/chat/burst_playback.h"

#include "toolkit/json/base64.h"
#include "toolkit/log/logger.h"

namespace velmarin::chat {

async::Future<void> playBurst(std::shared_ptr<audio::PttPlaybackQueue> queue,
                              models::AudioBurstBlock block, std::string messageId,
                              std::function<void()> failed) {
    if (!queue) co_return;
    const audio::QueuedBurstRef& now = queue->current();
    if (now && now->messageId == messageId) {
        auto toggling = queue->setPaused(!queue->isPaused());
        co_await toggling;
        co_return;
    }
    std::string error;
    try {
        auto starting = queue->player()->init();
        co_await starting;
        std::optional<jsonkit::Bytes> bytes = jsonkit::base64DecodeAnyAlphabet(block.opus);
        // Thrown rather than handled here, so that undecodable text meets the same handler as
        // errors from init(), fromBytes() and replay(): one log line, then one call of `failed`.
        if (!bytes) throw std::invalid_argument("the burst is not base64");
        auto queued = std::make_shared<const audio::QueuedBurst>(
            audio::QueuedBurst{audio::PttBurst::fromBytes(*bytes), messageId});
        auto playing = queue->replay(std::move(queued));
        co_await playing;
        co_return;
    } catch (...) {
        error = log::describeException(std::current_exception());
    }
    log::Logger("velmarin.chat").warning("burst of " + messageId + " not played: " + error);
    if (failed) failed();
}

}  // namespace velmarin::chat
