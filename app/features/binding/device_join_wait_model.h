// The device-join wait screen's decisions without GTK: which body a state
// shows, the countdown, when the hint is due and where a state leads.
#pragma once

#include <optional>
#include <string>

#include "app/l10n/app_localizations.h"
#include "app/providers/device_join.h"
#include "toolkit/async/clock.h"

namespace velmarin::binding {

struct JoinWaitBody {
    enum class Kind { progress, waiting, done, keyArrived, stopped };
    Kind kind = Kind::progress;
    std::string text;                    // progress, done and stopped
    std::optional<std::string> message;  // the key-arrived state's own message
};

// `state` none: still loading.
JoinWaitBody joinWaitBody(const std::optional<providers::DeviceJoinAskState>& state,
                          const l10n::AppLocalizations& texts);

// Whole minutes and the seconds left, "mm:ss"; a time past shows "00:00".
std::string joinCountdown(async::WallTime expiresAt, async::WallTime now);

// Where the screen goes by itself on a change of state.
enum class JoinWaitExit { none, firstPage, resetConfirm, recoveryOptions };
JoinWaitExit joinWaitExit(const std::optional<providers::DeviceJoinAskState>& previous,
                          const providers::DeviceJoinAskState& next);

// Remembers when the waiting view first showed; any other state clears it.
class JoinHintClock {
public:
    explicit JoinHintClock(async::Duration delay) : delay_(delay) {}
    void observe(bool waiting, async::WallTime now);
    bool due(async::WallTime now) const { return since_ && now - *since_ >= delay_; }

private:
    async::Duration delay_;
    std::optional<async::WallTime> since_;
};

}  // namespace velmarin::binding
