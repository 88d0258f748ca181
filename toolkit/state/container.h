#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <typeinfo>
#include <unordered_map>
#include <utility>
#include <vector>

namespace velmarin::state {

class ProviderContainer;
class Ref;

namespace detail {

// The argument of a family member, compared by value.
struct ArgBase {
    virtual ~ArgBase() = default;
    virtual std::size_t hash() const = 0;
    virtual bool equals(const ArgBase& other) const = 0;
};

template <class A>
struct Arg final : ArgBase {
    explicit Arg(A v) : value(std::move(v)) {}
    A value;
    std::size_t hash() const override { return std::hash<A>{}(value); }
    bool equals(const ArgBase& other) const override {
        auto* o = dynamic_cast<const Arg*>(&other);
        return o != nullptr && o->value == value;
    }
};

// Which provider: the provider (or family) constant, and the argument of a
// family member.
struct ProviderId {
    const void* origin = nullptr;
    std::shared_ptr<const ArgBase> arg;

    bool operator==(const ProviderId& o) const {
        if (origin != o.origin) return false;
        if (arg == o.arg) return true;
        return arg && o.arg && arg->equals(*o.arg);
    }
};

struct ProviderIdHash {
    std::size_t operator()(const ProviderId& id) const {
        std::size_t h = std::hash<const void*>{}(id.origin);
        if (id.arg) h ^= id.arg->hash() + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2);
        return h;
    }
};

struct ProviderMeta {
    std::string name;
    bool autoDispose = false;
};

class ElementBase;

// How to build one entry; overrides swap it for another.
class DefinitionBase : public std::enable_shared_from_this<DefinitionBase> {
public:
    virtual ~DefinitionBase() = default;
    virtual std::shared_ptr<ElementBase> createElement(ProviderContainer& container, ProviderId id,
                                                       ProviderMeta meta) const = 0;
};

using DefinitionFactory = std::function<std::shared_ptr<const DefinitionBase>(const ProviderId&)>;

// One entry of a container: its dependencies, dependents, listeners and
// disposers. Typed state lives in Element<S>.
class ElementBase : public std::enable_shared_from_this<ElementBase> {
public:
    ElementBase(ProviderContainer& container, ProviderId id, ProviderMeta meta)
        : container_(&container), id_(std::move(id)), meta_(std::move(meta)) {}
    ElementBase(const ElementBase&) = delete;
    ElementBase& operator=(const ElementBase&) = delete;
    virtual ~ElementBase() = default;

    const ProviderId& id() const { return id_; }
    const std::string& name() const { return meta_.name; }
    bool autoDispose() const { return meta_.autoDispose; }
    bool disposed() const { return disposed_; }
    std::uint64_t generation() const { return generation_; }
    std::uint64_t creationIndex() const { return creationIndex_; }
    ProviderContainer& container() const { return *container_; }

    // Rebuilds when dirty, after bringing its dependencies up to date.
    void ensureFresh();

    // Marks this entry for a rebuild and its dependents for a check.
    void markDirty();

    void addDependency(ElementBase& dep, bool valueDependency);
    void addDisposer(std::function<void()> fn) { disposers_.push_back(std::move(fn)); }
    void addKeepAlive() { ++keepAlive_; }
    void removeKeepAlive();

    bool hasListeners() const { return listenerCount_ > 0; }
    bool inUse() const { return listenerCount_ > 0 || !dependents_.empty() || keepAlive_ > 0; }
    bool needsWork() const { return dirty_ || mustCheck_ || !built_; }

    void listenerAdded() { ++listenerCount_; }
    void listenerRemoved();

    // Runs disposers and forgets dependencies; the entry is gone after it.
    void dispose();

protected:
    virtual void performBuild(Ref& ref) = 0;
    // Called around a build so the typed part can compare old and new.
    virtual void beforeBuild() {}
    virtual void afterBuild(bool firstBuild) = 0;
    virtual void disposeState() {}
    virtual void onBuildError(std::exception_ptr error) = 0;

