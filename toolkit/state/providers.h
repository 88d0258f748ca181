/*
 * Declares the provider kinds that callers read, watch and listen to, each a light handle over an
 * entry in a ProviderContainer. A handle carries an id and a definition; resolving it finds or
 * creates the entry, and the definition's lambda runs when the entry builds, storing the state,
 * the object behind `notifier()` in `facet` and the future behind `future()` in `extra`. Results
 * that arrive after the build come back through weak pointers and are dropped unless that build is
 * still the current one. The id holds the address of the provider or family object, so that object
 * must live as long as its id is in use.
 */
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "toolkit/async/future.h"
#include "toolkit/async/stream.h"
#include "toolkit/state/async_value.h"
#include "toolkit/state/change_notifier.h"
#include "toolkit/state/container.h"

namespace velmarin::state {

struct ProviderOptions {
    std::string name = "provider";
    // Disposed at the end of the turn in which its last listener left.
    bool autoDispose = false;
};

template <class K, class A>
class Family;

namespace detail {

// Lets each provider kind state its build as one lambda. One definition may serve many rebuilds
// and several containers, so the function must not keep per-entry state in itself.
template <class S>
class LambdaDefinition final : public Definition<S> {
public:
    using BuildFn = std::function<void(Element<S>&, Ref&)>;
    explicit LambdaDefinition(BuildFn fn) : fn_(std::move(fn)) {}
    void build(Element<S>& element, Ref& ref) const override { fn_(element, ref); }

private:
    BuildFn fn_;
};

template <class S>
std::shared_ptr<const Definition<S>> definition(typename LambdaDefinition<S>::BuildFn fn) {
    return std::make_shared<const LambdaDefinition<S>>(std::move(fn));
}

// For callbacks that may outlive the entry: a strong pointer stored in a future or notifier would
// keep a disposed entry alive. The cast holds because the base object belongs to this very
// Element<S>.
template <class S>
std::weak_ptr<Element<S>> weakElement(Element<S>& element) {
    return std::static_pointer_cast<Element<S>>(element.shared_from_this());
}

// The common part of every provider handle: which entry and how to build it.
template <class S>
class ProviderHandle {
public:
    using State = S;
    // Passed by Ref::watch to addDependency: watchers through this handle are marked dirty when
    // the value changes, not merely when the entry rebuilds.
    static constexpr bool watchesValue = true;

    const ProviderId& id() const { return id_; }
    const ProviderMeta& meta() const { return meta_; }

    // Creates the entry when missing but does not build it. The cast relies on the id leading to
    // an entry made from a Definition<S>, which makeOverride also demands of a replacement.
    Element<S>& resolve(ProviderContainer& container) const {
        return static_cast<Element<S>&>(container.obtain(id_, meta_, definition_));
    }
    // Returns a copy, so the caller's value outlasts later state changes; a stored build error is
    // rethrown from here.
    S extract(Element<S>& element) const { return element.get(); }

protected:
    ProviderHandle() = default;
    // Separate from the constructor because a family member needs the family's address in its id,
    // not its own.
    void init(ProviderId id, ProviderMeta meta, std::shared_ptr<const Definition<S>> definition) {
        id_ = std::move(id);
        meta_ = std::move(meta);
        definition_ = std::move(definition);
    }

    Override makeOverride(std::shared_ptr<const Definition<S>> definition) const {
        return Override{id_, false,
                        [definition](const ProviderId&) -> std::shared_ptr<const DefinitionBase> {
                            return definition;
                        }};
    }

    ProviderId id_;
    ProviderMeta meta_;
    std::shared_ptr<const Definition<S>> definition_;
};

// `provider.notifier()` and `provider.future()`: another face of the same
// entry. Watching it rebuilds only when the entry itself is rebuilt.
template <class S, class F>
class Facet {
public:
    // setState reaches only edges flagged true, so a new value leaves these watchers alone;
    // afterBuild reports to them after each rebuild, though not after the first build.
    static constexpr bool watchesValue = false;
    using Extract = std::function<F(Element<S>&)>;

    Facet(ProviderHandle<S> handle, Extract extract)
        : handle_(std::move(handle)), extract_(std::move(extract)) {}

