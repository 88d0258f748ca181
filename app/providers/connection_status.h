// Whether the live connection to the operator host works, as the shell's
// title, the chat screen's presence line and the refused-session banner
// show it. The client-event stream feeds the tracker.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "app/l10n/app_localizations.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/stream.h"
#include "toolkit/json/date_time.h"
#include "toolkit/state/providers.h"

namespace velmarin::providers {

enum class ConnectionStatus { connected, connecting, offline, signedOut, stale, unpaired };

// Without a frame for longer than this the connection counts as stale.
inline constexpr async::Duration kLivenessWindow = std::chrono::seconds(75);

class ConnectionLiveness {
public:
    explicit ConnectionLiveness(std::shared_ptr<async::Clock> clock);

    async::WallTime since() const { return since_; }
    std::optional<async::WallTime> lastFrame() const { return lastFrame_; }
    bool failing() const { return failing_; }
    int refusals() const { return refusals_; }
    // One event per change.
    async::Stream<bool> changes() const { return changes_.stream(); }

    void onOpen();
    void onAccepted(std::optional<async::WallTime> at = std::nullopt);
    void onFrame(std::optional<async::WallTime> at = std::nullopt);
    void onError();
    void onRefused();
    void onSessionChanged();
    void dispose();

    ConnectionStatus status() const;

private:
    void changed();

    std::shared_ptr<async::Clock> clock_;
    async::WallTime since_;
    std::optional<async::WallTime> lastFrame_;
    bool failing_ = false;
    int refusals_ = 0;
    async::StreamController<bool> changes_ = async::StreamController<bool>::broadcast();
};

ConnectionStatus statusFor(bool failing, std::optional<async::WallTime> lastFrame,
                           async::WallTime now, async::WallTime since, bool refusedTwice);

// "Connecting…", with how long ago the host was last seen when that was
// within the hour.
std::string describeConnecting(std::optional<async::WallTime> lastSeen, async::WallTime now,
                               const l10n::AppLocalizations& texts);

extern const state::Provider<std::shared_ptr<ConnectionLiveness>> connectionLivenessProvider;
// Never yields `unpaired`.
extern const state::StreamProvider<ConnectionStatus> connectionStatusProvider;
// When the host was last seen for the current enrollment; none without one.
extern const state::FutureProvider<std::optional<jsonkit::DateTime>> lastKnownConnectedAtProvider;

}  // namespace velmarin::providers
