// The renderer over a recording desktop service: what it posts for each
// notice and preview level, in the desktop's language, and how it behaves
// when the service fails.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "app/platform/app_channels.h"
#include "app/push/local_notification_renderer.h"
#include "app/push/tests/notification_fixture.h"
#include "toolkit/async/microtask.h"

using namespace velmarin;
using namespace velmarin::push;
using namespace velmarin::push::testing;

namespace {

// Local time is Berlin's for the whole program, before ICU reads the zone.
const bool kBerlin = [] {
    // Runs while the globals are initialised, before any test. In early March Berlin is one hour
    // ahead of UTC, so the 13:45 UTC of the sample notices is printed as 14:45, or 2:45 PM.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    return true;
}();

// The desktop locale as GLib reads it.
void desktopLocale(const char* lang) {
    // These three outrank LANG when messages are looked up, so a value left over from the
    // developer's shell would hide the language under test.
    unsetenv("LANGUAGE");
    unsetenv("LC_ALL");
    unsetenv("LC_MESSAGES");
    setenv("LANG", lang, 1);
}

// The real renderer over a recording desktop. The desktop is declared first because the renderer
// is built from it.
struct Fixture {
    std::shared_ptr<RecordingDesktop> desktop = std::make_shared<RecordingDesktop>();
    std::shared_ptr<LocalNotificationRenderer> renderer;

    explicit Fixture(l10n::Language language = l10n::Language::en)
        : renderer(std::make_shared<LocalNotificationRenderer>(
              desktop, notificationStringsFrom(l10n::AppLocalizations(language)),
              NativeNotificationBridge(platform::appChannels()))) {}
};

// Builds a sample notice, filling in only the identifying fields that its kind uses.
DeviceNotice notice(DeviceNoticeKind kind, std::optional<std::string> state = std::nullopt) {
    DeviceNotice n;
    n.kind = kind;
    n.address = "ann.example";
    n.subject = "Laptop";
    n.at = *jsonkit::DateTime::parse("2026-03-05T13:45:00Z");
    n.state = std::move(state);
    switch (kind) {
        case DeviceNoticeKind::deviceJoined:
            n.enrolledEnrollmentId = "e1";
            break;
        case DeviceNoticeKind::resetScheduled:
        case DeviceNoticeKind::joinRequested:
            // Both kinds are about a request, and the request id is what tells two notices of one
            // kind apart.
            n.requestId = "r1";
            break;
        case DeviceNoticeKind::shellHostLinked:
            n.machineKey = "m1";
            break;
        case DeviceNoticeKind::shellAttention:
            // The key holds the host and the state among its parts. Notification ids depend on the
            // host alone, as the test of ids below shows.
            n.machineKey = "Laptop|done|k";
            n.profileLabel = "work";
            break;
    }
    return n;
}

// The unread count and the number of lines are independent, so that a test can make them disagree.
ConversationNotification drawn(int64_t unread, std::vector<std::string> senders) {
    ConversationNotification n;
    n.conversationId = "c1";
    n.title = "Bob";
    n.unread = unread;
    for (std::size_t i = 0; i < senders.size(); ++i) {
        NotificationLine line;
        line.messageId = "m" + std::to_string(i);
        line.senderId = senders[i];
        line.senderName = senders[i];
        line.text = "line " + std::to_string(i);
        n.lines.push_back(line);
    }
    // Comparing the first and last sender is enough for the lists of one or two used here: Bob and
    // Cy give true, Bob twice gives false. The size is checked first because front() and back()
    // need a list that is not empty.
    n.showSenders = senders.size() > 1 && senders.front() != senders.back();
    return n;
}

}  // namespace

