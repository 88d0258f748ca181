/*
 * Exercises provider entries inside a ProviderContainer: building, watching, listening,
 * overriding, disposal and failure. The providers are mostly global constants, while the built
 * state lives in the container a test creates, so a counter changed in one test starts at 1 again
 * in the next. Tests typically read or listen to an entry, change a source through its notifier,
 * call runUntilIdle() to let queued rebuilds and disposals run, then compare what the listeners
 * and the shared journal recorded. Assertions placed before runUntilIdle() are deliberate: they
 * pin down what happens at once and what waits for the queue.
 */
#include "toolkit/state/providers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/async/microtask.h"
#include "toolkit/log/logger.h"

namespace velmarin::state {
namespace {

using async::Completer;
using async::Future;
using async::runUntilIdle;

// Providers are global constants, as in the application.
std::vector<std::string> journal;

const StateProvider<int> counterProvider([](Ref&) { return 1; }, {"counter"});
const StateProvider<std::string> wordProvider([](Ref&) { return std::string("a"); }, {"word"});

// The journal line is written on each run of the build function, so tests can tell a rebuild from
// a cached read.
const Provider<int> doubledProvider(
    [](Ref& ref) {
        journal.push_back("build doubled");
        return ref.watch(counterProvider) * 2;
    },
    {"doubled"});

// Even counter values all give 0, so going from 2 to 4 reruns this build but leaves its value
// equal.
const Provider<int> parityProvider(
    [](Ref& ref) {
        journal.push_back("build parity");
        return ref.watch(counterProvider) % 2;
    },
    {"parity"});

// Watches two entries that both depend on the counter.
const Provider<std::string> diamondProvider(
    [](Ref& ref) {
        journal.push_back("build diamond");
        return std::to_string(ref.watch(doubledProvider)) + "/" +
               std::to_string(ref.watch(parityProvider));
    },
    {"diamond"});

// The journal is global, so it is emptied before each test. TearDown drains the microtask queue so
// that work left by one test does not run inside the next.
class Fixture : public ::testing::Test {
protected:
    void SetUp() override { journal.clear(); }
    void TearDown() override { runUntilIdle(); }
};

using Providers = Fixture;

TEST_F(Providers, DependentsRebuildOnChangeAndEachListenerHearsOnce) {
    ProviderContainer container;
    std::vector<std::string> heard;
    // The subscription has to stay in scope for as long as the listener should hear changes.
    // Without the extra flag that the load test passes, listen() does not report the value already
    // present, which is why the first entry heard is the change to 4/0.
    auto sub =
        container.listen(diamondProvider, [&](const std::string* prev, const std::string& next) {
            heard.push_back((prev ? *prev : "none") + "->" + next);
        });
    EXPECT_EQ(container.read(diamondProvider), "2/1");
    journal.clear();

    // Counter 1 to 2 turns doubled from 2 into 4 and parity from 1 into 0. Both inputs of the
    // diamond change, yet it must rebuild once, with both new values, and never show a mix such as
    // 4/1.
    container.read(counterProvider.notifier())->setState(2);
    runUntilIdle();
    EXPECT_EQ(heard, (std::vector<std::string>{"2/1->4/0"}));
    std::sort(journal.begin(), journal.end());  // each rebuilt once, in any order
    EXPECT_EQ(journal,
              (std::vector<std::string>{"build diamond", "build doubled", "build parity"}));

    // An equal state notifies nobody and rebuilds nothing.
    journal.clear();
    container.read(counterProvider.notifier())->setState(2);
    runUntilIdle();
    EXPECT_TRUE(journal.empty());
    EXPECT_EQ(heard.size(), 1u);

    // A dependency that rebuilds to an equal value stops the wave.
    container.read(counterProvider.notifier())->setState(4);
    // Doubled goes from 4 to 8 while parity stays 0, so the diamond changes through doubled alone.
    runUntilIdle();
    EXPECT_EQ(heard.back(), "4/0->8/0");
    EXPECT_EQ(container.read(parityProvider), 0);
}

TEST_F(Providers, UnlistenedEntriesRebuildLazilyOnRead) {
    ProviderContainer container;
    EXPECT_EQ(container.read(doubledProvider), 2);
    journal.clear();
    // The counter becomes 5. The cached 2 is now stale but stays untouched until the next read,
    // which rebuilds once and returns 10.
    container.read(counterProvider.notifier())->update([](int v) { return v + 4; });
    runUntilIdle();
    EXPECT_TRUE(journal.empty()) << "nobody listens, so nothing rebuilds yet";
    EXPECT_EQ(container.read(doubledProvider), 10);
    EXPECT_EQ(journal, (std::vector<std::string>{"build doubled"}));
}

const ProviderFamily<std::string, int> labelFamily(
    [](Ref& ref, const int& id) { return ref.watch(wordProvider) + "#" + std::to_string(id); },
    {"label"});

TEST_F(Providers, FamiliesKeepOneEntryPerArgument) {
    ProviderContainer container;
    // exists() only looks and does not create the entry. Each labelFamily(1) call makes a fresh
    // provider object, so the entry is found by its argument and not by object identity.
    EXPECT_FALSE(container.exists(labelFamily(1)));
    EXPECT_EQ(container.read(labelFamily(1)), "a#1");
    EXPECT_EQ(container.read(labelFamily(2)), "a#2");
    EXPECT_TRUE(container.exists(labelFamily(1)));
    EXPECT_FALSE(container.exists(labelFamily(3)));

    std::vector<std::string> one, two;
    auto s1 = container.listen(labelFamily(1),
                               [&](const std::string*, const std::string& v) { one.push_back(v); });
    auto s2 = container.listen(labelFamily(2),
                               [&](const std::string*, const std::string& v) { two.push_back(v); });
    container.read(wordProvider.notifier())->setState("b");
    runUntilIdle();
    EXPECT_EQ(one, (std::vector<std::string>{"b#1"}));
    EXPECT_EQ(two, (std::vector<std::string>{"b#2"}));
}

TEST_F(Providers, OverridesReplaceProvidersAndWholeFamilies) {
    // Doubled is not overridden itself but watches the counter, so it yields 20 * 2 = 40. The
    // family override covers any argument, here 7, and no longer depends on the word.
    ProviderContainer container({
        counterProvider.overrideWithValue(20),
        labelFamily.overrideWith([](Ref&, const int& id) { return "fake" + std::to_string(id); }),
    });
    EXPECT_EQ(container.read(doubledProvider), 40);
    EXPECT_EQ(container.read(labelFamily(7)), "fake7");

    ProviderContainer plain;
    EXPECT_EQ(plain.read(doubledProvider), 2) << "containers do not share entries";
    EXPECT_EQ(plain.read(labelFamily(7)), "a#7");
}

// The two throws sit on either side of the co_await: a negative base fails before the first
// suspension, 3 fails after it. The counter is watched before the await, so a change to it starts
// a new load.
const FutureProvider<int> loadProvider(
    [](Ref& ref) -> Future<int> {
        int base = ref.watch(counterProvider);
        if (base < 0) throw std::runtime_error("negative");
        co_await async::Future<void>::ready();
        if (base == 3) throw std::runtime_error("three is unlucky");
        co_return base * 100;
    },
    {"load"});

// Loading is tested first because a reload can still carry the earlier value and error. Such a
// state prints all three parts, as in "loading 200 !three is unlucky".
std::string describe(const AsyncValue<int>& v) {
    std::string out = v.isLoading() ? "loading" : (v.hasError() ? "error" : "data");
    if (v.hasValue()) out += " " + std::to_string(v.value());
    if (v.hasError()) out += " !" + log::describeException(v.error());
    return out;
}

TEST_F(Providers, FutureEntriesLoadReloadAndKeepTheEarlierValueOnError) {
    ProviderContainer container;
    std::vector<std::string> states;
    // The final true makes the listener fire at once with the current state, which puts "loading"
    // first in the list.
    auto sub = container.listen(
        loadProvider,
        [&](const AsyncValue<int>*, const AsyncValue<int>& v) { states.push_back(describe(v)); },
        true);
    runUntilIdle();
    // Draining the queue after each change lets every load finish before the next begins. The
    // counter values 1, 2, 3 and -1 give 100, 200, a late failure and an early failure, with 200
    // carried through both errors.
    auto counter = container.read(counterProvider.notifier());
    counter->setState(2);
    runUntilIdle();
    counter->setState(3);
    runUntilIdle();
    counter->setState(-1);
    runUntilIdle();
    EXPECT_EQ(states, (std::vector<std::string>{
                          "loading", "data 100",
                          "loading 100",  // reloading keeps the value
                          "data 200", "loading 200",
                          "error 200 !three is unlucky",  // error with the earlier value
                          "loading 200 !three is unlucky",
                          "error 200 !negative",  // a synchronous throw is an error too
                      }));
    EXPECT_EQ(log::describeException(container.read(loadProvider.future()).error()), "negative");
}

// Equality compares the items, and the notifier relies on it to decide whether a new state is a
// change.
struct Todo {
    std::vector<std::string> items;
    bool operator==(const Todo&) const = default;
};

class TodoNotifier : public Notifier<Todo> {
public:
    TodoNotifier() : Notifier<Todo>(Todo{}) {}
    // Works on a copy and hands it to setState(), so the old state is still intact for the
    // comparison. Editing the current state in place would leave nothing to compare against.
    void add(std::string item) {
        Todo next = state();
        next.items.push_back(std::move(item));
        setState(std::move(next));
    }
    // Sets a state equal to the current one, which must not reach listeners.
    void touch() { setState(state()); }
    int disposed = 0;

protected:
    void dispose() override { ++disposed; }
};

const NotifierProvider<TodoNotifier> todoProvider(
    [](Ref&) { return std::make_shared<TodoNotifier>(); }, {"todo"});

TEST_F(Providers, NotifierStateChangesReachListenersAndEqualStatesDoNot) {
    ProviderContainer container;
    int heard = 0;
    auto sub = container.listen(todoProvider, [&](const Todo*, const Todo&) { ++heard; });
    auto todo = container.read(todoProvider.notifier());
    // No runUntilIdle() comes before the check, so a notifier's own state change has to reach
    // direct listeners synchronously.
    todo->add("milk");
    todo->touch();
    EXPECT_EQ(heard, 1);
    EXPECT_EQ(container.read(todoProvider).items, (std::vector<std::string>{"milk"}));

    // A rebuild replaces the notifier and disposes the old one.
    container.invalidate(todoProvider);
    // The test's shared pointer keeps the replaced notifier alive, so its disposed count and
    // mounted flag can still be inspected. Calling add() on it must neither fail nor alter the new
    // notifier's empty list.
    runUntilIdle();
    EXPECT_EQ(todo->disposed, 1);
    EXPECT_FALSE(todo->mounted());
    todo->add("ignored");
    EXPECT_TRUE(container.read(todoProvider).items.empty());
    EXPECT_NE(container.read(todoProvider.notifier()), todo);
}

// Its load finishes when the test completes the gate, so the test decides when loading ends.
// rename() sets data directly, without going through build().
class ProfileNotifier : public AsyncNotifier<std::string> {
public:
    explicit ProfileNotifier(Completer<std::string> gate) : gate_(std::move(gate)) {}
    Future<std::string> build() override { return gate_.future(); }
    void rename(std::string name) { setState(AsyncValue<std::string>::data(std::move(name))); }

private:
    Completer<std::string> gate_;
};

// Holds one completer per build of the profile notifier, the newest at the back. The notifier
// receives a copy, and completing the one stored here still resolves the future it returned.
std::vector<Completer<std::string>> gates;

const AsyncNotifierProvider<ProfileNotifier> profileProvider(
    [](Ref&) {
        gates.emplace_back();
        return std::make_shared<ProfileNotifier>(gates.back());
    },
    {"profile"});

TEST_F(Providers, AsyncNotifiersLoadAndReload) {
    gates.clear();
    ProviderContainer container;
    std::vector<std::string> states;
    auto sub = container.listen(
        profileProvider, [&](const AsyncValue<std::string>*, const AsyncValue<std::string>& v) {
            // A reload takes the third branch even though a value is present, so hasValue() is
            // what separates "reloading" from the first "loading".
            states.push_back(
                v.when([](const std::string& s) { return "data " + s; },
                       [](std::exception_ptr) { return std::string("error"); },
                       [&] { return std::string(v.hasValue() ? "reloading" : "loading"); }));
        });
    EXPECT_TRUE(container.read(profileProvider).isLoading());
    gates.back().complete("ada");
    runUntilIdle();
    container.read(profileProvider.notifier())->rename("grace");
    // The rebuild creates a second notifier and pushes a second gate, so gates.back() below
    // belongs to the reload and no longer to the load that gave "ada". The failed reload keeps
    // "grace", the value set by rename().
    container.refresh(profileProvider);
    runUntilIdle();
    gates.back().completeErrorWith(std::runtime_error("offline"));
    runUntilIdle();
    auto last = container.read(profileProvider);
    EXPECT_EQ(states, (std::vector<std::string>{"data ada", "data grace", "reloading", "error"}));
    ASSERT_TRUE(last.hasValue());
    EXPECT_EQ(last.value(), "grace");
    EXPECT_FALSE(last.isLoading());
    gates.clear();
}

// The events are added before anything can listen to the stream, so the controller has to hold
// them until the entry subscribes. The dispose callback captures the controller, which keeps it
// alive as long as the entry. The true in the options makes the entry auto-dispose.
const StreamProvider<int> tickerProvider(
    [](Ref& ref) {
        auto controller = std::make_shared<async::StreamController<int>>();
        ref.onDispose([controller] { journal.push_back("ticker closed"); });
        journal.push_back("ticker opened");
        controller->add(1);
        controller->add(2);
        controller->addError(std::make_exception_ptr(std::runtime_error("gap")));
        return controller->stream();
    },
    {"ticker", true});

TEST_F(Providers, StreamEntriesFollowTheStreamAndAutoDisposeAtTheEndOfTheTurn) {
    ProviderContainer container;
    std::vector<std::string> states;
    {
        auto sub =
            container.listen(tickerProvider, [&](const AsyncValue<int>*, const AsyncValue<int>& v) {
                states.push_back(describe(v));
            });
        // This future settles with the first event, so it stays 1 although 2 and an error follow.
        auto first = container.read(tickerProvider.future());
        runUntilIdle();
        EXPECT_EQ(*first.peek(), 1);
        EXPECT_EQ(states, (std::vector<std::string>{"data 1", "data 2", "error 2 !gap"}));
        EXPECT_TRUE(container.exists(tickerProvider));
    }
    EXPECT_TRUE(container.exists(tickerProvider)) << "disposal waits for the end of the turn";
    runUntilIdle();
    EXPECT_FALSE(container.exists(tickerProvider));
    EXPECT_EQ(journal, (std::vector<std::string>{"ticker opened", "ticker closed"}));

    // A keep-alive link holds an auto-dispose entry.
    journal.clear();
    {
        auto sub = container.listen(tickerProvider, [](auto*, auto&) {});
    }
    // The subscription above is already closed, but disposal of the ticker is still pending.
    // Building holder before the queue runs makes it watch the ticker in time.
    const Provider<int> holder(
        [](Ref& ref) {
            ref.watch(tickerProvider);
            return 0;
        },
        {"holder", true});
    EXPECT_EQ(container.read(holder), 0);
    auto hold = container.listen(holder, [](auto*, auto&) {});
    runUntilIdle();
    EXPECT_TRUE(container.exists(tickerProvider)) << "a watching entry keeps it";
    // Releasing holder also removes the ticker's last user, so one drain of the queue must dispose
    // both.
    hold.close();
    runUntilIdle();
    EXPECT_FALSE(container.exists(holder));
    EXPECT_FALSE(container.exists(tickerProvider));
}

// The provider hands out the same pointer after a change, so comparing values could not reveal it;
// notifyListeners() is what triggers dependents. The value is raised before the call so that they
// read the new number.
class Counter : public ChangeNotifier {
public:
    void bump() {
        ++value;
        notifyListeners();
    }
    int value = 0;
};

const ChangeNotifierProvider<Counter> liveCounterProvider(
    [](Ref&) { return std::make_shared<Counter>(); }, {"liveCounter"});
const Provider<int> liveValueProvider(
    [](Ref& ref) { return ref.watch(liveCounterProvider)->value; }, {"liveValue"});

TEST_F(Providers, ListenableEntriesNotifyOnEveryChange) {
    ProviderContainer container;
    std::vector<int> values;
    auto sub =
        container.listen(liveValueProvider, [&](const int*, const int& v) { values.push_back(v); });
    auto counter = container.read(liveCounterProvider);
    counter->bump();
    // Draining between the bumps lets the dependent rebuild for each one, so 1 and 2 are heard
    // separately.
    runUntilIdle();
    counter->bump();
    runUntilIdle();
    EXPECT_EQ(values, (std::vector<int>{1, 2}));
    // Disposing the container also disposes the notifier it built; the local shared pointer keeps
    // the object readable afterwards.
    container.dispose();
    EXPECT_TRUE(counter->isDisposed());
}

TEST_F(Providers, DisposalRunsLatestCreatedFirstAndDisposersInReverse) {
    std::vector<std::string> order;
    // These build functions capture the local order list by reference, so the container sits in an
    // inner scope and is destroyed while the list and the providers still exist.
    const Provider<int> base(
        [&](Ref& ref) {
            ref.onDispose([&] { order.push_back("base 1"); });
            ref.onDispose([&] { order.push_back("base 2"); });
            return 1;
        },
        {"base"});
    const Provider<int> middle(
        [&](Ref& ref) {
            ref.onDispose([&] { order.push_back("middle"); });
            return ref.watch(base) + 1;
        },
        {"middle"});
    const Provider<int> top(
        [&](Ref& ref) {
            ref.onDispose([&] { order.push_back("top"); });
            return ref.watch(middle) + 1;
        },
        {"top"});
    {
        ProviderContainer container;
        EXPECT_EQ(container.read(top), 3);  // built top-down, finished bottom-up
        // Base rebuilds to 1 again, an equal value, so middle and top keep their builds and only
        // base's two callbacks run, last registered first.
        container.refresh(base);            // a rebuild runs the disposers of the old build
        runUntilIdle();
        EXPECT_EQ(order, (std::vector<std::string>{"base 2", "base 1"}));
        order.clear();
    }
    // Base finished building first and top last, so teardown starts at top: an entry goes before
    // those it depends on.
    EXPECT_EQ(order, (std::vector<std::string>{"top", "middle", "base 2", "base 1"}));
}

// The build function has to name its own provider. A function-local static allows that, because
// the lambda runs only after p has been constructed.
const Provider<int>& cycleProvider() {
    static const Provider<int> p([](Ref& ref) { return ref.watch(cycleProvider()) + 1; },
                                 {"cycle"});
    return p;
}

TEST_F(Providers, BuildFailuresReachReadersAndCyclesAreRefused) {
    const Provider<int> failing([](Ref&) -> int { throw std::runtime_error("no repository"); },
                                {"failing"});
    const Provider<int> dependent([&](Ref& ref) { return ref.watch(failing) + 1; }, {"dependent"});
    ProviderContainer container;
    // The failure inside the watched provider passes through ref.watch() to the reader with its
    // type and message intact, and a second read throws again.
    EXPECT_THROW(container.read(dependent), std::runtime_error);
    try {
        container.read(dependent);
    } catch (const std::exception& e) {
        EXPECT_STREQ(e.what(), "no repository");
    }
    // A different exception type marks the cycle, which must be detected instead of recursing
    // without end.
    EXPECT_THROW(container.read(cycleProvider()), std::logic_error);
}

}  // namespace
}  // namespace velmarin::state

