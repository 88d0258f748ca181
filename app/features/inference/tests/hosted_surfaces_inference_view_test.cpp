// The pool status card and the definition sheet in a real window.
#include <gtest/gtest.h>

#include "app/features/hosted/tests/hosted_world.h"
#include "app/features/inference/pool_views.h"
#include "app/features/inference/pool_yaml.h"
#include "app/features/surfaces/surface_detail_screen.h"
#include "app/features/surfaces/surfaces_card.h"
#include "app/features/tests/view_support.h"

using namespace velmarin;
using namespace velmarin::inference;
using namespace velmarin::features::viewtest;
using hosted::testing::HostedWorld;
using hosted::testing::jsonOf;
using test::HostedFake;
using test::Reply;

namespace {

models::InferencePoolMember member(const char* json) {
    return models::InferencePoolMember::fromJson(jsonOf(json));
}

class PoolViews : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        lightTheme();
        texts = l10n::lookupAppLocalizations(GetParam());
        window.set_default_size(480, 640);
        window.add(host);
        host.setContent(column);
        window.show_all();
        pump();
    }

    std::shared_ptr<async::FakeClock> clock = std::make_shared<async::FakeClock>();
    l10n::AppLocalizations texts{l10n::Language::en};
    Gtk::Window window;
    ui::ViewHost host{clock};
    Gtk::Box column{Gtk::ORIENTATION_VERTICAL, 8};
};

TEST_P(PoolViews, TheStatusCardOpensAndClosesOnAClick) {
    auto now = clock->now();
    auto probed = jsonkit::DateTime::fromSystemTime(now - std::chrono::minutes(61)).toIso8601();
    auto gpu = member((R"({"name":"gpu-1","phase":"Degraded","backend":"vllm",)"
                       R"("advertised_models":["small","large"],"last_probe_at":")" +
                       probed + R"("})")
                          .c_str());
    auto* card =
        Gtk::make_managed<PoolStatusCard>(gpu, theme::VelmarinTokens::light(), texts, clock);
    auto* bare = Gtk::make_managed<PoolStatusCard>(member(R"({"name":"gpu-2","phase":"Ready"})"),
                                                   theme::VelmarinTokens::light(), texts, clock);
    column.pack_start(*card, false, false);
    column.pack_start(*bare, false, false);
    window.show_all();
    bare->toggle();
    pump();

    EXPECT_FALSE(card->expanded());
    EXPECT_EQ(textOf(*card, "pool-status-phase"), "Degraded");
    EXPECT_EQ(textOf(*card, "pool-status-title"), texts.poolStatusTitle());
    auto* details = dynamic_cast<Gtk::Revealer*>(ui::findByName(*card, "pool-status-details"));
    ASSERT_NE(details, nullptr);
    EXPECT_FALSE(details->get_reveal_child());

    GdkEventButton click{};
    click.type = GDK_BUTTON_RELEASE;
    click.button = 1;
    click.window = card->get_window()->gobj();
    gtk_widget_event(GTK_WIDGET(card->gobj()), reinterpret_cast<GdkEvent*>(&click));
    pump();
    EXPECT_TRUE(card->expanded());
    EXPECT_TRUE(details->get_reveal_child());
    EXPECT_EQ(textOf(*card, "pool-status-models"), "small, large");
    EXPECT_EQ(textOf(*card, "pool-status-last-probe"), "1h ago");
    EXPECT_EQ(textOf(*card, "pool-status-backend"), "vllm");
    EXPECT_EQ(textOf(*bare, "pool-status-models"), "—");
    EXPECT_EQ(textOf(*bare, "pool-status-last-probe"), texts.poolNeverProbed());
    EXPECT_EQ(textOf(*bare, "pool-status-phase"), "Pending");
    saveShot(window, std::string("PoolStatusCard-") + GetParam());

    gtk_widget_event(GTK_WIDGET(card->gobj()), reinterpret_cast<GdkEvent*>(&click));
    pump();
    EXPECT_FALSE(card->expanded());
}

TEST_P(PoolViews, TheDefinitionSheetShowsCopiesAndDragsWithinItsRange) {
    auto gpu = member(
        R"({"name":"gpu-1","phase":"Healthy","spec":{"engine":"local","models":["small","large"]}})");
    std::vector<std::string> copied;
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
    EXPECT_NEAR(host.sheet()->get_allocated_height(), 0.75 * host.get_allocated_height(), 1.0);
    saveShot(window, std::string("PoolDefinitionSheet-") + GetParam());

    auto* copy = dynamic_cast<Gtk::Button*>(ui::findByName(*host.sheet(), "pool-definition-copy"));
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->get_tooltip_text(), texts.poolCopyYaml());
    copy->clicked();
    pump();
    EXPECT_EQ(copied, std::vector<std::string>{toYaml(gpu)});
    ASSERT_NE(host.snackBar(), nullptr);
    EXPECT_EQ(textOf(*host.snackBar(), "snack-bar-text"), texts.poolDefinitionCopied());

    host.dragSheet(-10000);  // up, far past the top of the range
    pump();
    EXPECT_DOUBLE_EQ(*host.sheetFraction(), 0.95);
    host.dragSheet(10000);
    pump();
    EXPECT_DOUBLE_EQ(*host.sheetFraction(), 0.4);
    EXPECT_NEAR(host.sheet()->get_allocated_height(), 0.4 * host.get_allocated_height(), 1.0);

    host.closeSheet();
    EXPECT_FALSE(host.sheetFraction());
}

