/*
 * Serves images from a cache in memory or fetches, decodes and stores them. A load tries the
 * cache, then the URL rule, then starts a coroutine that reads the body chunk by chunk under size
 * and time limits and hands it to a worker for decoding. Failures come back as an empty pointer
 * and are not cached, so a later load of the same URL makes a new request.
 */
#include "app/features/chat/image_loader.h"

#include <algorithm>

#include "app/features/chat/image_header.h"
#include "app/models/host_name.h"
#include "toolkit/async/cancellation.h"
#include "toolkit/async/worker.h"
#include "toolkit/net/http_client.h"
#include "toolkit/net/url.h"

namespace velmarin::chat {
namespace {

// The URL of an image is the sender's choice: it is fetched over TLS only,
// so the way it travels tells nobody what this user looks at. Plain HTTP
// reaches only an address of this machine (a test host), named literally.
bool fetchable(std::string_view text) {
    std::optional<net::Url> url = net::Url::parse(text);
    if (!url) return false;
    if (url->scheme() == "https") return true;
    if (url->scheme() != "http") return false;
    const models::HostReading host = models::readHost(url->host());
    return host.address && host.address->isLoopback();
}

}  // namespace

ImageLoader::ImageLoader(std::shared_ptr<net::HttpSession> http,
                         std::shared_ptr<async::Clock> clock, ImageLimits limits)
    : http_(std::move(http)), clock_(std::move(clock)), limits_(limits) {}

// The key joins URL and width, so one picture shown at two widths takes two entries. A hit does
// not change the eviction order.
Glib::RefPtr<Gdk::Pixbuf> ImageLoader::cached(const std::string& url, int width) const {
    auto it = cache_.find(url + "\n" + std::to_string(width));
    return it == cache_.end() ? Glib::RefPtr<Gdk::Pixbuf>() : it->second;
}

// Keeps three members in step: order_ holds each key of cache_ once, and cachedBytes_ is the sum
// of the stored pixel sizes. The image must not be null.
void ImageLoader::remember(const std::string& key, Glib::RefPtr<Gdk::Pixbuf> image) {
    auto bytes = [](const Glib::RefPtr<Gdk::Pixbuf>& p) {
        return static_cast<std::size_t>(p->get_rowstride()) *
               static_cast<std::size_t>(p->get_height());
    };
    std::size_t size = bytes(image);
    // An image larger than the whole budget is not kept; going on would evict everything and still
    // not make room.
    if (size > limits_.cacheBytes) return;
    // Overlapping loads of one URL and width each fetch, so the key may already be here. The old
    // entry's bytes come off first, or they would be counted twice.
    if (auto it = cache_.find(key); it != cache_.end()) {
        cachedBytes_ -= bytes(it->second);
        cache_.erase(it);
        order_.remove(key);
    }
    // With a budget of 100 and entries of 40 and 50 stored in that order, adding 30 makes 120, so
    // the 40 goes and 80 remain.
    while (cachedBytes_ + size > limits_.cacheBytes && !order_.empty()) {
        auto old = cache_.find(order_.front());
        cachedBytes_ -= bytes(old->second);
        cache_.erase(old);
        order_.pop_front();
    }
    cache_[key] = image;
    order_.push_back(key);
    cachedBytes_ += size;
}

async::Future<Glib::RefPtr<Gdk::Pixbuf>> ImageLoader::load(std::string url, int width) {
    if (auto hit = cached(url, width)) return async::Future<Glib::RefPtr<Gdk::Pixbuf>>::ready(hit);
    if (!fetchable(url)) return async::Future<Glib::RefPtr<Gdk::Pixbuf>>::ready({});
    return fetch(shared_from_this(), std::move(url), width);
}

// Static, with the loader passed as a shared pointer: the coroutine frame then keeps it alive
// across every suspension, even if the caller lets go of it.
async::Future<Glib::RefPtr<Gdk::Pixbuf>> ImageLoader::fetch(std::shared_ptr<ImageLoader> self,
                                                            std::string url, int width) {
    async::CancellationSource cancel;
    // The whole fetch, body included, has one limit.
    async::Timer deadline =
        self->clock_->startTimer(self->limits_.timeLimit, [cancel]() mutable { cancel.cancel(); });
    std::string body;
    bool headerChecked = false;
    try {
        net::HttpRequest request;
        request.url = url;
        request.limit = self->limits_.timeLimit;
        request.cancel = cancel.token();
        request.clock = self->clock_;
        auto opening = self->http_->open(std::move(request));
        net::StreamedResponse response = co_await opening;
        if (response.status != 200) co_return Glib::RefPtr<Gdk::Pixbuf>();
        while (true) {
            auto reading = response.body->next();
            std::optional<std::string> chunk = co_await reading;
            if (!chunk) break;
            // Tested before appending, so the body never grows past its limit.
            if (body.size() + chunk->size() > self->limits_.maxBodyBytes)
                co_return Glib::RefPtr<Gdk::Pixbuf>();
            body += *chunk;
            // Smaller bodies skip this early test; decodeImage checks the header of every body
            // anyway.
            if (!headerChecked && body.size() >= 64 * 1024) {
                // Refuse a huge or unknown image before reading the rest.
                std::optional<ImageHeader> h = readImageHeader(body);
                if (!h || h->width > self->limits_.maxPixels / std::max<int64_t>(1, h->height))
                    co_return Glib::RefPtr<Gdk::Pixbuf>();
                headerChecked = true;
            }
        }
    } catch (const std::exception&) {
        co_return Glib::RefPtr<Gdk::Pixbuf>();
    }
    // The body is complete, so the time limit does not cover decoding.
    deadline.cancel();
    int64_t maxPixels = self->limits_.maxPixels;
    auto decoding = async::runOnWorker([bytes = std::move(body), width, maxPixels]() {
        Glib::RefPtr<Gdk::Pixbuf> p = decodeImage(bytes, width, maxPixels);
        // p drops its reference when the lambda ends; the extra one taken here travels with the
        // raw pointer.
        return p ? g_object_ref(p->gobj()) : static_cast<GdkPixbuf*>(nullptr);
    });
    GdkPixbuf* raw = co_await decoding;
    if (raw == nullptr) co_return Glib::RefPtr<Gdk::Pixbuf>();
    // Wrapping with false takes over the worker's reference without adding another, so the pixbuf
    // does not leak.
    Glib::RefPtr<Gdk::Pixbuf> image = Glib::wrap(raw, false);
    self->remember(url + "\n" + std::to_string(width), image);
    co_return image;
}

}  // namespace velmarin::chat
