// The signed-in application as the runner hosts it: the root of the
// interface in a real window over the operator host on loopback, walked as
// a user would: the chats list with its groups, a link opened in the
// desktop's handler, an image from a TLS host, who wrote what, and a send
// that failed.
#include <gtest/gtest.h>

#include <gio/gio.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "app/data/account/account_repository.h"
#include "app/data/local/message_db.h"
#include "app/data/local/tests/store_fixture.h"
#include "app/features/chat/message_actions_view.h"
#include "app/features/chat/reply_quote.h"
#include "app/features/conversations/group_titles.h"
#include "app/features/root/gtk_clipboard.h"
#include "app/features/root/velmarin_chat_app.h"
#include "app/features/shells/tests/view_support.h"
#include "app/features/tests/pointer_input.h"
#include "app/features/tests/test_browser.h"
#include "app/features/tests/view_support.h"
#include "app/profiles/profile_registry.h"
#include "app/providers/app_phase.h"
#include "app/providers/chat_repository_providers.h"
#include "app/providers/chat_state.h"
#include "app/providers/conversations.h"
#include "app/providers/database_providers.h"
#include "app/providers/group_providers.h"
#include "app/providers/identity_providers.h"
#include "app/providers/mls_providers.h"
#include "app/providers/notification_providers.h"
#include "app/providers/preferences.h"
#include "app/providers/tests/signed_in_pairing.h"
#include "app/providers/version_providers.h"
#include "app/push/tests/notification_fixture.h"
#include "app/services/groups/group_lane.h"
#include "app/services/groups/group_thread_store.h"
#include "test_support/gtk_test_program.h"
#include "test_support/loopback_endpoints.h"
#include "test_support/loopback_host.h"
#include "test_support/loopback_host_api.h"
#include "test_support/loopback_hosted.h"
#include "test_support/loopback_relay.h"
#include "test_support/loopback_tls.h"
#include "toolkit/ui/rich_text.h"
#include "toolkit/ui/style.h"

namespace velmarin::features {
namespace {

namespace fs = std::filesystem;
namespace vt = viewtest;
using jsonkit::Value;
using test::HostApiFake;

// What the desktop's https handler was handed, one URL a line.
std::string launchedFile() {
    return std::string(g_get_tmp_dir()) + "/velmarin-window-launched-" + std::to_string(getpid());
}

using testing::imageBytes;
using testing::readFile;

Value group(const std::string& id, const std::string& updated) {
    Value v = HostApiFake::conversation(id, "group.local");
    v["counterparty_kind"] = "group";
    v["group_ref"] = "ref-" + id;
    v["updated_at"] = updated;
    return v;
}

Value person(const std::string& id, const std::string& target, const std::string& updated) {
    Value v = HostApiFake::conversation(id, target);
    v["counterparty_kind"] = "velmarin";
    v["updated_at"] = updated;
    return v;
}

Value textMessage(const std::string& id, int64_t seq, const std::string& text,
                  const std::string& role, const std::string& principal) {
    Value m = HostApiFake::message(id, "c1", seq, text);
    m["role"] = role;
    m["sender_principal_id"] = principal;
    return m;
}

Value imageMessage(const std::string& id, int64_t seq, const std::string& url) {
    Value m = HostApiFake::message(id, "c1", seq, "");
    Value block = Value::object();
    block["type"] = "image";
    block["url"] = url;
    m["blocks"] = Value::array();
    m["blocks"].push_back(block);
    return m;
}

struct SignedInWindow : ::testing::Test {
    test::LoopbackHost host;
    HostApiFake& fake = test::installHostApi(host);
    data::testing::StoreFixture stores;
    std::shared_ptr<data::MessageDb> db = std::make_shared<data::MessageDb>(stores.environment());
    std::shared_ptr<data::AccountRepository> account =
        std::make_shared<data::AccountRepository>(stores.environment());
    std::shared_ptr<push::testing::RecordingRenderer> renderer =
        std::make_shared<push::testing::RecordingRenderer>();
    std::map<std::string, std::string> groupTitles;
    std::string token = "tok";
    // What the group lane hears, when a test plays it.
    std::optional<async::StreamController<groups::GroupThreadEvent>> laneEvents;
    std::shared_ptr<state::ProviderContainer> providers;
    std::unique_ptr<Gtk::Window> window;
    std::unique_ptr<Gtk::Box> box;
    std::unique_ptr<VelmarinChatApp> app;

    SignedInWindow() {
        host.on("GET", "/v1/me",
                test::Reply::json(200, *jsonkit::parse(R"({"id":"p-ann","role":"owner"})")));
        fake.conversations = {
            person("c1", "ada.example", "2026-01-01T10:05:00.000Z"),
            group("g1", "2026-01-01T10:04:00.000Z"),
            person("c2", "bob.example", "2026-01-01T10:03:00.000Z"),
            group("g2", "2026-01-01T10:02:00.000Z"),
            group("g3", "2026-01-01T10:01:00.000Z"),
        };
        // Who wrote what is the host's word on the principal, not the role:
        // a "user" line from someone else is theirs.
        fake.messages["c1"] = {
            textMessage("m1", 1, "Read https://example.org/docs first.", "user", "p-ada"),
            textMessage("m2", 2, "Done.", "assistant", "p-ann")};
        groupTitles = {{"g1", "Climbing"}, {"g2", "Book club"}, {"g3", "Family"}};
    }
    ~SignedInWindow() override {
        app.reset();
        window.reset();
        box.reset();
        providers.reset();
        async::runUntilIdle();
        async::waitFor(db->close());
    }

    // The host keeps the messages unless `deviceHeld`.
    // `theme` none: the stored choice, as the runner has it.
    void start(const std::string& locale, bool deviceHeld = false,
               std::optional<providers::ThemeMode> theme = providers::ThemeMode::light) {
        models::Session session =
            providers::testing::signedInSession("ann.example", host.baseUrl(), token);
        if (!deviceHeld) session.keyCustody = "operator_held";
        const std::map<std::string, std::string> titles = groupTitles;
        std::vector<state::Override> lane;
        if (laneEvents)
            lane.push_back(providers::groupLaneProvider.overrideWith(
                [this](state::Ref& ref) -> std::shared_ptr<data::GroupLane> {
                    auto out = std::make_shared<groups::GroupLane>();
                    auto store = std::make_shared<groups::GroupThreadStore>(
                        db, stores.keyring, "ann.example", ref.watch(startup::appClockProvider));
                    out->setRecorder(
                        groups::GroupThreadRecorder::start(store, laneEvents->stream()));
                    return out;
                }));
        std::vector<state::Override> overrides =
            providers::testing::signedIn(session, stores.keyring);
        for (auto& o : std::vector<state::Override>{
                 providers::secureStorageProvider.overrideWithValue(
                     std::static_pointer_cast<keyring::KeyValueStore>(stores.keyring)),
                 providers::messageDbProvider.overrideWithValue(db),
                 providers::accountRepositoryProvider.overrideWithValue(account),
                 providers::notificationRendererProvider.overrideWithValue(
                     std::static_pointer_cast<push::NotificationRenderer>(renderer)),
                 // The groups' own names come from their profiles (the group
                 // engine); here they are given.
                 conversations::groupTitlesProvider.overrideWith([titles](state::Ref&) {
                     return async::Future<std::map<std::string, std::string>>::ready(titles);
                 }),
             })
            overrides.push_back(std::move(o));
        for (auto& o : lane)
            overrides.push_back(std::move(o));
        providers = std::make_shared<state::ProviderContainer>(std::move(overrides));
        window = std::make_unique<Gtk::Window>();
        box = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 0);
        window->set_default_size(1280, 720);
        window->add(*box);
        app = std::make_unique<VelmarinChatApp>(*box, providers, locale, theme);
        window->show_all();
        window->present();
        settle([] { return false; }, 300);
    }

