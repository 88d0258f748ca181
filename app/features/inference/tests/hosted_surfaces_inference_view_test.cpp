// The pool status card and the definition sheet in a real window.
#include <gtest/gtest.h>

#include "app/features/hosted/tests/hosted_world.h"
#include "app/features/inference/pool_views.h"
#include "app/features/inference/pool_yaml.h"
#include "app/features/surfaces/send_to_surface_screen.h"
#include "app/features/surfaces/surface_detail_screen.h"
#include "app/features/surfaces/surfaces_card.h"
#include "app/features/surfaces/tests/test_pictures.h"
#include "app/features/tests/view_support.h"
#include "app/platform/camera/tests/qr_picture.h"
#include "test_support/gtk_test_program.h"
#include "test_support/test_support.h"

using namespace velmarin;
using namespace velmarin::inference;
using namespace velmarin::features::viewtest;
using hosted::testing::HostedWorld;
using hosted::testing::jsonOf;
using test::HostedFake;
using test::Reply;

namespace {

// Going through `fromJson` means the phase words in the tests are parsed as they would be from the
// host.
models::InferencePoolMember member(const char* json) {
    return models::InferencePoolMember::fromJson(jsonOf(json));
}

// The parameter is a language code, and each test runs once per code. Localised texts are
// therefore compared with `texts` and not with literals.
class PoolViews : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        lightTheme();
        texts = l10n::lookupAppLocalizations(GetParam());
        window.set_default_size(480, 640);
        window.add(host);
        host.setContent(column);
        // Showing and pumping here gives the widgets their windows and sizes before a test sends
        // events or measures heights.
        window.show_all();
        pump();
    }

    // `host` is built from `clock`, so `clock` has to be declared first. Members are destroyed in
    // reverse order, so the window outlives the host and column placed in it.
    std::shared_ptr<async::FakeClock> clock = std::make_shared<async::FakeClock>();
    l10n::AppLocalizations texts{l10n::Language::en};
    Gtk::Window window;
    ui::ViewHost host{clock};
    Gtk::Box column{Gtk::ORIENTATION_VERTICAL, 8};
};

TEST_P(PoolViews, TheStatusCardOpensAndClosesOnAClick) {
    auto now = clock->now();
    // The probe time is taken from the fake clock that the card also gets, so 61 minutes ago reads
    // as `1h ago` however long the test takes.
    auto probed = jsonkit::DateTime::fromSystemTime(now - std::chrono::minutes(61)).toIso8601();
    auto gpu = member((R"({"name":"gpu-1","phase":"Degraded","backend":"vllm",)"
                       R"("advertised_models":["small","large"],"last_probe_at":")" +
                       probed + R"("})")
                          .c_str());
    auto* card =
        Gtk::make_managed<PoolStatusCard>(gpu, theme::VelmarinTokens::light(), texts, clock);
    // This member has no models, probe time or backend, and its phase `Ready` is not one of the
    // known words. The checks below expect a dash, the never-probed text and `Pending`.
    auto* bare = Gtk::make_managed<PoolStatusCard>(member(R"({"name":"gpu-2","phase":"Ready"})"),
                                                   theme::VelmarinTokens::light(), texts, clock);
    column.pack_start(*card, false, false);
    column.pack_start(*bare, false, false);
    window.show_all();
    // Opened from code so that its details can be read; the other card is opened by the click
    // below.
    bare->toggle();
    pump();

    EXPECT_FALSE(card->expanded());
    EXPECT_EQ(textOf(*card, "pool-status-phase"), "Degraded");
    EXPECT_EQ(textOf(*card, "pool-status-title"), texts.poolStatusTitle());
    auto* details = dynamic_cast<Gtk::Revealer*>(ui::findByName(*card, "pool-status-details"));
    ASSERT_NE(details, nullptr);
    EXPECT_FALSE(details->get_reveal_child());

    // A button release alone is enough to toggle the card. The event needs the card's own GDK
    // window, which exists because the card has been shown. The struct lives on the stack and is
    // zeroed, so fields not set here are 0.
    GdkEventButton click{};
    click.type = GDK_BUTTON_RELEASE;
    click.button = 1;
    click.window = card->get_window()->gobj();
    gtk_widget_event(GTK_WIDGET(card->gobj()), reinterpret_cast<GdkEvent*>(&click));
    pump();
    EXPECT_TRUE(card->expanded());
    // The revealer is checked as well as `expanded()`, so the flag and what is on display can't
    // drift apart unnoticed.
    EXPECT_TRUE(details->get_reveal_child());
    EXPECT_EQ(textOf(*card, "pool-status-models"), "small, large");
    EXPECT_EQ(textOf(*card, "pool-status-last-probe"), "1h ago");
    EXPECT_EQ(textOf(*card, "pool-status-backend"), "vllm");
    EXPECT_EQ(textOf(*bare, "pool-status-models"), "—");
    EXPECT_EQ(textOf(*bare, "pool-status-last-probe"), texts.poolNeverProbed());
    EXPECT_EQ(textOf(*bare, "pool-status-phase"), "Pending");
    saveShot(window, std::string("PoolStatusCard-") + GetParam());

    // The same event is sent a second time, which must close the card again.
    gtk_widget_event(GTK_WIDGET(card->gobj()), reinterpret_cast<GdkEvent*>(&click));
    pump();
    EXPECT_FALSE(card->expanded());
}