    const ProviderId& id() const { return handle_.id(); }
    Element<S>& resolve(ProviderContainer& container) const { return handle_.resolve(container); }
    // Uses ensureFresh and not get: the build must have filled `facet` and `extra`, but a stored
    // build error is not rethrown here.
    F extract(Element<S>& element) const {
        element.ensureFresh();
        return extract_(element);
    }

private:
    ProviderHandle<S> handle_;
    Extract extract_;
};

// Empty when there is no state or the state has no value. The value is copied because the state it
// sits in is about to be replaced.
template <class T>
std::optional<T> previousValue(const AsyncValue<T>* current) {
    if (current && current->valueOrNull()) return *current->valueOrNull();
    return std::nullopt;
}

// Settles an asynchronous entry with the outcome of its build's future,
// unless the entry was rebuilt or disposed since.
template <class T>
void settleWith(Element<AsyncValue<T>>& element, const async::Future<T>& future) {
    std::weak_ptr<Element<AsyncValue<T>>> weak = weakElement(element);
    // If build 1 started this future and the entry has since been rebuilt, the generation is 2
    // when the future completes, and the late outcome is ignored.
    const auto generation = element.generation();
    future.onComplete([weak, generation, future] {
        auto e = weak.lock();
        if (!e || e->disposed() || e->generation() != generation) return;
        if (future.hasError()) {
            e->setState(AsyncValue<T>::error(future.error(), previousValue(e->current())));
        } else {
            e->setState(AsyncValue<T>::data(*future.peek()));
        }
    });
}

// Runs inside a build, where the element still holds the state of the build before; after a build
// that threw there is none, and the entry starts from plain loading. The change is only stored
// here and compared when the build ends.
template <class T>
void startLoading(Element<AsyncValue<T>>& element) {
    const AsyncValue<T>* previous = element.current();
    element.setState(previous ? previous->reloading() : AsyncValue<T>::loading());
}

}  // namespace detail

// A plain entry: a value built from other entries.
template <class T>
class Provider : public detail::ProviderHandle<T> {
public:
    using BuildResult = T;
    using BuildFn = std::function<T(Ref&)>;

    explicit Provider(BuildFn fn, ProviderOptions options = {}) {
        this->init({this, nullptr}, {options.name, options.autoDispose},
                   makeDefinition(std::move(fn)));
    }

    Override overrideWith(BuildFn fn) const { return this->makeOverride(makeDefinition(fn)); }
    // The replacement watches nothing, so no other entry's change causes a rebuild; invalidating
    // it yields the same value again.
    Override overrideWithValue(T value) const {
        return overrideWith([value](Ref&) { return value; });
    }

    // Static, so a family can make definitions for its members. An exception from `fn` passes
    // through to rebuild, which stores it as the entry's error.
    static std::shared_ptr<const detail::Definition<T>> makeDefinition(BuildFn fn) {
        return detail::definition<T>(
            [fn](detail::Element<T>& element, Ref& ref) { element.setState(fn(ref)); });
    }

private:
    // Leaves the id empty; Family must call init before handing the object out.
    Provider() = default;
    template <class K, class A>
    friend class Family;
};

// Holds the state of a StateProvider entry.
template <class T>
class StateController {
public:
    StateController(std::weak_ptr<detail::Element<T>> element, std::uint64_t generation)
        : element_(std::move(element)), generation_(generation) {}

    // The current state; fails once the entry was rebuilt or disposed.
    T state() const { return live().get(); }
    // Equal states notify nobody; a controller of a replaced build does nothing.
    void setState(T value) {
        if (auto e = element_.lock(); e && !e->disposed() && e->generation() == generation_) {
            e->setState(std::move(value));
        }
    }
    // Throws once the entry is disposed, unlike setState. Reading may first rebuild a stale entry,
    // and then the write is dropped because this controller's generation has passed.
    template <class F>
    void update(F fn) {
        setState(fn(state()));
    }

private:
    detail::Element<T>& live() const {
        auto e = element_.lock();
        if (!e || e->disposed()) throw std::logic_error("the state entry was disposed");
        return *e;
    }

    std::weak_ptr<detail::Element<T>> element_;
    std::uint64_t generation_;
};

// A simple state entry; `notifier()` gives its StateController.
template <class T>
class StateProvider : public detail::ProviderHandle<T> {
public:
    using BuildResult = T;
    using BuildFn = std::function<T(Ref&)>;