    // Runs the loop until `done` (or for `ms` when it never is).
    bool settle(const std::function<bool()>& done, int ms = 5000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (std::chrono::steady_clock::now() < until) {
            while (Gtk::Main::events_pending())
                Gtk::Main::iteration(false);
            async::runUntilIdle();
            if (done()) return true;
            g_usleep(5000);
        }
        return done();
    }
    Gtk::Widget* find(const std::string& name) { return ui::findByName(*window, name); }
    void go(const std::string& location) {
        app->router().go(location);
        settle([] { return false; }, 300);
    }
    std::string textOf(Gtk::Widget& root, const std::string& name) {
        return vt::textOf(root, name);
    }
    // The thread's message row holding `part` (a block view's name) and,
    // when given, the text `text`.
    Gtk::Widget* messageRow(const std::string& part, const std::string& text = {}) {
        Gtk::Widget* list = find("message-list");
        if (list == nullptr) return nullptr;
        Gtk::Widget* hit = nullptr;
        ui::forEachDescendant(*list, [&](Gtk::Widget& w) {
            if (w.get_name() != "message-row" || !w.get_mapped()) return;
            Gtk::Widget* view = ui::findByName(w, part);
            if (view == nullptr) return;
            auto* rich = dynamic_cast<ui::RichText*>(view);
            if (text.empty() || (rich != nullptr && rich->text() == text)) hit = &w;
        });
        return hit;
    }
    static const chat::CheckMark* markOf(Gtk::Widget& row) {
        return dynamic_cast<chat::CheckMark*>(ui::findByName(row, "check-mark"));
    }
};

TEST_F(SignedInWindow, EachGroupIsItsOwnRowNamedByItsProfile) {
    for (const std::string locale : {"en", "de"}) {
        SCOPED_TRACE(locale);
        start(locale);
        go("/");
        ASSERT_TRUE(settle([&] { return find("chat-group:group:ref-g3") != nullptr; }))
            << "the list never showed the third group";
        struct Row {
            std::string key, title;
        };
        for (const Row& r : {Row{"chat-group:velmarin:ada.example", "ada.example"},
                             Row{"chat-group:group:ref-g1", "Climbing"},
                             Row{"chat-group:velmarin:bob.example", "bob.example"},
                             Row{"chat-group:group:ref-g2", "Book club"},
                             Row{"chat-group:group:ref-g3", "Family"}}) {
            Gtk::Widget* row = find(r.key);
            ASSERT_NE(row, nullptr) << r.key;
            EXPECT_EQ(textOf(*row, "tile-title"), r.title) << r.key;
            EXPECT_EQ(ui::findByName(*row, "tile-threads"), nullptr) << r.key;
        }
        vt::saveShot(*window, "signed-in-groups-" + locale);
        app.reset();
        window.reset();
        box.reset();
        providers.reset();
    }
}

// What arrives while the list shows: a message for a listed conversation
// raises its row's unread count (kept through a reload from the host, which
// keeps none) until it is read; one for a conversation the list has not seen
// brings its row without a restart.
TEST_F(SignedInWindow, ArrivalsRaiseUnreadCountsAndBringNewConversations) {
    start("en");
    go("/");
    const std::string bob = "chat-group:velmarin:bob.example";
    const std::string cy = "chat-group:velmarin:cy.example";
    ASSERT_TRUE(settle([&] { return find(bob) != nullptr; })) << "the list never showed bob";
    EXPECT_EQ(ui::findByName(*find(bob), "tile-unread"), nullptr);
    const auto unreadOf = [&](const std::string& key) -> std::string {
        Gtk::Widget* row = find(key);
        if (row == nullptr || ui::findByName(*row, "tile-unread") == nullptr) return "";
        return textOf(*row, "tile-unread");
    };
    const auto arrive = [&](const std::string& id, const std::string& conversation,
                            const std::string& at) {
        Value m = HostApiFake::message(id, conversation, 1, "hello");
        m["created_at"] = at;
        auto delivery = providers->read(providers::messageDeliveryProvider);
        auto delivering = delivery->deliver({models::ChatMessage::fromJson(m)});
        ASSERT_TRUE(settle([&] { return delivering.isReady(); })) << "never delivered " << id;
    };

    arrive("b1", "c2", "2026-01-01T10:06:00.000Z");
    EXPECT_TRUE(settle([&] { return unreadOf(bob) == "1"; })) << "unread: " << unreadOf(bob);
    arrive("b2", "c2", "2026-01-01T10:07:00.000Z");
    EXPECT_TRUE(settle([&] { return unreadOf(bob) == "2"; })) << "unread: " << unreadOf(bob);
    auto refreshing = providers->read(providers::conversationsProvider.notifier())->refresh();
    ASSERT_TRUE(settle([&] { return refreshing.isReady(); }));
    settle([] { return false; }, 200);
    EXPECT_EQ(unreadOf(bob), "2") << "a reload from the host dropped the count";

    fake.conversations.push_back(person("c9", "cy.example", "2026-01-01T10:08:00.000Z"));
    arrive("y1", "c9", "2026-01-01T10:08:00.000Z");
    EXPECT_TRUE(settle([&] { return find(cy) != nullptr; })) << "the new conversation never came";
    EXPECT_TRUE(settle([&] { return unreadOf(cy) == "1"; })) << "unread: " << unreadOf(cy);

    auto reading = providers->read(providers::messageDeliveryProvider)->conversationOpened("c2");
    ASSERT_TRUE(settle([&] { return reading.isReady(); }));
    EXPECT_TRUE(settle([&] { return find(bob) != nullptr && unreadOf(bob).empty(); }))
        << "reading left the count: " << unreadOf(bob);
    vt::saveShot(*window, "signed-in-arrivals-en");
}

// A group first heard of by the group lane (an invitation) comes into the
// list without a restart.
TEST_F(SignedInWindow, AGroupFirstHeardByTheLaneComesIntoTheList) {
    laneEvents.emplace(async::StreamController<groups::GroupThreadEvent>::broadcast());
    groupTitles["g9"] = "Sailing";
    start("en");
    go("/");
    const std::string sailing = "chat-group:group:ref-g9";
    ASSERT_TRUE(settle([&] { return find("chat-group:group:ref-g3") != nullptr; }));
    EXPECT_EQ(find(sailing), nullptr);
    fake.conversations.push_back(group("g9", "2026-01-01T10:09:00.000Z"));
    laneEvents->add(groups::GroupThreadEvent{"g9", groups::GroupInvited{"ref-g9", "bob.example"}});
    EXPECT_TRUE(settle([&] { return find(sailing) != nullptr; })) << "the group never came";
    if (Gtk::Widget* row = find(sailing)) {
        EXPECT_EQ(textOf(*row, "tile-title"), "Sailing");
    }
}

TEST_F(SignedInWindow, ALinkOpensInTheDesktopsHandlerAndTheOwnLinesAreTheOwnPrincipals) {
    std::remove(launchedFile().c_str());
    start("en");
    go("/c/c1");
    const std::string first = "Read https://example.org/docs first.";
    ASSERT_TRUE(settle([&] {
        return messageRow("block-text", first) != nullptr && messageRow("block-text", "Done.");
    })) << "the thread never showed";
    // The principal id decides: m1 came with role "user" from Ada, m2 is
    // Ann's; only the own lines carry a delivery mark.
    EXPECT_TRUE(settle([&] {
        return markOf(*messageRow("block-text", "Done.")) != nullptr &&
               markOf(*messageRow("block-text", first)) == nullptr;
    })) << "the bubbles are not attributed by the principal id";

    auto* text =
        dynamic_cast<ui::RichText*>(ui::findByName(*messageRow("block-text", first), "block-text"));
    ASSERT_NE(text, nullptr);
    const ui::TextRun* link = nullptr;
    for (const ui::TextRun& r : text->runs())
        if (r.underline) link = &r;
    ASSERT_NE(link, nullptr);
    link->action();
    ASSERT_TRUE(settle([&] { return find("link-sheet-open") != nullptr; }));
    // The sheet has the keyboard: Esc closes it.
    shells::test::pressKey(*window, GDK_KEY_Escape);
    ASSERT_TRUE(settle([&] { return find("link-sheet") == nullptr; })) << "Esc left the sheet";
    link->action();
    ASSERT_TRUE(settle([&] { return find("link-sheet-open") != nullptr; }));
    vt::saveShot(*window, "signed-in-link-sheet");
    dynamic_cast<Gtk::Button*>(find("link-sheet-open"))->clicked();
    EXPECT_TRUE(settle([&] { return !readFile(launchedFile()).empty(); }))
        << "the handler never got the link";
    EXPECT_EQ(readFile(launchedFile()), "https://example.org/docs\n");
}

// The colour most of a widget shows.
uint32_t colourOf(Gtk::Widget& w) {
    int x = 0, y = 0;
    w.translate_coordinates(*w.get_toplevel(), 0, 0, x, y);
    return vt::dominantColour(
        vt::render(w), Gdk::Rectangle(x, y, w.get_allocated_width(), w.get_allocated_height()));
}

double luminance(uint32_t rgb) {
    return (0.2126 * ((rgb >> 16) & 0xFF) + 0.7152 * ((rgb >> 8) & 0xFF) + 0.0722 * (rgb & 0xFF)) /
           255.0;
}

// Dark chosen in the settings while a thread shows: the toolkit's own
// widgets (the list's segments, the composer) turn dark with the pages, and
// the open thread's bubbles take the dark colours; back to light, light again.
TEST_F(SignedInWindow, TheChosenThemeReachesTheToolkitsWidgetsAndTheOpenThread) {
    start("en", false, std::nullopt);
    go("/c/c1");
    const std::string first = "Read https://example.org/docs first.";
    ASSERT_TRUE(settle([&] { return messageRow("block-text", first) != nullptr; }));
    auto themes = providers->read(providers::themeModeProvider.notifier());
    struct Case {
        providers::ThemeMode mode;
        bool dark;
    };
    for (const Case& c :
         {Case{providers::ThemeMode::dark, true}, Case{providers::ThemeMode::light, false}}) {
        SCOPED_TRACE(c.dark ? "dark" : "light");
        auto setting = themes->setThemeMode(c.mode);
        ASSERT_TRUE(settle([&] { return setting.isReady(); }));
        ASSERT_TRUE(settle([&] { return app->darkTheme() == c.dark; }));
        ASSERT_TRUE(settle([&] {
            return messageRow("block-text", first) != nullptr && find("desktop-list-switch-1");
        }));
        settle([] { return false; }, 300);
        const auto tokens = c.dark ? theme::VelmarinTokens::dark() : theme::VelmarinTokens::light();
        for (const char* name : {"desktop-list-switch-1", "composer-field"}) {
            const double l = luminance(colourOf(*find(name)));
            if (c.dark) {
                EXPECT_LT(l, 0.35) << name;
            } else {
                EXPECT_GT(l, 0.65) << name;
            }
        }
        Gtk::Widget* bubble = ui::findByName(*messageRow("block-text", first), "message-bubble");
        ASSERT_NE(bubble, nullptr);
        const theme::Color in = tokens.bubbleIn;
        const uint32_t want = (uint32_t{in.r} << 16) | (uint32_t{in.g} << 8) | in.b;
        EXPECT_EQ(colourOf(*bubble), want);
        vt::saveShot(*window, std::string("signed-in-theme-") + (c.dark ? "dark" : "light"));
    }
}

// The devices page over the host's own list of enrollments: this device is
// listed, not an error about a field the host left out.
// Both lists the loopback host can answer with: the enrollments table and
// the relay's devices.
TEST_F(SignedInWindow, TheDevicesPageListsTheHostsEnrollments) {
    for (const std::string lister : {"endpoints", "relay"}) {
        SCOPED_TRACE(lister);
        if (lister == "endpoints") {
            token = test::installEndpoints(host)
                        .addEnrollment("ann.example", "Ann's laptop", "client_held")
                        .token;
        } else {
            test::RelayFake& relay = test::installRelay(host);
            test::RelayFake::Device d;
            d.velmarin = "ann.example";
            d.token = token = "tok-relay";
            d.enrollmentId = "e1";
            d.label = "Ann's laptop";
            d.createdAt = "2026-01-01T00:00:00.000Z";
            relay.devices.push_back(d);
        }
        start("en");
        go("/settings/devices");
        ASSERT_TRUE(settle([&] {
            return find("devices-error") != nullptr || find("devices-add") != nullptr;
        })) << "the devices page never loaded";
        EXPECT_EQ(find("devices-error"), nullptr) << textOf(*window, "devices-error");
        vt::saveShot(*window, "signed-in-devices-" + lister);
        app.reset();
        window.reset();
        box.reset();
        providers.reset();
    }
}

TEST_F(SignedInWindow, AnImageFromATlsHostIsDrawnAndItsRowTakesItsHeight) {
    test::TestCa ca;
    const std::string png = imageBytes(600, 300);
    test::LoopbackTlsListener tls(ca.issue("localhost"));
    tls.setScript({"HTTP/1.1 200 OK\r\nContent-Type: image/png\r\nContent-Length: " +
                       std::to_string(png.size()) + "\r\nConnection: close\r\n\r\n" + png,
                   false, false});
    // The test CA is the only one this process trusts.
    const fs::path caFile =
        fs::path(g_get_tmp_dir()) / ("velmarin-window-ca-" + std::to_string(getpid()) + ".pem");
    ca.writePem(caFile.string());
    GError* error = nullptr;
    GTlsDatabase* trust = g_tls_file_database_new(caFile.c_str(), &error);
    ASSERT_NE(trust, nullptr);
    GTlsDatabase* before = g_tls_backend_get_default_database(g_tls_backend_get_default());
    g_tls_backend_set_default_database(g_tls_backend_get_default(), trust);

    const std::string url = "https://localhost:" + std::to_string(tls.port()) + "/photo.png";
    fake.messages["c1"].push_back(imageMessage("m3", 3, url));
    start("en");
    go("/c/c1");
    EXPECT_TRUE(settle([&] {
        Gtk::Widget* row = messageRow("block-image");
        return row != nullptr && ui::findByName(*row, "block-image")->get_allocated_height() > 150;
    })) << "the image was not drawn at its height";
    Gtk::Widget* row = messageRow("block-image");
    ASSERT_NE(row, nullptr);
    Gtk::Widget* image = ui::findByName(*row, "block-image");
    EXPECT_EQ(messageRow("block-image-broken"), nullptr);
    // The row holds the whole image, no part of it cut off.
    EXPECT_GE(row->get_allocated_height(), image->get_allocated_height());
    ASSERT_FALSE(tls.connections().empty());
    EXPECT_TRUE(tls.connections().front()->handshakeDone);
    vt::saveShot(*window, "signed-in-image");

    app.reset();
    window.reset();
    g_tls_backend_set_default_database(g_tls_backend_get_default(), before);
    if (before) g_object_unref(before);
    g_object_unref(trust);
    fs::remove(caFile);
    test::settleTlsThreads();
}

TEST_F(SignedInWindow, AFailedSendStaysInTheThreadMarkedFailed) {
    // The host refuses the message; on a device that keeps the keys the
    // engine cannot seal it (no root key here), after the copy was stored.
    struct Case {
        std::string locale;
        bool deviceHeld;
    };
    host.on("POST", "/v1/chat/conversations/:id/messages",
            test::Reply::json(500, *jsonkit::parse(R"({"error":{"code":"boom"}})")));
    // A long thread, read from its top.
    for (int i = 3; i < 40; ++i)
        fake.messages["c1"].push_back(textMessage(
            "m" + std::to_string(i), i, "Line " + std::to_string(i), "assistant", "p-ada"));
    for (const Case& c : {Case{"en", false}, Case{"de", true}}) {
        SCOPED_TRACE(c.locale);
        start(c.locale, c.deviceHeld);
        go("/c/c1");
        ASSERT_TRUE(settle([&] { return find("composer-field") != nullptr; }));
        if (!c.deviceHeld) {
            ASSERT_TRUE(settle([&] { return messageRow("block-text", "Line 39") != nullptr; }));
            auto* list = dynamic_cast<Gtk::ScrolledWindow*>(find("message-list"));
            ASSERT_NE(list, nullptr);
            list->get_vadjustment()->set_value(0);
            settle([] { return false; }, 300);
            ASSERT_EQ(messageRow("block-text", "Line 39"), nullptr) << "the thread is not long";
        }
        auto* input = dynamic_cast<Gtk::TextView*>(find("composer-field"));
        ASSERT_NE(input, nullptr);
        const std::string typed = "Are we still on for Friday? " + c.locale;
        input->get_buffer()->set_text(typed);
        input->grab_focus();
        shells::test::pressKey(*window, GDK_KEY_Return);
        ASSERT_TRUE(settle([&] {
            return find("chat-error-banner") && find("chat-error-banner")->get_visible();
        })) << "the send never failed";
        // The banner stands above the thread, never over it, its band the
        // column's width with its text inside the band's padding.
        Gtk::Widget* banner = find("chat-error-banner");
        Gtk::Widget* thread = find("message-list");
        int bannerX = 0, bannerY = 0;
        ASSERT_TRUE(banner->translate_coordinates(*thread, 0, 0, bannerX, bannerY));
        EXPECT_LE(bannerY + banner->get_allocated_height(), 0) << "the banner covers the thread";
        EXPECT_GE(banner->get_allocated_width(), thread->get_allocated_width());
        int textX = 0, textY = 0;
        ASSERT_TRUE(find("chat-error-text")->translate_coordinates(*banner, 0, 0, textX, textY));
        EXPECT_GE(textY, 8);
        EXPECT_LE(textY + find("chat-error-text")->get_allocated_height(),
                  banner->get_allocated_height() - 8);
        // The text left the composer and stands in the thread, marked failed.
        EXPECT_EQ(input->get_buffer()->get_text(), "");
        ASSERT_TRUE(settle([&] { return messageRow("block-text", typed) != nullptr; }))
            << "the failed copy is not in the thread";
        // Where the user can see it: in the thread's viewport, read from the
        // top or not.
        Gtk::Widget* sent = messageRow("block-text", typed);
        int x = 0, y = 0;
        ASSERT_TRUE(sent->translate_coordinates(*find("message-list"), 0, 0, x, y));
        EXPECT_GE(y, 0);
        EXPECT_LT(y, find("message-list")->get_allocated_height());
        const chat::CheckMark* mark = markOf(*messageRow("block-text", typed));
        ASSERT_NE(mark, nullptr);
        EXPECT_EQ(mark->status(), models::DeliveryStatus::failed);
        vt::saveShot(*window, "signed-in-failed-send-" + c.locale);
        app.reset();
        window.reset();
        box.reset();
        providers.reset();
    }
}

// Where the newest row of the thread stands: its bottom edge's distance
// from the viewport's bottom (negative: cut off), and the view's distance
// from the end of the content.
struct BottomView {
    int rowGap = 0;
    double fromEnd = 0;
};

TEST_F(SignedInWindow, TheThreadStaysAtItsBottomForATallArrivalAndTheOwnSend) {
    for (int i = 3; i < 40; ++i)
        fake.messages["c1"].push_back(textMessage(
            "m" + std::to_string(i), i, "Line " + std::to_string(i), "assistant", "p-ada"));
    start("en");
    go("/c/c1");
    ASSERT_TRUE(settle([&] { return messageRow("block-text", "Line 39") != nullptr; }));
    auto* list = dynamic_cast<Gtk::ScrolledWindow*>(find("message-list"));
    ASSERT_NE(list, nullptr);
    const auto bottom = [&](const std::string& text) -> std::optional<BottomView> {
        Gtk::Widget* row = messageRow("block-text", text);
        if (row == nullptr) return std::nullopt;
        int x = 0, y = 0;
        if (!row->translate_coordinates(*list, 0, 0, x, y)) return std::nullopt;
        auto adj = list->get_vadjustment();
        return BottomView{list->get_allocated_height() - (y + row->get_allocated_height()),
                          adj->get_upper() - adj->get_page_size() - adj->get_value()};
    };
    // The newest row rests on the bottom: all of it in view, no more below
    // it than the thread's padding and the row's gap.
    const auto resting = [&](const std::string& text) {
        const auto b = bottom(text);
        return b && b->rowGap >= 0 && b->rowGap <= 16 && b->fromEnd <= 1;
    };
    const auto describe = [&](const std::string& text) {
        const auto b = bottom(text);
        return b ? "gap " + std::to_string(b->rowGap) + ", from end " + std::to_string(b->fromEnd)
                 : std::string("not shown");
    };
    ASSERT_TRUE(settle([&] { return resting("Line 39"); })) << describe("Line 39");

    // A tall message arrives while the view is at the bottom: once shown it
    // never leaves the bottom, not for a frame.
    std::string tall;
    for (int i = 0; i < 60; ++i)
        tall += "A long line of the tall message that wraps many times. ";
    tall.pop_back();
    ASSERT_TRUE(settle([&] { return fake.conversationStreams.count("c1") > 0; }));
    auto& stream = fake.conversationStream("c1");
    jsonkit::Value start = *jsonkit::parse(
        R"({"type":"message_start","message":{"id":"t1","conversation_id":"c1","seq":0,)"
        R"("role":"assistant","sender_principal_id":"p-ada"}})");
    jsonkit::Value block = *jsonkit::parse(R"({"type":"block_start","index":0,"block":{}})");
    block["block"]["type"] = "text";
    block["block"]["text"] = tall;
    stream.send("", start);
    stream.send("", block);
    stream.send("", *jsonkit::parse(R"({"type":"block_stop","index":0})"));
    stream.send("", *jsonkit::parse(R"({"type":"message_stop","message":{"id":"t1","seq":40}})"));
    ASSERT_TRUE(settle([&] { return bottom(tall).has_value(); })) << "the tall one never came";
    std::vector<std::string> seen;
    settle(
        [&] {
            if (!resting(tall)) seen.push_back(describe(tall));
            return false;
        },
        1000);
    EXPECT_TRUE(seen.empty()) << "left the bottom: " << ::testing::PrintToString(seen);
    EXPECT_GT(messageRow("block-text", tall)->get_allocated_height(), 100);

    // The own send, with a reply open and a composer grown by its lines: the
    // reply strip closes and the composer shrinks, and the sent message is
    // all in view at the bottom.
    // While the strip opens and the composer grows the viewport shrinks
    // from below: the tall message's bottom stays in view.
    const auto inView = [&](const std::string& text) {
        const auto b = bottom(text);
        return b && b->rowGap >= 0 && b->rowGap <= 16;
    };
    auto notifier = providers->read(providers::chatStateProvider("c1").notifier());
    notifier->startReply(providers->read(providers::chatStateProvider("c1")).messages->back(), "");
    ASSERT_TRUE(settle([&] { return find("reply-strip") != nullptr; }));
    settle([] { return false; }, 300);
    EXPECT_TRUE(inView(tall)) << "with the reply strip: " << describe(tall);
    auto* input = dynamic_cast<Gtk::TextView*>(find("composer-field"));
    ASSERT_NE(input, nullptr);
    const std::string typed = "First line\nSecond line\nThird line\nFourth line";
    input->get_buffer()->set_text(typed);
    input->grab_focus();
    settle([] { return false; }, 300);
    EXPECT_TRUE(inView(tall)) << "with the composer grown: " << describe(tall);
    shells::test::pressKey(*window, GDK_KEY_Return);
    ASSERT_TRUE(settle([&] { return bottom(typed).has_value(); })) << "the send never showed";
    seen.clear();
    settle(
        [&] {
            if (!resting(typed)) seen.push_back(describe(typed));
            return false;
        },
        1500);
    EXPECT_TRUE(resting(typed)) << describe(typed);
    vt::saveShot(*window, "signed-in-thread-bottom");
}

// The window keeps the size the user gave it: opening conversations whose
// header, apps and screens carry long names grows it by no pixel, in a
// wide and a narrow window.
TEST_F(SignedInWindow, OpeningConversationsKeepsTheWindowsSize) {
    test::HostedFake& hosted = test::installHosted(host);
    hosted.me = *jsonkit::parse(R"({"id":"p-ann","role":"owner"})");
    const std::string longName(90, 'w');
    const std::string longWords = "a rather long name that goes on and on about the unit it is for";
    for (int i = 0; i < 3; ++i) {
        hosted.apps.push_back(test::HostedFake::app(longName + std::to_string(i)));
        hosted.surfaces.push_back(test::HostedFake::surface(
            "s" + std::to_string(i), longWords + " " + longName + std::to_string(i)));
    }
    Value agent = HostApiFake::conversation("a1", "operator.example");
    agent["counterparty_kind"] = "agent";
    agent["title"] = longWords + " " + longName;
    agent["agent_session_name"] = longName;
    agent["updated_at"] = "2026-01-01T10:06:00.000Z";
    fake.conversations.insert(fake.conversations.begin(), agent);
    fake.conversations.push_back(person("c3", longName + ".example", "2026-01-01T10:00:00.000Z"));
    fake.messages["a1"] = {textMessage("a-m1", 1, longName + " " + longWords, "assistant", "p-op")};
    struct Case {
        int width, height;
        std::string locale;
    };
    for (const Case& c : {Case{1280, 720, "en"}, Case{700, 720, "en"}, Case{1280, 720, "de"}}) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height) + " " + c.locale);
        groupTitles["g1"] = longWords + " " + longName;
        start(c.locale);
        window->resize(c.width, c.height);
        settle([] { return false; }, 300);
        const auto size = [&] {
            int w = 0, h = 0;
            window->get_size(w, h);
            return std::to_string(w) + "x" + std::to_string(h);
        };
        const std::string given = std::to_string(c.width) + "x" + std::to_string(c.height);
        ASSERT_EQ(size(), given) << "before any conversation";
        for (const std::string where : {"/c/a1", "/c/c3", "/c/g1", "/c/a1", "/c/c1"}) {
            SCOPED_TRACE(where);
            go(where);
            if (where == "/c/a1") {
                ASSERT_TRUE(settle([&] {
                    return vt::shown(*window, "apps-card") && vt::shown(*window, "surfaces-card");
                })) << "the cards never showed";
                // Opened, the apps card lists every app.
                if (auto* row = dynamic_cast<Gtk::Button*>(find("apps-card-row"))) row->clicked();
            }
            settle([] { return false; }, 500);
            EXPECT_EQ(size(), given);
        }
        vt::saveShot(*window, "signed-in-size-" + std::to_string(c.width) + "-" + c.locale);
        app.reset();
        window.reset();
        box.reset();
        providers.reset();
    }
}

