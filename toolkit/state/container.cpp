/*
 * Runs the rebuild and disposal cycle of container entries. A change marks its entry dirty and
 * those downstream for a check, then queues one microtask; the flush brings listened entries up to
 * date, while the others wait until they are read. Dependency edges are raw pointers kept on both
 * sides, so dropping an edge must clear both ends. Disposal is deferred as well: an entry that
 * loses its last user only becomes a candidate, and the end of the flush decides.
 */
#include "toolkit/state/container.h"

#include <algorithm>

#include "toolkit/async/microtask.h"

namespace velmarin::state {

namespace detail {

// A check need not end in a rebuild. If entry 1 changes, entry 2 watches its value and entry 3
// watches that of entry 2, then 3 is only marked; when 2 rebuilds to an equal value, nothing marks
// 3 dirty and it keeps its state.
void ElementBase::ensureFresh() {
    if (disposed_) return;
    if (building_) throw std::logic_error("entry " + name() + " depends on itself");
    if (mustCheck_ && !dirty_ && built_) {
        // A dependency may have changed: bring each up to date; one that did
        // change marks this entry dirty.
        std::vector<std::weak_ptr<ElementBase>> deps;
        // Weak copies, since refreshing one dependency runs build code that can change the list or
        // drop entries.
        for (auto& [dep, value] : dependencies_)
            deps.push_back(dep->weak_from_this());
        for (auto& weak : deps) {
            if (auto dep = weak.lock()) dep->ensureFresh();
            if (dirty_) break;
        }
    }
    mustCheck_ = false;
    if (dirty_ || !built_) rebuild();
}

void ElementBase::rebuild() {
    auto keep = shared_from_this();
    const bool first = !built_;
    // Cleared before the build, so a mark that arrives while it runs survives and leads to another
    // rebuild.
    dirty_ = false;
    mustCheck_ = false;
    runDisposers();
    auto previousDeps = dependencies_;
    dropDependencies();
    // Refs handed to earlier builds stop being mounted here; the old disposers above still ran
    // under the old generation.
    ++generation_;
    beforeBuild();
    building_ = true;
    Ref ref(weak_from_this(), generation_);
    try {
        performBuild(ref);
    } catch (...) {
        building_ = false;
        // A failed build counts as built: the error is stored, and the entry is not tried again
        // until something marks it dirty.
        onBuildError(std::current_exception());
    }
    building_ = false;
    built_ = true;
    // Given out when the first build ends, so dependencies built along the way get lower numbers:
    // the watched entry gets 1, the one that watches it 2.
    if (first) creationIndex_ = container_->nextCreationIndex();
    // Dependencies no longer watched may now be unused.
    for (auto& [dep, value] : previousDeps) {
        if (!hasDependency(dep)) container_->considerDisposal(*dep);
    }
    afterBuild(first);
}

void ElementBase::markDirty() {
    if (disposed_) return;
    dirty_ = true;
    for (auto& [dep, value] : dependents_)
        dep->markMustCheck();
    container_->scheduleFlush();
}

void ElementBase::markMustCheck() {
    if (mustCheck_ || dirty_) return;
    mustCheck_ = true;
    for (auto& [dep, value] : dependents_)
        dep->markMustCheck();
}

void ElementBase::notifyDependents(bool valueChanged) {
    // A changed state reaches those that watch the value; a replaced
    // notifier reaches those that watch the notifier.
    std::vector<std::weak_ptr<ElementBase>> targets;
    for (auto& [dep, watchesValue] : dependents_) {
        if (watchesValue == valueChanged) targets.push_back(dep->weak_from_this());
    }
    for (auto& weak : targets) {
        if (auto dep = weak.lock()) dep->markDirty();
    }
}

void ElementBase::addDependency(ElementBase& dep, bool valueDependency) {
    if (&dep == this) throw std::logic_error("entry " + name() + " watches itself");
    auto it = std::find_if(dependencies_.begin(), dependencies_.end(),
                           [&](const auto& d) { return d.first == &dep; });
    if (it == dependencies_.end()) {
        dependencies_.emplace_back(&dep, valueDependency);
    } else {
        it->second = it->second || valueDependency;
    }
    // Both ends must agree: checks walk `dependencies_`, marks walk `dependents_`. A new map slot
    // starts as false, so the same line serves first and repeated watches.
    auto& back = dep.dependents_[this];
    back = back || valueDependency;
}

bool ElementBase::hasDependency(const ElementBase* dep) const {
    return std::any_of(dependencies_.begin(), dependencies_.end(),
                       [dep](const auto& d) { return d.first == dep; });
}

void ElementBase::removeKeepAlive() {
    if (keepAlive_ > 0) --keepAlive_;
    if (!inUse()) container_->considerDisposal(*this);
}

void ElementBase::listenerRemoved() {
    if (listenerCount_ > 0) --listenerCount_;
    if (!inUse()) container_->considerDisposal(*this);
}

void ElementBase::runDisposers() {
    auto disposers = std::move(disposers_);
    disposers_.clear();
    for (auto it = disposers.rbegin(); it != disposers.rend(); ++it) {
        try {
            (*it)();
        } catch (...) {
            // A failing disposer must not keep the others from running.
        }
    }
}

void ElementBase::dropDependencies() {
    for (auto& [dep, value] : dependencies_)
        dep->dependents_.erase(this);
    dependencies_.clear();
}

void ElementBase::dispose() {
    if (disposed_) return;
    auto keep = shared_from_this();
    disposed_ = true;
    runDisposers();
    disposeState();
    auto deps = dependencies_;
    dropDependencies();
    // Dependents hold raw pointers to this entry, which would dangle without this step. They are
    // not marked for a rebuild.
    for (auto& [dependent, value] : dependents_)
        std::erase_if(dependent->dependencies_, [this](const auto& d) { return d.first == this; });
    dependents_.clear();
    if (!container_->disposed()) {
        for (auto& [dep, value] : deps)
            container_->considerDisposal(*dep);
    }
}

}  // namespace detail

ProviderContainer::ProviderContainer(std::vector<Override> overrides)
    : overrides_(std::move(overrides)) {}

ProviderContainer::~ProviderContainer() {
    dispose();
}

detail::ElementBase* ProviderContainer::find(const detail::ProviderId& id) const {
    auto it = elements_.find(id);
    return it == elements_.end() ? nullptr : it->second.get();
}

detail::ElementBase& ProviderContainer::obtain(
    const detail::ProviderId& id, const detail::ProviderMeta& meta,
    const std::shared_ptr<const detail::DefinitionBase>& definition) {
    if (disposed_) throw std::logic_error("the provider container was disposed");
    if (auto* existing = find(id)) return *existing;
    std::shared_ptr<const detail::DefinitionBase> chosen = definition;
    // The first match wins: with a whole-family override listed before one for member 3, member 3
    // gets the family's.
    for (const auto& o : overrides_) {
        if (o.id.origin != id.origin) continue;
        if (o.wholeFamily || o.id == id) {
            chosen = o.make(id);
            break;
        }
    }
    auto element = chosen->createElement(*this, id, meta);
    auto& ref = *element;
    elements_.emplace(id, std::move(element));
    if (ref.autoDispose()) considerDisposal(ref);
    return ref;
}

void ProviderContainer::invalidateElement(detail::ElementBase& element) {
    if (element.disposed()) return;
    if (!element.inUse()) {
        removeElement(element);
        return;
    }
    element.markDirty();
}

void ProviderContainer::scheduleFlush() {
    if (flushScheduled_ || disposed_) return;
    flushScheduled_ = true;
    // Expires with the container, so a microtask that outlives it does not touch `this`.
    std::weak_ptr<bool> alive = alive_;
    async::scheduleMicrotask([this, alive] {
        if (alive.expired()) return;
        flush();
    });
}

void ProviderContainer::considerDisposal(detail::ElementBase& element) {
    if (disposed_ || !element.autoDispose() || element.disposed()) return;
    candidates_.push_back(element.weak_from_this());
    scheduleFlush();
}

void ProviderContainer::flush() {
    flushScheduled_ = false;
    // Listened entries are kept up to date, upstream first.
    for (int round = 0; round < 100; ++round) {
        // Refreshing may make further listened entries stale, hence the rounds; after 100,
        // whatever is left waits for a later flush or read.
        std::vector<std::shared_ptr<detail::ElementBase>> stale;
        for (auto& [id, element] : elements_) {
            if (element->hasListeners() && element->needsWork()) stale.push_back(element);
        }
        if (stale.empty()) break;
        std::sort(stale.begin(), stale.end(),
                  [](auto& a, auto& b) { return a->creationIndex() < b->creationIndex(); });
        for (auto& element : stale)
            element->ensureFresh();
    }
    // Entries left without listeners in this turn go away now.
    while (!candidates_.empty()) {
        // Removing an entry queues its auto-dispose dependencies, so the outer loop clears a chain
        // link by link within one flush. Use is tested again below: an entry listened to anew in
        // the same turn stays.
        auto batch = std::move(candidates_);
        candidates_.clear();
        std::sort(batch.begin(), batch.end(), [](auto& a, auto& b) {
            auto x = a.lock(), y = b.lock();
            return (x ? x->creationIndex() : 0) > (y ? y->creationIndex() : 0);
        });
        for (auto& weak : batch) {
            auto element = weak.lock();
            if (element && !element->disposed() && !element->inUse()) removeElement(*element);
        }
    }
}

void ProviderContainer::removeElement(detail::ElementBase& element) {
    // Erasing drops the container's reference, and the id passed to it is a member of the entry.
    // Erasing before disposal lets a disposer that reads this provider get a new entry.
    auto keep = element.shared_from_this();
    elements_.erase(element.id());
    element.dispose();
}

void ProviderContainer::dispose() {
    if (disposed_) return;
    disposed_ = true;
    std::vector<std::shared_ptr<detail::ElementBase>> all;
    for (auto& [id, element] : elements_)
        all.push_back(element);
    // Latest first; entries still in their first build have index 0 and go last.
    std::sort(all.begin(), all.end(),
              [](auto& a, auto& b) { return a->creationIndex() > b->creationIndex(); });
    for (auto& element : all)
        element->dispose();
    elements_.clear();
    candidates_.clear();
    *alive_ = false;
}

}  // namespace velmarin::state