namespace velmarin::state {
namespace {

TEST_F(Providers, RefListenKeepAliveAndInvalidatingUnusedEntries) {
    ProviderContainer container;
    std::vector<int> seen;
    int builds = 0;
    // ref.listen() does not make echo depend on the counter: setting 5 calls the listener but
    // leaves builds at 1. The second build comes from the read after invalidation.
    const Provider<int> echo(
        [&](Ref& ref) {
            ++builds;
            // Lives as long as this build: dropped when the entry rebuilds.
            ref.listen(counterProvider, [&](const int*, const int& v) { seen.push_back(v); });
            return 0;
        },
        {"echo"});
    EXPECT_EQ(container.read(echo), 0);
    auto counter = container.read(counterProvider.notifier());
    counter->setState(5);
    container.invalidate(echo);  // nobody uses it: dropped, and its listener with it
    EXPECT_FALSE(container.exists(echo));
    counter->setState(6);
    EXPECT_EQ(seen, (std::vector<int>{5}));
    EXPECT_EQ(container.read(echo), 0);
    EXPECT_EQ(builds, 2);

    // The link is created inside the build function but must be closed from outside it, so it is
    // stored here.
    std::optional<KeepAliveLink> link;
    int disposals = 0;
    const Provider<int> cached(
        [&](Ref& ref) {
            link = ref.keepAlive();
            ref.onDispose([&] { ++disposals; });
            return 1;
        },
        {"cached", true});
    EXPECT_EQ(container.read(cached), 1);
    runUntilIdle();
    EXPECT_TRUE(container.exists(cached)) << "the link keeps it";
    // The earlier read left no listener, so the link alone held the entry. Closing it lets the
    // auto-dispose rule apply once the queue runs, and the callback fires exactly once.
    link->close();
    runUntilIdle();
    EXPECT_FALSE(container.exists(cached));
    EXPECT_EQ(disposals, 1);
}

}  // namespace
}  // namespace velmarin::state