// A group thread keeps the one-to-one thread's side margins: the others'
// bubbles as far from the left side, the own ones as far from the right.
TEST_F(SignedInWindow, AGroupThreadKeepsTheOneToOneThreadsSideMargins) {
    laneEvents.emplace(async::StreamController<groups::GroupThreadEvent>::broadcast());
    start("en");
    // The gaps of `part`'s widgets (mapped ones) to `list`'s left and right
    // sides, the smallest of each.
    struct Gaps {
        int left = 1 << 20, right = 1 << 20;
    };
    const auto gapsOf = [&](const std::string& listName,
                            const std::function<bool(Gtk::Widget&)>& part) {
        Gaps out;
        Gtk::Widget* list = find(listName);
        if (list == nullptr) return out;
        ui::forEachDescendant(*list, [&](Gtk::Widget& w) {
            if (!w.get_mapped() || !part(w)) return;
            int x = 0, y = 0;
            w.translate_coordinates(*list, 0, 0, x, y);
            out.left = std::min(out.left, x);
            out.right =
                std::min(out.right, list->get_allocated_width() - x - w.get_allocated_width());
        });
        return out;
    };
    go("/c/c1");
    ASSERT_TRUE(settle([&] { return messageRow("block-text", "Done.") != nullptr; }));
    settle([] { return false; }, 300);
    Gtk::Widget* own = messageRow("block-text", "Done.");
    Gtk::Widget* others = messageRow("block-text", "Read https://example.org/docs first.");
    ASSERT_NE(own, nullptr);
    ASSERT_NE(others, nullptr);
    const auto othersBubble = [&](Gtk::Widget& w) {
        return w.get_name() == "message-bubble" && w.is_ancestor(*others);
    };
    // The own row ends with its avatar: the row's right gap is the thread's.
    int ownRight = 1 << 20;
    if (auto* row = dynamic_cast<chat::MessageBubbleView*>(own); row && row->avatarArea()) {
        Gtk::Widget* list = find("message-list");
        int x = 0, y = 0;
        row->translate_coordinates(*list, row->avatarArea()->get_x(), 0, x, y);
        ownRight = list->get_allocated_width() - x - row->avatarArea()->get_width();
    }
    const int othersLeft = gapsOf("message-list", othersBubble).left;
    ASSERT_LT(ownRight, 1 << 20) << "the own line's avatar never showed";
    ASSERT_LT(othersLeft, 1 << 20) << "the others' bubble never showed";

    go("/c/g1");
    laneEvents->add(groups::GroupThreadEvent{
        "g1", groups::GroupMessageReceived{
                  "ref-g1", "bob.example", {models::TextBlock{"Hi all", {}, {}, {}, {}}}}});
    laneEvents->add(groups::GroupThreadEvent{
        "g1", groups::GroupMessageReceived{
                  "ref-g1", "ann.example", {models::TextBlock{"Hello club", {}, {}, {}, {}}}}});
    const auto groupBubble = [](const char* cls) {
        return [cls](Gtk::Widget& w) {
            return w.get_name() == "group-message-bubble" && w.get_style_context()->has_class(cls);
        };
    };
    ASSERT_TRUE(settle([&] {
        return gapsOf("group-thread-list", groupBubble("vm-group-bubble-own")).right < (1 << 20) &&
               gapsOf("group-thread-list", groupBubble("vm-group-bubble")).left < (1 << 20);
    })) << "the group's lines never showed";
    settle([] { return false; }, 300);
    EXPECT_EQ(gapsOf("group-thread-list", groupBubble("vm-group-bubble-own")).right, ownRight);
    EXPECT_EQ(gapsOf("group-thread-list", groupBubble("vm-group-bubble")).left, othersLeft);
    vt::saveShot(*window, "signed-in-group-margins");
}