    explicit StateProvider(BuildFn fn, ProviderOptions options = {}) {
        this->init({this, nullptr}, {options.name, options.autoDispose},
                   makeDefinition(std::move(fn)));
    }

    detail::Facet<T, std::shared_ptr<StateController<T>>> notifier() const {
        return {*this, [](detail::Element<T>& e) {
                    return std::static_pointer_cast<StateController<T>>(e.facet);
                }};
    }

    Override overrideWith(BuildFn fn) const { return this->makeOverride(makeDefinition(fn)); }
    // Sets only the starting value; the controller can still change it.
    Override overrideWithValue(T value) const {
        return overrideWith([value](Ref&) { return value; });
    }

    static std::shared_ptr<const detail::Definition<T>> makeDefinition(BuildFn fn) {
        return detail::definition<T>([fn](detail::Element<T>& element, Ref& ref) {
            element.facet = std::make_shared<StateController<T>>(detail::weakElement(element),
                                                                 element.generation());
            // A rebuild starts over from `fn`: with an initial 0 and a controller that set 5,
            // invalidating gives 0 again.
            element.setState(fn(ref));
        });
    }

private:
    StateProvider() = default;
    template <class K, class A>
    friend class Family;
};

template <class N>
class NotifierProvider;
template <class N>
class AsyncNotifierProvider;

// The base of a notifier: an object that owns a state and replaces it
// through `setState`. Equal states notify nobody; after the entry is
// rebuilt or disposed, `mounted()` is false and `setState` does nothing.
template <class S>
class Notifier {
public:
    using State = S;

    explicit Notifier(S initial) : state_(std::move(initial)) {}
    Notifier(const Notifier&) = delete;
    Notifier& operator=(const Notifier&) = delete;
    virtual ~Notifier() = default;

    const S& state() const { return state_; }
    bool mounted() const { return !disposed_; }

protected:
    // Updates the notifier first, so anyone told by the entry already sees the new `state()`.
    // Before `bind` there is no sink: a change made in a constructor stays here and enters the
    // entry when the provider stores the factory's result. No generation check is needed, since
    // `end` runs before a rebuild.
    void setState(S next) {
        if (disposed_) return;
        if (detail::sameState(state_, next)) return;
        state_ = std::move(next);
        if (auto e = sink_.lock(); e && !e->disposed()) e->setState(state_);
    }

    // Called once when the entry that built this notifier goes away.
    virtual void dispose() {}

private:
    void bind(std::weak_ptr<detail::Element<S>> sink) { sink_ = std::move(sink); }
    // Run by the entry's disposers, before a rebuild as well as on disposal. The flag is set ahead
    // of `dispose`, so a setState from there does nothing. An ended notifier never works again, so
    // a factory must return a new one for each build.
    void end() {
        if (disposed_) return;
        disposed_ = true;
        dispose();
    }

    S state_;
    std::weak_ptr<detail::Element<S>> sink_;
    bool disposed_ = false;

    template <class N>
    friend class NotifierProvider;
    template <class N>
    friend class AsyncNotifierProvider;
    template <class T>
    friend class AsyncNotifier;
};

// A notifier entry: its state is the notifier's; `notifier()` gives the
// notifier itself.
template <class N>
class NotifierProvider : public detail::ProviderHandle<typename N::State> {
public:
    using S = typename N::State;
    using BuildResult = std::shared_ptr<N>;
    using BuildFn = std::function<std::shared_ptr<N>(Ref&)>;

    explicit NotifierProvider(BuildFn fn, ProviderOptions options = {}) {
        this->init({this, nullptr}, {options.name, options.autoDispose},
                   makeDefinition(std::move(fn)));
    }

    detail::Facet<S, std::shared_ptr<N>> notifier() const {
        return {*this, [](detail::Element<S>& e) { return std::static_pointer_cast<N>(e.facet); }};
    }

    Override overrideWith(BuildFn fn) const { return this->makeOverride(makeDefinition(fn)); }