TEST(NotificationTexts, DeviceNoticesInTheDesktopLanguage) {
    ASSERT_TRUE(kBerlin);
    // The English time has a narrow no-break space (U+202F) before PM, as ICU's locale data writes
    // it; an ordinary space there would fail the comparison. The three joinRequested rows differ
    // only in their state, which selects the wording: a device, an agent, or an agent's renewal.
    struct Case {
        DeviceNotice notice;
        const char* payload;
        const char *enTitle, *enBody, *deTitle, *deBody;
    } cases[] = {
        {notice(DeviceNoticeKind::deviceJoined), "velmarin-chat://devices", "New device added",
         "“Laptop” can now use ann.example. Not yours? Open Devices and sign it out.",
         "Neues Gerät hinzugefügt",
         "„Laptop“ kann jetzt ann.example verwenden. Nicht deins? Öffne „Geräte“ und melde es ab."},
        {notice(DeviceNoticeKind::resetScheduled), "velmarin-chat://conversations",
         "Key reset scheduled",
         "Somebody asked to reset the key for ann.example. It happens Mar 5, 2026 2:45\u202fPM "
         "unless a device stops it. Open Devices to decide.",
         "Schlüssel-Reset geplant",
         "Jemand hat den Schlüssel für ann.example zurücksetzen lassen. Das passiert 5. März 2026 "
         "14:45, sofern kein Gerät es stoppt. Öffne „Geräte“, um zu entscheiden."},
        {notice(DeviceNoticeKind::joinRequested), "velmarin-chat://devices",
         "A device wants to join",
         "“Laptop” wants to join ann.example. Open Devices to approve or decline.",
         "Ein Gerät möchte beitreten",
         "„Laptop“ möchte ann.example beitreten. Öffne Geräte, um zu bestätigen oder abzulehnen."},
        {notice(DeviceNoticeKind::joinRequested, "agent"), "velmarin-chat://devices",
         "An agent wants to join",
         "“Laptop” wants to read and send as an agent on ann.example. Open Devices to approve or "
         "decline.",
         "Ein Agent möchte beitreten",
         "„Laptop“ möchte auf ann.example als Agent lesen und senden. Öffne Geräte, um zu "
         "bestätigen oder abzulehnen."},
        {notice(DeviceNoticeKind::joinRequested, "agent_renewal"), "velmarin-chat://devices",
         "“Laptop” needs renewing", "Its approval runs out soon. Open Devices to renew it.",
         "„Laptop“ muss erneuert werden",
         "Seine Freigabe läuft bald ab. Öffne Geräte, um sie zu erneuern."},
        {notice(DeviceNoticeKind::shellHostLinked), "velmarin-chat://shells",
         "Machine linked for shells",
         "“Laptop” can now open shells for ann.example. If you did not approve it, revoke the "
         "machine.",
         "Rechner für Shells verknüpft",
         "„Laptop“ kann jetzt Shells für ann.example öffnen. Hast du ihn nicht freigegeben, "
         "widerrufe den Rechner."},
        {notice(DeviceNoticeKind::shellAttention, "done"),
         "velmarin-chat://shells?host=Laptop&profile=work", "work on “Laptop” is done",
         "Open Shells to see it.", "work auf „Laptop“ ist fertig", "Öffne Shells, um es zu sehen."},
    };
    // French has no texts here and stands for a language without translation, which falls back to
    // English.
    for (const char* lang : {"de_DE.UTF-8", "fr_FR"}) {
        desktopLocale(lang);
        const bool german = std::string(lang) == "de_DE.UTF-8";
        // Looked up after the locale was set and once per language, since the strings are taken
        // from the environment as it is at that moment.
        const auto strings = notificationStringsFrom(platformLocalizations());
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(lang) + " " + std::string(nameOf(c.notice.kind)) + " " +
                         c.notice.state.value_or("-"));
            const auto r = renderDeviceNotice(c.notice, strings);
            EXPECT_EQ(r.title, german ? c.deTitle : c.enTitle);
            EXPECT_EQ(r.body, german ? c.deBody : c.enBody);
            EXPECT_EQ(r.payload, c.payload);
        }
        // The application's name is the same in both languages.
        EXPECT_EQ(strings.appName, "Velmarin Chat");
        // A count of 3 needs the plural, and the 1 just below needs the singular.
        EXPECT_EQ(strings.newMessagesCount(3), german ? "3 neue Nachrichten" : "3 new messages");
        EXPECT_EQ(strings.conversationsSummary(1),
                  german ? "Neue Nachrichten in 1 Unterhaltung" : "New messages in 1 conversation");
        EXPECT_EQ(strings.you, german ? "Du" : "You");
        EXPECT_EQ(strings.securityChannelDescription,
                  german ? "Wiederherstellung, Geräte und Sitzungen"
                         : "Recovery, device and session events");
    }
}