// The list pane is as wide as it is set, whatever the language: the
// one-device nudge's German texts wrap inside it instead of widening it.
TEST_F(SignedInWindow, TheOneDeviceNudgeWrapsInsideTheListPaneInEveryLanguage) {
    jsonkit::Value laptop = jsonkit::Value::object();
    laptop["id"] = "laptop";
    laptop["device_label"] = "laptop";
    laptop["role"] = "human_held";
    laptop["key_custody"] = "client_held";
    laptop["transport_profile"] = "internet";
    laptop["created_at"] = "2026-01-01T00:00:00Z";
    laptop["device_class"] = "human";
    fake.enrollments.push_back(laptop);
    std::map<std::string, int> widths;
    for (const std::string locale : {"en", "de"}) {
        SCOPED_TRACE(locale);
        start(locale);
        ASSERT_TRUE(settle([&] { return vt::shown(*window, "one-device-nudge"); }))
            << "the nudge never showed";
        settle([] { return false; }, 300);
        Gtk::Widget* pane = find("desktop-list-pane");
        ASSERT_NE(pane, nullptr);
        widths[locale] = pane->get_allocated_width();
        vt::saveShot(*window, "signed-in-nudge-" + locale);
        app.reset();
        window.reset();
        box.reset();
        providers.reset();
    }
    EXPECT_EQ(widths["de"], widths["en"]);
}

}  // namespace
}  // namespace velmarin::features

