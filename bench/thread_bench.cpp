// A thread of 10,000 messages of every block kind: written to an encrypted
// MessageDb, read back and shown as block rows in a reversed LazyList. One
// run prints the time to the first drawn frame, the mean frame time while
// scrolling end to end against 16.7 ms (budget_ratio) and the resident
// memory after the scroll against 100 MB (rss_ratio). Then the composer:
// pastes of 20,000 units into an empty field and into one holding 14,000,
// and one typed character into a field of 15,999 units with a known
// mention every 50 characters, each against inserting the same text into a
// plain GtkTextBuffer, and each edit's frame against 16.7 ms. Last the
// thread view itself (bubbles, quotes, the jump controller): its first
// frame against a LazyList of 10,000 one-line labels, the frame while
// scrolling end to end, while a reply streams and when a message arrives,
// the passes of a jump to the oldest message and the memory after it. Needs
// a display:
// plain GtkTextBuffer, and each edit's frame against 16.7 ms. Last, a
// 20 KiB Markdown answer streamed in 500 deltas against cmark-gfm parsing
// alone, and a copy of every message against joining their texts. Then the
// thread selection: a drag growing over 200 messages (each frame against
// 16.7 ms) and a copy of all messages through it against joining their
// plain texts. Needs a display:
//   scripts/test-env --display -- build/release/bench/thread_bench
#include <cmark-gfm-core-extensions.h>
#include <cmark-gfm-extension_api.h>
#include <cmark-gfm.h>
#include <gtkmm.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "app/data/api/api_chat_repository.h"
#include "app/data/local/encrypted_database.h"
#include "app/data/local/message_db.h"
#include "app/features/chat/block_views.h"
#include "app/features/chat/composer_view.h"
#include "app/features/chat/copy_rules.h"
#include "app/features/chat/markdown.h"
#include "app/features/chat/mention_views.h"
#include "app/features/chat/message_list_view.h"
#include "app/features/chat/thread_jump.h"
#include "app/features/chat/thread_selection.h"
#include "app/features/chat/thread_selection_view.h"
#include "app/providers/chat_repository_providers.h"
#include "app/providers/database_providers.h"
#include "app/providers/preferences.h"
#include "app/theme/theme_css.h"
#include "bench/bench_store.h"
#include "bench/ratio_line.h"
#include "bench/thread_bench_kit.h"
#include "crypto_core/encoding.h"
#include "toolkit/async/future.h"
#include "toolkit/async/microtask.h"
#include "toolkit/keyring/key_value_store.h"
#include "toolkit/state/container.h"
#include "toolkit/ui/lazy_list.h"
#include "toolkit/ui/style.h"

