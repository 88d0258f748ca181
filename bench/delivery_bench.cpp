// Message delivery against storing alone: 1,000 one-message `deliver`
// calls (notify on) into a profile whose 500 conversations hold
// notification state, against `MessageDb::insertNew` of the same messages
// into a profile built the same way. Passes alternate on one thread in CPU
// time; prints the mean ratio of the rounds. Goal: delivery costs at most
// three times the store's insert, printed last as
// the ratio line's delivery=<insertNew time / deliver time>, at least 0.33.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/data/local/encrypted_database.h"
#include "app/data/local/message_db.h"
#include "app/platform/app_channels.h"
#include "app/push/conversation_notifier.h"
#include "app/push/notification_records.h"
#include "bench/ratio_line.h"
#include "toolkit/async/microtask.h"
#include "toolkit/keyring/key_value_store.h"

namespace {

using namespace velmarin;

constexpr int kConversations = 500;
constexpr int kMessages = 1000;
// Written at the end of the benchmark and read by main afterwards. It stays 0 if the benchmark
// does not run, for instance when a command-line filter excludes it.
double pace = 0;
constexpr int kRounds = 5;
const char* const kOwner = "ann.example";

// Counts only the CPU time of the calling thread, so time spent blocked or in other threads does
// not show up in a measured pass.
double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double meanOf(const std::vector<double>& v) {
    double sum = 0;
    for (double x : v)
        sum += x;
    // An empty vector gives 0 instead of dividing by zero.
    return v.empty() ? 0 : sum / static_cast<double>(v.size());
}

// A profile's stores in a directory of their own over an in-memory keyring.
struct Profile {
    std::filesystem::path dir;
    std::shared_ptr<keyring::MemoryKeyValueStore> keyring =
        std::make_shared<keyring::MemoryKeyValueStore>();