namespace {
// A throwaway desktop whose browser notes what it got.
const velmarin::test::ProgramStep desktop(velmarin::test::ProgramStage::beforeToolkit, [] {
    velmarin::features::testing::installTestBrowser(velmarin::test::programHome() / "desktop",
                                                    velmarin::features::launchedFile(), {"https"});
});
const velmarin::test::ProgramStep clipboard(velmarin::test::ProgramStage::afterToolkit,
                                            [] { velmarin::features::installClipboard(); });
const velmarin::test::ProgramStep launched(velmarin::test::ProgramStage::end, [] {
    std::remove(velmarin::features::launchedFile().c_str());
});
}  // namespace

namespace velmarin::features {
namespace {

namespace fs = std::filesystem;
namespace vt = viewtest;

// ---- the keyboard alone ------------------------------------------------------

// A window driven by keys, as the X server delivers them to the focused
// window: the names of what holds the focus, and its message or row.
struct KeyboardWindow : SignedInWindow {
    KeyboardWindow() {
        // Forty lines, so that the thread scrolls and its top row is unbuilt.
        fake.messages["c1"].clear();
        for (int i = 1; i <= 40; ++i)
            fake.messages["c1"].push_back(textMessage(
                "m" + std::to_string(i), i, "Line " + std::to_string(i), "user", "p-ada"));
    }
    void open(const std::string& locale, const std::string& location) {
        start(locale);
        go(location);
        shells::test::activateWindow(*window);
        // The pane's tab order holds once the engine's start has settled: a
        // failed one shows its banner, with a button, above the rows.
        EXPECT_TRUE(waitFor([&] { return mlsTrouble().empty(); })) << mlsTrouble();
    }
    std::string mlsTrouble() {
        const auto state = providers->read(providers::mlsRuntimeStateProvider);
        if (std::holds_alternative<providers::MlsStarting>(state))
            return "secure messaging is still starting";
        if (const auto* degraded = std::get_if<providers::MlsDegraded>(&state))
            return "secure messaging did not start: " + degraded->message;
        return "";
    }
    // Through GDK's own queue, so the keyboard mode's event route sees it.
    void key(guint keyval, guint state = 0) {
        for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_RELEASE}) {
            GdkEvent* e = gdk_event_new(type);
            e->key.window = GDK_WINDOW(g_object_ref(window->get_window()->gobj()));
            e->key.send_event = TRUE;
            e->key.time = GDK_CURRENT_TIME;
            e->key.keyval = keyval;
            e->key.state = state;
            GdkKeymapKey* keys = nullptr;
            gint n = 0;
            if (gdk_keymap_get_entries_for_keyval(
                    gdk_keymap_get_for_display(gdk_display_get_default()), keyval, &keys, &n) &&
                n > 0) {
                e->key.hardware_keycode = static_cast<guint16>(keys[0].keycode);
                g_free(keys);
            }
            gdk_event_set_device(e, shells::test::keyboard());
            gdk_display_put_event(gdk_display_get_default(), e);
            gdk_event_free(e);
        }
        settle([] { return false; }, 60);
    }
    Gtk::Widget* focus() { return window->get_focus(); }
    std::string focusName() {
        Gtk::Widget* f = focus();
        return f == nullptr ? "<none>" : std::string(f->get_name());
    }
    // The id of the message whose actions hold the focus, or "".
    std::string focusedMessage() {
        Gtk::Widget* f = focus();
        auto* actions = f ? chat::MessageActions::maybeOf(*f) : nullptr;
        return actions ? actions->inputs().messageId : std::string();
    }
    bool focusInside(const std::string& name) {
        Gtk::Widget* root = find(name);
        Gtk::Widget* f = focus();
        return root && f && (f == root || f->is_ancestor(*root));
    }
    // The conversation row holding the focus: its tile's name, or "".
    std::string focusedRow() {
        for (Gtk::Widget* w = focus(); w != nullptr; w = w->get_parent())
            if (std::string name = w->get_name(); name.starts_with("chat-group:")) return name;
        return "";
    }
    bool waitFor(const std::function<bool()>& done) { return settle(done); }
    bool composerFocused() { return focusName() == "composer-field"; }
};

