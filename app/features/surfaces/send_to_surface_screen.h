// "/surfaces/send": one picture to one display screen, sent exactly as it
// was picked (never recompressed or resized): the raw file is uploaded as
// an asset, then an image card naming it is posted to the screen.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/features/surfaces/image_sniff.h"
#include "app/features/surfaces/surfaces_providers.h"
#include "app/l10n/app_localizations.h"
#include "app/platform/camera/camera_view.h"
#include "toolkit/async/future.h"
#include "toolkit/state/container.h"

namespace velmarin::surfaces {

// ---- without GTK --------------------------------------------------------------

struct SendToSurfaceState {
    std::optional<std::string> selected;  // the chosen screen's name
    models::SurfaceFit fit = models::SurfaceFit::contain;
    std::optional<std::string> bytes;  // the picked file, unchanged
    std::optional<std::string> contentType;
    int width = 0;
    int height = 0;
    bool busy = false;
    std::optional<std::string> error;
    std::optional<std::string> notice;
};

// No decoder reads a size from the picked file.
class PictureUnreadable : public std::runtime_error {
public:
    PictureUnreadable() : std::runtime_error("the picture could not be read") {}
};

// The state once `bytes` were picked: type, first frame's size and the
// refusal of a wrong type or a file over the limit. Throws
// PictureUnreadable, and then the previous picture stays.
SendToSurfaceState withPicture(const l10n::AppLocalizations& texts, SendToSurfaceState state,
                               std::string bytes);

// The chosen screen when it is in the list, else the first one.
std::optional<std::string> effectiveSurface(const SendToSurfaceState& state,
                                            const SurfacesState& surfaces);

// "Send" is offered: a picture, no refusal or failure, no send running.
bool sendEnabled(const SendToSurfaceState& state);

// What one send carries, taken when it starts.
struct SurfaceSend {
    std::string surface;
    std::string bytes;
    std::string contentType;
    int width = 0;
    int height = 0;
    models::SurfaceFit fit = models::SurfaceFit::contain;
    std::string caption;  // trimmed; left out of the card when empty
};
std::optional<SurfaceSend> surfaceSendOf(const SendToSurfaceState& state,
                                         const std::optional<std::string>& surface,
                                         std::string_view caption);

// Uploads the bytes, then posts the card naming the new asset.
async::Future<void> sendToSurface(std::shared_ptr<data::SurfacesApiClient> client,
                                  SurfaceSend send);

// ---- the view -------------------------------------------------------------------

enum class PictureSource { gallery, camera };

struct SendToSurfaceHooks {
    // The picked file's bytes; none when nothing was picked.
    std::function<async::Future<std::optional<std::string>>(PictureSource)> pick;
    // When set, "Camera" shows this camera's live picture and takes its
    // frame as a JPEG file within the limit (and `pick` serves the gallery
    // only). Without any hook the screen takes the app's camera service.
    std::shared_ptr<platform::camera::CameraService> camera;
};

// The picture for a screen from a camera frame: our own file, so it is
// encoded at the largest quality that keeps it within the limit.
std::optional<std::string> surfacePictureOf(const platform::camera::CameraFrame& frame);

// The gallery through the desktop's file chooser, the file read unchanged.
SendToSurfaceHooks defaultSendToSurfaceHooks(Gtk::Widget& anchor);

class SendToSurfaceScreen : public Gtk::Box {
public:
    SendToSurfaceScreen(std::shared_ptr<state::ProviderContainer> container,
                        l10n::AppLocalizations texts, std::optional<std::string> surface,
                        SendToSurfaceHooks hooks,
                        std::function<void(const std::string& name)> openDetail);
    ~SendToSurfaceScreen() override;

    const SendToSurfaceState& state() const { return state_; }
    void pick(PictureSource source);
    void send();

private:
    void build();
    void refresh();
    void refreshList();
    void refreshPreview();
    bool drawPreview(const Cairo::RefPtr<Cairo::Context>& cr);
    static async::Future<void> picking(std::weak_ptr<bool> alive, SendToSurfaceScreen* self,
                                       async::Future<std::optional<std::string>> asking);
    void refreshCamera();
    void openCapture();
    void closeCapture();
    static async::Future<void> sending(std::weak_ptr<bool> alive, SendToSurfaceScreen* self,
                                       SurfaceSend send);

    std::shared_ptr<state::ProviderContainer> container_;
    l10n::AppLocalizations texts_;
    SendToSurfaceHooks hooks_;
    std::function<void(const std::string&)> openDetail_;
    SendToSurfaceState state_;
    std::optional<SurfacesState> listShown_;  // what the dropdown holds
    bool filling_ = false;                    // the dropdown is being filled

    Gtk::Box body_{Gtk::ORIENTATION_VERTICAL, 0};
    Gtk::Spinner loading_;
    Gtk::Label* failure_ = nullptr;
    Gtk::Box* explain_ = nullptr;
    Gtk::Label* explainTitle_ = nullptr;
    Gtk::Label* explainText_ = nullptr;
    Gtk::ScrolledWindow* form_ = nullptr;
    Gtk::ComboBoxText dropdown_;
    Gtk::DrawingArea preview_;
    Glib::RefPtr<Gdk::Pixbuf> previewPixbuf_;
    Gtk::RadioButton* contain_ = nullptr;
    Gtk::RadioButton* cover_ = nullptr;
    Gtk::Entry caption_;
    Gtk::Label* error_ = nullptr;
    Gtk::Label* notice_ = nullptr;
    Gtk::Box* column_ = nullptr;
    Gtk::Box* sources_ = nullptr;
    Gtk::Button* camera_ = nullptr;
    Gtk::Label* noCamera_ = nullptr;
    Gtk::Label* cameraError_ = nullptr;
    std::unique_ptr<platform::camera::CameraCapture> capture_;
    std::shared_ptr<void> cameraWatch_;
    Gtk::Button* send_ = nullptr;
    Gtk::Label* sendLabel_ = nullptr;
    Gtk::Spinner* sendSpinner_ = nullptr;
    state::ProviderSubscription surfaces_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velmarin::surfaces
