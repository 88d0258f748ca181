// The round avatar used across the application: the photo from the avatar
// CDN by avatar id, or the name's initial on a colour from the name while
// it loads, when it fails and without an id.
#pragma once

#include <gtkmm.h>

#include <map>
#include <memory>
#include <optional>
#include <string>

#include "toolkit/async/future.h"

namespace velmarin::net {
class HttpSession;
}

namespace velmarin::features {

// Avatar images by URL, kept in memory; a plain HTTP client of its own.
class AvatarImages : public std::enable_shared_from_this<AvatarImages> {
public:
    AvatarImages(std::string cdnBase, std::shared_ptr<net::HttpSession> http);
    // This build's CDN over one process-wide client.
    static std::shared_ptr<AvatarImages> shared();

    const std::string& cdnBase() const { return cdnBase_; }
    Cairo::RefPtr<Cairo::ImageSurface> cached(const std::string& url) const;
    // The decoded image, or null when it is missing or unreadable. One
    // download per URL at a time; failures are not kept.
    async::Future<Cairo::RefPtr<Cairo::ImageSurface>> load(const std::string& url);

private:
    static async::Future<Cairo::RefPtr<Cairo::ImageSurface>> fetch(
        std::shared_ptr<AvatarImages> self, std::string url);

    std::string cdnBase_;
    std::shared_ptr<net::HttpSession> http_;
    std::map<std::string, Cairo::RefPtr<Cairo::ImageSurface>> cache_;
    std::map<std::string, async::Future<Cairo::RefPtr<Cairo::ImageSurface>>> loading_;
};

class AvatarWidget : public Gtk::DrawingArea {
public:
    AvatarWidget(std::optional<std::string> avatarId, std::string name, int size,
                 std::shared_ptr<AvatarImages> images = AvatarImages::shared());
    ~AvatarWidget() override;

    // Whether the photo is drawn (else the initials).
    bool showsPhoto() const { return static_cast<bool>(photo_); }
    const std::string& url() const { return url_; }

protected:
    bool on_draw(const Cairo::RefPtr<Cairo::Context>& cr) override;

private:
    std::string name_;
    int size_;
    std::string url_;
    Cairo::RefPtr<Cairo::ImageSurface> photo_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace velmarin::features
