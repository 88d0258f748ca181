/*
 * Keeps a stack of pages and tells the outside about its changes. A navigation resolves its
 * location to a page, changes entries_, rebuilds pages_, completes the futures of removed pages,
 * then calls the observers and last the listeners. That order lets each of them see the finished
 * stack. Callbacks may navigate again or dispose the router, so the loops that pop several pages
 * check the state anew each time.
 */
#include "toolkit/router/router.h"

#include <algorithm>
#include <set>
#include <utility>

namespace velmarin::router {

Router::Router(RouterConfig config) : config_(std::move(config)) {
    Entry first{resolve(config_.initialLocation), nullptr};
    entries_.push_back(std::move(first));
    syncPages();
    for (auto& o : config_.observers)
        o->didPush(pages_.back(), nullptr);
}

Router::~Router() {
    dispose();
}

Page Router::resolve(const std::string& requested) {
    Page page;
    // A key is used up by each resolve, even when refresh() throws the page away, so keys are
    // unique but may have gaps.
    page.key = nextKey_++;
    std::string location = requested;
    std::set<std::string> visited{location};
    int redirects = 0;
    while (config_.redirect) {
        std::optional<std::string> next = config_.redirect(location);
        if (!next || *next == location) break;
        ++redirects;
        // With a limit of 5 the sixth redirect fails. `visited` stops a loop sooner: "/a" to "/b"
        // to "/a" fails at the second redirect, because "/a" is already in the set.
        if (redirects > config_.redirectLimit || !visited.insert(*next).second) {
            page.location = location;
            page.isError = true;
            page.error = "too many redirects: " + requested + " → " + *next;
            return page;
        }
        location = *next;
    }
    page.location = location;
    if (auto match = config_.table.match(location)) {
        page.name = match->name;
        page.match = std::move(*match);
    } else {
        page.isError = true;
        page.error = "no routes for location: " + location;
    }
    return page;
}

// pages_ holds copies of the pages in entries_, and canPop() and top() read it, so it must be
// rebuilt after each change. The rebuild invalidates pointers and references obtained from pages()
// or top().
void Router::syncPages() {
    pages_.clear();
    for (auto& e : entries_)
        pages_.push_back(e.page);
}

void Router::notify() {
    // The loop runs over a copy because a listener may add or remove listeners. One removed during
    // the round is skipped; one added waits for the next change.
    auto listeners = listeners_;
    for (auto& [id, fn] : listeners) {
        if (listeners_.count(id) != 0) fn();
    }
}

void Router::finish(Entry& entry, std::optional<std::any> result) {
    // Entries made by the constructor, go() or pushReplacement() have no completer, and a
    // completer is completed at most once.
    if (entry.result && !entry.result->isCompleted()) entry.result->complete(std::move(result));
}

void Router::go(const std::string& location) {
    if (disposed_) return;
    Page page = resolve(location);
    std::optional<Page> old;
    if (!entries_.empty()) old = entries_.back().page;
    // The old entries are set aside until the new stack is in place, and only then do their
    // futures complete. Observers hear about the old top page alone, not about the pages under it.
    auto removed = std::move(entries_);
    entries_.clear();
    entries_.push_back(Entry{page, nullptr});
    syncPages();
    for (auto& e : removed)
        finish(e, std::nullopt);
    for (auto& o : config_.observers) {
        if (old) {
            o->didReplace(pages_.back(), &*old);
        } else {
            o->didPush(pages_.back(), nullptr);
        }
    }
    notify();
}

async::Future<std::optional<std::any>> Router::pushAny(const std::string& location) {
    if (disposed_) return async::Future<std::optional<std::any>>::ready(std::nullopt);
    return pushEntry(resolve(location));
}

async::Future<std::optional<std::any>> Router::pushEntry(Page page) {
    auto completer = std::make_shared<async::Completer<std::optional<std::any>>>();
    auto future = completer->future();
    entries_.push_back(Entry{std::move(page), completer});
    syncPages();
    const Page* previous = pages_.size() > 1 ? &pages_[pages_.size() - 2] : nullptr;
    for (auto& o : config_.observers)
        o->didPush(pages_.back(), previous);
    notify();
    return future;
}

async::Future<std::optional<std::any>> Router::pushPage(std::string name, std::any builder) {
    if (disposed_) return async::Future<std::optional<std::any>>::ready(std::nullopt);
    Page page;
    page.key = nextKey_++;
    page.name = std::move(name);
    page.builder = std::move(builder);
    // Keeps the location under it, so a refresh and the links see that one.
    if (!entries_.empty()) page.location = entries_.back().page.location;
    return pushEntry(std::move(page));
}

async::Future<std::optional<std::any>> Router::pushKeyedPage(
    std::string name, const std::function<std::any(std::uint64_t key)>& builderFor) {
    if (disposed_) return async::Future<std::optional<std::any>>::ready(std::nullopt);
    // The key is only read here; pushPage() takes the same number, provided that `builderFor`
    // makes this router create no page in between.
    const std::uint64_t key = nextKey_;
    return pushPage(std::move(name), builderFor(key));
}

bool Router::popPage(std::uint64_t key, std::any result) {
    if (disposed_) return false;
    const auto at = std::find_if(entries_.begin() + (entries_.empty() ? 0 : 1), entries_.end(),
                                 [key](const Entry& e) { return e.page.key == key; });
    if (at == entries_.end()) return false;
    while (!disposed_ && canPop() && entries_.back().page.key != key)
        pop();
    // Each pop above ran observers and listeners, which may have changed the stack, so the top is
    // checked again before it receives the result.
    if (disposed_ || !canPop() || entries_.back().page.key != key) return false;
    pop(std::move(result));
    return true;
}

void Router::popToFirst() {
    // Testing disposed_ is needed: dispose() leaves the pages in place, so canPop() would stay
    // true while pop() does nothing, and the loop would never end.
    while (!disposed_ && canPop())
        pop();
}

void Router::pushReplacement(const std::string& location) {
    if (disposed_) return;
    if (entries_.empty()) {
        go(location);
        return;
    }
    Entry old = std::move(entries_.back());
    entries_.back() = Entry{resolve(location), nullptr};
    syncPages();
    finish(old, std::nullopt);
    for (auto& o : config_.observers)
        o->didReplace(pages_.back(), &old.page);
    notify();
}

void Router::pop(std::any result) {
    if (disposed_ || !canPop()) return;
    Entry popped = std::move(entries_.back());
    entries_.pop_back();
    syncPages();
    // An empty any counts as no result, so the future gives nullopt and not an optional around an
    // empty any.
    if (result.has_value()) {
        finish(popped, std::move(result));
    } else {
        finish(popped, std::nullopt);
    }
    for (auto& o : config_.observers)
        o->didPop(popped.page, &pages_.back());
    notify();
}

void Router::refresh() {
    if (disposed_ || entries_.empty()) return;
    const Page& current = entries_.back().page;
    Page again = resolve(current.location);
    // When nothing moved, the whole stack stays. Otherwise go() replaces it, including the pages
    // under the top, and runs the redirect once more.
    if (again.location == current.location && again.isError == current.isError) return;
    go(again.location);
}

std::uint64_t Router::addListener(std::function<void()> fn) {
    const std::uint64_t id = nextListener_++;
    listeners_.emplace(id, std::move(fn));
    return id;
}

void Router::removeListener(std::uint64_t id) {
    listeners_.erase(id);
}

void Router::onDispose(std::function<void()> fn) {
    if (disposed_) {
        fn();
        return;
    }
    disposers_.push_back(std::move(fn));
}

void Router::dispose() {
    if (disposed_) return;
    // Set first, so that navigation started by a disposer does nothing. Disposers then run last
    // added first, and the futures still open complete with none, so that no caller waits for a
    // page that can't be popped any more.
    disposed_ = true;
    listeners_.clear();
    auto disposers = std::move(disposers_);
    for (auto it = disposers.rbegin(); it != disposers.rend(); ++it)
        (*it)();
    for (auto& e : entries_)
        finish(e, std::nullopt);
}

}  // namespace velmarin::router