    // Tells dependents that the state changed (or the notifier was replaced).
    void notifyDependents(bool valueChanged);

    bool building_ = false;

private:
    void rebuild();
    void runDisposers();
    void dropDependencies();
    void markMustCheck();
    bool hasDependency(const ElementBase* dep) const;

    ProviderContainer* container_;
    ProviderId id_;
    ProviderMeta meta_;
    bool built_ = false;
    bool dirty_ = false;
    bool mustCheck_ = false;
    bool disposed_ = false;
    std::uint64_t generation_ = 0;
    std::uint64_t creationIndex_ = 0;
    int listenerCount_ = 0;
    int keepAlive_ = 0;
    // Dependencies in the order they were watched, each with whether it was
    // watched for its value (else for its notifier); checks follow that order.
    std::vector<std::pair<ElementBase*, bool>> dependencies_;
    std::map<ElementBase*, bool> dependents_;
    std::vector<std::function<void()>> disposers_;

    friend class velmarin::state::ProviderContainer;
};

template <class S>
bool sameState(const S& a, const S& b) {
    if constexpr (std::equality_comparable<S>) {
        return a == b;
    } else {
        return false;
    }
}

// An entry holding a state of type S.
template <class S>
class Element : public ElementBase {
public:
    using Listener = std::function<void(const S* previous, const S& next)>;

    using ElementBase::ElementBase;

    // The state after bringing it up to date; rethrows a build failure.
    const S& get() {
        ensureFresh();
        if (error_) std::rethrow_exception(error_);
        if (!value_) throw std::logic_error("entry " + name() + " has no state");
        return *value_;
    }

    // The state right now, without building (null when none).
    const S* current() const { return value_ ? &*value_ : nullptr; }

    // Replaces the state; equal states notify nobody.
    void setState(S next, bool force = false) {
        if (disposed()) return;
        if (!force && value_ && !error_ && sameState(*value_, next)) return;
        if (building_) {
            value_ = std::move(next);
            error_ = nullptr;
            return;  // compared once the build ends
        }
        std::optional<S> previous = std::move(value_);
        value_ = std::move(next);
        error_ = nullptr;
        publish(previous ? &*previous : nullptr);
    }

    // Tells everyone the state changed in place (listenable objects).
    void forceNotify() {
        if (disposed() || !value_ || building_) return;
        publish(&*value_);
    }

    void setError(std::exception_ptr e) {
        error_ = std::move(e);
        value_.reset();
    }

    std::uint64_t addListener(Listener fn) {
        std::uint64_t id = nextListener_++;
        listeners_.emplace(id, std::move(fn));
        listenerAdded();
        return id;
    }
    void removeListener(std::uint64_t id) {
        if (listeners_.erase(id) != 0) listenerRemoved();
    }

    // The object behind `.notifier` (a controller or notifier), if any.
    std::shared_ptr<void> facet;
    // Extra state of a kind (for example the future of the latest build).
    std::shared_ptr<void> extra;

protected:
    void beforeBuild() override {
        before_ = value_;
        hadError_ = error_ != nullptr;
        error_ = nullptr;
    }

    void afterBuild(bool firstBuild) override {
        std::optional<S> previous = std::move(before_);
        before_.reset();
        if (firstBuild) return;
        notifyDependents(false);  // a rebuild replaces the notifier
        const bool changed = hadError_ || error_ != nullptr || !previous || !value_ ||
                             !sameState(*previous, *value_);
        if (!changed) return;
        if (value_) {
            publish(previous ? &*previous : nullptr);
        } else {
            notifyDependents(true);
        }
    }

    void disposeState() override { listeners_.clear(); }
    void onBuildError(std::exception_ptr e) override { setError(std::move(e)); }

private:
    void publish(const S* previous) {
        notifyDependents(true);
        // A copy: listeners may come and go while being called.
        auto listeners = listeners_;
        const S next = *value_;  // stable even if a listener changes the state
        for (auto& [id, fn] : listeners) {
            if (listeners_.count(id) == 0) continue;
            fn(previous, next);
        }
    }