    static std::shared_ptr<const detail::Definition<S>> makeDefinition(BuildFn fn) {
        return detail::definition<S>([fn](detail::Element<S>& element, Ref& ref) {
            std::shared_ptr<N> notifier = fn(ref);
            if (!notifier) throw std::logic_error("a notifier factory returned nothing");
            element.facet = notifier;
            // Registered after the factory ran, so by the reverse order it runs before disposers
            // the factory added: the notifier ends while what those release is still there.
            ref.onDispose([notifier] { notifier->end(); });
            notifier->bind(detail::weakElement(element));
            element.setState(notifier->state());
        });
    }

private:
    NotifierProvider() = default;
    template <class K, class A>
    friend class Family;
};

// A notifier whose state is loaded asynchronously by `build`; it is
// loading until the build's future completes (also on a rebuild, keeping
// the earlier value), then data or the error with the earlier value.
template <class T>
class AsyncNotifier : public Notifier<AsyncValue<T>> {
public:
    using Value = T;
    // A placeholder: the provider overwrites it before calling `build`, so that the entry's
    // earlier value can be carried over.
    AsyncNotifier() : Notifier<AsyncValue<T>>(AsyncValue<T>::loading()) {}

    // The provider calls it once per entry build, with the notifier already bound, so it may use
    // `state()` and setState. A throw counts as a failed future.
    virtual async::Future<T> build() = 0;

private:
    template <class N>
    friend class AsyncNotifierProvider;
};

template <class N>
class AsyncNotifierProvider : public detail::ProviderHandle<typename N::State> {
public:
    using T = typename N::Value;
    using S = AsyncValue<T>;
    using BuildResult = std::shared_ptr<N>;
    using BuildFn = std::function<std::shared_ptr<N>(Ref&)>;

    explicit AsyncNotifierProvider(BuildFn fn, ProviderOptions options = {}) {
        this->init({this, nullptr}, {options.name, options.autoDispose},
                   makeDefinition(std::move(fn)));
    }

    detail::Facet<S, std::shared_ptr<N>> notifier() const {
        return {*this, [](detail::Element<S>& e) { return std::static_pointer_cast<N>(e.facet); }};
    }
    // The future of the latest build.
    detail::Facet<S, async::Future<T>> future() const {
        return {*this, [](detail::Element<S>& e) {
                    return *std::static_pointer_cast<async::Future<T>>(e.extra);
                }};
    }

    Override overrideWith(BuildFn fn) const { return this->makeOverride(makeDefinition(fn)); }

    static std::shared_ptr<const detail::Definition<S>> makeDefinition(BuildFn fn) {
        return detail::definition<S>([fn](detail::Element<S>& element, Ref& ref) {
            std::shared_ptr<N> notifier = fn(ref);
            if (!notifier) throw std::logic_error("a notifier factory returned nothing");
            element.facet = notifier;
            ref.onDispose([notifier] { notifier->end(); });
            const S* previous = element.current();
            // Written directly because the notifier is not bound yet and there is no change to
            // report; the entry gets it two lines down.
            notifier->state_ = previous ? previous->reloading() : S::loading();
            notifier->bind(detail::weakElement(element));
            element.setState(notifier->state());
            async::Future<T> built;
            try {
                built = notifier->build();
            } catch (...) {
                built = async::Future<T>::failed(std::current_exception());
            }
            element.extra = std::make_shared<async::Future<T>>(built);
            // Weak, so a pending future does not keep the notifier alive. `mounted()` is false
            // once a rebuild or disposal has ended it, which drops late outcomes. A state the
            // notifier set in the meantime is overwritten by the outcome.
            std::weak_ptr<N> weak = notifier;
            built.onComplete([weak, built] {
                auto n = weak.lock();
                if (!n || !n->mounted()) return;
                if (built.hasError()) {
                    n->setState(S::error(built.error(), detail::previousValue(&n->state())));
                } else {
                    n->setState(S::data(*built.peek()));
                }
            });
        });
    }

private:
    AsyncNotifierProvider() = default;
    template <class K, class A>
    friend class Family;
};

// An entry whose value comes from a future.
template <class T>
class FutureProvider : public detail::ProviderHandle<AsyncValue<T>> {
public:
    using S = AsyncValue<T>;
    using BuildResult = async::Future<T>;
    using BuildFn = std::function<async::Future<T>(Ref&)>;

