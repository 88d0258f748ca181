#include "app/features/account/avatar_settings_sheet.h"

#include "app/features/account/account_views.h"
#include "app/features/velmarin_face/shrink_for_velmarin_face.h"
#include "app/features/velmarin_face/velmarin_face_sheet.h"
#include "app/providers/clients_providers.h"
#include "app/providers/identity_providers.h"
#include "app/providers/velmarin_face_providers.h"
#include "toolkit/async/worker.h"
#include "toolkit/log/logger.h"
#include "toolkit/ui/style.h"

namespace velmarin::features {

namespace {

async::Future<std::optional<std::string>> chooseFromGallery(Gtk::Window* parent,
                                                            std::string title) {
    auto dialog = Gtk::FileChooserNative::create(title, Gtk::FILE_CHOOSER_ACTION_OPEN);
    if (parent != nullptr) dialog->set_transient_for(*parent);
    auto filter = Gtk::FileFilter::create();
    filter->set_name(title);
    filter->add_pixbuf_formats();
    dialog->add_filter(filter);
    async::Completer<std::optional<std::string>> done;
    dialog->signal_response().connect([dialog, done](int response) mutable {
        if (done.isCompleted()) return;
        if (response != Gtk::RESPONSE_ACCEPT) {
            done.complete(std::nullopt);
            return;
        }
        try {
            done.complete(std::optional<std::string>(pickedPhotoJpeg(dialog->get_filename())));
        } catch (const Glib::Error& e) {
            done.completeErrorWith(std::runtime_error(e.what()));
        }
    });
    dialog->show();
    return done.future();
}

}  // namespace

std::string pickedPhotoJpeg(const std::string& path) {
    auto pixbuf = Gdk::Pixbuf::create_from_file(path);
    pixbuf = pixbuf->apply_embedded_orientation();
    const int w = pixbuf->get_width(), h = pixbuf->get_height();
    if (w > kPickedPhotoSide || h > kPickedPhotoSide) {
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
    g_free(buffer);
    return bytes;
}

AvatarSheetHooks defaultAvatarSheetHooks(state::ProviderContainer& providers, ui::ViewHost& host,
                                         const l10n::AppLocalizations& texts) {
    AvatarSheetHooks hooks;
    Gtk::Window* parent = dynamic_cast<Gtk::Window*>(host.get_toplevel());
    hooks.pick = [parent, title = texts.avatarImages()](PhotoSource source) {
        if (source == PhotoSource::camera)
            return async::Future<std::optional<std::string>>::ready(std::nullopt);
        return chooseFromGallery(parent, title);
    };
    hooks.shrink = [](std::string bytes) {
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
    alive_.reset();
}

void AvatarSettingsSheet::build() {
    const auto publication = providers_.read(providers::ownPublicationProvider);
    const auto* own = publication.hasError() ? nullptr : publication.valueOrNull();
    const bool canSet = own != nullptr && own->has_value() &&
                        providers_.read(providers::velmarinFaceCopierProvider) != nullptr;
    if (canSet) {
        auto* take = makeTileButton("camera-photo-symbolic", texts_.avatarTakePhoto(), {}, {},
                                    "avatar-take-photo");
        take->signal_clicked().connect([this] { pick(PhotoSource::camera); });
        auto* choose = makeTileButton("image-x-generic-symbolic", texts_.avatarChooseGallery(), {},
                                      {}, "avatar-choose-gallery");
        choose->signal_clicked().connect([this] { pick(PhotoSource::gallery); });
        photoTiles_ = {take, choose};
        pack_start(*take, false, false);
        pack_start(*choose, false, false);
        const auto account = providers_.read(providers::accountProvider);
        const auto* profile = account.hasError() ? nullptr : account.valueOrNull();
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
}

void AvatarSettingsSheet::setBusy(bool busy) {
    busy_ = busy;
    for (Gtk::Widget* tile : photoTiles_)
        tile->set_sensitive(!busy);
    progress_.set_visible(busy);
    if (busy) progress_.pulse();
}

void AvatarSettingsSheet::setError(std::optional<std::string> error) {
    error_->set_text(error.value_or(""));
    error_->set_visible(error.has_value());
}

void AvatarSettingsSheet::pick(PhotoSource source) {
    if (busy_) return;
    async::detach(runPick(this, alive_, source), "avatar pick");
}

async::Future<void> AvatarSettingsSheet::runPick(AvatarSettingsSheet* self,
                                                 std::weak_ptr<bool> alive, PhotoSource source) {
    self->setError(std::nullopt);
    self->setBusy(true);
    std::optional<std::string> failure;
    try {
        auto picking = self->hooks_.pick(source);
        std::optional<std::string> picked = co_await picking;
        if (!alive.lock()) co_return;
        if (!picked) {
            self->setBusy(false);
            co_return;
        }
        auto shrinking = self->hooks_.shrink(std::move(*picked));
        std::optional<std::string> shrunk = co_await shrinking;
        if (!alive.lock()) co_return;
        if (!shrunk) {
            self->setError(self->texts_.avatarUnreadable());
            self->setBusy(false);
            co_return;
        }
        self->closeAndAsk(std::move(shrunk));
        co_return;
    } catch (const std::exception& e) {
        failure = e.what();
    }
    if (!alive.lock()) co_return;
    self->setError(self->texts_.avatarLoadFailed(*failure));
    self->setBusy(false);
}

void AvatarSettingsSheet::closeAndAsk(std::optional<std::string> ownPhoto) {
    auto ask = hooks_.askAndCopy;
    host_.closeSheet();
    // The sheet is gone now; the question outlives it.
    if (ask) async::detach(ask(std::move(ownPhoto)), "velmarin face");
}

void showAvatarSettingsSheet(state::ProviderContainer& providers, ui::ViewHost& host,
                             const l10n::AppLocalizations& texts, AvatarSheetHooks hooks) {
    auto* sheet = Gtk::make_managed<AvatarSettingsSheet>(providers, host, texts, std::move(hooks));
    async::detach(host.showBottomSheet(*sheet, "avatar-settings"), "avatar settings");
}

}  // namespace velmarin::features
