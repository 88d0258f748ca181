/*
 * Builds the sheet's rows and carries a photo from its source to the question that follows. A
 * photo comes from the file chooser or a camera frame, passes through runPick, which has it
 * shrunk, and ends in closeAndAsk, which closes the sheet and hands the bytes to askAndCopy; the
 * account photo goes straight to that last step. While one pick runs, busy_ turns further ones
 * away. Work that waits keeps a weak reference to alive_ and checks it before touching the sheet
 * again.
 */
#include "app/features/account/avatar_settings_sheet.h"

#include "app/features/account/account_views.h"
#include "app/features/velmarin_face/shrink_for_velmarin_face.h"
#include "app/features/velmarin_face/velmarin_face_sheet.h"
#include "app/platform/camera/camera_still.h"
#include "app/providers/clients_providers.h"
#include "app/providers/identity_providers.h"
#include "app/providers/velmarin_face_providers.h"
#include "toolkit/async/worker.h"
#include "toolkit/log/logger.h"
#include "toolkit/ui/style.h"

namespace velmarin::features {

namespace {

// Shows the chooser without blocking; the future completes from the response signal, with none for
// any answer but accept, the JPEG bytes for a readable image and an error for an unreadable one. A
// null `parent` just leaves the dialog without a window to sit above.
async::Future<std::optional<std::string>> chooseFromGallery(Gtk::Window* parent,
                                                            std::string title) {
    auto dialog = Gtk::FileChooserNative::create(title, Gtk::FILE_CHOOSER_ACTION_OPEN);
    if (parent != nullptr) dialog->set_transient_for(*parent);
    auto filter = Gtk::FileFilter::create();
    filter->set_name(title);
    filter->add_pixbuf_formats();
    dialog->add_filter(filter);
    async::Completer<std::optional<std::string>> done;
    // The slot holds a reference to the dialog, which keeps it alive after this function has
    // returned.
    dialog->signal_response().connect([dialog, done](int response) mutable {
        if (done.isCompleted()) return;
        if (response != Gtk::RESPONSE_ACCEPT) {
            done.complete(std::nullopt);
            return;
        }
        try {
            done.complete(std::optional<std::string>(pickedPhotoJpeg(dialog->get_filename())));
        } catch (const Glib::Error& e) {
            // Passed on as a standard exception, the kind runPick catches to show its message.
            done.completeErrorWith(std::runtime_error(e.what()));
        }
    });
    dialog->show();
    return done.future();
}

}  // namespace

std::string pickedPhotoJpeg(const std::string& path) {
    auto pixbuf = Gdk::Pixbuf::create_from_file(path);
    // The orientation is turned into real pixels here, because the new JPEG is written with a
    // quality option only and would lose the tag.
    pixbuf = pixbuf->apply_embedded_orientation();
    const int w = pixbuf->get_width(), h = pixbuf->get_height();
    if (w > kPickedPhotoSide || h > kPickedPhotoSide) {
        // The smaller ratio makes both sides fit: 2048 × 1536 gives min(0.5, 0.67) = 0.5, so 1024
        // × 768. Truncating can bring a very thin image to zero (4096 × 2 at 0.25 gives 0.5, then
        // 0), hence the floor of 1.
        const double scale = std::min(static_cast<double>(kPickedPhotoSide) / w,
                                      static_cast<double>(kPickedPhotoSide) / h);
        pixbuf =
            pixbuf->scale_simple(std::max(1, static_cast<int>(w * scale)),
                                 std::max(1, static_cast<int>(h * scale)), Gdk::INTERP_BILINEAR);
    }
    gchar* buffer = nullptr;
    gsize size = 0;
    pixbuf->save_to_buffer(buffer, size, "jpeg", {"quality"}, {"90"});
    std::string bytes(buffer, size);
    // The encoder's buffer belongs to the caller and comes from GLib, so it goes back through
    // g_free once copied.
    g_free(buffer);
    return bytes;
}

// The hooks hold `providers` and `host` by reference and the window as a plain pointer, so all
// three must outlive them; the texts are copied.
AvatarSheetHooks defaultAvatarSheetHooks(state::ProviderContainer& providers, ui::ViewHost& host,
                                         const l10n::AppLocalizations& texts) {
    AvatarSheetHooks hooks;
    Gtk::Window* parent = dynamic_cast<Gtk::Window*>(host.get_toplevel());
    // The source is ignored: with a camera service only the gallery tile gets here, and without
    // one both tiles open the file chooser.
    hooks.pick = [parent, title = texts.avatarImages()](PhotoSource) {
        return chooseFromGallery(parent, title);
    };
    hooks.camera = providers.read(platform::camera::cameraServiceProvider);
    hooks.shrink = [](std::string bytes) {
        // Shrinking runs on a worker so that the interface keeps responding.
        return async::runOnWorker(
            [bytes = std::move(bytes)] { return shrinkForVelmarinFace(bytes); });
    };
    hooks.askAndCopy = [&providers, &host, texts](std::optional<std::string> ownPhoto) {
        return askAndCopyVelmarinFace(providers, host, texts, std::move(ownPhoto));
    };
    return hooks;
}

AvatarSettingsSheet::AvatarSettingsSheet(state::ProviderContainer& providers, ui::ViewHost& host,
                                         const l10n::AppLocalizations& texts,
                                         AvatarSheetHooks hooks)
    : Gtk::Box(Gtk::ORIENTATION_VERTICAL, 4),
      providers_(providers),
      host_(host),
      texts_(texts),
      hooks_(std::move(hooks)) {
    set_name("avatar-settings-sheet");
    set_border_width(12);
    build();
}

AvatarSettingsSheet::~AvatarSettingsSheet() {
    // Expires the weak references held by running picks, which then stop at their next check.
    alive_.reset();
    cameraWatch_.reset();
    capture_.reset();
}

void AvatarSettingsSheet::build() {
    const auto publication = providers_.read(providers::ownPublicationProvider);
    const auto* own = publication.hasError() ? nullptr : publication.valueOrNull();
    // Two levels are checked: the pointer is null without a loaded value, and the optional inside
    // may be empty too. If this fails, photoTiles_ stays empty and takeTile_ null, which the
    // methods below allow for.
    const bool canSet = own != nullptr && own->has_value() &&
                        providers_.read(providers::velmarinFaceCopierProvider) != nullptr;
    if (canSet) {
        // Its subtitle shows only while the camera service finds no camera.
        auto* take = makeTileButton("camera-photo-symbolic", texts_.avatarTakePhoto(),
                                    texts_.cameraNotFound(), {}, "avatar-take-photo");
        take->signal_clicked().connect([this] { pick(PhotoSource::camera); });
        takeTile_ = take;
        auto* choose = makeTileButton("image-x-generic-symbolic", texts_.avatarChooseGallery(), {},
                                      {}, "avatar-choose-gallery");
        choose->signal_clicked().connect([this] { pick(PhotoSource::gallery); });
        photoTiles_ = {take, choose};
        pack_start(*take, false, false);
        pack_start(*choose, false, false);
        const auto account = providers_.read(providers::accountProvider);
        const auto* profile = account.hasError() ? nullptr : account.valueOrNull();
        // Offered only if the account has a photo id; an empty id counts as none.
        if (profile != nullptr && *profile && (*profile)->avatarId &&
            !(*profile)->avatarId->empty()) {
            auto* use = makeTileButton("avatar-default-symbolic", texts_.avatarUseAccountPhoto(),
                                       texts_.avatarUseAccountPhotoSubtitle(), {},
                                       "avatar-use-account-photo");
            use->signal_clicked().connect([this] { closeAndAsk(std::nullopt); });
            photoTiles_.push_back(use);
            pack_start(*use, false, false);
        }
    }
    pack_start(*Gtk::make_managed<ManageAccountTile>(providers_, host_, texts_,
                                                     [this] { host_.closeSheet(); }),
               false, false);
    progress_.set_name("avatar-busy");
    // Keeps the show_all() below from revealing the bar; setBusy decides when it shows. The error
    // label is held back the same way for setError.
    progress_.set_no_show_all(true);
    pack_start(progress_, false, false);
    pack_start(*Gtk::make_managed<Gtk::Separator>(), false, false, 4);
    auto* cancel = ui::makeButton(texts_.avatarCancel(), ui::ButtonStyle::text, "avatar-cancel");
    cancel->set_halign(Gtk::ALIGN_CENTER);
    cancel->signal_clicked().connect([this] { host_.closeSheet(); });
    pack_start(*cancel, false, false);
    error_ = ui::makeLabel({}, ui::TextStyle::danger, "avatar-error");
    error_->set_line_wrap(true);
    error_->set_no_show_all(true);
    pack_start(*error_, false, false);
    show_all();
    if (hooks_.camera && takeTile_ != nullptr)
        cameraWatch_ = hooks_.camera->listen([this] { refreshCamera(); });
    // Has to follow show_all(), which also reveals the take tile's subtitle; this hides it again
    // when there is a camera.
    refreshCamera();
}

void AvatarSettingsSheet::refreshCamera() {
    if (takeTile_ == nullptr) return;
    // Without a camera service this is false, so the tile stays usable and goes through the pick
    // hook.
    const bool none = hooks_.camera && !hooks_.camera->hasCamera();
    if (auto* subtitle = ui::findByName(*takeTile_, "avatar-take-photo-subtitle")) {
        subtitle->set_no_show_all(true);
        subtitle->set_visible(none);
    }
    // Both conditions are joined here because the camera can come or go during a pick.
    takeTile_->set_sensitive(!none && !busy_);
}

void AvatarSettingsSheet::openCapture() {
    if (capture_) return;
    setError(std::nullopt);
    capture_ = std::make_unique<platform::camera::CameraCapture>(
        hooks_.camera,
        platform::camera::CaptureTexts{texts_.avatarTakePhoto(), texts_.cameraBack()}, 240,
        "avatar-camera");
    // The live picture takes the place of the tiles at the top of the sheet; closeCapture brings
    // them back.
    for (Gtk::Widget* tile : photoTiles_)
        tile->hide();
    pack_start(*capture_, false, false);
    reorder_child(*capture_, 0);
    capture_->signalCaptured().connect(
        [this](std::shared_ptr<const platform::camera::CameraFrame> frame) {
            closeCapture();
            // Our own file, as big as a picked one: the shrinking makes it small.
            async::detach(
                runPick(this, alive_,
                        [frame] {
                            // The frame is shared with the worker, so it survives the panel that
                            // took it.
                            return async::runOnWorker([frame]() -> std::optional<std::string> {
                                std::string jpeg =
                                    platform::camera::jpegOf(*frame, 90, kPickedPhotoSide);
                                // An empty result counts as nothing picked, so runPick ends
                                // without a message.
                                if (jpeg.empty()) return std::nullopt;
                                return jpeg;
                            });
                        }),
                "avatar photo");
        });
    capture_->signalCancelled().connect([this] { closeCapture(); });
    capture_->signalFailed().connect([this](platform::camera::CameraError error) {
        closeCapture();
        setError(error.kind == platform::camera::CameraErrorKind::noCamera ? texts_.cameraNotFound()
                 : error.kind == platform::camera::CameraErrorKind::permissionDenied
                     ? texts_.cameraDenied()
                     : texts_.cameraFailed());
    });
}

void AvatarSettingsSheet::closeCapture() {
    // capture_ is emptied at once, so a second call returns here and a new capture may open while
    // the old panel still waits to be deleted.
    if (!capture_) return;
    // Not from inside the panel's own signal: it goes once that returned.
    auto* panel = capture_.release();
    panel->hide();
    remove(*panel);
    Glib::signal_idle().connect_once([panel] { delete panel; });
    for (Gtk::Widget* tile : photoTiles_)
        tile->show();
    // The camera may have gone while the panel was open, so the take tile is judged anew.
    refreshCamera();
    if (takeTile_ != nullptr) takeTile_->grab_focus();
}

void AvatarSettingsSheet::setBusy(bool busy) {
    busy_ = busy;
    for (Gtk::Widget* tile : photoTiles_)
        tile->set_sensitive(!busy);
    progress_.set_visible(busy);
    if (busy) progress_.pulse();
    // The loop above also enables the take tile when `busy` ends; this disables it again if no
    // camera is there.
    refreshCamera();
}

void AvatarSettingsSheet::setError(std::optional<std::string> error) {
    // None clears the text and hides the label, so an old message doesn't linger into the next
    // try.
    error_->set_text(error.value_or(""));
    error_->set_visible(error.has_value());
}

void AvatarSettingsSheet::pick(PhotoSource source) {
    if (busy_) return;
    if (source == PhotoSource::camera && hooks_.camera) {
        // Without a camera the tile says so and takes nothing.
        if (hooks_.camera->hasCamera()) openCapture();
        return;
    }
    async::detach(runPick(this, alive_, [this, source] { return hooks_.pick(source); }),
                  "avatar pick");
}

// Static, with a plain `self` and a weak `alive`, because the coroutine can outlast the sheet:
// after every co_await `alive` is checked before `self` is used. The part before the first wait is
// unchecked, so it must be started while the sheet exists.
async::Future<void> AvatarSettingsSheet::runPick(AvatarSettingsSheet* self,
                                                 std::weak_ptr<bool> alive, Picking pick) {
    self->setError(std::nullopt);
    self->setBusy(true);
    std::optional<std::string> failure;
    try {
        auto picking = pick();
        std::optional<std::string> picked = co_await picking;
        if (!alive.lock()) co_return;
        // Nothing was picked, as when the chooser is dismissed: the sheet just becomes usable
        // again.
        if (!picked) {
            self->setBusy(false);
            co_return;
        }
        auto shrinking = self->hooks_.shrink(std::move(*picked));
        std::optional<std::string> shrunk = co_await shrinking;
        if (!alive.lock()) co_return;
        // The bytes arrived but could not be used as a photo; the sheet stays open for another
        // try.
        if (!shrunk) {
            self->setError(self->texts_.avatarUnreadable());
            self->setBusy(false);
            co_return;
        }
        // busy_ is left set, since this closes the sheet; `self` must not be touched afterwards.
        self->closeAndAsk(std::move(shrunk));
        co_return;
    } catch (const std::exception& e) {
        failure = e.what();
    }
    // The exception may have come out of a wait during which the sheet was closed.
    if (!alive.lock()) co_return;
    self->setError(self->texts_.avatarLoadFailed(*failure));
    self->setBusy(false);
}

void AvatarSettingsSheet::closeAndAsk(std::optional<std::string> ownPhoto) {
    // Copied out first, because closing the sheet can destroy it together with hooks_; no member
    // may be read after closeSheet().
    auto ask = hooks_.askAndCopy;
    host_.closeSheet();
    // The sheet is gone now; the question outlives it.
    if (ask) async::detach(ask(std::move(ownPhoto)), "velmarin face");
}

void showAvatarSettingsSheet(state::ProviderContainer& providers, ui::ViewHost& host,
                             const l10n::AppLocalizations& texts, AvatarSheetHooks hooks) {
    // A managed widget, so the container it is put into takes ownership.
    auto* sheet = Gtk::make_managed<AvatarSettingsSheet>(providers, host, texts, std::move(hooks));
    async::detach(host.showBottomSheet(*sheet, "avatar-settings"), "avatar settings");
}

}  // namespace velmarin::features
