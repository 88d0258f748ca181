// The avatar settings sheet over a paired session of the loopback host:
// which tiles it offers, and what picking and shrinking end in.
#include <gtest/gtest.h>

#include <fstream>

#include "app/features/account/avatar_settings_sheet.h"
#include "app/features/tests/screen_driver.h"
#include "app/features/velmarin_face/shrink_for_velmarin_face.h"
#include "app/platform/camera/tests/qr_picture.h"
#include "app/providers/clients_providers.h"
#include "app/providers/identity_providers.h"
#include "app/providers/tests/pairing_world.h"
#include "app/theme/theme_css.h"
#include "test_support/gtk_test_program.h"
#include "test_support/test_support.h"
#include "toolkit/async/worker.h"
#include "toolkit/ui/style.h"

namespace velmarin::features {
namespace {

using providers::testing::json;

// Fixture that opens the sheet in a real window and replaces its hooks with the members below. The
// pick and shrink hooks look up `pickWith` and `shrinkWith` at each call, so a test may swap them
// while the sheet is open; `cameraWith` is copied in open() and has to be set before it.
struct Sheet : providers::testing::PairingWorld, viewtest::ScreenDriver {
    Gtk::Box page;
    std::unique_ptr<ui::ViewHost> view;
    std::vector<std::optional<std::string>> asked;
    std::function<async::Future<std::optional<std::string>>(PhotoSource)> pickWith;
    std::function<async::Future<std::optional<std::string>>(std::string)> shrinkWith;
    std::shared_ptr<platform::camera::CameraService> cameraWith;

