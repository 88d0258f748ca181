// Images of message blocks: fetched over toolkit/net, decoded on a worker
// scaled to the bubble width, and kept by URL within a memory budget.
#pragma once

#include <gtkmm.h>

#include <chrono>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "app/features/chat/image_decode.h"
#include "toolkit/async/clock.h"
#include "toolkit/async/future.h"

namespace velmarin::net {
class HttpSession;
}

namespace velmarin::chat {

struct ImageLimits {
    std::size_t maxBodyBytes = 10 * 1024 * 1024;
    int64_t maxPixels = 40'000'000;
    async::Duration timeLimit = std::chrono::seconds(30);
    std::size_t cacheBytes = 32 * 1024 * 1024;
};

class ImageLoader : public std::enable_shared_from_this<ImageLoader> {
public:
    ImageLoader(std::shared_ptr<net::HttpSession> http, std::shared_ptr<async::Clock> clock,
                ImageLimits limits = {});

    // The image at `url` for a box `width` pixels wide, or none when it
    // cannot be fetched or decoded. Only https is fetched, and plain http to
    // a loopback address; anything else fails without a request.
    async::Future<Glib::RefPtr<Gdk::Pixbuf>> load(std::string url, int width);
    Glib::RefPtr<Gdk::Pixbuf> cached(const std::string& url, int width) const;
    std::size_t cachedBytes() const { return cachedBytes_; }

private:
    static async::Future<Glib::RefPtr<Gdk::Pixbuf>> fetch(std::shared_ptr<ImageLoader> self,
                                                          std::string url, int width);
    void remember(const std::string& key, Glib::RefPtr<Gdk::Pixbuf> image);

    std::shared_ptr<net::HttpSession> http_;
    std::shared_ptr<async::Clock> clock_;
    ImageLimits limits_;
    std::list<std::string> order_;  // least recently stored first
    std::map<std::string, Glib::RefPtr<Gdk::Pixbuf>> cache_;
    std::size_t cachedBytes_ = 0;
};

}  // namespace velmarin::chat