INSTANTIATE_TEST_SUITE_P(Languages, PoolViews, ::testing::Values("en", "de"),
                         [](const auto& info) { return std::string(info.param); });

// ---- display screens ------------------------------------------------------------

class SurfaceViews : public ::testing::TestWithParam<const char*> {
protected:
    void SetUp() override {
        lightTheme();
        texts = l10n::lookupAppLocalizations(GetParam());
        w.fake.surfaces = {HostedFake::surface("s-1", "tv")};
        w.fake.surfaces[0]["display_name"] = "Living room";
        w.fake.cards["tv"] = {
            jsonOf(
                R"({"card_id":"k1","source_id":"u2","source_label":"Ann","media":{"url":"https://x/1.png"}})"),
            jsonOf(R"({"card_id":"k2","source_id":"me","source_label":"Me"})"),
            jsonOf(R"({"card_id":"k3","source_label":"Bo"})"),
        };
        w.fake.blocks["tv"] = {jsonOf(R"({"kind":"agent"})")};
        w.signIn();
        window.set_default_size(480, 720);
        window.add(host);
        window.show_all();
    }
    void TearDown() override {
        for (Gtk::Window* t : Gtk::Window::list_toplevels())
            if (t != &window && t->get_visible()) t->hide();
        pump();
    }
    void setRole(const std::string& role) {
        w.fake.me = jsonOf(R"({"id":"me","role":")" + role + R"("})");
    }
    void open() {
        screen = Gtk::make_managed<surfaces::SurfaceDetailScreen>(w.c, host, texts, "tv");
        host.setContent(*screen);
        ASSERT_TRUE(waitFor([&] { return find("surface-card-0") != nullptr; }));
        pump();
    }
    Gtk::Widget* find(const std::string& name) {
        for (Gtk::Window* t : Gtk::Window::list_toplevels()) {
            if (!t->get_visible()) continue;
            if (Gtk::Widget* found = ui::findByName(*t, name)) return found;
        }
        return nullptr;
    }
    bool waitFor(const std::function<bool()>& done) {
        for (int i = 0; i < 100; ++i) {
            if (done()) return true;
            pump();
        }
        return done();
    }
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
    EXPECT_TRUE(all("surface-card-block").empty());
    EXPECT_EQ(textOf(*find("surface-card-0"), "surface-card-title"), "Ann");
    EXPECT_EQ(textOf(*find("surface-card-0"), "surface-card-age"), "Sent at an unknown time");
}

TEST_P(SurfaceViews, TheOwnerBlocksThroughTheDialogAndSeesAFailedBlock) {
    setRole("owner");
    open();
    ASSERT_NE(find("surface-detail-sound"), nullptr);
    EXPECT_EQ(textOf(*find("surface-block-0"), "surface-block-label"), "The agent");
    EXPECT_FALSE(find("surface-block-allow")->get_sensitive());
    // Only Ann's card: the owner's own card and one without a sender offer none.
    ASSERT_EQ(all("surface-card-block").size(), 1u);
    EXPECT_NE(ui::findByName(*find("surface-card-0"), "surface-card-block"), nullptr);
    saveShot(window, std::string("SurfaceDetailScreen-") + GetParam());

    dynamic_cast<Gtk::Button*>(all("surface-card-block")[0])->clicked();
    ASSERT_TRUE(waitFor([&] { return find("surface-block-dialog") != nullptr; }));
    EXPECT_EQ(dynamic_cast<Gtk::Window*>(find("surface-block-dialog"))->get_title(), "Block Ann?");
    dynamic_cast<Gtk::Button*>(find("surface-block-cancel"))->clicked();
    pump();
    EXPECT_TRUE(w.fake.blocks["tv"].size() == 1);

    w.host.on("POST", "/v1/surfaces/:id/blocks",
              Reply::json(500, jsonOf(R"({"error":{"code":"x","message":"Screen is asleep"}})")));
    dynamic_cast<Gtk::Button*>(all("surface-card-block")[0])->clicked();
    ASSERT_TRUE(waitFor([&] { return find("surface-block-confirm") != nullptr; }));
    dynamic_cast<Gtk::Button*>(find("surface-block-confirm"))->clicked();
    ASSERT_TRUE(
        waitFor([&] { return find("surface-detail-error") != nullptr && !screen->busy(); }));
    EXPECT_EQ(textOf(*screen, "surface-detail-error"), "Screen is asleep");
    EXPECT_TRUE(all("surface-card-block")[0]->get_sensitive());
    saveShot(window, std::string("SurfaceDetailScreen-failed-") + GetParam());
}

TEST_P(SurfaceViews, TheCardOpensTheOnlyScreenOrTheSendScreen) {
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
    auto refreshing = w.c->read(surfaces::surfacesProvider.notifier())->refresh();
    ASSERT_TRUE(waitFor(
        [&] { return textOf(*card, "surfaces-card-title").find('2') != std::string::npos; }));
    dynamic_cast<Gtk::Button*>(find("surfaces-card-row"))->clicked();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0], std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Languages, SurfaceViews, ::testing::Values("en", "de"),
                         [](const auto& info) { return std::string(info.param); });

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    Gtk::Main kit(argc, argv);
    return RUN_ALL_TESTS();
}
