/*
 * Holds the state behind the live event list: rows newest first, header figures, the warning
 * banner and the flash on new rows. Provider listeners store each new value and then call notify()
 * with the kind of change, so the view can update just that part. absorb() compares each list with
 * the ids of the one before to find new rows and starts a frame timer, which runs while flashes
 * last. A second, slower timer sends ticks so that relative times can be redrawn.
 */
#include "app/features/events/event_list_model.h"

#include <cmath>
#include <ctime>

namespace velmarin::features {

using models::InboundEventPreview;

// Shows the largest whole unit below a day: 59 s gives "59s", 119 s gives "1m" and 7199 s gives
// "1h". From 86400 s on it is the local month and day, such as "3/9".
std::string formatRelativeTime(jsonkit::DateTime time, async::WallTime now) {
    const auto micros =
        std::chrono::duration_cast<std::chrono::microseconds>(now.time_since_epoch()).count() -
        time.unixMicros();
    // Whole units, truncated toward zero.
    const int64_t seconds = micros / 1'000'000;
    if (seconds < 60) return std::to_string(seconds) + "s";
    if (seconds < 3600) return std::to_string(seconds / 60) + "m";
    if (seconds < 86400) return std::to_string(seconds / 3600) + "h";
    const std::time_t t = static_cast<std::time_t>(time.unixMicros() / 1'000'000);
    std::tm local{};
    if (localtime_r(&t, &local) == nullptr) return std::to_string(seconds / 86400) + "d";
    // tm_mon counts from 0, so January needs the added 1.
    return std::to_string(local.tm_mon + 1) + "/" + std::to_string(local.tm_mday);
}

// An unreadable time counts as `now`: such an event shows "0s" and is included in the last
// minute's count.
async::WallTime eventTimeOf(const InboundEventPreview& event, async::WallTime now) {
    auto parsed = jsonkit::DateTime::parse(event.time);
    return parsed ? parsed->toSystemTime() : now;
}

int64_t eventsPerMinute(const std::vector<InboundEventPreview>& events, async::WallTime now) {
    const async::WallTime since = now - std::chrono::minutes(1);
    int64_t count = 0;
    // The comparison is strict, so an event exactly one minute old is no longer counted.
    for (const auto& e : events)
        if (eventTimeOf(e, now) > since) ++count;
    return count;
}

// The slugs a and b give "a, b" followed by the tail; with no slugs a general phrase takes their
// place.
std::string warningBannerText(const providers::IngressWarning& warning,
                              const l10n::AppLocalizations& texts) {
    std::string slugs;
    for (const auto& slug : warning.slugs) {
        if (!slugs.empty()) slugs += ", ";
        slugs += slug;
    }
    if (warning.slugs.empty()) slugs = texts.eventsUnauthenticatedSome();
    return slugs + texts.eventsUnauthenticatedTail();
}

ProtocolBadge badgeFor(const std::string& protocol) {
    if (protocol == "http.post") return ProtocolBadge::webhook;
    if (protocol == "sse") return ProtocolBadge::stream;
    if (protocol == "websocket") return ProtocolBadge::twoWay;
    return ProtocolBadge::input;
}

// The cubic Bézier curve with control points (0, 0) and (0.58, 1), fast at first and slow at the
// end. At u = 0.5, x is 0.3425 and y is 0.5, so easeOut(0.3425) is about 0.5: half the change is
// done after a third of the time.
double easeOut(double t) {
    if (t <= 0) return 0;
    if (t >= 1) return 1;
    // Solve x(u) = t for the curve's parameter, then read y(u).
    const double x1 = 0.0, y1 = 0.0, x2 = 0.58, y2 = 1.0;
    auto coord = [](double u, double a, double b) {
        const double v = 1 - u;
        return 3 * v * v * u * a + 3 * v * u * u * b + u * u * u;
    };
    double lo = 0, hi = 1, u = t;
    // x rises steadily with u, so bisection finds it; 40 halvings narrow the interval to 2^-40.
    for (int i = 0; i < 40; ++i) {
        u = (lo + hi) / 2;
        if (coord(u, x1, x2) < t) {
            lo = u;
        } else {
            hi = u;
        }
    }
    return coord(u, y1, y2);
}

EventListModel::EventListModel(state::ProviderContainer& providers,
                               std::shared_ptr<async::Clock> clock, l10n::AppLocalizations texts)
    : providers_(providers), clock_(std::move(clock)), texts_(texts) {
    auto notifier = providers_.read(providers::ingressEventListProvider.notifier());
    list_ = notifier->state();
    // The list already present is taken in before subscribing, so it serves as the baseline and
    // does not flash.
    absorb(list_);
    listSub_ = providers_.listen(
        providers::ingressEventListProvider,
        [this](const providers::IngressEventList*, const providers::IngressEventList& next) {
            absorb(next);
            notify(Change::rows);
        });
    metrics_ = providers_.read(providers::ingressMetricsProvider);
    metricsSub_ = providers_.listen(
        providers::ingressMetricsProvider,
        [this](const providers::OptionalMetrics*, const providers::OptionalMetrics& next) {
            metrics_ = next;
            notify(Change::header);
        });
    warning_ = providers_.read(providers::ingressWarningProvider);
    warningSub_ = providers_.listen(providers::ingressWarningProvider,
                                    [this](const std::optional<providers::IngressWarning>*,
                                           const std::optional<providers::IngressWarning>& next) {
                                        warning_ = next;
                                        notify(Change::header);
                                    });
    refresh_ = clock_->startPeriodic(kRefresh, [this] { notify(Change::tick); });
}

// Both timers' callbacks capture `this`, so they are cancelled before the members go.
EventListModel::~EventListModel() {
    onChange = nullptr;
    refresh_.cancel();
    frames_.cancel();
}

// Replaces the list and rebuilds the id index, then works out which ids are new. A null list
// becomes an empty one, so list_ can be dereferenced afterwards. If an id occurs twice, the later
// position wins.
void EventListModel::absorb(const providers::IngressEventList& list) {
    list_ = list ? list : std::make_shared<const std::vector<InboundEventPreview>>();
    positions_.clear();
    std::unordered_set<std::string> ids;
    for (std::size_t i = 0; i < list_->size(); ++i) {
        positions_[(*list_)[i].id] = i;
        ids.insert((*list_)[i].id);
    }
    if (!takenNonEmpty_) {
        // The first batch never flashes.
        seen_ = std::move(ids);
        // Empty lists do not count as the first batch: the flag stays false until a list with
        // events arrives, and that one only fills seen_.
        takenNonEmpty_ = !list_->empty();
        return;
    }
    const async::WallTime now = clock_->now();
    bool fresh = false;
    for (const auto& id : ids) {
        if (seen_.count(id) != 0) continue;
        flashStarts_[id] = now;
        fresh = true;
    }
    // Replaced, not merged: an id that drops out of the list and comes back later flashes again.
    seen_ = std::move(ids);
    // One timer serves all flashes; rows that arrive while it runs join it.
    if (fresh && !frames_.isActive()) {
        frames_ = clock_->startPeriodic(kFlashFrame, [this] { frame(); });
    }
}

void EventListModel::frame() {
    const async::WallTime now = clock_->now();
    for (auto it = flashStarts_.begin(); it != flashStarts_.end();) {
        if (now - it->second >= kFlash) {
            it = flashStarts_.erase(it);
        } else {
            ++it;
        }
    }
    if (flashStarts_.empty()) frames_.cancel();
    // Also sent after the last flash has been erased, so the view draws the final state without
    // highlight.
    notify(Change::flash);
}

void EventListModel::notify(Change change) {
    if (onChange) onChange(change);
}

EventRow EventListModel::row(std::size_t index) const {
    // Row 0 is the last event of the list.
    const InboundEventPreview& e = list_->at(list_->size() - index - 1);
    const async::WallTime now = clock_->now();
    EventRow r;
    r.id = e.id;
    r.source = e.source;
    r.protocol = e.protocol;
    r.preview = e.preview;
    r.time = formatRelativeTime(jsonkit::DateTime::fromSystemTime(eventTimeOf(e, now)), now);
    r.badge = badgeFor(e.protocol);
    return r;
}

// The reverse of the mapping in row(): with three events, position 2 gives row 0.
std::optional<std::size_t> EventListModel::indexOf(const std::string& id) const {
    auto it = positions_.find(id);
    if (it == positions_.end()) return std::nullopt;
    return list_->size() - it->second - 1;
}

EventMetrics EventListModel::metrics() const {
    EventMetrics m;
    // Until metrics arrive, the total falls back to the number of rows held and the failure count
    // to 0.
    m.total = metrics_ ? metrics_->totalDelivered() : static_cast<int64_t>(rowCount());
    m.perMinute = list_ ? eventsPerMinute(*list_, clock_->now()) : 0;
    m.authFailed = metrics_ ? metrics_->totalAuthFailed() : 0;
    return m;
}

std::optional<std::string> EventListModel::warningText() const {
    if (!warning_) return std::nullopt;
    return warningBannerText(*warning_, texts_);
}

// warning_ is left alone here; it changes when the provider's listener reports the new state.
void EventListModel::dismissWarning() {
    providers_.read(providers::ingressWarningProvider.notifier())->dismiss();
}

// Checks ages instead of asking whether the map is empty, since an expired entry stays until the
// next frame() removes it.
bool EventListModel::flashing() const {
    const async::WallTime now = clock_->now();
    for (const auto& [id, start] : flashStarts_)
        if (now - start < kFlash) return true;
    return false;
}

// Highlight strength: 1 when the row arrives, about 0.5 after 34% of kFlash, and 0 from kFlash on
// or for an id that is not flashing.
double EventListModel::flashOf(const std::string& id) const {
    auto it = flashStarts_.find(id);
    if (it == flashStarts_.end()) return 0;
    const double t = std::chrono::duration<double>(clock_->now() - it->second).count() /
                     std::chrono::duration<double>(kFlash).count();
    if (t >= 1) return 0;
    return 1 - easeOut(t);
}

}  // namespace velmarin::features
