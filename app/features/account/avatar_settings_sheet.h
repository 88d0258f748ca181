// The bottom sheet for the photo of the user's own Velmarin: take or choose
// one, or use the account photo, and manage the account in the browser.
#pragma once

#include <gtkmm.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/l10n/app_localizations.h"
#include "app/platform/camera/camera_view.h"
#include "toolkit/async/future.h"
#include "toolkit/state/container.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::features {

enum class PhotoSource { camera, gallery };

struct AvatarSheetHooks {
    // The picked photo as JPEG bytes; none when nothing was picked.
    std::function<async::Future<std::optional<std::string>>(PhotoSource)> pick;
    // When set, "Take photo" shows this camera's live picture in the sheet
    // and takes its frame (and `pick` serves the gallery only).
    std::shared_ptr<platform::camera::CameraService> camera;
    // A photo small enough for the Velmarin, or none when it is unreadable.
    std::function<async::Future<std::optional<std::string>>(std::string)> shrink;
    // Asks and copies after the sheet closed; `ownPhoto` none: the account photo.
    std::function<async::Future<bool>(std::optional<std::string> ownPhoto)> askAndCopy;
};

inline constexpr int kPickedPhotoSide = 1024;
// The image file scaled to fit 1024 × 1024 and encoded as JPEG at quality
// 90. Throws Glib::Error when it is no image.
std::string pickedPhotoJpeg(const std::string& path);
// The gallery through the desktop's file chooser, the camera service's
// frame for "Take photo"; shrinking and asking by their stand-ins.
AvatarSheetHooks defaultAvatarSheetHooks(state::ProviderContainer& providers, ui::ViewHost& host,
                                         const l10n::AppLocalizations& texts);

class AvatarSettingsSheet : public Gtk::Box {
public:
    AvatarSettingsSheet(state::ProviderContainer& providers, ui::ViewHost& host,
                        const l10n::AppLocalizations& texts, AvatarSheetHooks hooks);
    ~AvatarSettingsSheet() override;

    bool busy() const { return busy_; }

private:
    void build();
    void pick(PhotoSource source);
    void closeAndAsk(std::optional<std::string> ownPhoto);
    void setBusy(bool busy);
    void setError(std::optional<std::string> error);
    using Picking = std::function<async::Future<std::optional<std::string>>()>;
    static async::Future<void> runPick(AvatarSettingsSheet* self, std::weak_ptr<bool> alive,
                                       Picking picking);
    void refreshCamera();
    void openCapture();
    void closeCapture();

    state::ProviderContainer& providers_;
    ui::ViewHost& host_;
    l10n::AppLocalizations texts_;
    AvatarSheetHooks hooks_;
    bool busy_ = false;
    std::vector<Gtk::Widget*> photoTiles_;
    Gtk::Button* takeTile_ = nullptr;
    std::unique_ptr<platform::camera::CameraCapture> capture_;
    std::shared_ptr<void> cameraWatch_;
    Gtk::ProgressBar progress_;
    Gtk::Label* error_ = nullptr;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// Opens the sheet on `host`.
void showAvatarSettingsSheet(state::ProviderContainer& providers, ui::ViewHost& host,
                             const l10n::AppLocalizations& texts, AvatarSheetHooks hooks);

}  // namespace velmarin::features
