// Live location sharing in one conversation: this device's own share,
// driven every 15 s on the clock, and the shares other senders post there.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/features/location_sharing/live/live_share_store.h"
#include "app/features/location_sharing/live/received_shares.h"
#include "app/features/location_sharing/live/sender_share.h"
#include "app/features/location_sharing/sharing_now.h"
#include "app/location/location_platform.h"
#include "app/services/chat_repository/client_held_chat_repository.h"
#include "toolkit/async/clock.h"
#include "toolkit/state/providers.h"

namespace velmarin::sharing {

// A single slot: the newest update wins, nothing is retried.
class LatestWinsOutbox : public std::enable_shared_from_this<LatestWinsOutbox> {
public:
    using Send = std::function<async::Future<bool>(models::LiveShareBlock)>;
    // The outbox does no sending of its own: what goes out passes through this callable, whose
    // future yields a bool.
    explicit LatestWinsOutbox(Send send) : send_(std::move(send)) {}

    async::Future<void> offer(models::LiveShareBlock block);
    void close();
    bool closed() const { return closed_; }

private:
    // Static, with the outbox passed as an owning pointer by value: a coroutine keeps such a
    // parameter in its frame, so the outbox cannot be destroyed while a drain is suspended in a
    // send.
    static async::Future<void> drain(std::shared_ptr<LatestWinsOutbox> self);

    Send send_;
    // Room for one block. Storing a newer one replaces the block that was waiting, so a slow send
    // never builds up a queue.
    std::optional<models::LiveShareBlock> pending_;
    bool draining_ = false;
    bool closed_ = false;
    int64_t highest_ = 0;
};

struct LiveShareViewState {
    // May be null, and may also point to a share that has ended, so test both the pointer and
    // active() as liveShareRows does. Copies of the state point to the same SenderShare, whereas
    // `received` is a value of its own.
    std::shared_ptr<SenderShare> ownShare;
    std::optional<ShareFix> lastFix;
    ReceivedShares received;
    bool batteryLow = false;
    std::optional<models::LiveStopReason> ended;
};

// What the controller needs from outside, held as values, callables and shared pointers. That
// makes it copyable, and stopOnDisposal relies on this to work from a copy of its own.
struct LiveShareDeps {
    std::shared_ptr<data::ClientHeldChatRepository> repository;
    // The repository's `sendLiveUpdate` for this conversation; none keeps
    // no outbox, so updates are never sent.
    std::function<async::Future<bool>(models::LiveShareBlock, bool quiet)> sendLiveUpdate;
    std::function<async::Future<void>(std::vector<models::Block>)> sendBlocks;
    // An empty optional means no fix could be had. fixSourceOver returns a callable of this shape.
    std::function<async::Future<std::optional<ShareFix>>(bool precise)> fix;
    std::function<async::Future<std::optional<int64_t>>()> battery;
    std::shared_ptr<LiveShareStore> store;
    bool quiet = false;
    std::string ownAddress;
    std::function<jsonkit::DateTime()> now;
    std::shared_ptr<async::Clock> clock;
};

// The fix source: `currentFix` within 10 s; an approximate fix is the
// centre of its coarse cell; any failure is no fix.
std::function<async::Future<std::optional<ShareFix>>(bool)> fixSourceOver(
    std::shared_ptr<location::LocationPlatform> platform);

// Must be owned by a shared_ptr, since the static coroutines below take a weak or shared pointer
// to the controller. No such pointer can be had inside the constructor, so work that needs one has
// to wait for a later call such as attach().
class LiveShareController : public state::Notifier<LiveShareViewState>,
                            public std::enable_shared_from_this<LiveShareController> {
public:
    static constexpr const char* kLogger = "LiveShare";

    using DepsSource = std::function<async::Future<LiveShareDeps>()>;
    // Takes the source of the dependencies and not the dependencies themselves, because they
    // arrive through a future.
    LiveShareController(std::string conversationId, DepsSource deps,
                        std::shared_ptr<SharingNowNotifier> registry);

    void attach();
    async::Future<bool> start(models::PlacePrecision precision);
    async::Future<void> stop(models::LiveStopReason reason);
    async::Future<void> tick();
    // The controller's own handling of one incoming block.
    void onReceived(const data::LiveShareReceived& event);

protected:
    void dispose() override;

private:
    // The weak pointer does not keep the controller alive across a suspension. It has to be locked
    // again after each co_await, and a null result means the controller is gone.
    static async::Future<void> attachOn(std::weak_ptr<LiveShareController> weak);
    // Unlike the coroutines that take a weak pointer, this one owns the controller until the start
    // has finished, so its bool can still be delivered.
    static async::Future<bool> startOn(std::shared_ptr<LiveShareController> self,
                                       models::PlacePrecision precision);
    static async::Future<void> tickOn(std::weak_ptr<LiveShareController> weak);
    static async::Future<void> doAction(std::weak_ptr<LiveShareController> weak,
                                        std::optional<ShareAction> action);
    static async::Future<void> sendStop(std::weak_ptr<LiveShareController> weak,
                                        models::LiveShareBlock block);
    // Receives no pointer to the controller, only its own copies of the dependencies, the share
    // and the stop, so it can finish after the controller is destroyed. An empty `stop` is a
    // permitted input.
    static async::Future<void> stopOnDisposal(LiveShareDeps deps,
                                              std::shared_ptr<SenderShare> share,
                                              std::optional<SendStop> stop);
    async::Future<LiveShareDeps> dependencies();
    void endLocally(const std::shared_ptr<SenderShare>& share);
    void cancelTimer();
    jsonkit::DateTime now() const;
    void set(LiveShareViewState next) { setState(std::move(next)); }

    std::string conversationId_;
    DepsSource depsSource_;
    // Empty at first, since the constructor is handed only the asynchronous source.
    std::optional<LiveShareDeps> deps_;
    std::shared_ptr<LatestWinsOutbox> outbox_;
    async::Subscription events_;
    async::Timer timer_;
    // Separate from object lifetime: a running startOn can hold the controller after dispose(), so
    // locking a weak pointer successfully does not prove that it is still in use.
    bool disposed_ = false;
    std::shared_ptr<SenderShare> own_;
    std::shared_ptr<SharingNowNotifier> registry_;
};

extern const state::FutureProvider<bool> quietDeliveryProvider;
extern const state::FutureProviderFamily<LiveShareDeps, std::string> liveShareDepsProvider;
extern const state::NotifierProviderFamily<LiveShareController, std::string>
    liveShareControllerProvider;

}  // namespace velmarin::sharing
