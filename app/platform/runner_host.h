#pragma once

#include <memory>

#include "app/include/velmarin_app_host.h"
#include "toolkit/channels/channels.h"

namespace velmarin::platform {

// Connects a channel registry to the runner's host record: method calls the
// app does not serve itself go to the runner, and the runner's events reach
// the registry's event streams. Unhooks itself from the host when destroyed.
class RunnerHost : public channels::HostBridge {
public:
    RunnerHost(const VelmarinAppHost* host, channels::Channels& channels);
    ~RunnerHost() override;
    RunnerHost(const RunnerHost&) = delete;
    RunnerHost& operator=(const RunnerHost&) = delete;

    // Installs a bridge on `channels` and starts receiving the host's events.
    static std::shared_ptr<RunnerHost> attach(const VelmarinAppHost* host,
                                              channels::Channels& channels);

    void invoke(const std::string& channel, const std::string& method, const channels::Value& args,
                std::function<void(Reply)> reply) override;

    // Tells the runner the first page is built and allocated.
    void firstFrame() const;
    const VelmarinAppHost* record() const { return host_; }

private:
    static void onEvent(void* appData, const char* channel, GVariant* event);
    const VelmarinAppHost* host_;
    channels::Channels& channels_;
};

}  // namespace velmarin::platform