TEST_P(PoolViews, TheDefinitionSheetShowsCopiesAndDragsWithinItsRange) {
    auto gpu = member(
        R"({"name":"gpu-1","phase":"Healthy","spec":{"engine":"local","models":["small","large"]}})");
    std::vector<std::string> copied;
    // The callback takes the place of the clipboard. It records the text and answers with a future
    // that is already true, so the sheet can report success after a single pump.
    auto sheet = showPoolDefinitionSheet(host, gpu, texts, [&](std::string text) {
        copied.push_back(std::move(text));
        return async::Future<bool>::ready(true);
    });
    pump();
    ASSERT_NE(host.sheet(), nullptr);
    EXPECT_EQ(textOf(*host.sheet(), "pool-definition-text"), toYaml(gpu));
    EXPECT_EQ(textOf(*host.sheet(), "pool-definition-member"), "gpu-1");
    ASSERT_TRUE(host.sheetFraction());
    EXPECT_DOUBLE_EQ(*host.sheetFraction(), 0.75);
    // Allocations are whole pixels, so the height may differ by one. A host 640 pixels high gives
    // a sheet of 480.
    EXPECT_NEAR(host.sheet()->get_allocated_height(), 0.75 * host.get_allocated_height(), 1.0);
    saveShot(window, std::string("PoolDefinitionSheet-") + GetParam());

    auto* copy = dynamic_cast<Gtk::Button*>(ui::findByName(*host.sheet(), "pool-definition-copy"));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->get_tooltip_text(), texts.poolCopyYaml());
    copy->clicked();
    pump();
    // The copied text must equal `toYaml` exactly, and one click must copy once.
    EXPECT_EQ(copied, std::vector<std::string>{toYaml(gpu)});
    ASSERT_NE(host.snackBar(), nullptr);
    EXPECT_EQ(textOf(*host.snackBar(), "snack-bar-text"), texts.poolDefinitionCopied());

    host.dragSheet(-10000);  // up, far past the top of the range
    pump();
    EXPECT_DOUBLE_EQ(*host.sheetFraction(), 0.95);
    // A positive distance drags down. Going far past the lower end stops at 0.4 and does not close
    // the sheet: its height is still measured below, 256 pixels for a host of 640.
    host.dragSheet(10000);
    pump();
    EXPECT_DOUBLE_EQ(*host.sheetFraction(), 0.4);
    EXPECT_NEAR(host.sheet()->get_allocated_height(), 0.4 * host.get_allocated_height(), 1.0);

    host.closeSheet();
    // An empty fraction is how the host says that no sheet is open.
    EXPECT_FALSE(host.sheetFraction());
}

// The code becomes the last part of the test name, which tells the two language runs apart in the
// results.
INSTANTIATE_TEST_SUITE_P(Languages, PoolViews, ::testing::Values("en", "de"),
                         [](const auto& info) { return std::string(info.param); });

// ---- display screens ------------------------------------------------------------