// One tab stop into the thread, then the keys from message to message: the
// view keeps the focused one in sight, draws its ring, R replies, the menu
// key and Shift+F10 open its menu, Escape goes back to the composer.
TEST_F(KeyboardWindow, MessagesAreReachedAndActedOnByKeys) {
    for (const std::string locale : {"en", "de"}) {
        SCOPED_TRACE(locale);
        open(locale, "/c/c1");
        ASSERT_TRUE(waitFor([&] { return messageRow("block-text", "Line 40") != nullptr; }));
        auto* field = find("composer-field");
        ASSERT_NE(field, nullptr);
        field->grab_focus();
        key(GDK_KEY_ISO_Left_Tab, GDK_SHIFT_MASK);
        EXPECT_EQ(focusedMessage(), "m40") << "Shift+Tab from the composer reached " << focusName();
        // The focused message, its ring drawn, in sight.
        auto inSight = [&] {
            Gtk::Widget* f = focus();
            Gtk::Widget* list = find("message-list");
            if (f == nullptr || list == nullptr) return false;
            int x = 0, y = 0;
            f->translate_coordinates(*list, 0, 0, x, y);
            return y >= 0 && y + f->get_allocated_height() <= list->get_allocated_height();
        };
        struct Step {
            guint key;
            std::string message;
        };
        for (const Step& s : std::vector<Step>{{GDK_KEY_Up, "m39"},
                                               {GDK_KEY_Up, "m38"},
                                               {GDK_KEY_Down, "m39"},
                                               {GDK_KEY_Home, "m1"},
                                               {GDK_KEY_Down, "m2"},
                                               {GDK_KEY_End, "m40"}}) {
            key(s.key);
            EXPECT_EQ(focusedMessage(), s.message) << gdk_keyval_name(s.key);
            EXPECT_TRUE(inSight()) << gdk_keyval_name(s.key) << " left " << s.message << " unseen";
        }
        key(GDK_KEY_Page_Up);
        const std::string paged = focusedMessage();
        EXPECT_NE(paged, "m40");
        EXPECT_NE(paged, "m39") << "Page Up moved one line only";
        EXPECT_TRUE(inSight());
        auto* actions = chat::MessageActions::maybeOf(*focus());
        ASSERT_NE(actions, nullptr);
        EXPECT_TRUE(actions->focused());
        if (locale == "en") vt::saveShot(*window, "keyboard-message-focus-" + locale);

        for (const std::pair<guint, guint>& opener :
             {std::pair<guint, guint>{GDK_KEY_Menu, 0}, {GDK_KEY_F10, GDK_SHIFT_MASK}}) {
            key(opener.first, opener.second);
            EXPECT_TRUE(waitFor([&] { return actions->menuOpen(); }))
                << gdk_keyval_name(opener.first) << " opened no menu";
            if (actions->menuOpen()) actions->closeMenu();
            EXPECT_TRUE(waitFor([&] { return !actions->menuOpen() && focusedMessage() == paged; }));
        }
        key(GDK_KEY_Escape);
        EXPECT_TRUE(composerFocused()) << "Escape left the focus on " << focusName();
        key(GDK_KEY_ISO_Left_Tab, GDK_SHIFT_MASK);
        EXPECT_EQ(focusedMessage(), paged) << "the thread was entered elsewhere";
        EXPECT_EQ(app->routeName(), "ChatRoute") << "Escape on a message left the chat";
        app.reset();
        window.reset();
        box.reset();
        providers.reset();
    }
}