    Sheet() {
        ui::installScreenCss(theme::velmarinTheme(theme::VelmarinTokens::light(), true));
        window.set_default_size(420, 560);
        view = std::make_unique<ui::ViewHost>(clock);
        view->setContent(page);
        window.add(*view);
        window.show_all();
    }
    ~Sheet() override {
        // The sheet goes first and the loop is pumped, so work it left queued still finds a living
        // view. The view then leaves the window before it is destroyed.
        view->closeSheet();
        pump();
        window.remove();
        view.reset();
        pump();
    }
    // Restarts the providers with one stored session and an account whose photo id is `avatarId`.
    // The host's publication answer is set before the restart, so the first read already gets it.
    void paired(std::optional<std::string> avatarId) {
        const auto s = session("e-1", "ann.test", models::NoAccount{});
        store({s});
        hostApi.publication = json(R"({"published":false,"blocked":false})");
        // Both lambdas take `avatarId` by value because the provider may call them after this
        // function has returned.
        restart({providers::accountProvider.overrideWith([avatarId](state::Ref&) {
            return providers::AccountNotifier::answering([avatarId] {
                models::AccountProfile p;
                p.userId = "sub-1";
                p.email = "ann@example.org";
                p.avatarId = avatarId;
                return async::Future<providers::AccountValue>::ready(p);
            });
        })});
        // A failed ASSERT leaves only this helper; the calling test goes on.
        ASSERT_TRUE(authenticated());
        // Both values are awaited here so that the sheet opens on loaded data and its tiles do not
        // depend on timing.
        async::waitFor(c->read(providers::ownPublicationProvider.future()));
        async::waitFor(c->read(providers::accountProvider.future()));
    }
    void open(l10n::Language language = l10n::Language::en) {
        AvatarSheetHooks hooks;
        hooks.pick = [this](PhotoSource s) { return pickWith(s); };
        hooks.shrink = [this](std::string b) { return shrinkWith(std::move(b)); };
        hooks.camera = cameraWith;
        hooks.askAndCopy = [this](std::optional<std::string> photo) {
            // Records what the sheet wants to offer: bytes for a picked photo, nullopt for the
            // account photo. The false answer stands for a declined question.
            asked.push_back(photo);
            return async::Future<bool>::ready(false);
        };
        showAvatarSettingsSheet(*c, *view, l10n::AppLocalizations(language), std::move(hooks));
        pump();
    }
    std::string error() {
        auto* l = dynamic_cast<Gtk::Label*>(find("avatar-error"));
        // A missing label and an unmapped one both read as "", so an empty result means that no
        // error is on show.
        return l != nullptr && l->get_mapped() ? l->get_text().raw() : "";
    }
    void shot(const std::string& name) { ScreenDriver::shot(*view, VELMARIN_ARTEFACTS_DIR, name); }
};

TEST_F(Sheet, WithoutAPairedSessionOnlyTheAccountTileAndCancel) {
    open();
    EXPECT_TRUE(visible("avatar-cancel"));
    EXPECT_NE(find("manage-account"), nullptr);
    for (const char* tile :
         {"avatar-take-photo", "avatar-choose-gallery", "avatar-use-account-photo"})
        EXPECT_EQ(find(tile), nullptr) << tile;
    click("avatar-cancel");
    EXPECT_EQ(view->sheet(), nullptr);
}

TEST_F(Sheet, PickingEndsInTheQuestionOrAnErrorThatKeepsTheSheetOpen) {
    paired("av-1");
    using Bytes = std::optional<std::string>;
    // Picking works but shrinking yields nothing, which has to end in the "could not be read" text
    // and not in the question.
    pickWith = [](PhotoSource) { return async::Future<Bytes>::ready(std::string("jpeg")); };
    shrinkWith = [](std::string) { return async::Future<Bytes>::ready(std::nullopt); };
    open();
    for (const char* tile :
         {"avatar-take-photo", "avatar-choose-gallery", "avatar-use-account-photo"})
        EXPECT_TRUE(visible(tile)) << tile;
    shot("AvatarSettingsSheet-en");

    click("avatar-choose-gallery");
    EXPECT_EQ(error(), "That photo could not be read. Try another one.");
    EXPECT_NE(view->sheet(), nullptr);
    // Swapped under the open sheet. A failed future, unlike an empty one, puts the exception's own
    // message into the error text.
    pickWith = [](PhotoSource) {
        return async::Future<Bytes>::failedWith(std::runtime_error("not an image file"));
    };
    click("avatar-take-photo");
    EXPECT_EQ(error(), "Could not load image: not an image file");
    shot("AvatarSettingsSheet-error-en");
    // Nothing picked: no error, not busy.
    pickWith = [](PhotoSource) { return async::Future<Bytes>::ready(std::nullopt); };
    click("avatar-choose-gallery");
    // The error of the previous attempt has to be gone too: a pick without a result clears it.
    EXPECT_EQ(error(), "");
    EXPECT_TRUE(asked.empty());

    pickWith = [](PhotoSource) { return async::Future<Bytes>::ready(std::string("big")); };
    // The prefix tells shrunk bytes from picked ones: "big" must arrive in the question as
    // "small:big".
    shrinkWith = [](std::string b) { return async::Future<Bytes>::ready("small:" + b); };
    click("avatar-choose-gallery");
    // Exactly one entry also proves that none of the three earlier attempts reached the question.
    EXPECT_EQ(asked, std::vector<Bytes>{std::string("small:big")});
    EXPECT_EQ(view->sheet(), nullptr);

    // Opened again because the accepted photo closed the sheet.
    open(l10n::Language::de);
    shot("AvatarSettingsSheet-de");
    // This tile goes straight to the question with nullopt, so the pick and shrink hooks still set
    // from above leave no trace in `asked`.
    click("avatar-use-account-photo");
    EXPECT_EQ(asked.back(), std::nullopt);
}

using platform::camera::testing::cameraOf;

TEST_F(Sheet, TakePhotoShowsTheCameraAndOffersTheShrunkFrame) {
    paired("av-1");
    test::TempDir dir;
    // A still picture plays the camera, so frames come without any hardware.
    platform::camera::testing::writeQrPng(dir / "qr.png", "https://example.org/ann");
    cameraWith = cameraOf(platform::camera::testing::stillPipeline(dir / "qr.png"));
    std::vector<std::string> shrunkFrom;
    shrinkWith = [&](std::string b) {
        shrunkFrom.push_back(b);
        // The real shrinking runs on a worker thread, hence the copy of `b`: the hook's parameter
        // is gone by the time the worker reads it.
        return async::runOnWorker([b] { return shrinkForVelmarinFace(b); });
    };
    open();
    EXPECT_FALSE(visible("avatar-take-photo-subtitle"));
    click("avatar-take-photo");
    ASSERT_TRUE(visible("avatar-camera"));
    EXPECT_FALSE(visible("avatar-choose-gallery"));
    auto* take = dynamic_cast<Gtk::Button*>(find("avatar-camera-capture"));
    // The capture button becomes usable only some time after the camera view appears. The assert
    // that follows catches a wait that ran out.
    spin([&] { return take->is_sensitive(); });
    ASSERT_TRUE(take->is_sensitive());
    shot("AvatarSettingsSheet-camera-en");
    // Back: the tiles again, the focus on the tile that opened the camera.
    click("avatar-camera-cancel");
    EXPECT_FALSE(visible("avatar-camera"));
    EXPECT_TRUE(visible("avatar-choose-gallery"));
    EXPECT_TRUE(find("avatar-take-photo")->is_focus());

    click("avatar-take-photo");
    // Looked up again, since the camera view was left in between and the earlier pointer may
    // belong to a destroyed button.
    take = dynamic_cast<Gtk::Button*>(find("avatar-camera-capture"));
    spin([&] { return take->is_sensitive(); });
    take->clicked();
    // Capture, shrinking on the worker and the question all finish later than the click, so the
    // loop has to run until the question is recorded.
    spin([&] { return !asked.empty(); });
    ASSERT_EQ(shrunkFrom.size(), 1u);
    // FF D8 FF opens every JPEG. The frame is therefore already a JPEG when it reaches the
    // shrinking, and still one afterwards.
    EXPECT_EQ(shrunkFrom[0].substr(0, 3), "\xFF\xD8\xFF");
    ASSERT_EQ(asked.size(), 1u);
    ASSERT_TRUE(asked[0].has_value());
    EXPECT_EQ(asked[0]->substr(0, 3), "\xFF\xD8\xFF");
    // The same 65520 bytes that the copier test in avatar_test.cpp uses as the largest upload.
    EXPECT_LE(asked[0]->size(), 65520u);
    // A square: the shrinking's crop of the 640 × 480 frame.
    auto loader = Gdk::PixbufLoader::create();
    loader->write(reinterpret_cast<const guint8*>(asked[0]->data()), asked[0]->size());
    loader->close();
    EXPECT_EQ(loader->get_pixbuf()->get_width(), loader->get_pixbuf()->get_height());
    EXPECT_EQ(view->sheet(), nullptr);
}

TEST_F(Sheet, WithoutACameraTheTileSaysSoAndAFailingOneIsReported) {
    paired("av-1");
    // No camera at all is known when the sheet opens, so the tile is disabled from the start, in
    // contrast to the failing pipeline further down.
    cameraWith = cameraOf(std::nullopt);
    const struct {
        l10n::Language language;
        const char* noCamera;
    } languages[] = {{l10n::Language::en, "No camera found"},
                     {l10n::Language::de, "Keine Kamera gefunden"}};
    for (const auto& l : languages) {
        open(l.language);
        ASSERT_TRUE(visible("avatar-take-photo-subtitle"));
        EXPECT_EQ(dynamic_cast<Gtk::Label*>(find("avatar-take-photo-subtitle"))->get_text(),
                  l.noCamera);
        EXPECT_FALSE(find("avatar-take-photo")->is_sensitive());
        EXPECT_TRUE(find("avatar-choose-gallery")->is_sensitive());
        // A click on the insensitive tile must do nothing, so no camera view may exist afterwards.
        click("avatar-take-photo");
        EXPECT_EQ(find("avatar-camera"), nullptr);
        shot(std::string("AvatarSettingsSheet-no-camera-") +
             (l.language == l10n::Language::en ? "en" : "de"));
        // Closed before the next language opens, so that find() cannot meet tiles of the previous
        // sheet.
        view->closeSheet();
        pump();
    }
    test::TempDir dir;
    // A camera is present here but its picture file does not exist, so the tile can be clicked and
    // the failure shows only when the pipeline starts.
    cameraWith = cameraOf(platform::camera::testing::stillPipeline(dir / "missing.png"));
    open();
    click("avatar-take-photo");
    spin([&] { return !error().empty(); });
    EXPECT_EQ(error(), "The camera could not be started.");
    // After the failure the sheet falls back to its tiles, ready for another choice.
    EXPECT_FALSE(visible("avatar-camera"));
    EXPECT_TRUE(visible("avatar-take-photo"));
    EXPECT_TRUE(asked.empty());
}

TEST_F(Sheet, NoAccountPhotoNoUseTile) {
    // An empty id, not a missing one: both the account and its profile are there, yet the empty
    // string has to count as no photo.
    paired(std::string());
    open();
    EXPECT_TRUE(visible("avatar-take-photo"));
    EXPECT_EQ(find("avatar-use-account-photo"), nullptr);
}

TEST(PickedPhoto, ScaledToFitAndJpegOrAnErrorForNoImage) {
    test::TempDir dir;
    const auto png = (dir.path() / "wide.png").string();
    // Twice as wide as high, so the fit is set by the width: 3000 × 1500 shrinks to 1024 × 512
    // with the ratio kept.
    Gdk::Pixbuf::create(Gdk::COLORSPACE_RGB, false, 8, 3000, 1500)->save(png, "png");
    const std::string jpeg = pickedPhotoJpeg(png);
    ASSERT_GE(jpeg.size(), 3u);
    EXPECT_EQ(jpeg.substr(0, 3), "\xFF\xD8\xFF");
    auto loader = Gdk::PixbufLoader::create();
    loader->write(reinterpret_cast<const guint8*>(jpeg.data()), jpeg.size());
    loader->close();
    EXPECT_EQ(loader->get_pixbuf()->get_width(), 1024);
    EXPECT_EQ(loader->get_pixbuf()->get_height(), 512);
    const auto text = (dir.path() / "notes.png").string();
    // The temporary stream closes at the end of the statement, so the text is on disk before it is
    // read. The .png name must not help: the content decides, and the loader's Glib::Error comes
    // through.
    std::ofstream(text) << "not an image";
    EXPECT_THROW(pickedPhotoJpeg(text), Glib::Error);
}

}  // namespace
}  // namespace velmarin::features
