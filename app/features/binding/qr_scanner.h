// Reading QR codes from a camera: the seam the scanner screen talks to, and
// the camera implementation over libzbar's video source and image scanner.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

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
    using Detections = std::vector<std::optional<std::string>>;

    virtual ~QrScanner() = default;
    // Both callbacks run on the main loop until stop().
    virtual void start(std::function<void(Detections)> onDetect,
                       std::function<void(ScannerError)> onError) = 0;
    virtual void stop() = 0;
};

// The first video device ("/dev/video0") through zbar. Frames are read and
// scanned on a thread of the scanner's own.
std::unique_ptr<QrScanner> makeCameraScanner(std::string device = "/dev/video0");

using QrScannerFactory = std::function<std::unique_ptr<QrScanner>()>;
// The camera scanner by default; tests give their own.
extern const state::Provider<QrScannerFactory> qrScannerFactoryProvider;

}  // namespace velmarin::binding
