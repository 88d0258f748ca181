// The conversation list at 5,000 conversations (mixed kinds, a third in
// threads of one counterparty) read from a real encrypted message database:
// (a) load to the first drawn frame, (b) a frame while scrolling top to
// bottom, (c) one conversation updated, moved to the top, regrouped and
// drawn. Each `budget_ratio` is the time against a 16.7 ms frame. Needs a
// display:
//   xvfb-run -a build/release/bench/list_bench
#include <benchmark/benchmark.h>
#include <gtkmm.h>

#include <filesystem>
#include <unordered_map>

#include "app/data/local/encrypted_database.h"
#include "app/data/local/message_db.h"
#include "app/features/conversations/chat_groups.h"
#include "app/features/conversations/conversation_list_model.h"
#include "app/features/conversations/conversation_tile.h"
#include "bench/bench_store.h"
#include "crypto_core/encoding.h"
#include "toolkit/async/future.h"
#include "toolkit/async/microtask.h"
#include "toolkit/keyring/key_value_store.h"
#include "toolkit/ui/lazy_list.h"

namespace {

namespace data = velmarin::data;
namespace models = velmarin::models;
namespace conv = velmarin::conversations;
namespace fs = std::filesystem;
using velmarin::async::waitFor;

constexpr double kFrameBudgetSeconds = 1.0 / 60.0;
constexpr int kConversations = 5000;
const velmarin::l10n::AppLocalizations kTexts(velmarin::l10n::Language::en);
// Fixed, so the tiles are built against the same time in every run. It lies 144,000 s, or 40
// hours, after the newest updatedAt that conversation() gives.
const auto kNow = velmarin::async::WallTime(std::chrono::seconds(1773144000));

// The directory is made on the first call and kept for the whole process. The process id in its
// name keeps runs that overlap apart, and main removes it at the end.
const fs::path& benchDir() {
    static const fs::path dir = [] {
        fs::path d =
            fs::temp_directory_path() / ("velmarin_list_bench." + std::to_string(getpid()));
        fs::create_directories(d);
        return d;
    }();
    return dir;
}

data::StoreEnvironment environment() {
    return velmarin::bench::benchStoreEnvironment("bench", benchDir(), 9);
}

// Everything follows from i, so each run stores the same rows. For i = 4, party is 4 - 4 % 3 = 3:
// conversations 3, 4 and 5 share party-3.example, and 4 and 5 get the kind "velmarin" whatever the
// table said.
models::Conversation conversation(int i) {
    static const char* kinds[] = {"velmarin", "agent", "principal", "home", "group"};
    models::Conversation c;
    c.id = "conversation-" + std::to_string(i);
    c.counterpartyKind = kinds[i % 5];
    // Read before the kind may be replaced below, so conversation 1 has isAgent set and ends with
    // the kind "velmarin".
    c.isAgent = *c.counterpartyKind == "agent";
    // A third share a counterparty with the two before them.
    const int party = i % 3 == 0 ? i : i - i % 3;
    c.targetVelmarin = "party-" + std::to_string(party) + ".example";
    if (i % 3 != 0) c.counterpartyKind = "velmarin";
    if (i % 4 == 0) c.title = "Conversation " + std::to_string(i);
    // Conversation 7 gets 7 % 5 = 2 unread and 14 gets 4; multiples of 35 come out as 0, like the
    // rows not divisible by 7.
    c.unreadCount = i % 7 == 0 ? i % 5 : 0;
    c.createdAt = models::DateTime::fromUnixMicros(1'770'000'000'000'000LL);
    // One minute older per step, so the rows are generated newest first with no equal times.
    c.updatedAt = models::DateTime::fromUnixMicros(1'773'000'000'000'000LL - i * 60'000'000LL);
    return c;
}

// Filled once, on the first call, and shared by all three benchmarks. A caller that must not time
// the 5,000 inserts has to call it before its loop.
std::shared_ptr<data::MessageDb> database() {
    static std::shared_ptr<data::MessageDb> db = [] {
        auto d = std::make_shared<data::MessageDb>(environment());
        std::vector<models::Conversation> all;
        for (int i = 0; i < kConversations; ++i)
            all.push_back(conversation(i));
        waitFor(d->saveConversations(std::move(all), true));
        return d;
    }();
    return db;
}

// Handles the events already queued without waiting for new ones, settles pending size changes,
// then draws at once, so the drawing falls inside the caller's timing. The window must have been
// shown first, since get_window() gives nothing before it is realized.
void pump(Gtk::Window& window) {
    while (Gtk::Main::events_pending())
        Gtk::Main::iteration(false);
    window.check_resize();
    window.get_window()->process_updates(true);
}

// The chats view's rows on a LazyList, keyed as the list keys them.
struct ListUnderTest {
    Gtk::Window window;
    velmarin::ui::LazyList list;
    std::vector<models::Conversation> conversations;
    conv::ChatGroups groups;
    conv::TileInputs inputs;

    ListUnderTest() {
        window.set_default_size(340, 800);
        list.setEstimatedHeight(57);
        // BM_ListOneUpdateFrame takes this key apart at the first colon, so the first half of the
        // identity must not contain one; the second half may.
        list.setKeyOf([this](std::size_t i) {
            const auto id = groups[i].identity();
            return id.first + ":" + id.second;
        });
        list.setBuilder([this](std::size_t i) -> std::unique_ptr<Gtk::Widget> {
            return std::make_unique<conv::ConversationTile>(
                kTexts, conv::groupTileSpec(kTexts, inputs, groups[i]), kNow, conv::RowGestures{});
        });
        window.add(list);
    }
    void load() {
        conversations = waitFor(database()->loadConversations());
        groups = conv::groupByCounterparty(conversations);
        // Comes last, so that the indices the list may now ask for exist in groups.
        list.setItemCount(groups.size());
    }
};

void BM_ListLoadToFirstFrame(benchmark::State& state) {
    // Fills the database outside the timed loop; t.load() then measures reading and grouping only.
    database();
    for (auto _ : state) {
        // A new window and list each time, so no row built by an earlier iteration is reused.
        ListUnderTest t;
        t.load();
        t.window.show_all();
        pump(t.window);
        state.PauseTiming();
        t.window.hide();
        state.ResumeTiming();
    }
    // The rate divides iterations times budget by the measured time, and the inversion turns that
    // into time per iteration over budget. Ten iterations in 0.5 s give 0.167 / 0.5 = 0.33,
    // inverted 3.0: three frames' worth each.
    state.counters["budget_ratio"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kFrameBudgetSeconds,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ListScrollFrame(benchmark::State& state) {
    ListUnderTest t;
    t.load();
    t.window.show_all();
    pump(t.window);
    auto adjustment = t.list.get_vadjustment();
    for (auto _ : state) {
        // The largest value the adjustment can take, read again each frame because the list's
        // total height may change while rows are built.
        const double upper = adjustment->get_upper() - adjustment->get_page_size();
        double next = adjustment->get_value() + 61.0;
        // Past the end it starts again at the top, so the loop can run for any number of
        // iterations.
        if (next > upper) next = 0;
        adjustment->set_value(next);
        pump(t.window);
    }
    state.counters["groups"] = static_cast<double>(t.groups.size());
    state.counters["budget_ratio"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kFrameBudgetSeconds,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_ListOneUpdateFrame(benchmark::State& state) {
    ListUnderTest t;
    t.load();
    t.window.show_all();
    pump(t.window);
    // Above every generated updatedAt and raised by 1 ms per iteration, so the picked conversation
    // is the newest of all.
    int64_t newest = 1'774'000'000'000'000LL;
    std::size_t pick = 1;
    for (auto _ : state) {
        // One conversation from further down gets a message: it moves to the
        // top and its group with it.
        pick = (pick * 7919) % t.conversations.size();
        t.conversations[pick].updatedAt = models::DateTime::fromUnixMicros(newest += 1000);
        // Brings the picked element to the front and shifts those before it down by one, keeping
        // their order. With pick = 2, a b c d becomes c a b d, which keeps the list newest first
        // without a sort.
        std::rotate(t.conversations.begin(), t.conversations.begin() + pick,
                    t.conversations.begin() + pick + 1);
        const std::string changed = t.conversations.front().id;
        t.groups = conv::groupByCounterparty(t.conversations);
        // groups already holds the new order here, and both callbacks answer from it: the first
        // finds the new index for a row's key, the second tells whether the row at a new index
        // contains the changed conversation.
        t.list.updateItems(
            t.groups.size(),
            [&](const std::string& key) -> std::optional<std::size_t> {
                const auto colon = key.find(':');
                return conv::groupIndexOf(t.groups, {key.substr(0, colon), key.substr(colon + 1)});
            },
            [&](std::size_t i) {
                for (const auto& c : t.groups[i].conversations)
                    if (c.id == changed) return true;
                return false;
            });
        pump(t.window);
    }
    state.counters["budget_ratio"] =
        benchmark::Counter(static_cast<double>(state.iterations()) * kFrameBudgetSeconds,
                           benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// The count is fixed because each iteration loads the whole list; the other two leave it to the
// library.
BENCHMARK(BM_ListLoadToFirstFrame)->Unit(benchmark::kMillisecond)->Iterations(10);
BENCHMARK(BM_ListScrollFrame)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ListOneUpdateFrame)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
    // GTK has to be initialized before a benchmark creates a window. It takes its own options out
    // of argv, and benchmark::Initialize then reads the rest.
    Gtk::Main kit(argc, argv);
    velmarin::data::initSqlite();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    // The database is closed before its directory is deleted. If a filter ran no benchmark, this
    // call creates and fills it first.
    waitFor(database()->close());
    std::error_code ignored;
    // The error_code overload reports a failed removal instead of throwing, so leftovers do not
    // change the exit code.
    fs::remove_all(benchDir(), ignored);
    return 0;
}
