#include "app/features/binding/qr_scanner.h"

#include <glib.h>
#include <unistd.h>
#include <zbar.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <thread>

namespace velmarin::binding {

using namespace zbar;

namespace {

struct Shared {
    std::atomic<bool> running{true};
    std::function<void(QrScanner::Detections)> onDetect;
    std::function<void(ScannerError)> onError;
};

// Hands a result to the main loop; dropped once the scanner stopped.
template <class T>
void post(const std::shared_ptr<Shared>& shared, T value) {
    struct Job {
        std::shared_ptr<Shared> shared;
        T value;
    };
    auto* job = new Job{shared, std::move(value)};
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            auto* j = static_cast<Job*>(data);
            if (j->shared->running) {
                if constexpr (std::is_same_v<T, ScannerError>) {
                    if (j->shared->onError) j->shared->onError(j->value);
                } else {
                    if (j->shared->onDetect) j->shared->onDetect(j->value);
                }
            }
            return G_SOURCE_REMOVE;
        },
        job, [](gpointer data) { delete static_cast<Job*>(data); });
}

class CameraScanner : public QrScanner {
public:
    explicit CameraScanner(std::string device) : device_(std::move(device)) {}
    ~CameraScanner() override { stop(); }

    void start(std::function<void(Detections)> onDetect,
               std::function<void(ScannerError)> onError) override {
        stop();
        shared_ = std::make_shared<Shared>();
        shared_->onDetect = std::move(onDetect);
        shared_->onError = std::move(onError);
        if (::access(device_.c_str(), F_OK) != 0) {
            post(shared_,
                 ScannerError{ScannerErrorKind::unsupported, device_ + ": no such device"});
            return;
        }
        if (::access(device_.c_str(), R_OK | W_OK) != 0) {
            const int e = errno;
            post(shared_,
                 ScannerError{e == EACCES || e == EPERM ? ScannerErrorKind::permissionDenied
                                                        : ScannerErrorKind::other,
                              device_ + ": " + std::strerror(e)});
            return;
        }
        thread_ = std::thread([shared = shared_, device = device_] { run(shared, device); });
    }

    void stop() override {
        if (shared_) shared_->running = false;
        if (thread_.joinable()) thread_.join();
        shared_.reset();
    }

private:
    static void run(std::shared_ptr<Shared> shared, std::string device) {
        zbar_video_t* video = zbar_video_create();
        if (zbar_video_open(video, device.c_str()) != 0 || zbar_video_init(video, 0) != 0 ||
            zbar_video_enable(video, 1) != 0) {
            const auto code = _zbar_get_error_code(video);
            const char* text = zbar_video_error_string(video, 0);
            post(shared, ScannerError{code == ZBAR_ERR_UNSUPPORTED || code == ZBAR_ERR_INVALID
                                          ? ScannerErrorKind::unsupported
                                          : ScannerErrorKind::other,
                                      text != nullptr ? text : "video device failed"});
            zbar_video_destroy(video);
            return;
        }
        zbar_image_scanner_t* scanner = zbar_image_scanner_create();
        zbar_image_scanner_set_config(scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
        zbar_image_scanner_set_config(scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
        while (shared->running) {
            zbar_image_t* frame = zbar_video_next_image(video);
            if (frame == nullptr) {
                post(shared, ScannerError{ScannerErrorKind::other, "the camera stopped"});
                break;
            }
            zbar_image_t* grey = zbar_image_convert(frame, zbar_fourcc('Y', '8', '0', '0'));
            zbar_image_destroy(frame);
            if (grey == nullptr) continue;
            Detections found;
            if (zbar_scan_image(scanner, grey) > 0) {
                for (const zbar_symbol_t* s = zbar_image_first_symbol(grey); s != nullptr;
                     s = zbar_symbol_next(s)) {
                    const unsigned n = zbar_symbol_get_data_length(s);
                    if (n == 0) {
                        found.emplace_back(std::nullopt);
                    } else {
                        found.emplace_back(std::string(zbar_symbol_get_data(s), n));
                    }
                }
            }
            zbar_image_destroy(grey);
            if (!found.empty()) post(shared, std::move(found));
        }
        zbar_video_enable(video, 0);
        zbar_image_scanner_destroy(scanner);
        zbar_video_destroy(video);
    }

    std::string device_;
    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace

std::unique_ptr<QrScanner> makeCameraScanner(std::string device) {
    return std::make_unique<CameraScanner>(std::move(device));
}

const state::Provider<QrScannerFactory> qrScannerFactoryProvider(
    [](state::Ref&) -> QrScannerFactory { return [] { return makeCameraScanner(); }; },
    {"qrScannerFactory"});

}  // namespace velmarin::binding
