// The secure-messaging banners in a real GTK window: the degraded state
// with its repair dialog, and the pending reset with its decisions against
// the operator host on loopback.
#include <gtest/gtest.h>

#include "app/features/recovery/recovery_banners.h"
#include "app/features/recovery/tests/recovery_world.h"
#include "app/features/tests/view_support.h"
#include "app/providers/chat_repository_providers.h"
#include "app/providers/mls_providers.h"

namespace velmarin::recovery::testing {
namespace {

using namespace std::chrono_literals;
using features::viewtest::saveShot;

struct Views : RecoveryWorld {
    Gtk::Window window;
    std::unique_ptr<ui::ViewHost> view;
    std::unique_ptr<Gtk::Widget> screen;
    l10n::AppLocalizations texts{l10n::Language::en};
    providers::MlsRuntimeState runtime = providers::MlsStarting{};
    std::vector<std::string> forgotten;
    int repositoryBuilds = 0;

    Views() {
        features::viewtest::lightTheme();
        window.set_default_size(720, 480);
        reopenWith();
    }
    ~Views() override { close(); }

    void reopenWith() {
        close();
        holding.reset();
        pendingHeld.reset();
        restart({
            services::defaultDeviceLabelProvider.overrideWith(
                [](state::Ref&) { return async::Future<std::string>::ready("Test Laptop"); }),
            providers::notificationRendererProvider.overrideWithValue(
                std::static_pointer_cast<push::NotificationRenderer>(renderer)),
            providers::notificationLocalizationsProvider.overrideWithValue(
                l10n::AppLocalizations(l10n::Language::en)),
            providers::mlsRuntimeStateProvider.overrideWith(
                [this](state::Ref&) { return runtime; }),
            providers::mlsForgetLocalStateProvider.overrideWith(
                [this](state::Ref&) -> std::function<async::Future<void>(std::string)> {
                    return [this](std::string v) {
                        forgotten.push_back(v);
                        return async::Future<void>::ready();
                    };
                }),
            providers::chatRepositoryProvider.overrideWith([this](state::Ref&) {
                ++repositoryBuilds;
                return std::shared_ptr<data::ChatRepository>();
            }),
        });
    }
    void close() {
        if (view) {
            view->dismissSnackBar();
            window.remove();
        }
        screen.reset();
        view.reset();
        pump();
    }
    void showBanners() {
        view = std::make_unique<ui::ViewHost>(clock);
        window.add(*view);
        screen = std::make_unique<SecureMessagingBanners>(*c, *view, texts);
        view->setContent(*screen);
        window.show_all();
        pump();
    }
    void setRuntime(providers::MlsRuntimeState next) {
        runtime = std::move(next);
        c->invalidate(providers::mlsRuntimeStateProvider);
        pump();
    }
    static void pump() {
        for (int i = 0; i < 4; ++i) {
            while (Gtk::Main::events_pending())
                Gtk::Main::iteration(false);
            async::runUntilIdle();
        }
    }
    Gtk::Widget* find(const std::string& name) {
        for (Gtk::Window* top : Gtk::Window::list_toplevels())
            if (Gtk::Widget* w = ui::findByName(*top, name)) return w;
        return nullptr;
    }
    bool visible(const std::string& name) {
        Gtk::Widget* w = find(name);
        return w != nullptr && w->is_visible() && w->get_mapped();
    }
    bool sensitive(const std::string& name) {
        Gtk::Widget* w = find(name);
        return w != nullptr && w->is_sensitive();
    }
    std::string text(const std::string& name) {
        Gtk::Widget* w = find(name);
        if (auto* l = dynamic_cast<Gtk::Label*>(w)) return l->get_text();
        if (auto* b = dynamic_cast<Gtk::Button*>(w)) return b->get_label();
        return "<missing " + name + ">";
    }
    void click(const std::string& name) {
        auto* b = dynamic_cast<Gtk::Button*>(find(name));
        ASSERT_NE(b, nullptr) << name;
        if (b->is_sensitive()) b->clicked();
        pump();
    }
    void spin(const std::function<bool()>& done) {
        test::spinUntil([&] {
            pump();
            return done();
        });
    }
    std::string snack() { return visible("snack-bar-text") ? text("snack-bar-text") : ""; }
};

TEST_F(Views, TheDegradedBannerOffersWhatItsKindAllows) {
    showBanners();
    EXPECT_FALSE(visible("mls-degraded-banner"));
    setRuntime(providers::MlsDegraded{"state directory locked by pid 4242",
                                      ffi::MlsUnavailableKind::stateBusy});
    ASSERT_TRUE(visible("mls-degraded-banner"));
    EXPECT_EQ(text("mls-degraded-hint"), texts.mlsDegradedHint());
    EXPECT_EQ(text("mls-degraded-reason"), "state directory locked by pid 4242");
    EXPECT_TRUE(visible("mls-degraded-retry"));
    EXPECT_FALSE(visible("mls-degraded-repair"));
    saveShot(window, "MlsDegradedBanner-stateBusy");

    setRuntime(providers::MlsDegraded{"no engine", ffi::MlsUnavailableKind::libraryMissing});
    EXPECT_EQ(text("mls-degraded-hint"),
              "This build has no encryption engine. Reinstall Velmarin from the store.");
    EXPECT_FALSE(visible("mls-degraded-repair"));
    setRuntime(providers::MlsDegraded{"engine init failed", ffi::MlsUnavailableKind::engineInit});
    EXPECT_TRUE(visible("mls-degraded-retry"));
    EXPECT_TRUE(visible("mls-degraded-repair"));
    saveShot(window, "MlsDegradedBanner-engineInit");
}

TEST_F(Views, CancelRepairsNothingAndRepairRepairsAndRebuildsTheRepository) {
    pairedSession();
    showBanners();
    setRuntime(providers::MlsDegraded{"engine init failed", ffi::MlsUnavailableKind::engineInit});
    const int builds = (c->read(providers::chatRepositoryProvider), repositoryBuilds);

    click("mls-degraded-repair");
    spin([&] { return visible("mls-degraded-repair-cancel"); });
    saveShot(*dynamic_cast<Gtk::Window*>(find("mls-degraded-repair-dialog")), "MlsRepairDialog");
    click("mls-degraded-repair-cancel");
    spin([&] { return find("mls-degraded-repair-dialog") == nullptr; });
    EXPECT_TRUE(forgotten.empty());
    EXPECT_EQ(snack(), "");

    click("mls-degraded-repair");
    spin([&] { return visible("mls-degraded-repair-confirm"); });
    click("mls-degraded-repair-confirm");
    spin([&] { return !snack().empty(); });
    EXPECT_EQ(forgotten, std::vector<std::string>{velmarin});
    EXPECT_EQ(snack(), "Repaired. Secure messaging is starting again.");
    (void)c->read(providers::chatRepositoryProvider);
    EXPECT_GT(repositoryBuilds, builds);
}

struct PendingViews : Views {
    jsonkit::DateTime when() const { return jsonkit::DateTime::fromSystemTime(clock->now() + 72h); }
    void scheduled(int outstanding) {
        test::EndpointsFake::Reset r;
        r.id = "rr-1";
        r.velmarin = velmarin;
        r.scheduledFor = when().toIso8601();
        r.outstanding = outstanding;
        endpoints.resets.push_back(r);
    }
};

TEST_F(PendingViews, ApprovingRecordsTheCountsThenGoesAhead) {
    scheduled(2);
    showBanners();
    pairedSession();
    spin([&] { return visible("pending-reset-banner"); });
    ASSERT_TRUE(visible("pending-reset-banner"));
    const std::string date = recoveryDateText(when(), texts);
    EXPECT_EQ(text("pending-reset-banner-title"),
              "Someone asked to reset this velmarin's security key. It goes ahead on " + date +
                  " unless you stop it.");
    // 0 of 2 after a refresh: counts known, no approval yet recorded by us.
    saveShot(window, "PendingResetBanner");

    host.on("POST", "/v1/endpoints/root-recovery/:id/approve",
            Reply::after(1s, Reply::json(200, json(R"({"state":"pending","approved":1,
                                                       "outstanding":2})"))));
    click("pending-reset-approve");
    spin([&] {
        return host.requests("POST", "/v1/endpoints/root-recovery/rr-1/approve").size() == 1;
    });
    EXPECT_FALSE(sensitive("pending-reset-approve"));
    EXPECT_FALSE(sensitive("pending-reset-cancel"));
    advance(1s);
    spin([&] { return !snack().empty(); });
    EXPECT_EQ(snack(), texts.pendingResetApprovalRecorded(date));
    ASSERT_TRUE(visible("pending-reset-approval-recorded"));
    EXPECT_TRUE(sensitive("pending-reset-approve"));
    saveShot(window, "PendingResetBanner-approved");

    pending().set(pendingState()->withApproval({2, 2}));
    pump();
    EXPECT_FALSE(visible("pending-reset-approval-recorded"));

    test::installEndpoints(host);
    endpoints.resets.back().outstanding = 1;  // this approval is the last one
    click("pending-reset-approve");
    spin([&] { return !visible("pending-reset-banner"); });
    EXPECT_EQ(snack(), "The reset is going ahead now.");
    EXPECT_FALSE(pendingState());
}

TEST_F(PendingViews, AFailedDecisionKeepsTheBannerAndACancelRemovesIt) {
    scheduled(1);
    showBanners();
    pairedSession();
    spin([&] { return visible("pending-reset-banner"); });
    host.on("POST", "/v1/endpoints/root-recovery/:id/approve", Reply::status(500));
    click("pending-reset-approve");
    spin([&] { return !snack().empty(); });
    EXPECT_EQ(snack(), "The reset couldn't be completed. Try again.");
    EXPECT_TRUE(visible("pending-reset-banner"));
    EXPECT_TRUE(sensitive("pending-reset-approve"));
    EXPECT_TRUE(sensitive("pending-reset-cancel"));
    EXPECT_TRUE(logged.has("pending reset decision failed: velmarin::data::RecoveryException"));

    view->dismissSnackBar();
    click("pending-reset-cancel");
    spin([&] { return !visible("pending-reset-banner"); });
    EXPECT_EQ(snack(), "The reset was stopped.");
    EXPECT_FALSE(pendingState());
}

TEST_F(PendingViews, WithoutAnAuthenticatedSessionTheButtonsDoNothing) {
    showBanners();
    pending().set({"rr-9", *jsonkit::DateTime::parse("2026-06-01T09:30:00Z"), std::nullopt, 2});
    pump();
    ASSERT_TRUE(visible("pending-reset-banner"));
    EXPECT_FALSE(visible("pending-reset-approval-recorded"));  // a count is missing
    click("pending-reset-approve");
    click("pending-reset-cancel");
    EXPECT_TRUE(host.requests("POST", "/v1/endpoints/root-recovery/rr-9/approve").empty());
    EXPECT_TRUE(host.requests("POST", "/v1/endpoints/root-recovery/rr-9/cancel").empty());
    EXPECT_TRUE(visible("pending-reset-banner"));
}

}  // namespace
}  // namespace velmarin::recovery::testing

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    Gtk::Main kit(argc, argv);
    return RUN_ALL_TESTS();
}
