// A whole ChatScreen over the real chat state. 10,000 messages of every
// block kind (every fifth a reply quoting the one ten before it) are
// written to an encrypted MessageDb file. The run opens the store and, as
// the running client has drawn other screens before a chat, one short
// conversation, untimed. Then it opens the big one: the chat state loads
// the newest page from the operator host on loopback, as it does on
// opening. One run prints the time from making the screen to its first
// drawn frame, against a reversed LazyList of 10,000 one-line labels drawn
// warm (after a first list, under the same styles, the median of five);
// then it reads the rest from the file by ranges (`ensureLoaded`, as a jump
// to an old quote does), each timed to the frame that shows it; the frame
// while scrolling end to end, while a reply streams in at the bottom and
// when it arrives as a message, against 16.7 ms (budget_ratio; the last two
// run from sending the event over loopback to the first frame drawn that
// shows it, and an arrival also prints when the work it started has
// settled); the passes of a jump to the oldest message; the resident memory
// after the scroll against 100 MB (rss_ratio). Needs a display:
//   scripts/test-env --display -- build/release/bench/chat_screen_bench
#include <gtkmm.h>
#include <malloc.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/data/api/api_chat_repository.h"
#include "app/data/local/encrypted_database.h"
#include "app/data/local/message_db.h"
#include "app/features/chat/chat_screen_view.h"
#include "app/l10n/app_localizations.h"
#include "app/providers/chat_repository_providers.h"
#include "app/providers/chat_state.h"
#include "app/providers/database_providers.h"
#include "app/providers/notification_providers.h"
#include "app/providers/preferences.h"
#include "app/providers/version_providers.h"
#include "app/push/tests/notification_fixture.h"
#include "app/theme/theme_css.h"
#include "bench/bench_store.h"
#include "bench/ratio_line.h"
#include "bench/thread_bench_kit.h"
#include "bench/widget_census.h"
#include "test_support/loopback_host.h"
#include "test_support/loopback_host_api.h"
#include "toolkit/state/container.h"
#include "toolkit/ui/style.h"