    std::optional<S> value_;
    std::exception_ptr error_;
    std::optional<S> before_;
    bool hadError_ = false;
    std::map<std::uint64_t, Listener> listeners_;
    std::uint64_t nextListener_ = 1;
};

template <class S>
class Definition : public DefinitionBase {
public:
    virtual void build(Element<S>& element, Ref& ref) const = 0;

    std::shared_ptr<ElementBase> createElement(ProviderContainer& container, ProviderId id,
                                               ProviderMeta meta) const override;
};

}  // namespace detail

// Keeps an auto-dispose entry alive until closed (or destroyed).
class KeepAliveLink {
public:
    KeepAliveLink() = default;
    explicit KeepAliveLink(std::weak_ptr<detail::ElementBase> element)
        : element_(std::move(element)) {}
    KeepAliveLink(KeepAliveLink&&) noexcept = default;
    KeepAliveLink& operator=(KeepAliveLink&& o) noexcept {
        if (this != &o) {
            close();
            element_ = std::move(o.element_);
        }
        return *this;
    }
    ~KeepAliveLink() { close(); }
    void close() {
        if (auto e = element_.lock()) e->removeKeepAlive();
        element_.reset();
    }

private:
    std::weak_ptr<detail::ElementBase> element_;
};

// A listener's hold on an entry; closes when destroyed.
class ProviderSubscription {
public:
    ProviderSubscription() = default;
    explicit ProviderSubscription(std::function<void()> close) : close_(std::move(close)) {}
    ProviderSubscription(ProviderSubscription&& o) noexcept : close_(std::exchange(o.close_, {})) {}
    ProviderSubscription& operator=(ProviderSubscription&& o) noexcept {
        if (this != &o) {
            close();
            close_ = std::exchange(o.close_, {});
        }
        return *this;
    }
    ProviderSubscription(const ProviderSubscription&) = delete;
    ProviderSubscription& operator=(const ProviderSubscription&) = delete;
    ~ProviderSubscription() { close(); }

    void close() {
        if (auto fn = std::exchange(close_, {})) fn();
    }

private:
    std::function<void()> close_;
};

// Replaces how one provider, or every member of a family, is built.
struct Override {
    detail::ProviderId id;
    bool wholeFamily = false;
    detail::DefinitionFactory make;
};

// Holds the entries of the providers it was asked for. One per application
// root; more only in tests.
class ProviderContainer {
public:
    explicit ProviderContainer(std::vector<Override> overrides = {});
    ProviderContainer(const ProviderContainer&) = delete;
    ProviderContainer& operator=(const ProviderContainer&) = delete;
    ~ProviderContainer();

    // The provider's current value (building it when needed).
    template <class P>
    auto read(const P& provider) {
        auto& element = provider.resolve(*this);
        return provider.extract(element);
    }

    // `onChange(previous, next)` runs on every change of the entry's state;
    // `previous` is null when there was none. The entry stays alive and up
    // to date while the subscription is open.
    template <class P, class F>
    [[nodiscard]] ProviderSubscription listen(const P& provider, F onChange,
                                              bool fireImmediately = false) {
        auto& element = provider.resolve(*this);
        element.ensureFresh();
        using State = std::remove_cvref_t<decltype(*element.current())>;
        std::optional<State> initial;
        if (fireImmediately && element.current()) initial = *element.current();
        std::function<void(const State*, const State&)> call = std::move(onChange);
        auto id = element.addListener(call);
        if (initial) call(nullptr, *initial);
        std::weak_ptr<detail::ElementBase> weak = element.shared_from_this();
        auto* typed = &element;
        return ProviderSubscription([weak, typed, id] {
            if (auto alive = weak.lock(); alive && !alive->disposed()) typed->removeListener(id);
        });
    }

    // Marks the entry for a rebuild; an entry nobody uses is dropped and
    // built afresh on its next read.
    template <class P>
    void invalidate(const P& provider) {
        if (auto* element = find(provider.id())) invalidateElement(*element);
    }

    // Invalidates and reads at once.
    template <class P>
    auto refresh(const P& provider) {
        invalidate(provider);
        return read(provider);
    }

