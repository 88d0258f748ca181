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
#include "app/audio/ptt_playback_queue.h"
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

using audio::PttPlaybackQueue;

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
                  std::shared_ptr<PttPlaybackQueue> queue);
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
    async::Subscription nowPlaying_;
    async::Timer ticker_;
    Gtk::Widget* view_ = nullptr;
};

}  // namespace velmarin::chat