// The conversation list is one tab stop with its rows under the arrows and
// a ring on the focused one; its menu opens by key at the row, also after a
// right click and Escape.
TEST_F(KeyboardWindow, ListRowsTakeTheFocusAndOpenTheirMenuByKey) {
    open("en", "/");
    ASSERT_TRUE(waitFor([&] { return find("chat-group:group:ref-g3") != nullptr; }));
    // The last of the list's tabs.
    Gtk::Widget* tabs = nullptr;
    for (int i = 0; i < 4; ++i)
        if (Gtk::Widget* tab = find("desktop-list-switch-" + std::to_string(i));
            tab && tab->get_mapped())
            tabs = tab;
    ASSERT_NE(tabs, nullptr);
    tabs->grab_focus();
    key(GDK_KEY_Tab);
    EXPECT_EQ(focusedRow(), "chat-group:velmarin:ada.example")
        << "Tab from the tabs reached " << focusName();
    key(GDK_KEY_Down);
    key(GDK_KEY_Down);
    EXPECT_EQ(focusedRow(), "chat-group:velmarin:bob.example");
    // The ring of the focused row shows in keyboard mode.
    Gtk::Widget* row = find("chat-group:velmarin:bob.example");
    ASSERT_NE(row, nullptr);
    auto* ring = dynamic_cast<KeyboardFocusRing*>(row->get_parent());
    ASSERT_NE(ring, nullptr);
    EXPECT_TRUE(waitFor([&] { return ring->ringShown(); }));
    vt::saveShot(*window, "keyboard-list-focus-en");

    auto menuShown = [] {
        for (Gtk::Window* w : Gtk::Window::list_toplevels()) {
            Gtk::Widget* menu = ui::findByName(*w, "conversation-context-menu");
            if (menu != nullptr && menu->get_mapped()) return menu;
        }
        return static_cast<Gtk::Widget*>(nullptr);
    };
    auto closeMenu = [&] {
        if (auto* menu = dynamic_cast<Gtk::Menu*>(menuShown())) menu->deactivate();
        EXPECT_TRUE(waitFor([&] { return menuShown() == nullptr; }));
    };
    // A right click, then Escape, then the keys.
    vt::click(*row, 3);
    ASSERT_TRUE(waitFor([&] { return menuShown() != nullptr; })) << "no menu by the pointer";
    closeMenu();
    row->grab_focus();
    for (const std::pair<guint, guint>& opener :
         {std::pair<guint, guint>{GDK_KEY_Menu, 0}, {GDK_KEY_F10, GDK_SHIFT_MASK}}) {
        key(opener.first, opener.second);
        Gtk::Widget* menu = nullptr;
        EXPECT_TRUE(waitFor([&] { return (menu = menuShown()) != nullptr; }))
            << gdk_keyval_name(opener.first) << " opened no menu";
        if (menu != nullptr) {
            // Placed at the row: its top at the row's middle.
            int rx = 0, ry = 0, ox = 0, oy = 0, mx = 0, my = 0;
            row->translate_coordinates(*window, 0, 0, rx, ry);
            window->get_window()->get_origin(ox, oy);
            menu->get_toplevel()->get_window()->get_origin(mx, my);
            EXPECT_NEAR(my, oy + ry + row->get_allocated_height() / 2, 2);
            if (opener.first == GDK_KEY_Menu) vt::saveShot(*window, "keyboard-list-menu-en");
        }
        closeMenu();
        EXPECT_EQ(focusedRow(), "chat-group:velmarin:bob.example");
    }
}