    template <class P>
    bool exists(const P& provider) const {
        return find(provider.id()) != nullptr;
    }

    // Disposes every entry, the latest created first.
    void dispose();
    bool disposed() const { return disposed_; }

    // Internals for providers and Ref.
    detail::ElementBase* find(const detail::ProviderId& id) const;
    detail::ElementBase& obtain(const detail::ProviderId& id, const detail::ProviderMeta& meta,
                                const std::shared_ptr<const detail::DefinitionBase>& definition);
    void invalidateElement(detail::ElementBase& element);
    void scheduleFlush();
    void considerDisposal(detail::ElementBase& element);
    std::uint64_t nextCreationIndex() { return ++creationCounter_; }

private:
    void flush();
    void removeElement(detail::ElementBase& element);

    std::vector<Override> overrides_;
    std::unordered_map<detail::ProviderId, std::shared_ptr<detail::ElementBase>,
                       detail::ProviderIdHash>
        elements_;
    std::vector<std::weak_ptr<detail::ElementBase>> candidates_;
    bool flushScheduled_ = false;
    bool disposed_ = false;
    std::uint64_t creationCounter_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// An entry's handle on the container while it builds (and, for notifiers,
// afterwards). `mounted()` is false once the entry was rebuilt or disposed.
class Ref {
public:
    Ref(std::weak_ptr<detail::ElementBase> element, std::uint64_t generation)
        : element_(std::move(element)), generation_(generation) {}

    bool mounted() const {
        auto e = element_.lock();
        return e && !e->disposed() && e->generation() == generation_;
    }

    // Reads the provider and rebuilds this entry when it changes.
    template <class P>
    auto watch(const P& provider) {
        auto& self = checked();
        auto& element = provider.resolve(self.container());
        element.ensureFresh();
        self.addDependency(element, P::watchesValue);
        return provider.extract(element);
    }

    template <class P>
    auto read(const P& provider) {
        return checked().container().read(provider);
    }

    // Listens while this entry's current build lives.
    template <class P, class F>
    void listen(const P& provider, F onChange, bool fireImmediately = false) {
        auto& self = checked();
        auto sub = std::make_shared<ProviderSubscription>(
            self.container().listen(provider, std::move(onChange), fireImmediately));
        self.addDisposer([sub] { sub->close(); });
    }

    template <class P>
    void invalidate(const P& provider) {
        checked().container().invalidate(provider);
    }
    void invalidateSelf() { checked().container().invalidateElement(checked()); }

    // Runs when this build is replaced or the entry is disposed; the latest
    // registered runs first.
    void onDispose(std::function<void()> fn) { checked().addDisposer(std::move(fn)); }

    // Keeps an auto-dispose entry alive while the link is open.
    KeepAliveLink keepAlive() {
        auto& self = checked();
        self.addKeepAlive();
        return KeepAliveLink(self.shared_from_this());
    }

    ProviderContainer& container() { return checked().container(); }

private:
    detail::ElementBase& checked() const {
        auto e = element_.lock();
        if (!e || e->disposed()) throw std::logic_error("the entry of this ref was disposed");
        return *e;
    }

    std::weak_ptr<detail::ElementBase> element_;
    std::uint64_t generation_;
};

template <class S>
std::shared_ptr<detail::ElementBase> detail::Definition<S>::createElement(
    ProviderContainer& container, ProviderId id, ProviderMeta meta) const {
    struct Built final : Element<S> {
        Built(ProviderContainer& c, ProviderId i, ProviderMeta m,
              std::shared_ptr<const Definition<S>> d)
            : Element<S>(c, std::move(i), std::move(m)), definition(std::move(d)) {}
        std::shared_ptr<const Definition<S>> definition;
        void performBuild(Ref& ref) override { definition->build(*this, ref); }
    };
    auto self = std::static_pointer_cast<const Definition<S>>(this->shared_from_this());
    return std::make_shared<Built>(container, std::move(id), std::move(meta), std::move(self));
}

}  // namespace velmarin::state
