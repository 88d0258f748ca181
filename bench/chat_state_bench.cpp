// A streamed reply of 10,000 deltas into the chat state of a conversation
// holding 200 and then 2,000 loaded messages, against appending the same
// deltas to a std::string in the same run. The events come from an
// in-process stream so that only the chat state's own work is measured.
// Prints both ratios; they must not grow with the thread.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "app/data/local/encrypted_database.h"
#include "app/data/local/message_db.h"
#include "app/providers/chat_repository_providers.h"
#include "app/providers/chat_state.h"
#include "app/providers/notification_providers.h"
#include "app/push/conversation_notifier.h"
#include "toolkit/async/microtask.h"
#include "toolkit/keyring/key_value_store.h"
#include "toolkit/state/container.h"

namespace {

using namespace velmarin;

// Both sides of the ratio take their pieces from deltas(), so this one count sets the length of
// the stream and of the bare append alike.
constexpr int kDeltas = 10000;

// Reads the CPU clock of the calling thread alone, so time spent waiting or on other threads is
// left out. Two readings can be subtracted only when the same thread took both.
double cpuSeconds() {
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Hands out a loaded page and a stream the benchmark writes into.
class StreamingRepository final : public data::ChatRepository {
public:
    explicit StreamingRepository(int loaded) {
        for (int i = 1; i <= loaded; ++i) {
            models::ChatMessage m;
            m.id = "m" + std::to_string(i);
            m.conversationId = "c1";
            // Sequence numbers start at 1 and rise with the index, so the page runs from oldest to
            // newest, and id "m200" has seq 200.
            m.seq = i;
            models::TextBlock t;
            t.text = "an earlier message of ordinary length, number " + std::to_string(i);
            m.blocks.push_back(t);
            page_.push_back(m);
        }
    }
    // Public because streamInto writes its events straight into it, while the chat state listens
    // through subscribeToEvents.
    async::StreamController<models::StreamEvent> events;

    async::Stream<models::StreamEvent> subscribeToEvents(std::string,
                                                         std::optional<int64_t>) override {
        // The conversation and the resume position are both ignored: a subscriber gets this one
        // stream whatever it asks for.
        return events.stream();
    }
    async::Future<std::vector<models::ChatMessage>> getMessages(std::string,
                                                                std::optional<int64_t>) override {
        // Already complete when returned and the same for any arguments, so loading costs no I/O
        // and its size depends only on `loaded`.
        return async::Future<std::vector<models::ChatMessage>>::ready(page_);
    }
    // Not used here.
    async::Future<models::Conversation> createNewVelmarinConversation(std::string) override {
        return unused<models::Conversation>();
    }
    async::Future<models::Conversation> createNewAgentConversation(std::string) override {
        return unused<models::Conversation>();
    }
    async::Future<models::AgentDescriptor> getAgent(std::string) override {
        return unused<models::AgentDescriptor>();
    }
    async::Future<models::ReportOutcome> fileReport(std::string, std::optional<std::string>,
                                                    std::string, std::string) override {
        return unused<models::ReportOutcome>();
    }
    async::Future<std::vector<models::BlockedSender>> unblockSender(std::string) override {
        return unused<std::vector<models::BlockedSender>>();
    }
    async::Future<std::vector<models::BlockedSender>> blockSender(std::string) override {
        return unused<std::vector<models::BlockedSender>>();
    }
    async::Future<std::vector<models::BlockedSender>> getBlockedSenders() override {
        return unused<std::vector<models::BlockedSender>>();
    }
    async::Future<void> deleteConversation(std::string) override { return unused<void>(); }
    async::Future<models::Conversation> ensureSelfConversation() override {
        return unused<models::Conversation>();
    }
    async::Future<models::Conversation> createConversation(std::string) override {
        return unused<models::Conversation>();
    }
    async::Future<data::ConversationList> getConversations() override {
        return unused<data::ConversationList>();
    }
    async::Future<models::ChatMessage> sendMessage(std::string, std::vector<models::Block>,
                                                   data::SendMessageOptions) override {
        return unused<models::ChatMessage>();
    }
    async::Future<models::Conversation> setConversationHidden(std::string, bool) override {
        return unused<models::Conversation>();
    }
    void close() override {}

private:
    // Gives back a failed future instead of one that never completes, so an unexpected call shows
    // up as an error to whoever awaits it and not as a hang.
    template <class T>
    static async::Future<T> unused() {
        return async::Future<T>::failedWith(std::logic_error("not used by the benchmark"));
    }
    std::vector<models::ChatMessage> page_;
};

// A message store in a directory of its own over an in-memory keyring.
struct Store {
    // The process id keeps two runs at the same time out of each other's files.
    std::filesystem::path dir = std::filesystem::temp_directory_path() /
                                ("velmarin_chat_state_bench_" + std::to_string(getpid()));
    std::shared_ptr<data::MessageDb> db;
    Store() {
        std::filesystem::create_directories(dir);
        data::StoreEnvironment env;
        // The profile is fixed and resolved at once, and the names below ignore the id they are
        // given, so the store opens the same files however often it asks.
        env.resolveProfile = [] {
            return async::Future<data::ProfileId>::ready(std::string("p1"));
        };
        // The lambda captures a copy of the path and not `this`, so the callback does not depend
        // on the Store object's lifetime.
        const auto d = dir;
        env.documentsDirectory = [d] { return d; };
        env.names = [](const data::ProfileId&) {
            return data::ProfileStoreNames{"velmarin_messages.p1.db", "velmarin_account.p1.db",
                                           "db_cache_key.p1"};
        };
        env.keyring = std::make_shared<keyring::MemoryKeyValueStore>();
        db = std::make_shared<data::MessageDb>(env);
    }
    ~Store() {
        // The close has to finish before the directory goes, or the files would be deleted under
        // an open database.
        async::waitFor(db->close());
        // The error_code overload reports a failed removal without throwing; an exception leaving
        // a destructor would end the program.
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
};

std::vector<std::string> deltas() {
    std::vector<std::string> out;
    // Every seventh piece, from index 0, is " word" and the rest are "s": 1,429 pieces of five
    // bytes and 8,571 of one make 15,716 bytes in all.
    for (int i = 0; i < kDeltas; ++i)
        out.push_back(i % 7 == 0 ? " word" : "s");
    return out;
}

// CPU seconds of streaming the deltas into a chat state holding `loaded`.
double streamInto(int loaded, Store& store) {
    auto repository = std::make_shared<StreamingRepository>(loaded);
    auto delivery = std::make_shared<push::MessageDelivery>(store.db, nullptr, "ann.example",
                                                            [] { return std::nullopt; });
    // The container shares ownership of this repository with the local pointer, so events added
    // below through `repository` reach the chat state under test. The overrides are handed over at
    // construction, before the first read can build the real providers.
    state::ProviderContainer container({
        providers::chatRepositoryProvider.overrideWith([repository](state::Ref&) {
            return std::static_pointer_cast<data::ChatRepository>(repository);
        }),
        providers::messageDeliveryProvider.overrideWithValue(delivery),
    });
    auto notifier = container.read(providers::chatStateProvider("c1").notifier());
    // The loaded page has to be in place before the clock starts. Otherwise the cost of loading
    // 2,000 messages would be counted as streaming and the larger thread would look slower per
    // delta.
    async::runUntil([&] { return notifier->state().load == providers::ThreadLoad::loaded; });
    async::runUntilIdle();
    // A message and then a text block are opened first, because the deltas carry only text and
    // need an open block to extend. Both are handled before timing begins.
    models::MessageStartEvent opening;
    opening.id = "live";
    opening.role = models::ChatRole::assistant;
    repository->events.add(opening);
    repository->events.add(models::BlockStartEvent{models::TextBlock{}});
    async::runUntilIdle();
    // Built ahead of the first clock reading, so making the strings is not charged to the chat
    // state.
    const auto texts = deltas();
    const double start = cpuSeconds();
    for (const auto& d : texts) {
        repository->events.add(models::BlockDeltaEvent{d});
        // Draining after each delta makes the state handle 10,000 separate arrivals. Adding them
        // all first would measure one long queue being emptied instead.
        async::runUntilIdle();
    }
    const double spent = cpuSeconds() - start;
    // Runs after `spent` is taken, so looking at the final text adds nothing to the figure.
    benchmark::DoNotOptimize(notifier->state().streamingText.size());
    return spent;
}

// The baseline starts from an empty string without reserving, so the reallocations of a growing
// string are part of its time.
double appendAlone() {
    const auto texts = deltas();
    const double start = cpuSeconds();
    std::string text;
    for (const auto& d : texts) {
        text += d;
        // Exposing the buffer after each append keeps the compiler from merging or dropping the
        // appends.
        benchmark::DoNotOptimize(text.data());
    }
    return cpuSeconds() - start;
}

void BM_StreamedReplyAgainstAppending(benchmark::State& state) {
    // Comes before the Store, whose constructor creates the MessageDb.
    data::initSqlite();
    Store store;
    for (auto _ : state) {
        // Each stream is followed at once by its own baseline, so a change in machine speed tends
        // to touch both halves of a ratio. With 40 ms streamed against 0.5 ms appended, the line
        // shows 80.0x.
        const double small = streamInto(200, store);
        const double smallBase = appendAlone();
        const double large = streamInto(2000, store);
        const double largeBase = appendAlone();
        std::printf(
            "%d deltas into a chat state / appending to a std::string: %.1fx with 200 loaded "
            "messages, %.1fx with 2,000 (%.3f ms and %.3f ms against %.3f ms and %.3f ms)\n",
            kDeltas, small / smallBase, large / largeBase, small * 1e3, large * 1e3,
            smallBase * 1e3, largeBase * 1e3);
    }
}

// One iteration is enough, as it already covers both thread sizes and prints its own result line;
// more would repeat that line.
BENCHMARK(BM_StreamedReplyAgainstAppending)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
