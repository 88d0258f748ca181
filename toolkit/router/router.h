// A page stack over a route table: every navigation and every refresh goes
// through the redirect; a location no route matches, or a redirect chain
// longer than the limit, shows the error page.
#pragma once

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "toolkit/async/future.h"
#include "toolkit/router/route_table.h"

namespace velmarin::router {

struct Page {
    std::uint64_t key = 0;  // unique per page for the router's life
    std::string location;   // the location shown, after redirects
    std::string name;       // the route name; empty on the error page
    RouteMatch match;       // params and location; unset on the error page
    bool isError = false;
    std::string error;  // why the error page is shown
    // Set on a page pushed with its own builder: what the view showing the
    // stack builds it with (a type only that view knows).
    std::any builder;
};

// Told about every change of the stack, after it happened.
class NavigatorObserver {
public:
    virtual ~NavigatorObserver() = default;
    virtual void didPush(const Page& page, const Page* previous) = 0;
    virtual void didPop(const Page& page, const Page* now) = 0;
    virtual void didReplace(const Page& newPage, const Page* oldPage) = 0;
};

struct RouterConfig {
    RouteTable table;
    // The location to go to instead of `location` (its full text), or none.
    std::function<std::optional<std::string>(const std::string& location)> redirect;
    int redirectLimit = 5;
    std::string initialLocation = "/";
    std::vector<std::shared_ptr<NavigatorObserver>> observers;
};

class Router {
public:
    explicit Router(RouterConfig config);
    ~Router();
    Router(const Router&) = delete;
    Router& operator=(const Router&) = delete;

    const std::vector<Page>& pages() const { return pages_; }
    const Page* top() const { return pages_.empty() ? nullptr : &pages_.back(); }
    const RouteTable& table() const { return config_.table; }

    // Replaces the whole stack by the location.
    void go(const std::string& location);
    // Pushes the location; the future completes with the result the page is
    // popped with (none when it is removed without one, or of another type).
    template <class T>
    async::Future<std::optional<T>> push(const std::string& location) {
        return castResult<T>(pushAny(location));
    }
    async::Future<std::optional<std::any>> pushAny(const std::string& location);
    // Pushes a page without a route, built by `builder`; reached by no link.
    async::Future<std::optional<std::any>> pushPage(std::string name, std::any builder);
    // The same, with the builder made from the new page's key before any
    // listener sees the page, so the page can close itself (popPage).
    async::Future<std::optional<std::any>> pushKeyedPage(
        std::string name, const std::function<std::any(std::uint64_t key)>& builderFor);
    // Pops the page with `key` with `result`, after popping each page above
    // it with none; false when no page but the first has that key.
    bool popPage(std::uint64_t key, std::any result = {});
    // Pops every page above the first one, each with no result.
    void popToFirst();
    // Replaces the top page; the replaced page's future completes with none.
    void pushReplacement(const std::string& location);
    bool canPop() const { return pages_.size() > 1; }
    // Pops the top page with an optional result; the last page stays.
    void pop(std::any result = {});

    // Runs the redirect again for the current location.
    void refresh();

    // Called after every change of the stack.
    std::uint64_t addListener(std::function<void()> fn);
    void removeListener(std::uint64_t id);

    void onDispose(std::function<void()> fn);
    void dispose();
    bool disposed() const { return disposed_; }

private:
    struct Entry {
        Page page;
        std::shared_ptr<async::Completer<std::optional<std::any>>> result;
    };
    Page resolve(const std::string& location);
    async::Future<std::optional<std::any>> pushEntry(Page page);
    void notify();
    void finish(Entry& entry, std::optional<std::any> result);
    void syncPages();
    template <class T>
    static async::Future<std::optional<T>> castResult(async::Future<std::optional<std::any>> f) {
        std::optional<std::any> any = co_await f;
        if (!any) co_return std::nullopt;
        if (const T* v = std::any_cast<T>(&*any)) co_return *v;
        co_return std::nullopt;
    }

    RouterConfig config_;
    std::vector<Entry> entries_;
    std::vector<Page> pages_;
    std::uint64_t nextKey_ = 1;
    std::uint64_t nextListener_ = 1;
    std::map<std::uint64_t, std::function<void()>> listeners_;
    std::vector<std::function<void()>> disposers_;
    bool disposed_ = false;
};

}  // namespace velmarin::router
