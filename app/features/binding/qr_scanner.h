// Reading QR codes from a camera: the seam the scanner screen talks to, and
// the camera implementation over the camera service's grey frames.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/platform/camera/camera_service.h"
#include "toolkit/state/providers.h"

namespace velmarin::binding {

enum class ScannerErrorKind { permissionDenied, unsupported, other };

struct ScannerError {
    ScannerErrorKind kind = ScannerErrorKind::other;
    std::string detail;
};

class QrScanner {
public:
    // One frame's decoded QR codes, in the order found (a code without text
    // as none).
    using Detections = platform::camera::Detections;

    virtual ~QrScanner() = default;
    // Both callbacks run on the main loop until stop().
    virtual void start(std::function<void(Detections)> onDetect,
                       std::function<void(ScannerError)> onError) = 0;
    virtual void stop() = 0;
    // The camera whose frames are scanned, for the live picture; none for a
    // scanner without one.
    virtual platform::camera::CameraSession* camera() { return nullptr; }
    // Runs on the main loop at each new frame of camera().
    virtual void setFrameListener(std::function<void()>) {}
};

// The first camera of `service`.
std::unique_ptr<QrScanner> makeCameraScanner(
    std::shared_ptr<platform::camera::CameraService> service);

using QrScannerFactory = std::function<std::unique_ptr<QrScanner>()>;
// The camera scanner by default; tests give their own.
extern const state::Provider<QrScannerFactory> qrScannerFactoryProvider;

}  // namespace velmarin::binding