    explicit FutureProvider(BuildFn fn, ProviderOptions options = {}) {
        this->init({this, nullptr}, {options.name, options.autoDispose},
                   makeDefinition(std::move(fn)));
    }

    detail::Facet<S, async::Future<T>> future() const {
        return {*this, [](detail::Element<S>& e) {
                    return *std::static_pointer_cast<async::Future<T>>(e.extra);
                }};
    }

    Override overrideWith(BuildFn fn) const { return this->makeOverride(makeDefinition(fn)); }
    Override overrideWithValue(T value) const {
        return overrideWith([value](Ref&) { return async::Future<T>::ready(value); });
    }

    static std::shared_ptr<const detail::Definition<S>> makeDefinition(BuildFn fn) {
        return detail::definition<S>([fn](detail::Element<S>& element, Ref& ref) {
            detail::startLoading(element);
            async::Future<T> future;
            try {
                future = fn(ref);
            } catch (...) {
                // Keeps the exception out of rebuild, which would store a bare error and lose the
                // earlier value.
                future = async::Future<T>::failed(std::current_exception());
            }
            element.extra = std::make_shared<async::Future<T>>(future);
            detail::settleWith(element, future);
        });
    }

private:
    FutureProvider() = default;
    template <class K, class A>
    friend class Family;
};

// An entry whose value is the latest of a stream; the subscription ends with
// the build. `future()` is the build's first value.
template <class T>
class StreamProvider : public detail::ProviderHandle<AsyncValue<T>> {
public:
    using S = AsyncValue<T>;
    using BuildResult = async::Stream<T>;
    using BuildFn = std::function<async::Stream<T>(Ref&)>;

    explicit StreamProvider(BuildFn fn, ProviderOptions options = {}) {
        this->init({this, nullptr}, {options.name, options.autoDispose},
                   makeDefinition(std::move(fn)));
    }

    detail::Facet<S, async::Future<T>> future() const {
        return {*this, [](detail::Element<S>& e) {
                    return *std::static_pointer_cast<async::Future<T>>(e.extra);
                }};
    }

    Override overrideWith(BuildFn fn) const { return this->makeOverride(makeDefinition(fn)); }

    static std::shared_ptr<const detail::Definition<S>> makeDefinition(BuildFn fn) {
        return detail::definition<S>([fn](detail::Element<S>& element, Ref& ref) {
            detail::startLoading(element);
            // Completed by the first event, value or error. For events 4 and then 5 the future
            // gives 4, while the state ends as data 5.
            auto first = std::make_shared<async::Completer<T>>();
            element.extra = std::make_shared<async::Future<T>>(first->future());
            async::Stream<T> stream = fn(ref);
            std::weak_ptr<detail::Element<S>> weak = detail::weakElement(element);
            const auto generation = element.generation();
            // Returns a strong pointer that holds the entry while an event is handled, or null
            // when the event belongs to a replaced or disposed build.
            auto fresh = [weak, generation]() -> std::shared_ptr<detail::Element<S>> {
                auto e = weak.lock();
                if (!e || e->disposed() || e->generation() != generation) return nullptr;
                return e;
            };
            auto sub = std::make_shared<async::Subscription>(stream.listen(
                [fresh, first](const T& value) {
                    auto e = fresh();
                    if (!e) return;
                    if (!first->isCompleted()) first->complete(value);
                    e->setState(S::data(value));
                },
                [fresh, first](std::exception_ptr error) {
                    auto e = fresh();
                    if (!e) return;
                    if (!first->isCompleted()) first->completeError(error);
                    e->setState(S::error(error, detail::previousValue(e->current())));
                }));
            ref.onDispose([sub] { sub->cancel(); });
        });
    }

private:
    StreamProvider() = default;
    template <class K, class A>
    friend class Family;
};

// An entry holding a listenable object: its dependents rebuild and its
// listeners hear each time the object notifies. The object is disposed with
// the entry.
template <class L>
class ChangeNotifierProvider : public detail::ProviderHandle<std::shared_ptr<L>> {
public:
    using S = std::shared_ptr<L>;
    using BuildResult = std::shared_ptr<L>;
    using BuildFn = std::function<std::shared_ptr<L>(Ref&)>;

