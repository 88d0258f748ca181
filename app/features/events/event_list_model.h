// What the events list screen shows, without GTK: the rows newest first, the
// metrics header, the warning banner, the relative times on a one-second
// timer and the flash of rows that arrive while the screen is open.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "app/l10n/app_localizations.h"
#include "app/providers/ingress_providers.h"
#include "toolkit/async/clock.h"
#include "toolkit/state/container.h"

namespace velmarin::features {

// "<s>s", "<m>m", "<h>h" truncated toward zero (negative for a time in the
// future), or "<month>/<day>" of the local date from a day on.
std::string formatRelativeTime(jsonkit::DateTime time, async::WallTime now);

// The event's time, or `now` when it does not parse.
async::WallTime eventTimeOf(const models::InboundEventPreview& event, async::WallTime now);

// Events later than one minute before now.
int64_t eventsPerMinute(const std::vector<models::InboundEventPreview>& events,
                        async::WallTime now);

std::string warningBannerText(const providers::IngressWarning& warning,
                              const l10n::AppLocalizations& texts);

enum class ProtocolBadge { webhook, stream, twoWay, input };
ProtocolBadge badgeFor(const std::string& protocol);

// The ease-out curve (cubic Bézier 0, 0, 0.58, 1) at t in [0, 1].
double easeOut(double t);

struct EventMetrics {
    int64_t total = 0;
    int64_t perMinute = 0;
    int64_t authFailed = 0;
};

struct EventRow {
    std::string id;
    std::string source;
    std::string protocol;
    std::string preview;
    std::string time;  // relative
    ProtocolBadge badge = ProtocolBadge::input;
};

class EventListModel {
public:
    static constexpr async::Duration kFlash = std::chrono::milliseconds(750);
    static constexpr async::Duration kFlashFrame = std::chrono::milliseconds(16);
    static constexpr async::Duration kRefresh = std::chrono::seconds(1);
    // How far the tint of a new row goes from `card` toward `accent`.
    static constexpr double kTintShare = 0.2;

    enum class Change { rows, header, tick, flash };

    // Reads the list once (its events count as seen), follows the list,
    // metrics and warning entries and starts the one-second timer.
    EventListModel(state::ProviderContainer& providers, std::shared_ptr<async::Clock> clock,
                   l10n::AppLocalizations texts);
    ~EventListModel();
    EventListModel(const EventListModel&) = delete;
    EventListModel& operator=(const EventListModel&) = delete;

    // Told after every change, with what changed.
    std::function<void(Change)> onChange;

    std::size_t rowCount() const { return list_ ? list_->size() : 0; }
    // Row 0 is the newest event.
    EventRow row(std::size_t index) const;
    std::optional<std::size_t> indexOf(const std::string& id) const;

    EventMetrics metrics() const;
    // None while there is no warning to show.
    std::optional<std::string> warningText() const;
    void dismissWarning();

    // How far the row's background is blended toward the tint: 1 when its
    // flash starts, 0 when it has none (750 ms later).
    double flashOf(const std::string& id) const;
    bool flashing() const;

private:
    void absorb(const providers::IngressEventList& list);
    void frame();
    void notify(Change change);

    state::ProviderContainer& providers_;
    std::shared_ptr<async::Clock> clock_;
    l10n::AppLocalizations texts_;
    providers::IngressEventList list_;
    std::unordered_map<std::string, std::size_t> positions_;
    std::unordered_set<std::string> seen_;
    bool takenNonEmpty_ = false;
    std::unordered_map<std::string, async::WallTime> flashStarts_;
    providers::OptionalMetrics metrics_;
    std::optional<providers::IngressWarning> warning_;
    state::ProviderSubscription listSub_, metricsSub_, warningSub_;
    async::Timer refresh_;
    async::Timer frames_;
};

}  // namespace velmarin::features
