// The question and the copy over a paired session of the loopback host,
// which also serves the account photos.
#include <gtest/gtest.h>

#include "app/features/tests/screen_driver.h"
#include "app/features/velmarin_face/velmarin_face_sheet.h"
#include "app/providers/clients_providers.h"
#include "app/providers/identity_providers.h"
#include "app/providers/profile_switch.h"
#include "app/providers/tests/pairing_world.h"
#include "app/providers/velmarin_face_providers.h"
#include "app/theme/theme_css.h"
#include "test_support/gtk_test_program.h"
#include "test_support/test_support.h"
#include "toolkit/ui/style.h"

namespace velmarin::features {
namespace {

using providers::testing::json;
using test::Reply;

// Puts a view host in a test window and answers the photo downloads itself. A test usually calls
// paired(), fills cdn, opens the question with ask(), clicks a button and collects the result with
// finish(). The tests without a session skip paired().
struct Face : providers::testing::PairingWorld, viewtest::ScreenDriver {
    Gtk::Box page;
    std::unique_ptr<ui::ViewHost> view;
    std::map<int, Reply> cdn;  // size -> answer; else 404

    Face() {
        ui::installScreenCss(theme::velmarinTheme(theme::VelmarinTokens::light(), true));
        window.set_default_size(420, 760);
        page.set_orientation(Gtk::ORIENTATION_VERTICAL);
        view = std::make_unique<ui::ViewHost>(clock);
        view->setContent(page);
        window.add(*view);
        window.show_all();
        // The handler looks into cdn when a request arrives, so a test can fill or change the map
        // after pairing. It captures this, which ties the route to the life of the fixture.
        host.on("GET", "/cdn/avatars/:id/:size", [this](const test::HandlerRequest& r) {
            const auto it = cdn.find(std::stoi(r.param("size")));
            return it == cdn.end() ? Reply::status(404) : it->second;
        });
    }
    // The sheet is closed and the loop pumped first, so that work queued by closing runs while the
    // view still exists. The view leaves the window before it is destroyed.
    ~Face() override {
        view->closeSheet();
        pump();
        window.remove();
        view.reset();
        pump();
    }
    // Signs in one account with the given avatar id. An empty string is a set but empty id, which
    // is not the same value as nullopt.
    void paired(std::optional<std::string> avatarId = std::string("av-1")) {
        const auto s = session("e-1", "ann.test", models::NoAccount{});
        store({s});
        hostApi.publication = json(R"({"published":false,"blocked":false})");
        // Photo downloads are sent to the /cdn route of the fixture, and the account is answered
        // from memory. Both lambdas hold avatarId by value because they can run after paired() has
        // returned.
        restart({providers::avatarCdnBaseProvider.overrideWithValue(host.url("/cdn")),
                 providers::accountProvider.overrideWith([avatarId](state::Ref&) {
                     return providers::AccountNotifier::answering([avatarId] {
                         models::AccountProfile p;
                         p.userId = "sub-1";
                         p.email = "ann@example.org";
                         p.displayName = "Ann Example";
                         p.avatarId = avatarId;
                         return async::Future<providers::AccountValue>::ready(p);
                     });
                 })});
        ASSERT_TRUE(authenticated());
        // Both values are loaded before a test goes on, so a later result does not depend on how
        // fast they arrive. The asked flag is not awaited here, which the last test relies on.
        async::waitFor(c->read(providers::ownPublicationProvider.future()));
        async::waitFor(c->read(providers::accountProvider.future()));
    }
    // Returns while the question is still open: the future stays pending until a button is clicked
    // or the sheet is closed. With own set, the question is about those image bytes; without it,
    // about the account photo.
    async::Future<bool> ask(std::optional<std::string> own = std::nullopt,
                            l10n::Language language = l10n::Language::en) {
        auto f = askAndCopyVelmarinFace(*c, *view, l10n::AppLocalizations(language), own);
        pump();
        return f;
    }
    bool finish(async::Future<bool> f) {
        // Runs the loop until the answer is there, since the copy needs the loopback host to be
        // served meanwhile.
        spin([&] { return f.isReady(); });
        return async::waitFor(f);
    }
    // Gives an empty string when no snack bar or label is found, so a missing message fails as a
    // text comparison and not as a null access.
    std::string notice() {
        auto* bar = view->snackBar();
        if (bar == nullptr) return "";
        auto* l = dynamic_cast<Gtk::Label*>(ui::findByName(*bar, "snack-bar-text"));
        return l != nullptr ? l->get_text().raw() : "";
    }
    // Looks only for the key, which ends in the account name that paired() signs in, and not at
    // the value stored under it.
    bool askedStored() { return mem->contains("velmarin_face_asked_ann.test"); }
    void shot(const std::string& name) { ScreenDriver::shot(*view, VELMARIN_ARTEFACTS_DIR, name); }
};

TEST_F(Face, YesCopiesTheFirstFittingSizeAndRemembersTheAnswer) {
    paired();
    // Only 128 is served, so the request for 256 gets the 404 of the fixture.
    cdn.emplace(128, Reply::bytes(200, std::string(40000, 'w'), "image/webp"));
    auto f = ask();
    ASSERT_NE(view->sheet(), nullptr);
    EXPECT_EQ(text("velmarin-face-title"), "Show your photo on this velmarin?");
    EXPECT_EQ(text("velmarin-face-note"),
              "It is copied once. Changing your account photo later does not change it here, and "
              "you can remove it under Privacy.");
    shot("VelmarinFaceSheet-en");
    click("velmarin-face-show");
    EXPECT_TRUE(finish(f));
    ASSERT_TRUE(hostApi.avatar);
    EXPECT_EQ(hostApi.avatar->contentType, "image/webp");
    EXPECT_EQ(hostApi.avatar->bytes.size(), 40000u);
    // Two requests: the 404 for the larger size, then the 128 that fits within 65520 bytes.
    EXPECT_EQ(host.requests("GET", "/cdn/avatars/:id/:size").size(), 2u);
    // Checked on the host side: saying yes uploads the photo and also publishes.
    EXPECT_TRUE(jsonkit::tolerantBool(*hostApi.publication, "published").value_or(false));
    EXPECT_EQ(notice(), "Your photo is now on this velmarin.");
    EXPECT_TRUE(askedStored());
}

TEST_F(Face, EachFailureEndsInItsMessageAndNothingRemembered) {
    struct Case {
        const char* what;
        std::function<void(Face&)> arrange;
        std::string message;
        bool uploaded;
    };
    // Routes added here stay for the later cases.
    const std::vector<Case> cases = {
        {"both sizes too large",
         [](Face& t) {
             // 65521 is one byte over the limit, so this also pins the limit from above; the last
             // case pins it from below with 65520.
             t.cdn.emplace(256, Reply::bytes(200, std::string(65521, 'w'), "image/webp"));
             t.cdn.emplace(128, Reply::bytes(200, std::string(70000, 'w'), "image/webp"));
         },
         "Your account photo is too large for this velmarin. Nothing was changed.", false},
        {"both sizes missing", [](Face&) {},
         "Your account photo could not be loaded. Nothing was changed.", false},
        {"publishing blocked",
         [](Face& t) {
             t.cdn.emplace(256, Reply::bytes(200, "small", "image/webp"));
             // Only the publication is refused. The upload before it succeeds, which is why this
             // case expects an avatar on the host although the result is false.
             t.host.on("PUT", "/v1/me/publication",
                       Reply::json(403, json(R"({"error":{"code":"publication_blocked",
                                                 "message":"blocked"}})")));
         },
         "The photo is saved, but it is not shown: the owner of this velmarin has turned "
         "publishing off for you.",
         true},
        {"the photo refused",
         [](Face& t) {
             t.cdn.emplace(256, Reply::bytes(200, std::string(65520, 'w'), "image/webp"));
             // This case has to stay last: its 413 remains in place and would stop the upload that
             // the blocked case needs. The blocked publication route left over from before does no
             // harm, as the upload fails first.
             t.host.on("PUT", "/v1/me/avatar", Reply::status(413));
         },
         "This velmarin did not accept the photo. Nothing was changed.", false},
    };
    for (const auto& k : cases) {
        SCOPED_TRACE(k.what);
        paired();
        // Needed between cases because emplace keeps an existing entry: without it the 256 answer
        // of the first case would still be served in the third.
        cdn.clear();
        hostApi.avatar.reset();
        k.arrange(*this);
        auto f = ask();
        click("velmarin-face-show");
        EXPECT_FALSE(finish(f));
        EXPECT_EQ(notice(), k.message);
        EXPECT_EQ(hostApi.avatar.has_value(), k.uploaded);
        // A failed copy leaves no trace of the question, so it can be asked again.
        EXPECT_FALSE(askedStored());
    }
}

// All three ways out give false, so only the stored flag tells them apart: it is set by "not now"
// on the account photo, and neither by "not now" on an own photo nor by closing the sheet.
TEST_F(Face, NotNowAndDismissingStoreAsTheyShould) {
    paired();
    // Not now on an own photo: nothing stored, the own texts shown.
    auto own = ask(std::string("\xFF\xD8\xFF"));
    EXPECT_EQ(text("velmarin-face-body"),
              "People you share your contact with will see your name and this photo, and so will "
              "anyone they pass the link on to.");
    EXPECT_NE(find("velmarin-face-own-photo"), nullptr);
    click("velmarin-face-not-now");
    EXPECT_FALSE(finish(own));
    EXPECT_FALSE(askedStored());
    // Dismissed: nothing stored.
    auto dismissed = ask();
    // Closing the sheet without a button must still complete the future, or finish() would keep
    // waiting.
    view->closeSheet();
    EXPECT_FALSE(finish(dismissed));
    EXPECT_FALSE(askedStored());
    // Not now on the account photo: remembered.
    auto later = ask(std::nullopt, l10n::Language::de);
    EXPECT_EQ(text("velmarin-face-show"), "Mein Foto zeigen");
    EXPECT_EQ(text("velmarin-face-not-now"), "Jetzt nicht");
    shot("VelmarinFaceSheet-de");
    click("velmarin-face-not-now");
    EXPECT_FALSE(finish(later));
    EXPECT_TRUE(askedStored());
    EXPECT_FALSE(hostApi.avatar);
}

// The unpaired half has to run first, because paired() signs in for the rest of the test. In both
// halves the question opens as usual and the failure shows only after the click.
TEST_F(Face, WithoutACopierOrAccountPhotoTheMatchingMessage) {
    // Not paired: no copier.
    auto own = ask(std::string("jpeg"));
    click("velmarin-face-show");
    EXPECT_FALSE(finish(own));
    EXPECT_EQ(notice(), "This velmarin did not accept the photo. Nothing was changed.");
    paired(std::string());
    auto none = ask();
    click("velmarin-face-show");
    EXPECT_FALSE(finish(none));
    EXPECT_EQ(notice(), "Your account photo could not be loaded. Nothing was changed.");
    EXPECT_FALSE(askedStored());
}

TEST_F(Face, TheOfferAsksByItselfOncePerRun) {
    paired();
    // The page owns the managed widget once it is packed, so the test does not delete it.
    auto* offer =
        Gtk::make_managed<VelmarinFaceOffer>(*c, *view, l10n::AppLocalizations(l10n::Language::en));
    page.pack_start(*offer, false, false);
    page.show_all();
    // No ask() and no click: the offer opens the sheet on its own once it is in the page.
    spin([&] { return view->sheet() != nullptr; });
    EXPECT_TRUE(offer->asking());
    EXPECT_TRUE(c->read(profiles::velmarinFaceOfferedThisSessionProvider));
    EXPECT_LE(offer->get_allocated_height(), 1);  // GTK gives an empty box one pixel
    // Dismissed: not asked again in this run, and nothing stored.
    view->closeSheet();
    // After the offer has stopped asking, the extra pump gives a second sheet time to appear
    // before its absence is checked.
    spin([&] { return !offer->asking(); });
    pump();
    EXPECT_EQ(view->sheet(), nullptr);
    EXPECT_FALSE(askedStored());
}

TEST_F(Face, TheOfferWaitsForTheAskedFlagAndStaysAwayForAPhotoOrABlock) {
    paired();
    // Everything holds but the asked flag is still loading.
    EXPECT_FALSE(c->read(providers::velmarinFaceOfferProvider));
    // Loading the flag for ann.test is the only thing that changes between the false above and the
    // true below.
    async::waitFor(c->read(providers::velmarinFaceAskedProvider("ann.test").future()));
    pump();
    EXPECT_TRUE(c->read(providers::velmarinFaceOfferProvider));
    for (const char* publication :
         {R"({"published":true,"blocked":false,"avatar_url":"https://x/a"})",
          R"({"published":false,"blocked":true})"}) {
        hostApi.publication = json(publication);
        // The provider keeps its loaded value, so a changed host answer is seen only after
        // invalidating and loading again. The pump then lets the offer follow.
        c->invalidate(providers::ownPublicationProvider);
        async::waitFor(c->read(providers::ownPublicationProvider.future()));
        pump();
        EXPECT_FALSE(c->read(providers::velmarinFaceOfferProvider)) << publication;
    }
}

}  // namespace
}  // namespace velmarin::features