class SurfaceViews : public ::testing::TestWithParam<const char*> {
protected:
    // The host's data is filled in before signing in, so the first fetch already finds it.
    void SetUp() override {
        lightTheme();
        texts = l10n::lookupAppLocalizations(GetParam());
        // `s-1` is the id and `tv` the name. They are not interchangeable: request paths and the
        // detail screen use the name, while the card on the overview reports the id.
        w.fake.surfaces = {HostedFake::surface("s-1", "tv")};
        w.fake.surfaces[0]["display_name"] = "Living room";
        // The three cards differ in their sender: another user, the signed-in user, and one with a
        // label but no id. An owner can block just the first. None has a sending time.
        w.fake.cards["tv"] = {
            jsonOf(
                R"({"card_id":"k1","source_id":"u2","source_label":"Ann","media":{"url":"https://x/1.png"}})"),
            jsonOf(R"({"card_id":"k2","source_id":"me","source_label":"Me"})"),
            jsonOf(R"({"card_id":"k3","source_label":"Bo"})"),
        };
        // The list starts with one entry, the agent, so a test can tell an unchanged list by its
        // size of 1.
        w.fake.blocks["tv"] = {jsonOf(R"({"kind":"agent"})")};
        w.signIn();
        window.set_default_size(480, 720);
        window.add(host);
        window.show_all();
    }
    // GTK's list of top-level windows spans the whole process, and `find` searches all visible
    // ones. A dialog left open would be found by the next test, so the others are hidden here.
    void TearDown() override {
        for (Gtk::Window* t : Gtk::Window::list_toplevels())
            if (t != &window && t->get_visible()) t->hide();
        pump();
    }
    // Changes what the host answers for the signed-in user. The tests call it before `open()`, so
    // the screen is built with the role in place.
    void setRole(const std::string& role) {
        w.fake.me = jsonOf(R"({"id":"me","role":")" + role + R"("})");
    }
    // Waits for the first card because the screen fills in after its requests are answered. A
    // failed ASSERT leaves this helper, not the test that called it.
    void open() {
        screen = Gtk::make_managed<surfaces::SurfaceDetailScreen>(w.c, host, texts, "tv");
        host.setContent(*screen);
        ASSERT_TRUE(waitFor([&] { return find("surface-card-0") != nullptr; }));
        pump();
    }
    // Dialogs are windows of their own, so searching the screen alone would miss them. The first
    // match wins, and null means that no visible window has the name.
    Gtk::Widget* find(const std::string& name) {
        for (Gtk::Window* t : Gtk::Window::list_toplevels()) {
            if (!t->get_visible()) continue;
            if (Gtk::Widget* found = ui::findByName(*t, name)) return found;
        }
        return nullptr;
    }
    // The limit is 100 pumps, not a length of time. The last check covers a condition that became
    // true during the final pump.
    bool waitFor(const std::function<bool()>& done) {
        for (int i = 0; i < 100; ++i) {
            if (done()) return true;
            pump();
        }
        return done();
    }
    // Collects every match in the detail screen, parents before children and in container order,
    // where `find` stops at the first. `screen` is dereferenced, so `open()` has to come first.
    std::vector<Gtk::Widget*> all(const std::string& name) {
        std::vector<Gtk::Widget*> out;
        std::function<void(Gtk::Widget&)> walk = [&](Gtk::Widget& widget) {
            if (widget.get_name() == name) out.push_back(&widget);
            if (auto* c = dynamic_cast<Gtk::Container*>(&widget))
                for (Gtk::Widget* child : c->get_children())
                    walk(*child);
        };
        walk(*screen);
        return out;
    }

    // The host takes its clock from `w`, so `w` must stay declared before it.
    HostedWorld w;
    l10n::AppLocalizations texts{l10n::Language::en};
    Gtk::Window window;
    ui::ViewHost host{w.clock};
    surfaces::SurfaceDetailScreen* screen = nullptr;
};

TEST_P(SurfaceViews, AViewerWhoIsNotTheOwnerSeesOnlyTheCards) {
    setRole("member");
    open();
    EXPECT_EQ(find("surface-detail-sound"), nullptr);
    EXPECT_EQ(find("surface-detail-blocked"), nullptr);
    // Cards are still listed for this viewer, but none carries a block button.
    EXPECT_TRUE(all("surface-card-block").empty());
    EXPECT_EQ(textOf(*find("surface-card-0"), "surface-card-title"), "Ann");
    // The card has no time, and the text for that is expected in English in both language runs.
    EXPECT_EQ(textOf(*find("surface-card-0"), "surface-card-age"), "Sent at an unknown time");
}

TEST_P(SurfaceViews, TheOwnerBlocksThroughTheDialogAndSeesAFailedBlock) {
    setRole("owner");
    open();
    ASSERT_NE(find("surface-detail-sound"), nullptr);
    EXPECT_EQ(textOf(*find("surface-block-0"), "surface-block-label"), "The agent");
    // The agent's row is shown, but its allow button is off, so this entry can't be lifted here.
    EXPECT_FALSE(find("surface-block-allow")->get_sensitive());
    // Only Ann's card: the owner's own card and one without a sender offer none.
    ASSERT_EQ(all("surface-card-block").size(), 1u);
    EXPECT_NE(ui::findByName(*find("surface-card-0"), "surface-card-block"), nullptr);
    saveShot(window, std::string("SurfaceDetailScreen-") + GetParam());

    dynamic_cast<Gtk::Button*>(all("surface-card-block")[0])->clicked();
    ASSERT_TRUE(waitFor([&] { return find("surface-block-dialog") != nullptr; }));
    EXPECT_EQ(dynamic_cast<Gtk::Window*>(find("surface-block-dialog"))->get_title(), "Block Ann?");
    // Cancelling must send nothing: the list still holds just the agent afterwards.
    dynamic_cast<Gtk::Button*>(find("surface-block-cancel"))->clicked();
    pump();
    EXPECT_TRUE(w.fake.blocks["tv"].size() == 1);

    // From here on this route answers 500 and no longer adds a block. It is set after the
    // cancelled attempt so that only the confirmed one meets it.
    w.host.on("POST", "/v1/surfaces/:id/blocks",
              Reply::json(500, jsonOf(R"({"error":{"code":"x","message":"Screen is asleep"}})")));
    dynamic_cast<Gtk::Button*>(all("surface-card-block")[0])->clicked();
    ASSERT_TRUE(waitFor([&] { return find("surface-block-confirm") != nullptr; }));
    dynamic_cast<Gtk::Button*>(find("surface-block-confirm"))->clicked();
    // Waiting for the error alone is not enough: the button's state is checked next, and that is
    // settled once the screen is no longer busy.
    ASSERT_TRUE(
        waitFor([&] { return find("surface-detail-error") != nullptr && !screen->busy(); }));
    EXPECT_EQ(textOf(*screen, "surface-detail-error"), "Screen is asleep");
    // After a failure the button works again, so the owner can retry.
    EXPECT_TRUE(all("surface-card-block")[0]->get_sensitive());
    saveShot(window, std::string("SurfaceDetailScreen-failed-") + GetParam());
}

TEST_P(SurfaceViews, TheCardOpensTheOnlyScreenOrTheSendScreen) {
    // `opened` gets the id of the single screen and `sent` the name to preselect on the send
    // screen, which may be empty.
    std::vector<std::string> opened;
    std::vector<std::optional<std::string>> sent;
    auto* card = Gtk::make_managed<surfaces::SurfacesCard>(
        w.c, texts, [&](std::optional<std::string> name) { sent.push_back(name); },
        [&](const std::string& id) { opened.push_back(id); });
    host.setContent(*card);
    ASSERT_TRUE(waitFor([&] { return find("surfaces-card-row") != nullptr; }));
    EXPECT_EQ(textOf(*card, "surfaces-card-title"), "Living room");
    dynamic_cast<Gtk::Button*>(find("surfaces-card-row"))->clicked();
    EXPECT_EQ(opened, std::vector<std::string>{"s-1"});
    saveShot(window, std::string("SurfacesCard-") + GetParam());

    w.fake.surfaces.push_back(HostedFake::surface("s-2", "hall"));
    // Adding to the host's list changes nothing on the card until the provider fetches again.
    auto refreshing = w.c->read(surfaces::surfacesProvider.notifier())->refresh();
    // Looking for the digit alone keeps the check independent of the wording. The old title,
    // `Living room`, has no 2, so it can't match early.
    ASSERT_TRUE(waitFor(
        [&] { return textOf(*card, "surfaces-card-title").find('2') != std::string::npos; }));
    dynamic_cast<Gtk::Button*>(find("surfaces-card-row"))->clicked();
    ASSERT_EQ(sent.size(), 1u);
    // With two screens the card can't choose one, so it passes no name and leaves the choice to
    // the send screen.
    EXPECT_EQ(sent[0], std::nullopt);
}

// Builds on the same signed-in world, but shows the send screen. `screen` stays null, so lookups
// here go through `send` and not through `all`.
class SendViews : public SurfaceViews {
protected:
    // The form appears once the list of screens has been fetched. For a state without a form, a
    // test opens this first and then changes the list.
    void openSend(std::optional<std::string> surface, bool defaultHooks = false) {
        open(std::move(surface), defaultHooks);
        ASSERT_TRUE(waitFor([&] { return shown(*send, "send-surface-form"); }));
    }
    void open(std::optional<std::string> surface, bool defaultHooks) {
        surfaces::SendToSurfaceHooks hooks;
        // With `defaultHooks` the pick hook stays unset and the screen falls back on its own
        // behaviour.
        if (!defaultHooks)
            hooks.pick = [this](surfaces::PictureSource source) {
                sources.push_back(source);
                // Each call takes the next entry of `picks`. An empty queue answers with no
                // picture, as when the user closes the picker. The front is copied before it is
                // erased.
                std::optional<std::string> next = picks.empty() ? std::nullopt : picks.front();
                if (!picks.empty()) picks.erase(picks.begin());
                return async::Future<std::optional<std::string>>::ready(std::move(next));
            };
        // Handed over when the screen is built, so a test has to set `cameraWith` before opening.
        // Left null, the screen has no camera from the test.
        hooks.camera = cameraWith;
        // The container owns the managed screen. Opening again within a test puts a new screen in
        // place and moves `send` to it, so widgets fetched from the earlier one must not be used
        // afterwards.
        send = Gtk::make_managed<surfaces::SendToSurfaceScreen>(
            w.c, texts, std::move(surface), std::move(hooks),
            [this](const std::string& name) { detailsOpened.push_back(name); });
        host.setContent(*send);
    }
    void click(const std::string& name) {
        dynamic_cast<Gtk::Button*>(ui::findByName(*send, name))->clicked();
        pump();
    }
    Gtk::ComboBoxText& dropdown() {
        return *dynamic_cast<Gtk::ComboBoxText*>(ui::findByName(*send, "send-surface-dropdown"));
    }
    bool sendable() { return ui::findByName(*send, "send-surface-send")->get_sensitive(); }
    // Waits for the send to end, not for success: a refused send returns true as well. The caller
    // has to check the notice or the error.
    bool sent() {
        return waitFor([&] { return !send->state().busy; });
    }

