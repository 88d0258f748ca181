/*
 * Passes links from the runner's event channel to one current stream. While no stream is open they
 * wait in buffer_, and the next call to links() replays them in order of arrival.
 */
#include "app/platform/app_links.h"

#include "app/include/velmarin_app_host.h"
#include "app/platform/app_channels.h"

namespace velmarin::platform {

RunnerAppLinks::RunnerAppLinks(channels::Channels& channels) {
    subscription_ =
        channels.events(VELMARIN_APP_LINKS_CHANNEL).listen([this](const channels::Value& v) {
            // Events that do not hold a string are ignored.
            if (const auto* link = v.get<std::string>()) received(*link);
        });
}

async::Future<std::optional<std::string>> RunnerAppLinks::initialLink() {
    // The first launch's link arrives with its arguments, not from here.
    return async::Future<std::optional<std::string>>::ready(std::nullopt);
}

void RunnerAppLinks::received(const std::string& link) {
    if (current_ && !current_->isClosed()) {
        current_->add(link);
    } else {
        buffer_.push_back(link);
    }
}

async::Stream<std::string> RunnerAppLinks::links() {
    // Only the newest stream receives links; an earlier one is closed here.
    if (current_) current_->close();
    current_.emplace();
    auto pending = std::move(buffer_);
    buffer_.clear();
    for (auto& link : pending)
        current_->add(std::move(link));
    return current_->stream();
}

std::shared_ptr<AppLinkSource> processAppLinks() {
    // The pointer is never deleted, so the source and its subscription are not torn down by static
    // destructors at exit.
    static auto* source = new std::shared_ptr<AppLinkSource>(
        std::make_shared<RunnerAppLinks>(appChannels()));  // lives for the process
    return *source;
}

}  // namespace velmarin::platform
