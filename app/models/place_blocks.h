// Block kinds that carry more than text and are validated on the way in:
// shared places, live location shares, padding and push-to-talk bursts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "toolkit/json/date_time.h"
#include "toolkit/json/value.h"

namespace velmarin::models {

using jsonkit::DateTime;
using jsonkit::Value;

enum class PlacePrecision { precise, approximate };
enum class PlaceOrigin { current, pin, search };
enum class LivePhase { start, update, stop };
enum class LiveMode { whileOpen, duration };
enum class LiveStopReason {
    closed,
    expired,
    stopped,
    stoppedElsewhere,
    lowBattery,
    guardClosed,
    grantReduced,
    deviceRemoved,
    membershipChanged,
    interrupted,
};
enum class AudioAbsence { expired, undelivered };

std::string_view wireOf(PlacePrecision v);
std::string_view wireOf(PlaceOrigin v);
std::string_view wireOf(LivePhase v);
std::string_view wireOf(LiveMode v);
std::string_view wireOf(LiveStopReason v);
std::string_view wireOf(AudioAbsence v);
// The member of that wire name; anything else, no value included, is interrupted.
LiveStopReason liveStopReasonFromWire(const Value* value);

// A coordinate times 100000, rounded half away from zero, divided back.
double roundCoordinate(double degrees);

struct PlaceThumb {
    std::string mime;  // "image/webp" or "image/jpeg"
    int64_t w = 0;
    int64_t h = 0;
    std::vector<uint8_t> data;

    static std::optional<PlaceThumb> tryParse(const Value& value);
    Value toJson() const;
};

class PlaceBlock {
public:
    struct Extras {
        std::optional<int64_t> accuracyM;
        std::optional<std::string> name;
        std::optional<std::string> address;
        std::optional<std::string> credit;
        std::optional<PlaceThumb> thumb;
    };

    // Rounds both coordinates to five decimals; throws std::invalid_argument
    // "coordinate out of range" when the given latitude is outside -90..90
    // or the longitude outside -180..180.
    PlaceBlock(double lat, double lon, PlacePrecision precision, PlaceOrigin origin, DateTime at,
               Extras extras = {});

    static std::optional<PlaceBlock> tryParse(const Value& map);
    PlaceBlock withoutThumb() const;
    Value toJson() const;

    double lat() const { return lat_; }
    double lon() const { return lon_; }
    const std::optional<int64_t>& accuracyM() const { return extras_.accuracyM; }
    PlacePrecision precision() const { return precision_; }
    PlaceOrigin origin() const { return origin_; }
    const std::optional<std::string>& name() const { return extras_.name; }
    const std::optional<std::string>& address() const { return extras_.address; }
    const std::optional<std::string>& credit() const { return extras_.credit; }
    const std::optional<PlaceThumb>& thumb() const { return extras_.thumb; }
    const DateTime& at() const { return at_; }

private:
    double lat_;
    double lon_;
    PlacePrecision precision_;
    PlaceOrigin origin_;
    DateTime at_;
    Extras extras_;
};

class LiveShareBlock {
public:
    static LiveShareBlock start(std::string shareId, LiveMode mode, DateTime endsAt,
                                PlacePrecision precision, int64_t cadenceS,
                                std::optional<PlaceThumb> thumb = std::nullopt);
    // Throws std::invalid_argument "coordinate out of range" for |lat| > 90
    // or |lon| > 180.
    static LiveShareBlock update(std::string shareId, int64_t seq, double lat, double lon,
                                 int64_t accuracyM, DateTime sentAt, DateTime staleAt);
    static LiveShareBlock stop(std::string shareId, LiveStopReason reason);

    static std::optional<LiveShareBlock> tryParse(const Value& map);
    Value toJson() const;

    LivePhase phase() const { return phase_; }
    const std::string& shareId() const { return shareId_; }
    // Start phase.
    const std::optional<LiveMode>& mode() const { return mode_; }
    const std::optional<DateTime>& endsAt() const { return endsAt_; }
    const std::optional<PlacePrecision>& precision() const { return precision_; }
    const std::optional<int64_t>& cadenceS() const { return cadenceS_; }
    const std::optional<PlaceThumb>& thumb() const { return thumb_; }
    // Update phase.
    const std::optional<int64_t>& seq() const { return seq_; }
    const std::optional<double>& lat() const { return lat_; }
    const std::optional<double>& lon() const { return lon_; }
    const std::optional<int64_t>& accuracyM() const { return accuracyM_; }
    const std::optional<DateTime>& sentAt() const { return sentAt_; }
    const std::optional<DateTime>& staleAt() const { return staleAt_; }
    // Stop phase.
    const std::optional<LiveStopReason>& reason() const { return reason_; }

private:
    LiveShareBlock(LivePhase phase, std::string shareId)
        : phase_(phase), shareId_(std::move(shareId)) {}

    LivePhase phase_;
    std::string shareId_;
    std::optional<LiveMode> mode_;
    std::optional<DateTime> endsAt_;
    std::optional<PlacePrecision> precision_;
    std::optional<int64_t> cadenceS_;
    std::optional<PlaceThumb> thumb_;
    std::optional<int64_t> seq_;
    std::optional<double> lat_;
    std::optional<double> lon_;
    std::optional<int64_t> accuracyM_;
    std::optional<DateTime> sentAt_;
    std::optional<DateTime> staleAt_;
    std::optional<LiveStopReason> reason_;
};

// Filler that brings a location message to a size bucket. A received pad
// keeps nothing of what it carried.
struct PadBlock {
    int64_t n = 0;
    std::size_t zeros = 0;

    static PadBlock received() { return {}; }
    Value toJson() const;
};

struct AudioBurstBlock {
    std::string opus;  // base64 of the burst; empty when there is no audio
    int64_t durationMs = 0;
    std::optional<std::string> transcript;
    std::string priority = "routine";
    std::optional<std::string> envelope;
    std::optional<AudioAbsence> absence;

    // Throws TypeError when "duration_ms" is missing or not a number, or a
    // text field holds another type.
    static AudioBurstBlock fromJson(const Value& map);
    Value toJson() const;
    bool hasAudio() const { return !opus.empty() && !absence; }
    bool hasTranscript() const { return transcript && !transcript->empty(); }
};

}  // namespace velmarin::models
