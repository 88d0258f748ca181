// The camera: cameras found by GStreamer's device monitor ("Video/Source":
// PipeWire's camera nodes where PipeWire runs, V4L2 devices otherwise), and
// sessions that run one camera into appsinks. One service for the account
// photo, the QR scanner and the picture for a screen. No GTK here; the view
// is camera_view.h.
//
// VELMARIN_CAMERA_PIPELINE holds a GStreamer description that stands in for
// the camera (it must be live, e.g. "videotestsrc is-live=true" or
// "filesrc location=qr.png ! pngdec ! imagefreeze is-live=true");
// VELMARIN_CAMERA_MONITOR=off finds no camera at all.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/state/providers.h"

namespace velmarin::platform::camera {

enum class CameraErrorKind { permissionDenied, noCamera, other };

struct CameraError {
    CameraErrorKind kind = CameraErrorKind::other;
    std::string detail;
};

// One picture of the camera, 32 bits a pixel as Cairo's RGB24 keeps it
// (B, G, R, unused on a little-endian machine), rows `stride` bytes apart.
struct CameraFrame {
    int width = 0;
    int height = 0;
    int stride = 0;
    std::vector<std::uint8_t> pixels;
};

// One frame's QR codes in the order zbar found them (a code without text as
// none).
using Detections = std::vector<std::optional<std::string>>;

struct CameraConfig {
    // Stands in for the camera when set.
    std::optional<std::string> pipeline;
    // Off: no device monitor, so no camera (unless `pipeline` is set).
    bool monitor = true;

    static CameraConfig fromEnvironment();
};

// How a GStreamer error of a running camera reads to the user.
CameraErrorKind classifyCameraError(std::uint32_t domain, int code, const std::string& debug);

struct SessionOptions {
    // Also read QR codes from grey frames.
    bool scan = false;
};

struct SessionCallbacks {
    // All run on the main loop, and never after stop() or the session's end.
    std::function<void()> onFrame;
    std::function<void(Detections)> onCodes;
    std::function<void(CameraError)> onError;
};

class CameraSession {
public:
    virtual ~CameraSession() = default;
    // Starts (or restarts) the pipeline; the callbacks stay until stop().
    virtual void start(SessionCallbacks callbacks) = 0;
    virtual void stop() = 0;
    // Held while the view is not shown (the pipeline stops, the callbacks
    // stay); resumed when it is shown again.
    virtual void setPaused(bool paused) = 0;
    virtual bool running() const = 0;
    // The newest frame, or none before the first.
    virtual std::shared_ptr<const CameraFrame> currentFrame() const = 0;
};

class CameraService {
public:
    explicit CameraService(CameraConfig config);
    ~CameraService();
    CameraService(const CameraService&) = delete;
    CameraService& operator=(const CameraService&) = delete;

    // Whether there is a camera to open now.
    bool hasCamera() const;
    // The display names of the cameras found.
    std::vector<std::string> cameraNames() const;
    // `changed` runs on the main loop whenever a camera comes or goes; the
    // returned handle stops it when dropped.
    std::shared_ptr<void> listen(std::function<void()> changed);
    // A session on the first camera; it fails through onError (no camera:
    // `noCamera`).
    std::unique_ptr<CameraSession> open(SessionOptions options);

    struct Impl;  // also read by the sessions

private:
    std::shared_ptr<Impl> impl_;
};

// The process's camera service, from the environment; made on first read.
extern const state::Provider<std::shared_ptr<CameraService>> cameraServiceProvider;

}  // namespace velmarin::platform::camera
