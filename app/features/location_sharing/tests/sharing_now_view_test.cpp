#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "app/features/location_sharing/sharing_now.h"
#include "app/features/location_sharing/sharing_now_view.h"
#include "app/features/location_sharing/tests/fixed_conversations.h"
#include "app/features/map/sharing_level.h"
#include "app/features/tests/view_support.h"
#include "app/providers/conversations.h"
#include "app/providers/version_providers.h"
#include "test_support/gtk_test_program.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::sharing {
namespace {

using features::viewtest::pump;
using features::viewtest::saveShot;
using features::viewtest::shown;
using features::viewtest::textOf;
using map::LocationSharingLevel;

// 2026-01-01 13:00 UTC.
const jsonkit::DateTime kNow = jsonkit::DateTime::fromUnixMicros(1'767'272'400'000'000);

jsonkit::DateTime in(int64_t minutes) {
    return jsonkit::DateTime::fromUnixMicros(kNow.unixMicros() + minutes * 60'000'000);
}

using testing::FixedConversations;

struct Page {
    LocationSharingLevel level = LocationSharingLevel::live;
    std::vector<std::pair<std::string, std::string>> sent;
    int ownStopped = 0;
    std::shared_ptr<SharingNowNotifier> registry;
    std::shared_ptr<state::ProviderContainer> container;
    Gtk::Window window;
    Gtk::Box box{Gtk::ORIENTATION_VERTICAL};

    Page() {
        setenv("TZ", "UTC", 1);
        tzset();
        features::viewtest::lightTheme();
        SharingNowNotifier::Inputs inputs;
        inputs.stoppers = std::make_shared<StopperMap>();
        inputs.ownAddress = "alice.example";
        inputs.now = [] { return kNow; };
        inputs.send = [this](std::string conversation, std::vector<models::Block> blocks) {
            const auto* b = blocks.at(0).as<models::LiveShareBlock>();
            sent.emplace_back(conversation, std::string(models::wireOf(*b->reason())));
            return async::Future<void>::ready();
        };
        inputs.stored = [] { return async::Future<std::vector<models::ChatMessage>>::ready({}); };
        inputs.ownShareIds = [] { return async::Future<std::set<std::string>>::ready({}); };
        registry = std::make_shared<SharingNowNotifier>(std::move(inputs));
        registry->start();
        models::Conversation self;
        self.id = "c-self";
        self.targetVelmarin = "alice.example";
        self.counterpartyKind = "self";
        self.title = "Notes to self";
        models::Conversation home;
        home.id = "c-home";
        home.targetVelmarin = "home.alice.example";
        home.counterpartyKind = "home";
        container = std::make_shared<state::ProviderContainer>(std::vector<state::Override>{
            sharingNowProvider.overrideWith([this](state::Ref&) { return registry; }),
            map::locationSharingLevelProvider.overrideWith(
                [this](state::Ref&) { return async::Future<LocationSharingLevel>::ready(level); }),
            providers::conversationsProvider.overrideWith([self, home](state::Ref& ref) {
                return std::make_shared<FixedConversations>(
                    ref, providers::ConversationRows{self, home});
            }),
        });
        window.set_default_size(520, 420);
        window.add(box);
    }
    ~Page() {
        for (auto* child : box.get_children())
            box.remove(*child);
        container.reset();
        async::drainMicrotasks();
    }
    void show(Gtk::Widget& w) {
        box.pack_start(w, true, true);
        window.show_all();
        pump();
    }
    void share(const std::string& id, const std::string& conversation, ShareSource source,
               int64_t minutes, models::PlacePrecision precision) {
        if (source == ShareSource::thisDevice) {
            registry->registerLocal({id, conversation, source, precision, in(minutes)}, [this, id] {
                ++ownStopped;
                registry->unregisterLocal(id);
                return async::Future<void>::ready();
            });
        } else {
            auto block = models::LiveShareBlock::start(id, models::LiveMode::whileOpen, in(minutes),
                                                       precision, 15);
            registry->onEvent({conversation, block, "alice.example", kNow});
        }
    }
};

TEST(SharingNowViews, IndicatorForItsOwnConversationBannerForAny) {
    Page p;
    p.container->read(sharingNowProvider);
    Gtk::Box both{Gtk::ORIENTATION_VERTICAL};
    SharingNowIndicator chat(p.container, l10n::AppLocalizations(l10n::Language::en),
                             std::string("c-self"), [] {});
    int listTaps = 0;
    SharingNowIndicator list(p.container, l10n::AppLocalizations(l10n::Language::en), std::nullopt,
                             [&] { ++listTaps; });
    list.set_name("list-banner");
    both.pack_start(chat, false, false);
    both.pack_start(list, false, false);
    p.show(both);
    EXPECT_FALSE(chat.get_visible());
    EXPECT_FALSE(list.get_visible());
    p.share("s-home", "c-home", ShareSource::thisDevice, 60, models::PlacePrecision::precise);
    pump();
    EXPECT_FALSE(chat.get_visible()) << "only another conversation shares";
    EXPECT_TRUE(list.get_visible());
    EXPECT_EQ(textOf(list, "sharing-now-indicator-text"), "Sharing live location");
    p.share("s-self", "c-self", ShareSource::thisDevice, 30, models::PlacePrecision::precise);
    pump();
    EXPECT_TRUE(chat.get_visible());
    saveShot(p.window, "sharing_now_indicator_en");
    both.remove(chat);
    both.remove(list);
    p.box.remove(both);
}

TEST(SharingNowViews, TileFollowsTheLevelAndWhatIsShared) {
    for (auto [level, sharing, expected] :
         std::vector<std::tuple<LocationSharingLevel, bool, bool>>{
             {LocationSharingLevel::live, false, true},
             {LocationSharingLevel::team, false, true},
             {LocationSharingLevel::place, false, false},
             {LocationSharingLevel::off, false, false},
             {LocationSharingLevel::place, true, true}}) {
        Page p;
        p.level = level;
        if (sharing)
            p.share("s", "c-self", ShareSource::thisDevice, 30, models::PlacePrecision::precise);
        SharingNowTile tile(p.container, l10n::AppLocalizations(l10n::Language::de), [] {});
        p.show(tile);
        EXPECT_EQ(tile.get_visible(), expected) << static_cast<int>(level) << " " << sharing;
        if (expected) {
            EXPECT_TRUE(shown(tile, "settings-sharing-now"));
            EXPECT_EQ(textOf(tile, "settings-sharing-now-title"), "Standort teilen");
        }
        p.box.remove(tile);
    }
}

TEST(SharingNowViews, ScreenOrdersByEndTimeAndStopsAll) {
    for (auto language : {l10n::Language::en, l10n::Language::de}) {
        Page p;
        const bool en = language == l10n::Language::en;
        p.share("late", "c-home", ShareSource::sibling, 120, models::PlacePrecision::approximate);
        p.share("soon", "c-self", ShareSource::thisDevice, 65, models::PlacePrecision::precise);
        SharingNowScreen screen(p.container, l10n::AppLocalizations(language));
        p.show(screen);
        pump();
        ASSERT_TRUE(shown(screen, "sharing-now-soon"));
        ASSERT_TRUE(shown(screen, "sharing-now-late"));
        EXPECT_EQ(textOf(screen, "sharing-now-soon-title"), "Notes to self");
        EXPECT_EQ(textOf(screen, "sharing-now-late-title"), "Home");
        EXPECT_EQ(textOf(screen, "sharing-now-soon-subtitle"),
                  en ? "From this device · Precise · until 14:05"
                     : "Von diesem Gerät · Genau · bis 14:05");
        EXPECT_EQ(textOf(screen, "sharing-now-late-subtitle"),
                  en ? "From another of your devices · approximate · until 15:00"
                     : "Von einem anderen deiner Geräte · ungefähr · bis 15:00");
        int soonY = 0, lateY = 0, x = 0;
        ui::findByName(screen, "sharing-now-soon")->translate_coordinates(screen, 0, 0, x, soonY);
        ui::findByName(screen, "sharing-now-late")->translate_coordinates(screen, 0, 0, x, lateY);
        EXPECT_LT(soonY, lateY) << "the soonest end first";
        EXPECT_EQ(textOf(screen, "sharing-now-stop-all"), en ? "Stop all" : "Alle beenden");
        saveShot(p.window, en ? "sharing_now_screen_en" : "sharing_now_screen_de");
        dynamic_cast<Gtk::Button*>(ui::findByName(screen, "sharing-now-stop-all"))->clicked();
        pump();
        EXPECT_EQ(p.ownStopped, 1);
        EXPECT_EQ(p.sent,
                  (std::vector<std::pair<std::string, std::string>>{{"c-home", "stopped"}}));
        EXPECT_TRUE(shown(screen, "sharing-now-empty"));
        EXPECT_EQ(
            textOf(screen, "sharing-now-empty"),
            en ? "You are not sharing your location." : "Du teilst deinen Standort gerade nicht.");
        if (en) saveShot(p.window, "sharing_now_screen_empty_en");
        p.box.remove(screen);
    }
}

}  // namespace
}  // namespace velmarin::sharing
