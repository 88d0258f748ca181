/*
 * Wraps one camera session, opened for scanning, as a QrScanner. Detected codes pass through
 * unchanged, camera errors are mapped to the scanner's own kinds, and frames go to a listener that
 * is set separately from start. The provider hands out a factory, and each call of it opens a new
 * session on the shared service.
 */
#include "app/features/binding/qr_scanner.h"

namespace velmarin::binding {

namespace {

ScannerErrorKind scannerKind(platform::camera::CameraErrorKind kind) {
    // A missing camera is reported as unsupported; `other` leaves the switch for the final return.
    switch (kind) {
        case platform::camera::CameraErrorKind::permissionDenied:
            return ScannerErrorKind::permissionDenied;
        case platform::camera::CameraErrorKind::noCamera:
            return ScannerErrorKind::unsupported;
        case platform::camera::CameraErrorKind::other:
            break;
    }
    return ScannerErrorKind::other;
}

class CameraScanner : public QrScanner {
public:
    // service_ is declared before session_, so it is ready when the session is opened from it and
    // is released after it.
    explicit CameraScanner(std::shared_ptr<platform::camera::CameraService> service)
        : service_(std::move(service)), session_(service_->open({.scan = true})) {}
    // The frame callback captures `this`, so the session is stopped before the members go.
    ~CameraScanner() override { stop(); }

    void start(std::function<void(Detections)> onDetect,
               std::function<void(ScannerError)> onError) override {
        platform::camera::SessionCallbacks callbacks;
        // Reads frames_ anew at each frame, so a listener may be set or replaced after start.
        callbacks.onFrame = [this] {
            if (frames_) frames_();
        };
        callbacks.onCodes = std::move(onDetect);
        callbacks.onError = [onError = std::move(onError)](platform::camera::CameraError e) {
            if (onError) onError(ScannerError{scannerKind(e.kind), e.detail});
        };
        session_->start(std::move(callbacks));
    }

    void stop() override { session_->stop(); }

    platform::camera::CameraSession* camera() override { return session_.get(); }
    void setFrameListener(std::function<void()> listener) override {
        frames_ = std::move(listener);
    }

private:
    std::shared_ptr<platform::camera::CameraService> service_;
    std::unique_ptr<platform::camera::CameraSession> session_;
    std::function<void()> frames_;
};

}  // namespace

std::unique_ptr<QrScanner> makeCameraScanner(
    std::shared_ptr<platform::camera::CameraService> service) {
    return std::make_unique<CameraScanner>(std::move(service));
}

const state::Provider<QrScannerFactory> qrScannerFactoryProvider(
    [](state::Ref& ref) -> QrScannerFactory {
        auto service = ref.watch(platform::camera::cameraServiceProvider);
        return [service] { return makeCameraScanner(service); };
    },
    {"qrScannerFactory"});

}  // namespace velmarin::binding