// F6 and Shift+F6 go round the list, the thread and the composer.
TEST_F(KeyboardWindow, F6MovesBetweenTheListTheThreadAndTheComposer) {
    open("en", "/c/c1");
    ASSERT_TRUE(waitFor([&] {
        return messageRow("block-text", "Line 40") != nullptr &&
               find("chat-group:velmarin:ada.example") != nullptr;
    }));
    find("composer-field")->grab_focus();
    struct Step {
        guint state;
        std::string where;  // "list", "thread" or "composer"
    };
    auto where = [&]() -> std::string {
        if (!focusedRow().empty()) return "list";
        if (!focusedMessage().empty()) return "thread";
        if (composerFocused()) return "composer";
        return focusName();
    };
    for (const Step& s : std::vector<Step>{{0, "list"},
                                           {0, "thread"},
                                           {0, "composer"},
                                           {0, "list"},
                                           {GDK_SHIFT_MASK, "composer"},
                                           {GDK_SHIFT_MASK, "thread"},
                                           {GDK_SHIFT_MASK, "list"}}) {
        key(GDK_KEY_F6, s.state);
        EXPECT_EQ(where(), s.where) << (s.state ? "Shift+F6" : "F6");
    }
    // Into the list at the open conversation's row.
    EXPECT_EQ(focusedRow(), "chat-group:velmarin:ada.example");
}

// With no conversation the list hands the focus to the pane's first
// control, and Tab goes on from there to the header's buttons.
TEST_F(KeyboardWindow, AnEmptyListKeepsTabGoingThroughThePane) {
    fake.conversations.clear();
    open("en", "/");
    // The empty detail page hands the focus to the list once it shows.
    ASSERT_TRUE(waitFor([&] { return focus() != nullptr; }));
    std::vector<std::string> reached;
    for (int i = 0; i < 12; ++i) {
        reached.push_back(focusName());
        key(GDK_KEY_Tab);
    }
    auto has = [&](const char* name) {
        return std::find(reached.begin(), reached.end(), name) != reached.end();
    };
    EXPECT_TRUE(has("desktop-new-conversation") && has("desktop-search"))
        << ::testing::PrintToString(reached);
    EXPECT_FALSE(has("conversation-list-pane")) << ::testing::PrintToString(reached);
}

// Leaving a page, the palette or the shortcut sheet gives the focus back to
// what opened it; Escape leaves Search too.
TEST_F(KeyboardWindow, TheFocusGoesBackToWhatOpenedAPageOrASheet) {
    open("en", "/c/c1");
    ASSERT_TRUE(waitFor([&] { return messageRow("block-text", "Line 40") != nullptr; }));
    struct Case {
        std::string name;
        std::string opener;  // the widget focused first
        std::function<void()> openIt;
        std::function<bool()> isOpen;
        std::function<void()> closeIt;
    };
    auto route = [&](const std::string& name) {
        return [this, name] { return app->routeName() == name; };
    };
    auto dialogShown = [] {
        for (Gtk::Window* w : Gtk::Window::list_toplevels())
            if (w->get_name() == "desktop-shortcut-sheet" && w->get_mapped()) return w;
        return static_cast<Gtk::Window*>(nullptr);
    };
    const std::vector<Case> cases = {
        {"settings, Escape", "composer-field", [&] { key(GDK_KEY_comma, GDK_CONTROL_MASK); },
         route("SettingsRoute"), [&] { key(GDK_KEY_Escape); }},
        {"settings, Alt+Left", "chat-group:velmarin:bob.example",
         [&] { key(GDK_KEY_comma, GDK_CONTROL_MASK); }, route("SettingsRoute"),
         [&] { key(GDK_KEY_Left, GDK_MOD1_MASK); }},
        {"settings, the back button", "composer-field",
         [&] { key(GDK_KEY_comma, GDK_CONTROL_MASK); }, route("SettingsRoute"),
         [&] { app->topScaffold()->backButton()->clicked(); }},
        {"search, Escape", "composer-field", [&] { key(GDK_KEY_f, GDK_CONTROL_MASK); },
         route("SearchRoute"), [&] { key(GDK_KEY_Escape); }},
        {"the palette, Escape", "composer-field", [&] { key(GDK_KEY_k, GDK_CONTROL_MASK); },
         [&] { return vt::shown(*window, "command-palette"); }, [&] { key(GDK_KEY_Escape); }},
        {"the shortcut sheet, Escape", "chat-group:velmarin:bob.example",
         [&] { key(GDK_KEY_slash, GDK_CONTROL_MASK); }, [&] { return dialogShown() != nullptr; },
         [&] {
             if (Gtk::Window* d = dialogShown()) shells::test::pressKey(*d, GDK_KEY_Escape);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Gtk::Widget* opener = find(c.opener);
        ASSERT_NE(opener, nullptr);
        opener->grab_focus();
        ASSERT_EQ(focus(), opener);
        c.openIt();
        ASSERT_TRUE(waitFor(c.isOpen)) << "it never opened";
        c.closeIt();
        EXPECT_TRUE(waitFor([&] { return !c.isOpen() && app->routeName() == "ChatRoute"; }))
            << "it never closed";
        // The same control (a row may have been built anew meanwhile).
        EXPECT_TRUE(waitFor([&] { return focusName() == c.opener; }))
            << "the focus is on " << focusName() << ", not on " << c.opener;
    }
}

// A sheet belongs to its page: leaving the page by any way closes it, and a
// press beside it closes only the sheet, not what is behind.
TEST_F(KeyboardWindow, LeavingAPageClosesItsSheetAndAPressBesideItClosesOnlyTheSheet) {
    open("en", "/c/c1");
    ASSERT_TRUE(waitFor([&] { return messageRow("block-text", "Line 40") != nullptr; }));
    struct Case {
        std::string name;
        std::string sheetRow;  // the settings row that opens the sheet
        std::function<void()> leave;
    };
    const std::vector<Case> cases = {
        {"Alt+Left", "settings-language", [&] { key(GDK_KEY_Left, GDK_MOD1_MASK); }},
        {"the mouse's back button", "settings-appearance",
         [&] { vt::click(*find("settings-list"), 8); }},
        // Reached by Tab from the sheet and pressed.
        {"the back button", "settings-language",
         [&] { app->topScaffold()->backButton()->clicked(); }},
    };
    const std::string sheetName = "settings-language-sheet";
    auto sheetOpen = [&] { return app->host().sheet() != nullptr; };
    auto openSheet = [&](const std::string& rowName) {
        app->router().go("/c/c1");
        ASSERT_TRUE(waitFor([&] { return app->routeName() == "ChatRoute"; }));
        async::detach(app->router().pushAny("/settings"), "settings");
        ASSERT_TRUE(waitFor([&] { return find(rowName) != nullptr; }));
        auto* row = dynamic_cast<Gtk::Button*>(find(rowName));
        ASSERT_NE(row, nullptr);
        row->clicked();
        ASSERT_TRUE(waitFor(sheetOpen)) << "no sheet from " << rowName;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        openSheet(c.sheetRow);
        if (HasFatalFailure()) return;
        c.leave();
        EXPECT_TRUE(waitFor([&] { return app->routeName() == "ChatRoute"; }))
            << "still on Settings";
        EXPECT_TRUE(waitFor([&] { return !sheetOpen(); })) << "the sheet floats over the chat";
    }
    // A press on the notifications row behind the sheet closes the sheet
    // and opens nothing.
    openSheet("settings-appearance");
    if (HasFatalFailure()) return;
    vt::saveShot(*window, "keyboard-sheet-open-en");
    vt::click(*find("settings-notifications"));
    EXPECT_TRUE(waitFor([&] { return !sheetOpen(); })) << "the press left the sheet open";
    settle([] { return false; }, 200);
    EXPECT_EQ(app->routeName(), "SettingsRoute") << "the press went through to the row behind";
}

}  // namespace
}  // namespace velmarin::features
