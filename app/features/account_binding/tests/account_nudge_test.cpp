// The account nudge and the one-device flag: the decision rule, the store
// of the last showing, and the card in a real GTK window over the loopback
// host's account-binding controls.
#include <gtest/gtest.h>

#include "app/features/account_binding/account_nudge_card.h"
#include "app/features/tests/screen_driver.h"
#include "app/providers/account_nudge.h"
#include "app/providers/app_lifecycle.h"
#include "app/providers/tests/pairing_world.h"
#include "app/storage/root_key_store.h"
#include "app/theme/theme_css.h"
#include "crypto_core/ed25519.h"
#include "test_support/gtk_test_program.h"
#include "toolkit/ui/style.h"

namespace velmarin::features {
namespace {

using namespace providers;
using providers::testing::json;

// 2026-01-01 00:00 UTC, a whole second, so the stored text with its milliseconds reads back to the
// same instant.
const async::WallTime kNow{std::chrono::seconds(1767225600)};

TEST(AccountNudgeRule, ShowsOnlyWhenEveryConditionHolds) {
    const data::AccountBindingState offered{true, false};
    const auto day = std::chrono::hours(24);
    struct Case {
        const char* name;
        std::optional<data::AccountBindingState> binding;
        bool holds;
        std::optional<async::WallTime> last;
        bool supported;
        bool shown;
    };
    // The first row meets each condition, and the hiding rows change one input of it, so a failure
    // points at a single condition. The last two rows fix the limit against kNow: a showing 29
    // days and 23 hours ago (2025-12-02 01:00 UTC) still hides the card, one exactly 30 days ago
    // (2025-12-02 00:00 UTC) no longer does.
    const Case cases[] = {
        {"never shown", offered, true, std::nullopt, true, true},
        {"not offered still asks", data::AccountBindingState{false, false}, true, std::nullopt,
         true, true},
        {"no person membership", offered, true, std::nullopt, false, false},
        {"no person root", offered, false, std::nullopt, true, false},
        {"no binding", std::nullopt, true, std::nullopt, true, false},
        {"already bound", data::AccountBindingState{true, true}, true, std::nullopt, true, false},
        {"29 days 23 hours", offered, true, kNow - 30 * day + std::chrono::hours(1), true, false},
        {"exactly 30 days", offered, true, kNow - 30 * day, true, true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(shouldShowAccountNudge(c.binding, c.holds, c.last, kNow, c.supported), c.shown)
            << c.name;
}

// Checks the stored form through the raw key as well as the round trip: a change to the key prefix
// or the text format would lose showings recorded earlier, and the card would come back too soon.
TEST(AccountNudgeStore, KeepsTheLastShowingAsUtcText) {
    auto mem = std::make_shared<keyring::MemoryKeyValueStore>();
    AccountNudgeStore store(mem);
    EXPECT_EQ(async::waitFor(store.lastShown("ann.test")), std::nullopt);
    async::waitFor(store.markShown("ann.test", kNow));
    EXPECT_EQ(async::waitFor(mem->read("account_nudge_shown.v1.ann.test")),
              "2026-01-01T00:00:00.000Z");
    EXPECT_EQ(async::waitFor(store.lastShown("ann.test")), kNow);
    // Text that does not parse as a time counts as never shown. The card may then appear once
    // more, but a damaged entry cannot hide it for good.
    async::waitFor(mem->write("account_nudge_shown.v1.ann.test", "last tuesday"));
    EXPECT_EQ(async::waitFor(store.lastShown("ann.test")), std::nullopt);
}

// Puts a real card into a window over the world's host answers and key store. A test sets the
// host's answers, calls paired() and then open(). It may call open() again to see what a later
// card decides from the stored showing.
struct Nudge : providers::testing::PairingWorld, viewtest::ScreenDriver {
    std::unique_ptr<ui::ViewHost> view;
    std::unique_ptr<AccountNudgeCard> card;
    // The URLs the card hands to its launcher, in order. The launcher then answers with opens, so
    // false plays a system that could not open the page.
    std::vector<std::string> launched;
    bool opens = true;

    Nudge() {
        ui::installScreenCss(theme::velmarinTheme(theme::VelmarinTokens::light(), true));
        window.set_default_size(420, 300);
        view = std::make_unique<ui::ViewHost>(clock);
        window.add(*view);
        hostApi.config = json(R"({"features":{"person_mls":true}})");
        hostApi.accountBinding = json(R"({"offered":true,"sign_in_bound":false})");
    }
    // Takes things down from the inside out: snack bar, card, then the view out of the window.
    // pump() lets GTK finish pending work while the view and the base classes still exist, as
    // members are destroyed only after this body.
    ~Nudge() override {
        view->dismissSnackBar();
        card.reset();
        window.remove();
        pump();
    }
    // Paired with ann.test, holding a person root for it or not.
    void paired(bool personRoot = true) {
        // Session and person root are written before restart(), so the state built there finds
        // both. A failed ASSERT leaves only this helper, so the calling test would run on after
        // it.
        const auto s = session("e-1", "ann.test", models::NoAccount{});
        store({s});
        if (personRoot)
            async::waitFor(crypto::RootKeyStore(mem, clock)
                               .persistPerson("ann.test", "p1", *crypto::ed25519Generate()));
        restart();
        ASSERT_TRUE(authenticated());
    }
    void open(l10n::Language language = l10n::Language::en) {
        card.reset();
        card = std::make_unique<AccountNudgeCard>(*c, *view, l10n::AppLocalizations(language),
                                                  [this](std::string url) {
                                                      launched.push_back(url);
                                                      return async::Future<bool>::ready(opens);
                                                  });
        view->setContent(*card);
        window.show_all();
        spin([&] { return card->decision() != AccountNudgeCard::Decision::undecided; });
        spin([&] { return !hostApi.accountBinding.is_null(); });
    }
    std::optional<std::string> lastShown() {
        return async::waitFor(mem->read("account_nudge_shown.v1.ann.test"));
    }
    void shot(const std::string& name) { ScreenDriver::shot(*view, VELMARIN_ARTEFACTS_DIR, name); }
};

TEST_F(Nudge, AnOfferedBindingAsksToAddAnAccountAndRecordsTheShowing) {
    paired();
    open();
    spin([&] { return visible("account-nudge"); });
    EXPECT_EQ(text("account-nudge-title"), "Add your own account");
    EXPECT_EQ(text("account-nudge-text"),
              "Link an account you sign in with. Then, if you lose your devices, the owner can "
              "help you get back in.");
    EXPECT_TRUE(visible("account-nudge-add"));
    EXPECT_TRUE(visible("account-nudge-dismiss"));
    // The showing is recorded as soon as the card appears, before a button is pressed. The
    // equality needs clock to stand still between the showing and this line.
    EXPECT_EQ(lastShown(), jsonkit::DateTime::fromSystemTime(clock->now()).toIso8601());
    shot("AccountNudge-offered-en");

    // The sign-in opens; back in the foreground, the binding is read again.
    click("account-nudge-add");
    spin([&] { return !launched.empty(); });
    EXPECT_EQ(launched, std::vector<std::string>{"https://accounts.example/bind?s=1"});
    // The host's answer changes before the app resumes, because the resume is what makes the card
    // read it again. Pausing first turns the resume into a real change of state.
    hostApi.accountBinding = json(R"({"offered":true,"sign_in_bound":true})");
    auto lifecycle = c->read(startup::appLifecycleControllerProvider);
    lifecycle->handleLifecycleState(startup::AppLifecycleState::paused);
    pump();
    lifecycle->handleLifecycleState(startup::AppLifecycleState::resumed);
    spin([&] { return visible("account-nudge-done"); });
    EXPECT_EQ(text("account-nudge-text"),
              "Your account is linked. If you lose your devices, the owner can now help you get "
              "back in.");
    shot("AccountNudge-linked-en");
    click("account-nudge-done");
    EXPECT_FALSE(visible("account-nudge"));

    // A new card within 30 days decides no.
    open();
    EXPECT_EQ(card->decision(), AccountNudgeCard::Decision::no);
    EXPECT_FALSE(visible("account-nudge"));
}

TEST_F(Nudge, NotOfferedOnlyDismissesAndTheGermanTexts) {
    hostApi.accountBinding = json(R"({"offered":false,"sign_in_bound":false})");
    paired();
    open(l10n::Language::de);
    spin([&] { return visible("account-nudge"); });
    EXPECT_EQ(find("account-nudge-add"), nullptr);
    EXPECT_EQ(text("account-nudge-title"), "Füge dein eigenes Konto hinzu");
    shot("AccountNudge-not-offered-de");
    click("account-nudge-dismiss");
    EXPECT_FALSE(visible("account-nudge"));
}

TEST_F(Nudge, TheSignInOpensOnlyAWebPage) {
    paired();
    // Plain http opens for the loopback address but not for a host name, and file, javascript and
    // the app's own scheme are refused. An https page is opened in the offered-binding test.
    for (const auto& [url, opensHere] : std::vector<std::pair<std::string, bool>>{
             {"file:///etc/passwd", false},
             {"javascript:alert(1)", false},
             {"velmarin-chat://pair?a=x", false},
             {"http://accounts.example/bind", false},
             {"http://127.0.0.1:9/bind", true},
         }) {
        SCOPED_TRACE(url);
        // Each open() records a showing, so without this removal the second round would fall
        // inside the 30 days, decide no and never show the add button.
        async::waitFor(mem->remove("account_nudge_shown.v1.ann.test"));
        hostApi.signInUrl = url;
        launched.clear();
        // A snack bar left from the round before would end the wait below at once and hide a wrong
        // result.
        view->dismissSnackBar();
        open();
        spin([&] { return visible("account-nudge-add"); });
        click("account-nudge-add");
        // Waits for either outcome, so a wrong one fails the checks below and does not end as a
        // timeout. The two checks together demand exactly one of them: the page opened or the
        // message shown.
        spin([&] { return visible("snack-bar-text") || !launched.empty(); });
        EXPECT_EQ(!launched.empty(), opensHere);
        EXPECT_EQ(visible("snack-bar-text"), !opensHere);
    }
    // A launcher that opened nothing counts as a failure too.
    async::waitFor(mem->remove("account_nudge_shown.v1.ann.test"));
    hostApi.signInUrl = "https://accounts.example/bind?s=2";
    opens = false;
    view->dismissSnackBar();
    open();
    spin([&] { return visible("account-nudge-add"); });
    click("account-nudge-add");
    spin([&] { return visible("snack-bar-text"); });
    EXPECT_EQ(text("snack-bar-text"), "Couldn’t start the sign-in. Try again.");
    EXPECT_TRUE(dynamic_cast<Gtk::Button*>(find("account-nudge-add"))->is_sensitive());
    shot("AccountNudge-sign-in-failed-en");
}

TEST_F(Nudge, NoPersonRootOrNoPersonMembershipNeverShows) {
    paired(false);
    open();
    EXPECT_EQ(card->decision(), AccountNudgeCard::Decision::no);
    hostApi.config = json(R"({"features":{"person_mls":false}})");
    async::waitFor(crypto::RootKeyStore(mem, clock)
                       .persistPerson("ann.test", "p1", *crypto::ed25519Generate()));
    card.reset();
    restart();
    open();
    EXPECT_EQ(card->decision(), AccountNudgeCard::Decision::no);
    EXPECT_FALSE(visible("account-nudge"));
    // A card that decides no must not write a showing, or it would hold back a rightful one for 30
    // days.
    EXPECT_EQ(lastShown(), std::nullopt);
}

struct FailingStore : keyring::MemoryKeyValueStore {
    async::Future<std::optional<std::string>> read(std::string) override {
        return async::Future<std::optional<std::string>>::failedWith(
            std::runtime_error("keyring locked"));
    }
    async::Future<void> write(std::string, std::string) override {
        return async::Future<void>::failedWith(std::runtime_error("keyring locked"));
    }
};

TEST(OneDeviceNudge, TheFlagIgnoresLetterCaseAndAFailingKeyringReadsFalse) {
    EXPECT_EQ(oneDeviceNudgeDismissedKey("Ann.Test"),
              "velmarin_one_device_nudge_dismissed.ann.test");
    auto mem = std::make_shared<keyring::MemoryKeyValueStore>();
    state::ProviderContainer c({secureStorageProvider.overrideWithValue(mem)});
    // The listener stays for the whole test, so the true read later has to come from the dismissal
    // renewing the value, not from the provider having been dropped between the reads.
    auto keep = c.listen(oneDeviceNudgeDismissedProvider("ANN.test"), [](auto*, auto&) {});
    EXPECT_FALSE(async::waitFor(c.read(oneDeviceNudgeDismissedProvider("ANN.test").future())));
    async::waitFor(dismissOneDeviceNudge(c, "ANN.test"));
    // Read again after the dismissal, and shared by every spelling.
    EXPECT_TRUE(async::waitFor(c.read(oneDeviceNudgeDismissedProvider("ANN.test").future())));
    EXPECT_TRUE(async::waitFor(c.read(oneDeviceNudgeDismissedProvider("ann.test").future())));
    EXPECT_EQ(async::waitFor(mem->read("velmarin_one_device_nudge_dismissed.ann.test")), "true");

    state::ProviderContainer failing(
        {secureStorageProvider.overrideWithValue(std::make_shared<FailingStore>())});
    // With reads and writes both failing, the dismissal is lost and the flag reads false, so the
    // nudge can come back but the keyring error does not surface.
    async::waitFor(dismissOneDeviceNudge(failing, "ann.test"));
    EXPECT_FALSE(
        async::waitFor(failing.read(oneDeviceNudgeDismissedProvider("ann.test").future())));
}

}  // namespace
}  // namespace velmarin::features
