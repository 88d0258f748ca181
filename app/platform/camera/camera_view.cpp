/*
 * Paints a camera session's current frame into a GTK widget and keeps the session paused while
 * that widget cannot be seen. A frame notice only queues a redraw; the draw handler then fetches
 * the current frame itself, so several notices before one draw cost one paint. Map, unmap and
 * window-state events each set a flag and recompute the pause. The capture panel owns its session
 * and view, and turns frames, clicks and errors into its own signals.
 */
#include "app/platform/camera/camera_view.h"

#include <algorithm>

#include "toolkit/ui/widgets.h"

namespace velmarin::platform::camera {

CameraView::CameraView(CameraSession& session, CameraFit fit, bool mirrored)
    : session_(session), fit_(fit), mirrored_(mirrored) {
    set_hexpand(true);
    set_vexpand(true);
    // mapped_ is still false, so this pauses the session until the first map.
    updateHeld();
}

CameraView::~CameraView() {
    // The handler captures this and hangs on the window, which may outlive the view.
    windowState_.disconnect();
}

void CameraView::frameArrived() {
    queue_draw();
    if (framed_) return;
    framed_ = true;
    firstFrame_.emit();
}

bool CameraView::on_draw(const Cairo::RefPtr<Cairo::Context>& cr) {
    const int width = get_allocated_width(), height = get_allocated_height();
    cr->set_source_rgb(0.07, 0.07, 0.08);
    cr->paint();
    const auto frame = session_.currentFrame();
    // The background is already painted, so without a usable frame the widget stays plain dark,
    // and neither division below meets a zero.
    if (!frame || frame->width <= 0 || frame->height <= 0 || width <= 0 || height <= 0) return true;
    // Cairo only reads the pixels, so the frame's bytes are borrowed.
    auto surface = Cairo::ImageSurface::create(const_cast<unsigned char*>(frame->pixels.data()),
                                               Cairo::FORMAT_RGB24, frame->width, frame->height,
                                               frame->stride);
    // A 640x480 frame in a 480x400 widget gives sx 0.75 and sy 0.83: cover takes 0.83 and crops
    // the sides, contain takes 0.75 and leaves 20 pixels above and below.
    const double sx = static_cast<double>(width) / frame->width;
    const double sy = static_cast<double>(height) / frame->height;
    const double scale = fit_ == CameraFit::cover ? std::max(sx, sy) : std::min(sx, sy);
    cr->save();
    cr->rectangle(0, 0, width, height);
    cr->clip();
    cr->translate(width / 2.0, height / 2.0);
    // With the origin at the widget's centre, a negative x scale flips the picture in place.
    cr->scale(mirrored_ ? -scale : scale, scale);
    cr->translate(-frame->width / 2.0, -frame->height / 2.0);
    cr->set_source(surface, 0, 0);
    cr->paint();
    cr->restore();
    // Ends the surface's use of the borrowed pixels before frame is released.
    surface->finish();
    return true;
}

void CameraView::on_map() {
    Gtk::DrawingArea::on_map();
    mapped_ = true;
    updateHeld();
}

void CameraView::on_unmap() {
    mapped_ = false;
    updateHeld();
    Gtk::DrawingArea::on_unmap();
}

void CameraView::on_hierarchy_changed(Gtk::Widget* previous) {
    Gtk::DrawingArea::on_hierarchy_changed(previous);
    windowState_.disconnect();
    windowHidden_ = false;
    if (auto* window = dynamic_cast<Gtk::Window*>(get_toplevel())) {
        windowState_ = window->signal_window_state_event().connect(
            [this](GdkEventWindowState* event) {
                windowHidden_ = (event->new_window_state &
                                 (GDK_WINDOW_STATE_ICONIFIED | GDK_WINDOW_STATE_WITHDRAWN)) != 0;
                updateHeld();
                return false;
            },
            false);
    }
    updateHeld();
}

void CameraView::updateHeld() {
    session_.setPaused(!mapped_ || windowHidden_);
}

CameraCapture::CameraCapture(const std::shared_ptr<CameraService>& service, CaptureTexts texts,
                             int height, std::string name)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 8), session_(service->open({})) {
    set_name(name);
    view_ = std::make_unique<CameraView>(*session_, CameraFit::contain, true);
    view_->set_name(name + "-view");
    view_->set_size_request(-1, height);
    pack_start(*view_, true, true);
    capture_ = ui::makeButton(texts.capture, ui::ButtonStyle::filled, name + "-capture");
    capture_->set_sensitive(false);
    cancel_ = ui::makeButton(texts.cancel, ui::ButtonStyle::outlined, name + "-cancel");
    buttons_.set_homogeneous(true);
    buttons_.pack_start(*capture_, true, true);
    buttons_.pack_start(*cancel_, true, true);
    pack_start(buttons_, false, false);
    capture_->signal_clicked().connect([this] {
        if (auto frame = session_->currentFrame()) captured_.emit(frame);
    });
    cancel_->signal_clicked().connect([this] { cancelled_.emit(); });
    view_->signalFirstFrame().connect([this] {
        capture_->set_sensitive(true);
        capture_->grab_focus();
    });
    SessionCallbacks callbacks;
    callbacks.onFrame = [this] { view_->frameArrived(); };
    callbacks.onError = [this](CameraError error) { failed_.emit(error); };
    // Started last, since the callbacks use view_ and, through the first frame, capture_.
    session_->start(std::move(callbacks));
    show_all();
}

CameraCapture::~CameraCapture() {
    // Stopped before the view goes, since onFrame dereferences view_.
    session_->stop();
    view_.reset();
}

}  // namespace velmarin::platform::camera
