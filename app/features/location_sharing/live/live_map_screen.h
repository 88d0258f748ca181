// What the live map shows and does, without GTK: its notices, the shapes
// and camera of its map, when its texts next change, and the start flow.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/features/location_sharing/live/follow_frame.h"
#include "app/features/location_sharing/live/live_share_controller.h"
#include "app/features/location_sharing/sharing_gate.h"
#include "app/features/map/map_platform.h"
#include "app/l10n/app_localizations.h"
#include "app/location/location_platform.h"
#include "app/models/conversation.h"

namespace velmarin::sharing {

inline constexpr map::MapCamera kLiveMapInitialCamera{50.0, 10.0, 3.0};
inline constexpr double kOwnFixZoom = 15;

// The own share counts as on while it starts or runs.
bool ownShareOn(const LiveShareViewState& state);

// The battery notice, when the state's flag is set.
std::optional<std::string> liveBatteryNotice(const LiveShareViewState& state,
                                             const l10n::AppLocalizations& texts);
// Nothing for no reason or `closed`.
std::optional<std::string> liveEndedNotice(const std::optional<models::LiveStopReason>& reason,
                                           const l10n::AppLocalizations& texts);

// The own last fix, then every received share drawn at `now` with an update.
std::vector<map::MapShape> liveShapes(const LiveShareViewState& state, jsonkit::DateTime now);

// The first received share, in map order, drawn at `now` with an update.
const ReceivedShare* followedShare(const LiveShareViewState& state, jsonkit::DateTime now);

// The camera of one live map: once to the own fix while nobody else is
// followed, else the follow frame of the followed share.
class LiveCamera {
public:
    // Where to move the camera now, or none to leave it.
    std::optional<map::MapCamera> next(const LiveShareViewState& state, jsonkit::DateTime now,
                                       double shorterSide);
    bool framed() const { return framed_; }
    const std::optional<FollowFrame>& frame() const { return frame_; }

private:
    std::optional<FollowFrame> frame_;
    bool framed_ = false;
};

// The next moment a row's text or a pin changes without a new state: a
// share turning stale, ending, or its age reaching the next minute.
std::optional<jsonkit::DateTime> nextLiveChange(const LiveShareViewState& state,
                                                jsonkit::DateTime now);

// The start flow's steps, each the screen's; `shown` is asked after every
// wait and nothing else runs once it answers false.
struct LiveStartSteps {
    // None while the list is not loaded or lacks the conversation.
    std::function<std::optional<models::Conversation>()> conversation;
    std::function<async::Future<std::optional<SharingBlock>>(const models::Conversation&)> gate;
    std::function<async::Future<bool>(std::string title)> disclose;
    std::function<async::Future<void>()> recordConsent;
    std::function<async::Future<location::OsLocationGrant>()> requestWhenInUse;
    std::function<async::Future<std::optional<models::PlacePrecision>>()> choosePrecision;
    std::function<async::Future<bool>(models::PlacePrecision)> start;
    std::function<void(std::string)> message;
    std::function<bool()> shown;
};

enum class LiveStartEnd {
    noConversation,
    gone,
    declined,
    blocked,
    noAccess,
    noPrecision,
    started,
    batteryLow,
};

async::Future<LiveStartEnd> runLiveStart(LiveStartSteps steps, l10n::AppLocalizations texts);

}  // namespace velmarin::sharing