namespace {

namespace fs = std::filesystem;
namespace data = velmarin::data;
namespace models = velmarin::models;
namespace chat = velmarin::chat;
using velmarin::async::waitFor;
using Clock = std::chrono::steady_clock;

using velmarin::bench::drawNow;
using velmarin::bench::firstFrame;
using velmarin::bench::kFrameBudgetMs;
using velmarin::bench::kRssBudgetBytes;
using velmarin::bench::msSince;
using velmarin::bench::pump;
using velmarin::bench::rssBytes;
constexpr int kMessages = velmarin::bench::kThreadMessages;

fs::path benchDir() {
    static const fs::path dir = [] {
        fs::path d =
            fs::temp_directory_path() / ("velmarin_thread_bench_" + std::to_string(getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

data::StoreEnvironment storeEnvironment() {
    return velmarin::bench::benchStoreEnvironment("thread", benchDir(), 9);
}

struct EditTimes {
    double composerMs = 0;
    double plainMs = 0;
    double viewMs = 0;   // a bare GtkTextView in a window, through its frame
    double frameMs = 0;  // the worst edit with its drawn frame
};

// `rounds` times: set the starting text untimed, then time `edit` in the
// composer (through its drawn frame) and the same insertion into a plain
// buffer.
template <class Setup, class Edit>
EditTimes timeEdits(Gtk::Window& window, velmarin::chat::MessageInputBar& bar,
                    Gtk::Window& bareWindow, Gtk::TextView& bare, int rounds, Setup setup,
                    Edit edit) {
    EditTimes t;
    auto plain = Gtk::TextBuffer::create();
    for (int i = 0; i < rounds; ++i) {
        setup(bar.field().get_buffer());
        pump(window);
        window.get_window()->process_updates(true);
        auto start = Clock::now();
        edit(bar.field().get_buffer());
        pump(window);
        window.get_window()->process_updates(true);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        t.composerMs += ms;
        t.frameMs = std::max(t.frameMs, ms);

        setup(plain);
        start = Clock::now();
        edit(plain);
        t.plainMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();

        setup(bare.get_buffer());
        pump(bareWindow);
        bareWindow.get_window()->process_updates(true);
        start = Clock::now();
        edit(bare.get_buffer());
        pump(bareWindow);
        bareWindow.get_window()->process_updates(true);
        t.viewMs += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    t.composerMs /= rounds;
    t.plainMs /= rounds;
    t.viewMs /= rounds;
    return t;
}

void printEdit(const char* what, const EditTimes& t) {
    std::printf(
        "%s composer_ms %.3f plain_buffer_ms %.3f ratio %.2f bare_view_ms %.3f "
        "view_ratio %.2f frame_ms %.3f budget_ratio %.3f\n",
        what, t.composerMs, t.plainMs, t.composerMs / std::max(t.plainMs, 1e-6), t.viewMs,
        t.composerMs / std::max(t.viewMs, 1e-6), t.frameMs, t.frameMs / kFrameBudgetMs);
}

void composerBench(std::shared_ptr<data::MessageDb> store) {
    namespace providers = velmarin::providers;
    // Nothing answers there: the chat state's load fails quietly.
    auto repo = std::make_shared<data::ApiChatRepository>(
        *velmarin::net::Url::parse("http://127.0.0.1:1"), std::string("tok"),
        velmarin::async::Clock::system());
    velmarin::state::ProviderContainer container({
        providers::chatRepositoryProvider.overrideWith([repo](velmarin::state::Ref&) {
            return std::static_pointer_cast<data::ChatRepository>(repo);
        }),
        providers::plainChatRepositoryProvider.overrideWithValue(repo),
        providers::messageDbProvider.overrideWithValue(store),
        providers::secureStorageProvider.overrideWithValue(
            std::static_pointer_cast<velmarin::keyring::KeyValueStore>(
                std::make_shared<velmarin::keyring::MemoryKeyValueStore>())),
    });
    Gtk::Window window;
    window.set_default_size(480, 800);
    velmarin::ui::ViewHost host;
    Gtk::Box page(Gtk::ORIENTATION_VERTICAL, 0);
    Gtk::Label thread("thread");
    page.pack_start(thread, true, true);
    host.setContent(page);
    window.add(host);
    velmarin::chat::MessageInputBarOptions options;
    options.inputs.conversationId = "thread";
    options.inputs.onSend = [](std::string) {};
    options.inputs.mentionCandidates = {{"scout", std::nullopt, true, true}};
    velmarin::chat::MessageInputBar bar(
        container, host, &host, velmarin::l10n::AppLocalizations(velmarin::l10n::Language::en),
        velmarin::theme::VelmarinTokens::light(), std::move(options));
    page.pack_end(bar, false, false);
    window.show_all();
    pump(window);
    // The same field without the composer: what GTK itself costs.
    Gtk::Window bareWindow;
    bareWindow.set_default_size(480, 800);
    Gtk::ScrolledWindow bareScroll;
    bareScroll.set_policy(Gtk::POLICY_NEVER, Gtk::POLICY_AUTOMATIC);
    bareScroll.set_propagate_natural_height(true);
    bareScroll.set_max_content_height(200);
    Gtk::TextView bare;
    bare.set_wrap_mode(Gtk::WRAP_WORD_CHAR);
    bareScroll.add(bare);
    Gtk::Box barePage(Gtk::ORIENTATION_VERTICAL, 0);
    barePage.pack_end(bareScroll, false, false);
    bareWindow.add(barePage);
    bareWindow.show_all();
    pump(bareWindow);

    const std::string paste(20000, 'p');
    const auto clear = [](const Glib::RefPtr<Gtk::TextBuffer>& b) { b->set_text(""); };
    const auto pasteIn = [&paste](const Glib::RefPtr<Gtk::TextBuffer>& b) {
        b->insert_at_cursor(paste);
    };
    printEdit("composer_paste_20000_empty",
              timeEdits(window, bar, bareWindow, bare, 20, clear, pasteIn));
    const std::string held(14000, 'h');
    printEdit("composer_paste_20000_into_14000",
              timeEdits(
                  window, bar, bareWindow, bare, 20,
                  [&held](const Glib::RefPtr<Gtk::TextBuffer>& b) { b->set_text(held); }, pasteIn));
    std::string mentions;
    while (mentions.size() < 15999)
        mentions += mentions.size() % 50 == 0 ? "@scout " : "x";
    mentions.resize(15999);
    printEdit("composer_type_one_in_15999_with_mentions",
              timeEdits(
                  window, bar, bareWindow, bare, 50,
                  [&mentions](const Glib::RefPtr<Gtk::TextBuffer>& b) {
                      b->set_text(mentions);
                      b->place_cursor(b->get_iter_at_offset(8000));
                  },
                  [](const Glib::RefPtr<Gtk::TextBuffer>& b) { b->insert_at_cursor("a"); }));
    page.remove(bar);
}

// The thread view as the chat screen builds it, on the system clock.
std::unique_ptr<chat::MessageListView> benchThreadView(chat::ThreadJumpController& jump) {
    chat::ThreadContext context;
    context.clock = velmarin::async::Clock::system();
    return std::make_unique<chat::MessageListView>(context, jump, [](const models::ChatMessage& m) {
        chat::BubbleInputs in;
        in.mine = m.role == models::ChatRole::user;
        in.ownName = "me";
        // Every framed row carries its actions, with reply and report.
        in.onReply = [] {};
        in.clientHeld = true;
        models::Conversation c;
        c.id = m.conversationId;
        c.targetVelmarin = "bench.example";
        in.conversation = c;
        return in;
    });
}

// The thread view's figures for the ratio line.
struct ThreadViewRatios {
    double firstFrame = 0;   // against the labels
    double scrollWorst = 0;  // against 16.7 ms, and the rest too
    double scrollMean = 0;
    double streamWorst = 0;
    double arrival = 0;
    double rss = 0;  // against 100 MB
};

ThreadViewRatios threadViewBench(std::vector<models::ChatMessage> messages) {
    ThreadViewRatios ratios;
    // Every fifth message answers the one ten before it.
    for (std::size_t i = 10; i < messages.size(); i += 5) {
        models::ReplyRef ref;
        ref.from = "ada.example";
        ref.kind = models::ReplyKind::text;
        ref.snippet = "Quoted message " + std::to_string(i - 10);
        messages[i].replyTo = ref;
        messages[i].role = i % 2 == 0 ? models::ChatRole::user : models::ChatRole::assistant;
    }

    // The baseline: 10,000 one-line labels in the same list.
    const double labelsMs = velmarin::bench::labelsFirstFrame(messages.size());

    chat::ThreadJumpController jump(velmarin::async::Clock::system());
    Gtk::Window window;
    window.set_default_size(480, 800);
    auto view = benchThreadView(jump);
    chat::MessageListInputs inputs;
    auto list = std::make_shared<velmarin::providers::MessageList>(std::move(messages));
    inputs.messages = list;
    auto start = Clock::now();
    view->update(inputs);
    window.add(*view);
    const double openMs = firstFrame(window, start);
    ratios.firstFrame = openMs / std::max(labelsMs, 1e-6);
    std::printf(
        "thread_view_first_frame_ms %.1f labels_first_frame_ms %.1f ratio %.2f; goal <= 2: %s\n",
        openMs, labelsMs, ratios.firstFrame, ratios.firstFrame <= 2 ? "met" : "not met");
    int wrapped = 0;
    velmarin::ui::forEachDescendant(view->list(), [&](Gtk::Widget& w) {
        if (w.get_name() == "message-actions") ++wrapped;
    });
    std::printf("thread_view_rows_with_actions %d of %zu built\n", wrapped,
                view->list().liveRowCount());

    auto adjustment = view->list().get_vadjustment();
    const velmarin::bench::ScrollTimes scroll = velmarin::bench::scrollToTop(window, adjustment);
    ratios.scrollWorst = scroll.worstMs / kFrameBudgetMs;
    ratios.scrollMean = scroll.meanMs / kFrameBudgetMs;
    std::printf(
        "thread_view_scroll_frames %d frame_ms %.3f worst_ms %.3f budget_ratio %.3f; goal: the "
        "worst <= %.1f ms: %s\n",
        scroll.frames, scroll.meanMs, scroll.worstMs, ratios.scrollMean, kFrameBudgetMs,
        scroll.worstMs <= kFrameBudgetMs ? "met" : "not met");
    const long rss = rssBytes();
    ratios.rss = static_cast<double>(rss) / kRssBudgetBytes;
    std::printf("thread_view_rss_after_scroll_mb %.1f rss_ratio %.3f; goal <= 1: %s\n",
                static_cast<double>(rss) / (1024 * 1024), ratios.rss,
                ratios.rss <= 1 ? "met" : "not met");

    // Back at the bottom: a reply streams in 200 deltas, then a message arrives.
    adjustment->set_value(adjustment->get_upper());
    drawNow(window);
    inputs.isStreaming = true;
    view->update(inputs);
    drawNow(window);
    double streamWorst = 0, streamSum = 0;
    for (int d = 0; d < 200; ++d) {
        inputs.streamingText += "word" + std::to_string(d) + " ";
        auto frameStart = Clock::now();
        view->update(inputs);
        drawNow(window);
        const double ms = msSince(frameStart);
        streamSum += ms;
        streamWorst = std::max(streamWorst, ms);
    }
    ratios.streamWorst = streamWorst / kFrameBudgetMs;
    std::printf("thread_view_stream_frame_ms %.3f worst_ms %.3f budget_ratio %.3f\n",
                streamSum / 200, streamWorst, ratios.streamWorst);
    inputs.isStreaming = false;
    inputs.streamingText.clear();
    auto grown = std::make_shared<velmarin::providers::MessageList>(*list);
    models::ChatMessage arrival = grown->back();
    arrival.id = "arrival";
    arrival.seq += 1;
    grown->push_back(arrival);
    inputs.messages = grown;
    auto arrivalStart = Clock::now();
    view->update(inputs);
    drawNow(window);
    const double arrivalMs = msSince(arrivalStart);
    ratios.arrival = arrivalMs / kFrameBudgetMs;
    std::printf("thread_view_arrival_frame_ms %.3f budget_ratio %.3f; goal <= 1: %s\n", arrivalMs,
                ratios.arrival, ratios.arrival <= 1 ? "met" : "not met");

    // The oldest message, from the bottom.
    auto jumped = jump.jumpTo(grown->front().id);
    while (!jumped.isReady())
        drawNow(window);
    std::printf("thread_view_jump_to_oldest %s passes %d\n", *jumped.peek() ? "landed" : "missed",
                jump.lastBringNearPasses());
    window.remove();
    view.reset();
    return ratios;
}

// A 20 KiB Markdown answer streamed in 500 deltas through the converter in
// partial mode, against cmark-gfm parsing the same texts alone; then a copy
// of all messages by the copy rules, against joining their texts alone.
void markdownAndCopyBench(const std::vector<models::ChatMessage>& messages) {
    std::string answer;
    for (int i = 0; answer.size() < 20 * 1024; ++i) {
        answer += "## Step " + std::to_string(i) +
                  "\n\nRun **this** and `that`, see [docs](https://x.org/" + std::to_string(i) +
                  ").\n\n- [x] one\n- two\n\n```sh\nmake -j" + std::to_string(i) +
                  "\n```\n\n| a | b |\n|---|---|\n| 1 | 2 |\n\n";
    }
    answer.resize(20 * 1024);
    std::vector<std::string> texts;
    for (int d = 1; d <= 500; ++d)
        texts.push_back(answer.substr(0, answer.size() * d / 500));
    std::size_t blocks = 0;
    auto start = Clock::now();
    for (const std::string& t : texts)
        blocks += chat::blocksFromMarkdown(t, true).size();
    const double convertMs =
        std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    cmark_gfm_core_extensions_ensure_registered();
    start = Clock::now();
    for (const std::string& t : texts) {
        cmark_parser* parser = cmark_parser_new(CMARK_OPT_FOOTNOTES | CMARK_OPT_VALIDATE_UTF8);
        for (const char* name : {"table", "strikethrough", "tasklist", "autolink"})
            cmark_parser_attach_syntax_extension(parser, cmark_find_syntax_extension(name));
        cmark_parser_feed(parser, t.data(), t.size());
        cmark_node_free(cmark_parser_finish(parser));
        cmark_parser_free(parser);
    }
    const double parseMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::printf("markdown_stream_500_deltas_ms %.1f cmark_alone_ms %.1f ratio %.3f blocks %zu\n",
                convertMs, parseMs, convertMs / std::max(parseMs, 1e-3), blocks);

    start = Clock::now();
    std::vector<chat::SelectedMessageText> items;
    items.reserve(messages.size());
    for (const models::ChatMessage& m : messages)
        items.push_back({&m, chat::plainTextOf(m)});
    const std::string copied =
        chat::plainTextOfSelection(items, velmarin::jsonkit::DateTime::nowUtc(),
                                   [](const models::ChatMessage&) { return std::string("Ann"); });
    const double copyMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    start = Clock::now();
    std::string joined;
    for (const models::ChatMessage& m : messages) {
        for (const models::Block& b : m.blocks)
            if (const auto* t = b.as<models::TextBlock>()) joined += t->text;
        joined += "\n\n";
    }
    const double joinMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::printf("copy_all_%zu_ms %.1f join_alone_ms %.1f ratio %.3f bytes %zu\n", messages.size(),
                copyMs, joinMs, copyMs / std::max(joinMs, 1e-3), copied.size());
}

// A pointer event as the X server would send it to the list's own window.
void sendPointer(Gtk::Widget& target, GdkEventType type, double x, double y) {
    GdkEvent* e = gdk_event_new(type);
    GdkWindow* window = target.get_window()->gobj();
    int ox = 0, oy = 0;
    gdk_window_get_origin(window, &ox, &oy);
    if (type == GDK_MOTION_NOTIFY) {
        e->motion.window = GDK_WINDOW(g_object_ref(window));
        e->motion.x = x;
        e->motion.y = y;
        e->motion.x_root = ox + x;
        e->motion.y_root = oy + y;
        e->motion.state = GDK_BUTTON1_MASK;
    } else {
        e->button.window = GDK_WINDOW(g_object_ref(window));
        e->button.x = x;
        e->button.y = y;
        e->button.x_root = ox + x;
        e->button.y_root = oy + y;
        e->button.button = 1;
        e->button.state = type == GDK_BUTTON_RELEASE ? GDK_BUTTON1_MASK : 0;
    }
    gdk_event_set_device(
        e, gdk_seat_get_pointer(gdk_display_get_default_seat(gdk_display_get_default())));
    gtk_main_do_event(e);
    gdk_event_free(e);
}

// A drag selection growing from the newest message up over 200 more: each
// frame scrolls one message, moves the pointer to the top of the list and
// draws (against 16.7 ms). Then a copy of all messages through the
// selection, against joining their plain texts alone.
void selectionBench(const std::vector<models::ChatMessage>& messages) {
    chat::ThreadJumpController jump(velmarin::async::Clock::system());
    Gtk::Window window;
    window.set_default_size(480, 800);
    auto view = benchThreadView(jump);
    chat::MessageListInputs inputs;
    inputs.messages = std::make_shared<velmarin::providers::MessageList>(messages);
    view->update(inputs);
    window.add(*view);
    firstFrame(window, Clock::now());
    velmarin::ui::LazyList& list = view->list();
    Gtk::Widget& canvas = *list.get_child();
    const int height = list.get_allocated_height();

    sendPointer(canvas, GDK_BUTTON_PRESS, 60, height - 20);
    sendPointer(canvas, GDK_MOTION_NOTIFY, 60, height - 60);
    double worst = 0;
    auto start = Clock::now();
    const int steps = 200;
    for (int k = 1; k <= steps; ++k) {
        auto frame = Clock::now();
        list.scrollToItem(static_cast<std::size_t>(k), 0.0);
        sendPointer(canvas, GDK_MOTION_NOTIFY, 60, 2);
        drawNow(window);
        worst = std::max(worst, msSince(frame));
    }
    const double frameMs = msSince(start) / steps;
    sendPointer(canvas, GDK_BUTTON_RELEASE, 60, 2);
    chat::ThreadSelectionState& state = view->selection().state();
    std::printf(
        "selection_drag_%d_messages frame_ms %.3f worst_ms %.3f budget_ratio %.3f "
        "selected_messages %zu\n",
        steps, frameMs, worst, frameMs / kFrameBudgetMs, state.selectedMessageIds().size());

    // Everything, from the oldest message to the newest.
    const models::ChatMessage& oldest = messages.front();
    const models::ChatMessage& newest = messages.back();
    const std::vector<chat::SelectablePart> parts = chat::selectablePartsOf(newest);
    state.select({oldest.id, 0, 0}, {newest.id, parts.empty() ? 0 : parts.size() - 1,
                                     parts.empty() ? 0 : parts.back().text.size() * 2});
    start = Clock::now();
    const std::string copied = view->selection().selectedText();
    const double copyMs = msSince(start);
    start = Clock::now();
    std::string joined;
    for (const models::ChatMessage& m : messages) {
        if (!joined.empty()) joined += "\n\n";
        joined += chat::plainTextOf(m);
    }
    const double joinMs = msSince(start);
    std::printf("selection_copy_all_%zu_ms %.1f plain_join_ms %.1f ratio %.3f bytes %zu\n",
                messages.size(), copyMs, joinMs, copyMs / std::max(joinMs, 1e-3), copied.size());
    window.remove();
}
}  // namespace

int main(int argc, char** argv) {
    // As the runner does before GTK starts.
    g_setenv("GDK_GL", "disable", FALSE);
    Gtk::Main kit(argc, argv);
    data::initSqlite();
    auto store = std::make_shared<data::MessageDb>(storeEnvironment());
    for (int done = 0; done < kMessages; done += 500) {
        std::vector<models::ChatMessage> batch;
        for (int i = done; i < done + 500; ++i) {
            models::ChatMessage m;
            m.id = "m" + std::to_string(i);
            m.conversationId = "thread";
            m.seq = i + 1;
            m.blocks.push_back(velmarin::bench::threadBlockOf(i));
            m.createdAt =
                velmarin::jsonkit::DateTime::fromUnixMicros(1'700'000'000'000'000LL + i * 1000LL);
            batch.push_back(std::move(m));
        }
        waitFor(store->upsertAll(std::move(batch), "me@host"));
    }
    std::vector<models::ChatMessage> messages = waitFor(store->getMessages("thread"));
    if (messages.size() != static_cast<std::size_t>(kMessages)) {
        std::fprintf(stderr, "read back %zu of %d messages\n", messages.size(), kMessages);
        return 1;
    }

    std::printf("rss_after_store_mb %.1f\n", static_cast<double>(rssBytes()) / (1024 * 1024));
    // The thread view first, so its memory is measured before the other parts.
    const ThreadViewRatios view = threadViewBench(messages);
    velmarin::ui::installScreenCss(
        velmarin::theme::velmarinTheme(velmarin::theme::VelmarinTokens::light(), true));
    chat::ThreadContext context;
    auto mentions = std::make_shared<chat::MentionInteractions>(
        context.l10n, std::vector<std::string>{"scout"}, std::map<std::string, std::string>{},
        [](const std::string&) {}, context.clock);
    context.knownNames = mentions->names();
    context.mentions = mentions;
    context.bubbleWidth = 420;

    Gtk::Window window;
    window.set_default_size(480, 800);
    velmarin::ui::LazyList list;
    list.setReversed(true);
    list.setBuilder([&](std::size_t i) {
        // Newest first, as the thread shows them.
        const models::ChatMessage& m = messages[messages.size() - 1 - i];
        auto row = std::make_unique<Gtk::Box>(Gtk::ORIENTATION_VERTICAL, 2);
        row->set_border_width(8);
        for (const models::Block& b : m.blocks)
            if (Gtk::Widget* w = chat::buildBlockWidget(b, context))
                row->pack_start(*w, false, false);
        row->show_all();
        return std::unique_ptr<Gtk::Widget>(std::move(row));
    });
    bool drawn = false;
    window.signal_draw().connect(
        [&](const Cairo::RefPtr<Cairo::Context>&) {
            drawn = true;
            return false;
        },
        true);
    auto start = Clock::now();
    list.setItemCount(messages.size());
    window.add(list);
    window.show_all();
    while (!drawn) {
        pump(window);
        if (window.get_window()) window.get_window()->process_updates(true);
    }
    double firstFrameMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::printf("rss_before_scroll_mb %.1f\n", static_cast<double>(rssBytes()) / (1024 * 1024));

    auto adjustment = list.get_vadjustment();
    int frames = 0;
    auto scrollStart = Clock::now();
    // From the newest message at the bottom up to the oldest.
    while (adjustment->get_value() > 0 && frames < 200000) {
        adjustment->set_value(std::max(0.0, adjustment->get_value() - 120.0));
        pump(window);
        window.get_window()->process_updates(true);
        ++frames;
    }
    double frameMs = std::chrono::duration<double, std::milli>(Clock::now() - scrollStart).count() /
                     std::max(1, frames);
    long rss = rssBytes();
    std::printf("first_frame_ms %.1f\n", firstFrameMs);
    std::printf("scroll_frames %d frame_ms %.3f budget_ratio %.3f\n", frames, frameMs,
                frameMs / kFrameBudgetMs);
    std::printf("rss_mb %.1f rss_ratio %.3f\n", static_cast<double>(rss) / (1024 * 1024),
                static_cast<double>(rss) / kRssBudgetBytes);
    composerBench(store);
    window.remove();
    markdownAndCopyBench(messages);
    selectionBench(messages);
    waitFor(store->close());
    std::error_code ignored;
    fs::remove_all(benchDir(), ignored);
    using velmarin::bench::Goal;
    velmarin::bench::printRatios("thread_bench",
                                 {
                                     {"view_first_frame", view.firstFrame, Goal::atMost, 2.0},
                                     {"view_scroll_worst", view.scrollWorst, Goal::atMost, 1.0},
                                     {"view_scroll_mean", view.scrollMean},
                                     {"view_stream_worst", view.streamWorst, Goal::atMost, 1.0},
                                     {"view_arrival", view.arrival, Goal::atMost, 1.0},
                                     {"view_rss", view.rss, Goal::atMost, 1.0},
                                     {"rows_scroll_mean", frameMs / kFrameBudgetMs},
                                 });
    return 0;
}
