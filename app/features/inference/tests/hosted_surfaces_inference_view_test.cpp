// The pool status card and the definition sheet in a real window.
#include <gtest/gtest.h>

#include "app/features/hosted/tests/hosted_world.h"
#include "app/features/inference/pool_views.h"
#include "app/features/inference/pool_yaml.h"
#include "app/features/tests/view_support.h"

using namespace velmarin;
using namespace velmarin::inference;
using namespace velmarin::features::viewtest;
using hosted::testing::jsonOf;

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

}  // namespace

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    Gtk::Main kit(argc, argv);
    return RUN_ALL_TESTS();
}
