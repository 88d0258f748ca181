// Voice transmissions in a bubble: the play control, the loudness band or
// plain rail that fills while the burst plays, the clock and the transcript.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/audio/ptt_burst.h"
#include "app/features/chat/block_views.h"
#include "app/models/block.h"
#include "toolkit/async/clock.h"

namespace velmarin::chat {

// Minutes, ":" and two-digit seconds; any started second counts.
std::string formatBurstClock(int64_t ms);
// Whole seconds of a duration: 0 under 1 ms, else rounded up, at least 1.
int64_t burstWholeSeconds(int64_t ms);
// The rail's width: 40 for nothing, the whole available width (40..320)
// from 20 s on, along the square root in between.
double railWidthFor(int64_t durationMs, double available);

struct EnergyBar {
    double x = 0;
    double height = 0;
    bool played = false;
};
// The bars of a band `width` wide and 22 high: one per level on a 5-pixel
// pitch while it fits.
std::vector<EnergyBar> energyBars(const std::vector<double>& levels, double width,
                                  std::optional<double> progress);
// Where the playhead stands: progress × width within 0..width − 1.
double playheadX(double progress, double width);

using audio::BurstEnvelope;

// Stand-in until push-to-talk playback exists: the burst now playing and the
// player's pause flag, position and duration, set by tests and the bench.
class PttPlaybackQueue {
public:
    struct NowPlaying {
        std::string messageId;
        models::AudioBurstBlock burst;
    };
    static std::shared_ptr<PttPlaybackQueue> instance();

    const std::optional<NowPlaying>& nowPlaying() const { return nowPlaying_; }
    void setNowPlaying(std::optional<NowPlaying> now);
    bool isPaused = false;
    async::Duration position{0};
    async::Duration duration{0};  // zero until the player knows it

    // Called when the burst now playing changes.
    int listen(std::function<void()> fn);
    void unlisten(int id);

private:
    std::optional<NowPlaying> nowPlaying_;
    std::vector<std::pair<int, std::function<void()>>> listeners_;
    int next_ = 0;
};

class AudioBurstView;
Gtk::Widget* makeAudioBurstView(const models::AudioBurstBlock& block, const ThreadContext& c,
                                const BlockArgs& args);

// One burst's bubble content bound to the playback queue: the playing flag,
// progress and clock, refreshed every 66 ms while this burst is current.
class BurstProgress : public Gtk::Box {
public:
    static constexpr std::chrono::milliseconds kTick{66};

    BurstProgress(std::string messageId, models::AudioBurstBlock block, bool own,
                  std::optional<std::string> ownName,
                  std::function<void(const models::AudioBurstBlock&)> play, ThreadContext context,
                  std::shared_ptr<PttPlaybackQueue> queue = PttPlaybackQueue::instance());
    ~BurstProgress() override;

    bool ticking() const { return ticker_.isActive(); }
    void refresh();

private:
    std::string messageId_;
    models::AudioBurstBlock block_;
    bool own_;
    std::optional<std::string> ownName_;
    std::function<void(const models::AudioBurstBlock&)> play_;
    ThreadContext context_;
    std::shared_ptr<PttPlaybackQueue> queue_;
    int listener_ = -1;
    async::Timer ticker_;
    Gtk::Widget* view_ = nullptr;
};

}  // namespace velmarin::chat