    explicit ChangeNotifierProvider(BuildFn fn, ProviderOptions options = {}) {
        this->init({this, nullptr}, {options.name, options.autoDispose},
                   makeDefinition(std::move(fn)));
    }

    Override overrideWith(BuildFn fn) const { return this->makeOverride(makeDefinition(fn)); }

    static std::shared_ptr<const detail::Definition<S>> makeDefinition(BuildFn fn) {
        return detail::definition<S>([fn](detail::Element<S>& element, Ref& ref) {
            std::shared_ptr<L> object = fn(ref);
            if (!object) throw std::logic_error("a listenable factory returned nothing");
            // The state is the pointer, so changes inside the object compare equal and would go
            // unnoticed; the listener below uses forceNotify for that reason. Listeners then get
            // the same object as previous and next.
            element.setState(object);
            std::weak_ptr<detail::Element<S>> weak = detail::weakElement(element);
            const auto generation = element.generation();
            // The object holds this function and the entry holds the object; a weak pointer avoids
            // a cycle.
            auto id = object->addListener([weak, generation] {
                auto e = weak.lock();
                if (e && !e->disposed() && e->generation() == generation) e->forceNotify();
            });
            // The listener goes first, so a notification sent from within the object's `dispose`
            // does not reach the entry. The object is disposed on a rebuild too, so the factory
            // must make a new one for each build.
            ref.onDispose([object, id] {
                object->removeListener(id);
                object->dispose();
            });
        });
    }

private:
    ChangeNotifierProvider() = default;
    template <class K, class A>
    friend class Family;
};

// The family form of any kind: `family(arg)` is the provider of that
// argument; each argument has its own entry. Arguments must be hashable
// and equality-comparable.
template <class K, class A>
class Family {
public:
    using Fn = std::function<typename K::BuildResult(Ref&, const A&)>;

    explicit Family(Fn fn, ProviderOptions options = {})
        : fn_(std::move(fn)), options_(std::move(options)) {}
    // Not copyable because its address is the identity of its members.
    Family(const Family&) = delete;
    Family& operator=(const Family&) = delete;

    // Makes a handle, not an entry: `family(3)` called twice gives two handles with equal ids,
    // which share one entry in a container. That entry uses the definition of the handle that
    // created it, unless an override replaces it.
    K operator()(A arg) const {
        K member;
        auto key = std::make_shared<const detail::Arg<A>>(arg);
        Fn fn = fn_;
        member.init({this, std::move(key)}, {options_.name, options_.autoDispose},
                    K::makeDefinition([fn, arg](Ref& ref) { return fn(ref, arg); }));
        return member;
    }

    // Builds every member of the family differently.
    Override overrideWith(Fn fn) const {
        // The null argument is not compared, as a whole-family override matches on the origin
        // alone. To replace only member 3, use `family(3).overrideWith(...)` and list it ahead of
        // this one, since the first match wins.
        return Override{
            {this, nullptr},
            true,
            [fn](const detail::ProviderId& id) -> std::shared_ptr<const detail::DefinitionBase> {
                // The origin matched this family, so the key is an Arg<A>. The lambda captures a
                // copy, so the reference need not last.
                const A& arg = static_cast<const detail::Arg<A>&>(*id.arg).value;
                return K::makeDefinition([fn, arg](Ref& ref) { return fn(ref, arg); });
            }};
    }

private:
    Fn fn_;
    ProviderOptions options_;
};

// Short names for the families of each kind: calling a `ProviderFamily<int, std::string>` with a
// string gives a `Provider<int>`.
template <class T, class A>
using ProviderFamily = Family<Provider<T>, A>;
template <class T, class A>
using StateProviderFamily = Family<StateProvider<T>, A>;
template <class N, class A>
using NotifierProviderFamily = Family<NotifierProvider<N>, A>;
template <class N, class A>
using AsyncNotifierProviderFamily = Family<AsyncNotifierProvider<N>, A>;
template <class T, class A>
using FutureProviderFamily = Family<FutureProvider<T>, A>;
template <class T, class A>
using StreamProviderFamily = Family<StreamProvider<T>, A>;
template <class L, class A>
using ChangeNotifierProviderFamily = Family<ChangeNotifierProvider<L>, A>;

}  // namespace velmarin::state