namespace {

using namespace velmarin;
using namespace velmarin::bench;
namespace fs = std::filesystem;
using jsonkit::Value;

constexpr const char* kId = "thread";

models::ChatMessage messageOf(int i) {
    models::ChatMessage m;
    m.id = "m" + std::to_string(i);
    m.conversationId = kId;
    m.seq = i + 1;
    m.role = i % 2 == 0 ? models::ChatRole::user : models::ChatRole::assistant;
    m.blocks.push_back(threadBlockOf(i));
    m.createdAt = jsonkit::DateTime::fromUnixMicros(1'700'000'000'000'000LL + i * 1000LL);
    if (i >= 10 && i % 5 == 0) {
        models::ReplyRef ref;
        ref.from = "ada.example";
        ref.kind = models::ReplyKind::text;
        ref.snippet = "Quoted message " + std::to_string(i - 10);
        ref.localId = "m" + std::to_string(i - 10);
        m.replyTo = ref;
    }
    return m;
}

template <class T>
T settle(Gtk::Window& window, const async::Future<T>& future) {
    while (!future.isReady())
        pump(window);
    return async::waitFor(future);
}

Value event(const std::string& text) {
    auto v = jsonkit::parse(text);
    return v ? *v : Value();
}

}  // namespace

int main(int argc, char** argv) {
    // As the runner does before GTK starts.
    g_setenv("GDK_GL", "disable", FALSE);
    Gtk::Main kit(argc, argv);
    data::initSqlite();
    const fs::path dir =
        fs::temp_directory_path() / ("velmarin_chat_screen_bench_" + std::to_string(getpid()));
    fs::create_directories(dir);
    const data::StoreEnvironment env = benchStoreEnvironment("screen", dir, 7);
    std::vector<models::ChatMessage> newest;
    {
        auto writer = std::make_shared<data::MessageDb>(env);
        for (int done = 0; done < kThreadMessages; done += 500) {
            std::vector<models::ChatMessage> batch;
            for (int i = done; i < done + 500; ++i)
                batch.push_back(messageOf(i));
            async::waitFor(writer->upsertAll(std::move(batch), "me@host"));
        }
        newest = async::waitFor(writer->getLatestPage(kId));
        async::waitFor(writer->close());
    }
    ui::installScreenCss(theme::velmarinTheme(theme::VelmarinTokens::light(), true));
    const double labelsMs = warmLabelsFirstFrame(kThreadMessages);

    auto clock = async::Clock::system();
    test::LoopbackHost host;
    test::HostApiFake& fake = test::installHostApi(host);
    fake.conversations = {test::HostApiFake::conversation(kId, "ada.example")};
    for (const models::ChatMessage& m : newest)
        fake.messages[kId].push_back(m.toJson());
    auto repo = std::make_shared<data::ApiChatRepository>(*net::Url::parse(host.baseUrl()),
                                                          std::string("tok"), clock);
    // The running client: the store is open and the list drawn before the
    // user opens a chat. One short conversation is opened and drawn first,
    // untimed, in the same container (icons, fonts, styles, the first
    // requests and the application's own entries), as the labels are drawn
    // once before they are timed.
    const auto opening = BenchClock::now();
    auto db = std::make_shared<data::MessageDb>(env);
    auto container = std::make_shared<state::ProviderContainer>(std::vector<state::Override>{
        providers::messageDbProvider.overrideWithValue(db),
        providers::chatRepositoryProvider.overrideWith(
            [repo](state::Ref&) { return std::static_pointer_cast<data::ChatRepository>(repo); }),
        providers::plainChatRepositoryProvider.overrideWithValue(repo),
        providers::notificationRendererProvider.overrideWithValue(
            std::static_pointer_cast<push::NotificationRenderer>(
                std::make_shared<push::testing::RecordingRenderer>())),
        providers::notificationLocalizationsProvider.overrideWithValue(
            l10n::AppLocalizations(l10n::Language::en)),
        providers::ownerVelmarinProvider.overrideWith(
            [](state::Ref&) { return std::string("me.example"); }),
        providers::secureStorageProvider.overrideWithValue(
            std::static_pointer_cast<keyring::KeyValueStore>(env.keyring)),
        startup::appClockProvider.overrideWithValue(clock),
    });
    // A chat screen in `frame` once its state has loaded.
    auto openChat = [&](Gtk::Window& window, ui::ViewHost& frame, const std::string& id) {
        models::Conversation conversation;
        conversation.id = id;
        conversation.targetVelmarin = "ada.example";
        chat::ChatScreenDeps deps;
        deps.providers = container;
        deps.host = &frame;
        auto screen = std::make_unique<chat::ChatScreen>(deps, conversation);
        frame.setContent(*screen);
        while (container->read(providers::chatStateProvider(id)).load ==
               providers::ThreadLoad::loading)
            pump(window);
        return screen;
    };
    double warmMs = 0;
    {
        const std::string warmId = "warm-up";
        fake.conversations.push_back(test::HostApiFake::conversation(warmId, "ada.example"));
        for (int i = 0; i < 50; ++i) {
            models::ChatMessage m = messageOf(i);
            m.id = "w" + std::to_string(i);
            m.conversationId = warmId;
            m.replyTo.reset();
            fake.messages[warmId].push_back(m.toJson());
        }
        Gtk::Window warmWindow;
        warmWindow.set_default_size(480, 800);
        ui::ViewHost warmFrame(clock);
        warmWindow.add(warmFrame);
        auto warmScreen = openChat(warmWindow, warmFrame, warmId);
        warmMs = firstFrame(warmWindow, opening);
        warmFrame.remove();
        warmScreen.reset();
        async::runUntilIdle();
    }

    // From opening the chat to its first frame: the newest page, as the
    // chat state loads it. Five openings, each in turn with a list of
    // labels drawn warm, the first side swapping each round; each opening
    // in a window of its own, its chat state built afresh (as after the
    // chat was left). The last one stays for the rest of the run.
    constexpr int kOpenings = 5;
    std::vector<double> openings, labelRuns, openRatios, pages;
    auto timedOpening = [&](Gtk::Window& w, ui::ViewHost& f) {
        container->invalidate(providers::chatStateProvider(kId));
        const auto start = BenchClock::now();
        auto s = openChat(w, f, kId);
        pages.push_back(msSince(start));
        openings.push_back(firstFrame(w, start));
        return s;
    };
    for (int round = 0; round + 1 < kOpenings; ++round) {
        Gtk::Window w;
        w.set_default_size(480, 800);
        ui::ViewHost f(clock);
        w.add(f);
        if (round % 2 == 0) labelRuns.push_back(labelsFirstFrame(kThreadMessages));
        auto s = timedOpening(w, f);
        if (round % 2 != 0) labelRuns.push_back(labelsFirstFrame(kThreadMessages));
        openRatios.push_back(openings.back() / std::max(labelRuns.back(), 1e-6));
        f.remove();
        s.reset();
        async::runUntilIdle();
    }
    Gtk::Window window;
    window.set_default_size(480, 800);
    ui::ViewHost frame(clock);
    window.add(frame);
    // The last round (an even one) has the labels first.
    labelRuns.push_back(labelsFirstFrame(kThreadMessages));
    auto screen = timedOpening(window, frame);
    openRatios.push_back(openings.back() / std::max(labelRuns.back(), 1e-6));
    auto stateOf = [&] { return container->read(providers::chatStateProvider(kId)); };
    // What the opened window holds at its first frame.
    const WidgetCensus census = censusOf(GTK_WIDGET(window.gobj()));
    const double pageMs = medianOf(pages);
    const double openMs = medianOf(openings);
    const double openRatio = medianOf(openRatios);
    // The rest of the thread, by ranges as a jump to an old quote reads
    // them: each range from asking to the first frame that shows it.
    auto notifier = container->read(providers::chatStateProvider(kId).notifier());
    const auto rangesStart = BenchClock::now();
    double rangeWorst = 0;
    for (int first = 0; first < kThreadMessages; first += data::MessageDb::kRangeLimit) {
        const auto asked = BenchClock::now();
        bool loaded = settle(window, notifier->ensureLoaded(messageOf(first)));
        if (!loaded) {
            std::fprintf(stderr, "range from m%d not loaded\n", first);
            return 1;
        }
        drawNow(window);
        rangeWorst = std::max(rangeWorst, msSince(asked));
    }
    const double rangesMs = msSince(rangesStart);
    if (stateOf().messages->size() != static_cast<std::size_t>(kThreadMessages) ||
        screen->thread().order().size() != static_cast<std::size_t>(kThreadMessages)) {
        std::fprintf(stderr, "the thread holds %zu of %d messages\n", stateOf().messages->size(),
                     kThreadMessages);
        return 1;
    }
    std::printf(
        "chat_screen_first_frame_ms %.1f median of %d (%.1f-%.1f; newest page at %.1f; the "
        "store's opening and a first chat at %.1f) labels_first_frame_ms %.1f (%.1f warm before) "
        "ratio %.2f median of the rounds' (%.2f-%.2f); goal <= 2: %s\n",
        openMs, kOpenings, *std::min_element(openings.begin(), openings.end()),
        *std::max_element(openings.begin(), openings.end()), pageMs, warmMs, medianOf(labelRuns),
        labelsMs, openRatio, *std::min_element(openRatios.begin(), openRatios.end()),
        *std::max_element(openRatios.begin(), openRatios.end()),
        openRatio <= 2 ? "met" : "not met");
    std::printf("chat_screen_opened widgets %d visible %d mapped %d with_windows %d css_nodes %d\n",
                census.widgets, census.visible, census.mapped, census.windowed, census.cssNodes);
    std::printf("chat_screen_ranges_ms %.1f worst_range_ms %.1f\n", rangesMs, rangeWorst);

    // The scroll starts at the newest message.
    auto adjustment = screen->thread().list().get_vadjustment();
    adjustment->set_value(adjustment->get_upper());
    drawNow(window);
    const ScrollTimes scroll = scrollToTop(window, adjustment);
    std::printf(
        "chat_screen_scroll_frames %d frame_ms %.3f worst_ms %.3f budget_ratio %.3f; goal: the "
        "worst <= %.1f ms: %s\n",
        scroll.frames, scroll.meanMs, scroll.worstMs, scroll.meanMs / kFrameBudgetMs,
        kFrameBudgetMs, scroll.worstMs <= kFrameBudgetMs ? "met" : "not met");
    const long rss = rssBytes();
    // Where it goes: the heap in use (the messages, the rows, GTK's own
    // objects), the heap freed but kept, the other anonymous pages and the
    // pages of mapped files (the libraries, fonts).
    const struct mallinfo2 heap = mallinfo2();
    auto mb = [](double bytes) { return bytes / (1024 * 1024); };
    long anonKb = 0;
    {
        std::ifstream rollup("/proc/self/smaps_rollup");
        std::string line;
        while (std::getline(rollup, line))
            if (line.rfind("Anonymous:", 0) == 0) anonKb = std::stol(line.substr(10));
    }
    std::printf(
        "chat_screen_rss_after_scroll_mb %.1f heap_in_use_mb %.1f heap_free_mb %.1f "
        "anonymous_mb %.1f file_mb %.1f rss_ratio %.3f; goal <= 1: %s\n",
        mb(rss), mb(static_cast<double>(heap.uordblks + heap.hblkhd)),
        mb(static_cast<double>(heap.fordblks)), anonKb / 1024.0,
        mb(static_cast<double>(rss) - anonKb * 1024.0), static_cast<double>(rss) / kRssBudgetBytes,
        static_cast<double>(rss) <= kRssBudgetBytes ? "met" : "not met");

    // Back at the bottom, a reply streams in 200 deltas and then arrives.
    adjustment->set_value(adjustment->get_upper());
    drawNow(window);
    while (fake.conversationStreams[kId].empty())
        pump(window);
    auto& stream = fake.conversationStream(kId);
    // From sending an event to the first frame drawn once the state shows
    // what it changed. Work the event starts that runs after that frame (the
    // store's index, the conversation list's refresh) is timed apart, until
    // the loop is idle again.
    struct EventTimes {
        double frameMs = 0;
        double settledMs = 0;
    };
    auto timedEvent = [&](const Value& e, const std::function<bool()>& changed) {
        const auto start = BenchClock::now();
        std::optional<double> framed;
        auto seen = window.signal_draw().connect(
            [&](const Cairo::RefPtr<Cairo::Context>&) {
                if (!framed && changed()) framed = msSince(start);
                return false;
            },
            false);
        stream.send("", e);
        while (!changed())
            pump(window);
        drawNow(window);
        seen.disconnect();
        return EventTimes{framed.value_or(msSince(start)), msSince(start)};
    };
    stream.send("", event(R"({"type":"message_start","message":{"id":"arrival",)"
                          R"("conversation_id":"thread","seq":0,"role":"assistant"}})"));
    stream.send("", event(R"({"type":"block_start","index":0,"block":{"type":"text","text":""}})"));
    while (!stateOf().isStreaming)
        pump(window);
    drawNow(window);
    double streamSum = 0, streamWorst = 0;
    for (int d = 0; d < 200; ++d) {
        Value delta = event(R"({"type":"block_delta","index":0,"delta":{}})");
        delta["delta"]["text"] = "word" + std::to_string(d) + " ";
        const std::size_t before = stateOf().streamingText.size();
        const double ms =
            timedEvent(delta, [&] { return stateOf().streamingText.size() != before; }).frameMs;
        streamSum += ms;
        streamWorst = std::max(streamWorst, ms);
    }
    std::printf("chat_screen_stream_frame_ms %.3f worst_ms %.3f budget_ratio %.3f\n",
                streamSum / 200, streamWorst, streamWorst / kFrameBudgetMs);
    // The reply ends and arrives as a message, then ten more arrive.
    stream.send("", event(R"({"type":"block_stop","index":0})"));
    double arrivalSum = 0, arrivalWorst = 0, settledSum = 0;
    const int arrivals = 11;
    for (int k = 0; k < arrivals; ++k) {
        const std::string id = "arrival" + std::to_string(k);
        if (k > 0) {
            Value start = event(R"({"type":"message_start","message":{"conversation_id":"thread",)"
                                R"("seq":0,"role":"assistant"}})");
            start["message"]["id"] = id;
            stream.send("", start);
            Value text = event(R"({"type":"block_start","index":0,"block":{"type":"text"}})");
            text["block"]["text"] = "Arrival " + std::to_string(k);
            stream.send("", text);
            stream.send("", event(R"({"type":"block_stop","index":0})"));
            while (!stateOf().isStreaming)
                pump(window);
            drawNow(window);
        }
        Value stop = event(R"({"type":"message_stop","message":{}})");
        stop["message"]["id"] = k == 0 ? std::string("arrival") : id;
        stop["message"]["seq"] = kThreadMessages + 1 + k;
        const std::size_t before = stateOf().messages->size();
        const EventTimes t = timedEvent(stop, [&] { return stateOf().messages->size() != before; });
        arrivalSum += t.frameMs;
        arrivalWorst = std::max(arrivalWorst, t.frameMs);
        settledSum += t.settledMs;
    }
    std::printf(
        "chat_screen_arrival_frame_ms %.3f worst_ms %.3f settled_ms %.3f budget_ratio %.3f\n",
        arrivalSum / arrivals, arrivalWorst, settledSum / arrivals,
        arrivalSum / arrivals / kFrameBudgetMs);

    // The oldest message, from the bottom.
    auto jumped = screen->jump().jumpTo("m0");
    while (!jumped.isReady())
        drawNow(window);
    std::printf("chat_screen_jump_to_oldest %s passes %d\n", *jumped.peek() ? "landed" : "missed",
                screen->jump().lastBringNearPasses());

    frame.remove();
    screen.reset();
    container.reset();
    async::runUntilIdle();
    async::waitFor(db->close());
    std::error_code ignored;
    fs::remove_all(dir, ignored);
    printRatios("chat_screen_bench",
                {
                    {"first_frame", openRatio, Goal::atMost, 2.0},
                    {"scroll_worst", scroll.worstMs / kFrameBudgetMs, Goal::atMost, 1.0},
                    {"scroll_mean", scroll.meanMs / kFrameBudgetMs},
                    {"stream_worst", streamWorst / kFrameBudgetMs},
                    {"arrival_mean", arrivalSum / arrivals / kFrameBudgetMs},
                    {"rss", static_cast<double>(rss) / kRssBudgetBytes, Goal::atMost, 1.0},
                });
    return 0;
}
