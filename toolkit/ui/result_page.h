// A page pushed above the current one that completes with a value: the
// page gets a closer, and the caller awaits what the page closed with
// (none when it was closed without a value, or taken off by navigation).
#pragma once

#include <gtkmm.h>

#include <any>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "toolkit/async/future.h"
#include "toolkit/router/router.h"
#include "toolkit/ui/widgets.h"

namespace velmarin::ui {

// Closes the one page it was made for, with a result or none, and the
// pages above it first. It acts on the next turn of the main loop: closing
// destroys the page, whose own handler may be the one calling. A page
// already gone is left alone.
template <class T>
class PageCloser {
public:
    PageCloser() = default;
    PageCloser(std::weak_ptr<router::Router> router, std::uint64_t key)
        : router_(std::move(router)), key_(key) {}

    void operator()(std::optional<T> result = std::nullopt) const {
        Glib::signal_idle().connect_once([router = router_, key = key_, result] {
            auto r = router.lock();
            if (!r) return;
            r->popPage(key, result ? std::any(*result) : std::any());
        });
    }

private:
    std::weak_ptr<router::Router> router_;
    std::uint64_t key_ = 0;
};

template <class T>
using ResultPageBuilder = std::function<std::unique_ptr<Gtk::Widget>(PageCloser<T> close)>;

// Pushes the page `build` makes (as a page without a route, named `name`)
// and completes with its result.
template <class T>
async::Future<std::optional<T>> pushResultPage(const std::shared_ptr<router::Router>& router,
                                               std::string name, ResultPageBuilder<T> build) {
    std::weak_ptr<router::Router> weak = router;
    auto pushed = router->pushKeyedPage(std::move(name), [weak, build](std::uint64_t key) {
        PageBuilder page = [close = PageCloser<T>(weak, key), build] { return build(close); };
        return std::any(std::move(page));
    });
    std::optional<std::any> any = co_await pushed;
    if (!any) co_return std::nullopt;
    if (const T* value = std::any_cast<T>(&*any)) co_return *value;
    co_return std::nullopt;
}

}  // namespace velmarin::ui