    // The process id keeps concurrent runs apart, and the name keeps the two profiles of one run
    // apart.
    explicit Profile(const std::string& name)
        : dir(std::filesystem::temp_directory_path() /
              ("velmarin_delivery_bench_" + std::to_string(getpid()) + "_" + name)) {
        std::filesystem::create_directories(dir);
    }
    ~Profile() {
        // The error_code overload reports a failed removal without throwing, which matters inside
        // a destructor.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    data::StoreEnvironment environment() const {
        data::StoreEnvironment env;
        env.resolveProfile = [] {
            return async::Future<data::ProfileId>::ready(std::string("p1"));
        };
        // The lambda captures a copy of the path rather than this, so the returned environment
        // does not depend on the Profile object for it.
        const auto d = dir;
        env.documentsDirectory = [d] { return d; };
        env.names = [](const data::ProfileId&) {
            return data::ProfileStoreNames{"velmarin_messages.p1.db", "velmarin_account.p1.db",
                                           "db_cache_key.p1"};
        };
        env.keyring = keyring;
        return env;
    }
};

// Posts nothing; the renderer's own work still runs.
class NoDesktop : public platform::DesktopNotifications {
public:
    async::Future<void> initialize(TapHandler) override { return async::Future<void>::ready(); }
    async::Future<void> show(int32_t, std::string, std::string, std::string) override {
        // Counts the calls that reach the desktop layer; the total over all rounds is printed with
        // the result.
        ++posts;
        return async::Future<void>::ready();
    }
    async::Future<void> cancel(int32_t) override { return async::Future<void>::ready(); }
    async::Future<std::optional<std::string>> launchDetails() override {
        return async::Future<std::optional<std::string>>::ready(std::nullopt);
    }
    int posts = 0;
};

std::string conversationId(int i) {
    return "conv-" + std::to_string(i);
}

// Builds message i of a round, with an id that differs across rounds so that each one is new to
// the database. Round 2, i 503 gives id "r2-m503", conversation "conv-3", seq 2503 and sender
// "principal-6".
models::ChatMessage messageOf(int round, int i) {
    models::ChatMessage m;
    m.id = "r" + std::to_string(round) + "-m" + std::to_string(i);
    m.conversationId = conversationId(i % kConversations);
    // Continues the numbering from round to round: round 0 ends at 999 and round 1 starts at 1000.
    m.seq = round * kMessages + i;
    models::TextBlock text;
    text.text = "a message of ordinary length, number " + std::to_string(i) +
                ", about nothing in particular but long enough to be cut";
    m.blocks.push_back(std::move(text));
    m.senderPrincipalId = "principal-" + std::to_string(i % 7);
    m.createdAt = jsonkit::DateTime::nowUtc();
    return m;
}

// A profile whose conversations are cached and hold seven lines each.
std::shared_ptr<data::MessageDb> seededProfile(const Profile& stores) {
    auto db = std::make_shared<data::MessageDb>(stores.environment());
    std::vector<models::Conversation> conversations;
    for (int c = 0; c < kConversations; ++c) {
        models::Conversation conv;
        conv.id = conversationId(c);
        conv.targetVelmarin = "peer" + std::to_string(c) + ".example";
        conv.title = "Peer " + std::to_string(c);
        conversations.push_back(conv);
    }
    // Waits for the conversations to be saved before any notification state is written for them.
    async::waitFor(db->saveConversations(conversations, false));
    std::vector<push::NotificationLine> lines;
    for (int l = 0; l < 7; ++l) {
        push::NotificationLine line;
        line.messageId = "old-" + std::to_string(l);
        line.senderId = "principal-" + std::to_string(l);
        line.senderName = "principa";
        line.text = "an earlier line of the conversation, of ordinary length";
        line.at = jsonkit::DateTime::nowUtc();
        lines.push_back(line);
    }
    // Serialized once, since every conversation gets the same seven lines.
    const std::string json = push::linesToJson(lines);
    for (int c = 0; c < kConversations; ++c)
        async::waitFor(db->putNotificationState(conversationId(c), json, 3));
    return db;
}

void BM_DeliverAgainstInsertNew(benchmark::State& state) {
    data::initSqlite();
    // Both profiles are declared before the databases, so their directories are removed only after
    // the local database handles have been released.
    Profile deliverStores("deliver");
    Profile plainStores("plain");
    auto deliverDb = seededProfile(deliverStores);
    auto plainDb = seededProfile(plainStores);
    auto desktop = std::make_shared<NoDesktop>();
    auto renderer = std::make_shared<push::LocalNotificationRenderer>(
        desktop, push::notificationStringsFrom(l10n::AppLocalizations(l10n::Language::en)),
        push::NativeNotificationBridge(platform::appChannels()));
    // Conversation lookups and notification state both go through deliverDb, the same database the
    // delivery writes to, so their cost falls within the deliver pass.
    auto notifier = std::make_shared<push::ConversationNotifier>(
        renderer, std::make_shared<push::MessageDbNotificationStateStore>(deliverDb),
        [deliverDb](std::string id) { return deliverDb->loadConversation(std::move(id)); },
        [] { return async::Future<push::NotificationPrefs>::ready(push::NotificationPrefs{}); },
        "New message", "Wants to send you messages", async::Clock::system());
    push::MessageDelivery delivery(deliverDb, notifier, kOwner, [] { return std::nullopt; });

    std::vector<double> delivered, inserted;
    // Lives outside the benchmark loop so that message ids and seq values never restart.
    int round = 0;
    for (auto _ : state) {
        for (int r = 0; r < kRounds; ++r, ++round) {
            // The batch is built before either timer starts, and both passes use the same
            // messages, so building them is not measured.
            std::vector<models::ChatMessage> batch;
            for (int i = 0; i < kMessages; ++i)
                batch.push_back(messageOf(round, i));
            auto deliverPass = [&] {
                const double start = cpuSeconds();
                // Each call gets a single message and is waited for before the next begins;
                // DoNotOptimize keeps the result from being discarded.
                for (const auto& m : batch)
                    benchmark::DoNotOptimize(async::waitFor(delivery.deliver({m})));
                delivered.push_back(cpuSeconds() - start);
            };
            auto insertPass = [&] {
                const double start = cpuSeconds();
                for (const auto& m : batch)
                    benchmark::DoNotOptimize(async::waitFor(plainDb->insertNew({m}, kOwner)));
                inserted.push_back(cpuSeconds() - start);
            };
            // Swapping the order spreads effects of running first or second over both sides: with
            // five rounds, delivery goes first in rounds 0, 2 and 4, and insertion in 1 and 3.
            if (r % 2 == 0) {
                deliverPass();
                insertPass();
            } else {
                insertPass();
                deliverPass();
            }
        }
    }
    std::vector<double> ratios;
    // Each round adds one entry to both vectors, so index i pairs the two passes over the same
    // batch.
    for (size_t i = 0; i < delivered.size(); ++i)
        ratios.push_back(delivered[i] / inserted[i]);
    std::printf(
        "deliver (notify on) / insertNew over %d one-message calls, %d conversations with "
        "state: %.2fx (mean of %zu rounds; %.3f ms against %.3f ms per message; %d posts)\n",
        kMessages, kConversations, meanOf(ratios), ratios.size(),
        meanOf(delivered) * 1e3 / kMessages, meanOf(inserted) * 1e3 / kMessages, desktop->posts);
    // Inverts the mean ratio so that higher is better: a delivery costing 2.5 times the insert
    // gives 0.4 and meets the goal, while 4 times gives 0.25 and misses it.
    pace = 1.0 / meanOf(ratios);
}

// One iteration is enough because the function repeats its own rounds; without the fixed count the
// library would choose how often to run the loop.
BENCHMARK(BM_DeliverAgainstInsertNew)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    // Must come after the benchmarks have run, since pace is passed by value here.
    velmarin::bench::printRatios("delivery_bench",
                                 {{"delivery", pace, velmarin::bench::Goal::atLeast, 0.33}});
    return 0;
}