TEST(NotificationTexts, ShellAttentionTitlesAndIds) {
    const auto strings = notificationStringsFrom(l10n::AppLocalizations(l10n::Language::en));
    auto bell = notice(DeviceNoticeKind::shellAttention, "bell");
    // Without a profile label the title starts with the host, and the payload has no profile
    // parameter.
    bell.profileLabel.reset();
    EXPECT_EQ(renderDeviceNotice(bell, strings).title, "“Laptop” rang the bell");
    EXPECT_EQ(renderDeviceNotice(bell, strings).payload, "velmarin-chat://shells?host=Laptop");
    // With no state at all the title uses the "needs you" wording.
    auto plain = notice(DeviceNoticeKind::shellAttention);
    EXPECT_EQ(renderDeviceNotice(plain, strings).title, "work on “Laptop” needs you");
    // One id per host, whatever the state: the later notice replaces the first.
    EXPECT_EQ(renderDeviceNotice(bell, strings).id, renderDeviceNotice(plain, strings).id);
    // The key is the bare host "Laptop", not the whole machine key "Laptop|done|k", which would
    // change with the state and leave the older notice standing.
    EXPECT_EQ(renderDeviceNotice(bell, strings).id,
              deviceNoticeNotificationId(DeviceNoticeKind::shellAttention, "Laptop"));
    // Join requests are keyed by request, so two requests that are open together get separate
    // notices.
    EXPECT_EQ(renderDeviceNotice(notice(DeviceNoticeKind::joinRequested), strings).id,
              deviceNoticeNotificationId(DeviceNoticeKind::joinRequested, "r1"));
}

