// The camera's live picture in GTK: a drawing area over a session's frames,
// and the capture panel (live picture, capture and cancel buttons) of the
// account photo and the picture for a screen.
#pragma once

#include <gtkmm.h>

#include <memory>
#include <string>

#include "app/platform/camera/camera_service.h"

namespace velmarin::platform::camera {

enum class CameraFit { cover, contain };

// Draws the session's newest frame; holds the session while it is not
// shown (unmapped, or its window hidden or minimised).
class CameraView : public Gtk::DrawingArea {
public:
    CameraView(CameraSession& session, CameraFit fit, bool mirrored);
    ~CameraView() override;

    // A new frame came (the session's onFrame).
    void frameArrived();
    bool hasFrame() const { return framed_; }
    sigc::signal<void()>& signalFirstFrame() { return firstFrame_; }

protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;
    void on_map() override;
    void on_unmap() override;
    void on_hierarchy_changed(Gtk::Widget* previous) override;

private:
    void updateHeld();

    CameraSession& session_;
    CameraFit fit_;
    bool mirrored_;
    bool framed_ = false;
    bool mapped_ = false;
    bool windowHidden_ = false;
    sigc::signal<void()> firstFrame_;
    sigc::connection windowState_;
};

struct CaptureTexts {
    std::string capture;
    std::string cancel;
};

// A live, mirrored picture with a capture button (usable once the first
// frame came) and a cancel button. The panel starts its session when made
// and ends it when it goes.
class CameraCapture : public Gtk::Box {
public:
    CameraCapture(const std::shared_ptr<CameraService>& service, CaptureTexts texts, int height,
                  std::string name);
    ~CameraCapture() override;

    sigc::signal<void(std::shared_ptr<const CameraFrame>)>& signalCaptured() { return captured_; }
    sigc::signal<void()>& signalCancelled() { return cancelled_; }
    sigc::signal<void(CameraError)>& signalFailed() { return failed_; }

    CameraView& view() { return *view_; }
    Gtk::Button& captureButton() { return *capture_; }

private:
    std::unique_ptr<CameraSession> session_;
    std::unique_ptr<CameraView> view_;
    Gtk::Box buttons_{Gtk::ORIENTATION_HORIZONTAL, 8};
    Gtk::Button* capture_ = nullptr;
    Gtk::Button* cancel_ = nullptr;
    sigc::signal<void(std::shared_ptr<const CameraFrame>)> captured_;
    sigc::signal<void()> cancelled_;
    sigc::signal<void(CameraError)> failed_;
};

}  // namespace velmarin::platform::camera
