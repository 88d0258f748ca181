/*
 * Carries method calls from the channel registry to the runner's C function table and brings
 * replies and events back as channel values. invoke gives the runner a heap-allocated holder as an
 * opaque pointer and onReply takes it back; attach registers onEvent with the bridge itself as the
 * pointer, and the destructor withdraws that registration. The function pointers in the host
 * record may be null, so each is tested before it is called.
 */
#include "app/platform/runner_host.h"

#include "toolkit/async/microtask.h"
#include "toolkit/channels/gvariant_codec.h"

namespace velmarin::platform {

namespace {

struct PendingReply {
    std::function<void(channels::HostBridge::Reply)> reply;
};

void onReply(void* data, VelmarinReplyKind kind, GVariant* result, const char* code,
             const char* message) {
    // Runs from the runner's GLib callbacks: drain what the answer queues.
    async::DrainOnExit drain;
    // Takes back the holder that invoke released, so it is freed even if the callback throws. The
    // runner must answer a call no more than once, because the holder is gone after the first
    // answer.
    std::unique_ptr<PendingReply> pending(static_cast<PendingReply*>(data));
    channels::HostBridge::Reply r;
    switch (kind) {
        case VELMARIN_REPLY_SUCCESS:
            r.kind = channels::HostBridge::ReplyKind::success;
            r.result = channels::fromGVariant(result);
            break;
        case VELMARIN_REPLY_ERROR:
            r.kind = channels::HostBridge::ReplyKind::error;
            r.code = code != nullptr ? code : "";
            r.message = message != nullptr ? message : "";
            break;
        default:
            r.kind = channels::HostBridge::ReplyKind::notImplemented;
            break;
    }
    pending->reply(std::move(r));
}

}  // namespace

RunnerHost::RunnerHost(const VelmarinAppHost* host, channels::Channels& channels)
    : host_(host), channels_(channels) {}

RunnerHost::~RunnerHost() {
    if (host_ != nullptr && host_->set_event_receiver != nullptr) {
        host_->set_event_receiver(host_->host_data, nullptr, nullptr);
    }
}

std::shared_ptr<RunnerHost> RunnerHost::attach(const VelmarinAppHost* host,
                                               channels::Channels& channels) {
    auto bridge = std::make_shared<RunnerHost>(host, channels);
    channels.setHost(bridge);
    if (host->set_event_receiver != nullptr) {
        // The host keeps a raw pointer, which does not hold the bridge alive; the destructor
        // clears it before it can dangle.
        host->set_event_receiver(host->host_data, &RunnerHost::onEvent, bridge.get());
    }
    return bridge;
}

void RunnerHost::invoke(const std::string& channel, const std::string& method,
                        const channels::Value& args, std::function<void(Reply)> reply) {
    if (host_ == nullptr || host_->invoke_method == nullptr) {
        reply({ReplyKind::notImplemented, {}, "", ""});
        return;
    }
    // Sinking the floating reference keeps the variant alive through invoke_method whatever the
    // runner does with it; the unref below balances it. Null arguments travel as a null pointer.
    GVariant* g = args.isNull() ? nullptr : g_variant_ref_sink(channels::toGVariant(args));
    auto* pending = new PendingReply{std::move(reply)};
    host_->invoke_method(host_->host_data, channel.c_str(), method.c_str(), g, onReply, pending);
    if (g != nullptr) g_variant_unref(g);
}

void RunnerHost::firstFrame() const {
    if (host_ != nullptr && host_->first_frame != nullptr) host_->first_frame(host_->host_data);
}

void RunnerHost::onEvent(void* appData, const char* channel, GVariant* event) {
    async::DrainOnExit drain;
    auto* self = static_cast<RunnerHost*>(appData);
    self->channels_.deliverEvent(channel != nullptr ? channel : "", channels::fromGVariant(event));
}

}  // namespace velmarin::platform