TEST(NotificationTexts, ConversationsByPreviewLevel) {
    const auto strings = notificationStringsFrom(l10n::AppLocalizations(l10n::Language::en));
    auto prefs = [](PreviewLevel level) {
        NotificationPrefs p;
        p.preview = level;
        return p;
    };
    // The count shown is the larger of the unread number and the number of lines: 1 unread with
    // two lines gives "2 new messages", and 0 unread with one line gives the singular "New
    // message". At level none the title is the application's name, so not even the sender can be
    // read. Sender names come before the lines only if showSenders is set.
    struct Case {
        ConversationNotification n;
        PreviewLevel level;
        const char *title, *body;
    } cases[] = {
        {drawn(3, {"Bob"}), PreviewLevel::none, "Velmarin Chat", "3 new messages"},
        {drawn(3, {"Bob", "Bob"}), PreviewLevel::nameOnly, "Bob", "3 new messages"},
        {drawn(1, {"Bob", "Bob"}), PreviewLevel::nameOnly, "Bob", "2 new messages"},
        {drawn(0, {"Bob"}), PreviewLevel::nameOnly, "Bob", "New message"},
        {drawn(2, {"Bob", "Cy"}), PreviewLevel::nameAndMessage, "Bob", "Bob: line 0\nCy: line 1"},
        {drawn(2, {"Bob", "Bob"}), PreviewLevel::nameAndMessage, "Bob", "line 0\nline 1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(nameOf(c.level)) + " " + c.body);
        const auto r = renderConversationNotification(c.n, prefs(c.level), strings);
        EXPECT_EQ(r.title, c.title);
        EXPECT_EQ(r.body, c.body);
        // The payload and the id come from the conversation alone, so a change of preview level
        // replaces the same notification and a tap still finds its conversation.
        EXPECT_EQ(r.payload, "c1");
        EXPECT_EQ(r.id, conversationNotificationId("c1"));
    }
    // Markup, "&" and line breaks pass as written; the service decides.
    auto n = drawn(1, {"Bob"});
    // The line break belongs to a single message, and it looks the same as the break put between
    // two lines.
    n.lines[0].text = "<b>a</b> & b\nc";
    EXPECT_EQ(renderConversationNotification(n, prefs(PreviewLevel::nameAndMessage), strings).body,
              "<b>a</b> & b\nc");
}

TEST(LocalNotificationRenderer, PostsWithdrawsAndPassesTaps) {
    Fixture f;
    std::vector<std::string> taps;
    auto sub = f.renderer->taps().listen([&](const std::string& p) { taps.push_back(p); });
    NotificationPrefs prefs;
    // Concurrent first calls share one initialization.
    auto a = f.renderer->show(drawn(1, {"Bob"}), prefs, true);
    auto b = f.renderer->cancel("c2");
    async::waitFor(a);
    async::waitFor(b);
    EXPECT_EQ(f.desktop->initCalls, 1);
    EXPECT_EQ(f.renderer->availability(), NotificationAvailability::available);
    ASSERT_EQ(f.desktop->posts.size(), 1u);
    EXPECT_EQ(f.desktop->posts[0].payload, "c1");
    // The conversation is withdrawn under the same derived id that a post would use, so no table
    // of posted ids is needed.
    EXPECT_EQ(f.desktop->cancels, std::vector<int32_t>{conversationNotificationId("c2")});

    // Only some kinds have a fixed legacy id to withdraw. joinRequested cancels one;
    // shellHostLinked has none and sends nothing, so two cancels are recorded in all, counting the
    // one for c2.
    async::waitFor(f.renderer->withdrawLegacyDeviceNotice(DeviceNoticeKind::joinRequested));
    async::waitFor(f.renderer->withdrawLegacyDeviceNotice(DeviceNoticeKind::shellHostLinked));
    EXPECT_EQ(f.desktop->cancels.back(), 0x7FFFFF03);
    EXPECT_EQ(f.desktop->cancels.size(), 2u);

    // The switch is checked by the renderer itself for device notices: the number of posts stays
    // at 1.
    prefs.enabled = false;
    async::waitFor(f.renderer->showDeviceNotice(notice(DeviceNoticeKind::deviceJoined), prefs));
    EXPECT_EQ(f.desktop->posts.size(), 1u);

    // A tap with an empty or missing payload names no conversation, so only the first of these
    // three reaches the stream.
    f.desktop->tap("c1");
    f.desktop->tap(std::string());
    f.desktop->tap(std::nullopt);
    // Stream events are delivered from the event queue, so taps is filled only after it has run.
    async::runUntilIdle();
    EXPECT_EQ(taps, std::vector<std::string>{"c1"});

    // The desktop is asked about the launch once, and the second call is answered without it.
    EXPECT_EQ(async::waitFor(f.renderer->launchConversationId()), std::nullopt);
    EXPECT_EQ(async::waitFor(f.renderer->launchConversationId()), std::nullopt);
    EXPECT_EQ(f.desktop->launchCalls, 1);
    f.renderer->setBadge(4);
    EXPECT_EQ(f.renderer->badge(), 4);
}

TEST(LocalNotificationRenderer, FailuresAreLoggedAndAFailedStartIsFinal) {
    Warnings warnings;
    Fixture f;
    f.desktop->failShow = true;
    // The refusal is logged and the returned future still completes normally, so callers need not
    // handle a notification that could not be shown.
    async::waitFor(f.renderer->show(drawn(1, {"Bob"}), NotificationPrefs{}, true));
    EXPECT_EQ(warnings.lines,
              std::vector<std::string>{"could not show notification (std::runtime_error)"});

    Fixture down;
    // The service is initialized on first use, so the switch takes effect at the first show()
    // below.
    down.desktop->failInit = true;
    async::waitFor(down.renderer->show(drawn(1, {"Bob"}), NotificationPrefs{}, true));
    // After a failed start, later calls are dropped without another attempt: initCalls stays at 1
    // and neither a post nor a cancel reaches the desktop.
    async::waitFor(down.renderer->cancel("c1"));
    async::waitFor(down.renderer->show(drawn(1, {"Bob"}), NotificationPrefs{}, true));
    EXPECT_EQ(down.renderer->availability(), NotificationAvailability::unavailable);
    EXPECT_EQ(down.desktop->initCalls, 1);
    EXPECT_TRUE(down.desktop->posts.empty());
    EXPECT_TRUE(down.desktop->cancels.empty());
    // Two fixtures log into the same collector, so the last line is the one that belongs to the
    // failed start.
    EXPECT_EQ(warnings.lines.back(),
              "notification init unavailable (velmarin::platform::NotificationsUnavailable)");
}

TEST(NativeNotificationBridge, AMissingHandlerIsIgnoredOtherFailuresAreLogged) {
    Warnings warnings;
    // A fresh set of channels has no handlers, which is the ordinary case on a platform without
    // native code for this call.
    channels::Channels channels;
    NativeNotificationBridge bridge(channels);
    async::waitFor(bridge.removeDeliveredWithBody("hi"));
    EXPECT_TRUE(warnings.lines.empty());

    std::string received;
    // With a handler in place, the same call gets through and its failure counts as a real one.
    channels.setMethodHandler(NativeNotificationBridge::kChannel,
                              [&](const std::string& method, const channels::Value& args) {
                                  // std::get throws unless the argument is a plain string, so this
                                  // also checks that the body is passed bare and not inside a map.
                                  received = method + " " + std::get<std::string>(args.data);
                                  return async::Future<channels::Value>::failedWith(
                                      channels::PlatformException("boom", "no"));
                              });
    async::waitFor(bridge.removeDeliveredWithBody("hi"));
    EXPECT_EQ(received, "removeDeliveredWithBody hi");
    // The warning names the method and the exception type. The notification's text "hi" and the
    // error's own "boom" and "no" stay out of the log.
    EXPECT_EQ(warnings.lines,
              std::vector<std::string>{"native notification call removeDeliveredWithBody failed "
                                       "(velmarin::channels::PlatformException)"});
}
