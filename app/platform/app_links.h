// The platform's app-links source on the desktop: links of later launches,
// which the runner sends as events on "co.velmarin.chat/app_links".
#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "toolkit/async/future.h"
#include "toolkit/async/stream.h"
#include "toolkit/channels/channels.h"

namespace velmarin::platform {

class AppLinkSource {
public:
    virtual ~AppLinkSource() = default;
    // The link the application was opened with, if the platform has one.
    virtual async::Future<std::optional<std::string>> initialLink() = 0;
    // Later links. Each call starts a new stream that first replays the
    // links nobody has taken yet.
    virtual async::Stream<std::string> links() = 0;
};

// Subscribes at construction and keeps every link until a stream takes it,
// so links that arrive before the deep-link handler listens are not lost.
class RunnerAppLinks : public AppLinkSource {
public:
    explicit RunnerAppLinks(channels::Channels& channels);
    async::Future<std::optional<std::string>> initialLink() override;
    async::Stream<std::string> links() override;

private:
    void received(const std::string& link);
    async::Subscription subscription_;
    std::deque<std::string> buffer_;
    std::optional<async::StreamController<std::string>> current_;
};

// The process's source over appChannels(); created on first use (appMain
// creates it before the runner bridge is attached).
std::shared_ptr<AppLinkSource> processAppLinks();

}  // namespace velmarin::platform