    surfaces::SendToSurfaceScreen* send = nullptr;
    std::shared_ptr<platform::camera::CameraService> cameraWith;
    std::vector<std::optional<std::string>> picks;
    std::vector<surfaces::PictureSource> sources;
    std::vector<std::string> detailsOpened;
};

TEST_P(SendViews, APictureGoesToTheFirstScreenAndASecondSendWorks) {
    w.fake.surfaces.push_back(HostedFake::surface("s-2", "hall"));
    openSend(std::nullopt);
    // The entries use the name as id and the display name as text. With nothing preselected the
    // first one is active.
    EXPECT_EQ(dropdown().get_active_id(), "tv");
    EXPECT_EQ(dropdown().get_active_text(), "Living room");
    EXPECT_FALSE(shown(*send, "send-surface-preview"));
    EXPECT_FALSE(sendable());
    EXPECT_EQ(textOf(*send, "app-bar-title"), "Send to a screen");

    const std::string png = surfaces::testing::picture("png", 320, 180);
    picks = {png};
    click("send-surface-choose");
    EXPECT_EQ(sources, std::vector{surfaces::PictureSource::gallery});
    EXPECT_TRUE(shown(*send, "send-surface-preview"));
    ASSERT_TRUE(sendable());
    // A caption of spaces counts as none: the card sent below has no `caption` key at all, not an
    // empty one.
    dynamic_cast<Gtk::Entry*>(ui::findByName(*send, "send-surface-caption"))->set_text("   ");
    saveShot(window, std::string("SendToSurfaceScreen-") + GetParam());
    click("send-surface-send");
    ASSERT_TRUE(sent());
    // Sending takes two requests: the picture is uploaded as an asset, then a card is posted that
    // refers to it. The bytes must arrive exactly as picked.
    ASSERT_EQ(w.fake.assets.size(), 1u);
    EXPECT_EQ(w.fake.assets[0].bytes, png);
    EXPECT_EQ(w.fake.assets[0].contentType, "image/png");
    ASSERT_EQ(w.count("POST", "/v1/surfaces/tv/cards"), 1u);
    EXPECT_EQ(jsonkit::find(w.fake.sentCards[0], "caption"), nullptr);
    EXPECT_EQ(jsonkit::requireString(w.fake.sentCards[0], "fit"), "contain");
    // The screen's name, not its display name.
    EXPECT_EQ(textOf(*send, "send-surface-notice"),
              "Sent to tv. It appears when the screen is awake.");
    saveShot(window, std::string("SendToSurfaceScreen-sent-") + GetParam());

    // The picture stays: another fit, a caption and the other screen.
    dynamic_cast<Gtk::RadioButton*>(ui::findByName(*send, "send-surface-fit-cover"))
        ->set_active(true);
    // Spaces around a caption are trimmed, so the host receives `Hi`.
    dynamic_cast<Gtk::Entry*>(ui::findByName(*send, "send-surface-caption"))->set_text(" Hi ");
    dropdown().set_active_id("hall");
    pump();
    ASSERT_TRUE(sendable());
    click("send-surface-send");
    ASSERT_TRUE(sent());
    // The second send uploads the picture again even though it has not changed, and its card
    // refers to `asset-2` and not to the first upload.
    ASSERT_EQ(w.fake.assets.size(), 2u);
    ASSERT_EQ(w.count("POST", "/v1/surfaces/hall/cards"), 1u);
    EXPECT_EQ(jsonkit::requireString(w.fake.sentCards[1], "caption"), "Hi");
    EXPECT_EQ(jsonkit::requireString(w.fake.sentCards[1], "fit"), "cover");
    EXPECT_EQ(
        jsonkit::requireString(jsonkit::requireObjectAt(w.fake.sentCards[1], "media"), "asset_id"),
        "asset-2");
    EXPECT_EQ(textOf(*send, "send-surface-notice"),
              "Sent to hall. It appears when the screen is awake.");

    // The button leads to the screen last sent to, by name.
    click("send-surface-see");
    EXPECT_EQ(detailsOpened, std::vector<std::string>{"hall"});
}

TEST_P(SendViews, RefusedPicturesAndARefusedSendKeepSendOff) {
    openSend(std::string("gone"));  // not listed: the first screen
    EXPECT_EQ(dropdown().get_active_id(), "tv");

    // The screen takes in the GIF's bytes but keeps sending off because of the type, and says why.
    picks = {surfaces::testing::gif()};
    click("send-surface-choose");
    EXPECT_EQ(textOf(*send, "send-surface-error"), "That file is not a PNG, JPEG or WebP.");
    EXPECT_FALSE(sendable());

    // An unreadable file and the missing camera change nothing.
    picks = {std::string("\x89PNG\r\n\x1A\n garbage")};
    // These bytes begin with the PNG signature but hold no image, so the type check alone would
    // not reject them.
    click("send-surface-choose");
    click("send-surface-camera");
    // Still the GIF and its error: neither click replaced the picture or cleared the message.
    EXPECT_EQ(send->state().bytes, surfaces::testing::gif());
    EXPECT_EQ(textOf(*send, "send-surface-error"), "That file is not a PNG, JPEG or WebP.");

    const std::string png = surfaces::testing::picture("png", 200, 100);
    // One byte over the limit, then exactly the limit. The first is refused and the second
    // accepted, so the limit itself is allowed. In the message both sizes read 64 KB because one
    // extra byte disappears in rounding.
    picks = {surfaces::testing::paddedTo(png, surfaces::kSurfaceImageLimit + 1),
             surfaces::testing::paddedTo(png, surfaces::kSurfaceImageLimit)};
    click("send-surface-choose");
    EXPECT_EQ(textOf(*send, "send-surface-error"),
              "That picture is 64 KB and the limit is 64 KB. Send a smaller one — it is not "
              "resized for you.");
    EXPECT_FALSE(sendable());
    // An oversized picture is still shown, so the user can see which one was refused.
    EXPECT_TRUE(shown(*send, "send-surface-preview"));
    click("send-surface-choose");
    EXPECT_FALSE(shown(*send, "send-surface-error"));
    ASSERT_TRUE(sendable());

    // Only posting the card is refused; uploading the asset still works. That is why the full-size
    // picture is among the host's assets at the end.
    w.host.on(
        "POST", "/v1/surfaces/:id/cards",
        Reply::json(503, jsonOf(R"({"error":{"code":"asleep","message":"Screen is asleep"}})")));
    click("send-surface-send");
    ASSERT_TRUE(sent());
    EXPECT_EQ(textOf(*send, "send-surface-error"), "Screen is asleep");
    EXPECT_FALSE(shown(*send, "send-surface-notice"));
    // The picture is still there, but after the refusal sending stays off.
    EXPECT_FALSE(sendable());
    EXPECT_EQ(w.fake.assets.back().bytes.size(), surfaces::kSurfaceImageLimit);
    saveShot(window, std::string("SendToSurfaceScreen-refused-") + GetParam());
}

TEST_P(SendViews, WithoutScreensTheBodyExplains) {
    openSend(std::nullopt, true);
    click("send-surface-camera");  // no camera here: nothing is picked
    EXPECT_EQ(send->state().bytes, std::nullopt);

    // An empty list is a normal answer. The open screen changes from the form to the explanation
    // by itself, without being opened again.
    w.fake.surfaces.clear();
    auto emptying = w.c->read(surfaces::surfacesProvider.notifier())->refresh();
    ASSERT_TRUE(waitFor([&] { return shown(*send, "send-surface-explain"); }));
    EXPECT_FALSE(shown(*send, "send-surface-form"));
    EXPECT_EQ(textOf(*send, "send-surface-explain-title"), "No screens yet");
    saveShot(window, std::string("SendToSurfaceScreen-none-") + GetParam());

    // A 404 on the list is read as a host without this feature, not as a failure, and gets an
    // explanation of its own.
    w.host.on("GET", "/v1/surfaces", Reply::json(404, jsonOf(R"({"error":"not_found"})")));
    auto refreshing = w.c->read(surfaces::surfacesProvider.notifier())->refresh();
    ASSERT_TRUE(waitFor([&] {
        return textOf(*send, "send-surface-explain-title") == "This velmarin has no screens";
    }));
    EXPECT_EQ(textOf(*send, "send-surface-explain-text"), "Your operator does not serve surfaces.");

    // Any other error has to look different: a 500 shows the failure view and the explanation goes
    // away.
    w.host.on("GET", "/v1/surfaces", Reply::json(500, jsonOf(R"({"error":"boom"})")));
    auto failing = w.c->read(surfaces::surfacesProvider.notifier())->refresh();
    ASSERT_TRUE(waitFor([&] { return shown(*send, "send-surface-failure"); }));
    EXPECT_FALSE(shown(*send, "send-surface-explain"));
}

using platform::camera::testing::cameraOf;

TEST_P(SendViews, TheCameraPictureIsEncodedWithinTheLimitAndSent) {
    test::TempDir dir;
    platform::camera::testing::writeQrPng(dir / "qr.png", "https://example.org/menu");
    // The picture file plays the part of the camera's image. The service must be in place before
    // `openSend`, which copies it into the hooks.
    cameraWith = cameraOf(platform::camera::testing::stillPipeline(dir / "qr.png"));
    openSend(std::nullopt);
    EXPECT_FALSE(shown(*send, "send-surface-no-camera"));
    click("send-surface-camera");
    ASSERT_TRUE(shown(*send, "send-surface-capture"));
    auto* take = dynamic_cast<Gtk::Button*>(ui::findByName(*send, "send-surface-capture-capture"));
    // The camera starts in the background, so the button is off at first. Clicking without this
    // wait would depend on timing.
    ASSERT_TRUE(waitFor([&] { return take->is_sensitive(); }));
    EXPECT_EQ(take->get_label(), "Take picture");
    saveShot(window, std::string("SendToSurfaceScreen-camera-") + GetParam());
    take->clicked();
    // The picture arrives some time after the click, so its bytes are waited for and not read at
    // once.
    ASSERT_TRUE(waitFor([&] { return send->state().bytes.has_value(); }));
    EXPECT_FALSE(shown(*send, "send-surface-capture"));
    EXPECT_TRUE(sources.empty());  // the camera, not the picker
    // The source file is a PNG, so this type shows that the picture was encoded anew. The size
    // limit applies to the encoded bytes.
    EXPECT_EQ(send->state().contentType, std::optional<std::string>("image/jpeg"));
    EXPECT_LE(send->state().bytes->size(), surfaces::kSurfaceImageLimit);
    EXPECT_EQ(send->state().width, 640);
    EXPECT_EQ(send->state().height, 480);
    EXPECT_TRUE(shown(*send, "send-surface-preview"));
    ASSERT_TRUE(sendable());
    click("send-surface-send");
    ASSERT_TRUE(sent());
    ASSERT_EQ(w.fake.assets.size(), 1u);
    // What is uploaded is the encoded picture held in the state, with no second encoding on the
    // way.
    EXPECT_EQ(w.fake.assets[0].bytes, *send->state().bytes);
    EXPECT_EQ(w.fake.assets[0].contentType, "image/jpeg");
    const auto& media = jsonkit::requireObjectAt(w.fake.sentCards[0], "media");
    EXPECT_EQ(jsonkit::requireString(media, "content_type"), "image/jpeg");
    EXPECT_EQ(textOf(*send, "send-surface-notice"),
              "Sent to tv. It appears when the screen is awake.");
}

TEST_P(SendViews, WithoutACameraTheButtonSaysSoAndAFailingOneIsReported) {
    // A camera service that finds no device, unlike the null `cameraWith` of the other tests.
    cameraWith = cameraOf(std::nullopt);
    openSend(std::nullopt);
    EXPECT_TRUE(shown(*send, "send-surface-no-camera"));
    // The screen's texts are English in every language.
    EXPECT_EQ(textOf(*send, "send-surface-no-camera"), "No camera found");
    EXPECT_FALSE(ui::findByName(*send, "send-surface-camera")->is_sensitive());
    // `clicked()` emits the signal even on a button that is off, so this checks that the handler
    // itself opens no capture view.
    click("send-surface-camera");
    EXPECT_FALSE(shown(*send, "send-surface-capture"));
    saveShot(window, std::string("SendToSurfaceScreen-no-camera-") + GetParam());

    test::TempDir dir;
    // Here a camera is offered but its file does not exist, so it fails on starting and not on
    // being looked for. The screen has to be opened anew because it got its camera when it was
    // built.
    cameraWith = cameraOf(platform::camera::testing::stillPipeline(dir / "missing.png"));
    openSend(std::nullopt);
    click("send-surface-camera");
    // The failure is reported after the click, in the background. The capture view must be gone by
    // then, and no picture may be left in the state.
    ASSERT_TRUE(waitFor([&] { return shown(*send, "send-surface-camera-error"); }));
    EXPECT_EQ(textOf(*send, "send-surface-camera-error"), "The camera could not be started.");
    EXPECT_FALSE(shown(*send, "send-surface-capture"));
    EXPECT_EQ(send->state().bytes, std::nullopt);
}

// The derived fixture forms a suite of its own, so the values given for `SurfaceViews` do not
// reach it and it needs its own list.
INSTANTIATE_TEST_SUITE_P(Languages, SendViews, ::testing::Values("en", "de"),
                         [](const auto& info) { return std::string(info.param); });

INSTANTIATE_TEST_SUITE_P(Languages, SurfaceViews, ::testing::Values("en", "de"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace
