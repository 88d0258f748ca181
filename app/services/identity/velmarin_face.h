// The account photo: where the avatar CDN serves it, the sizes it comes in,
// the initials and colour shown without it, its download and decoding; and
// the copy of it onto the user's own Velmarin (its published face).
#pragma once

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

#include "app/services/identity/avatar_image.h"
#include "toolkit/async/future.h"

namespace velmarin::net {
class HttpSession;
}

namespace velmarin::identity {

// The avatar CDN of this build (an https origin, without a trailing "/").
std::string avatarCdnBase();

// Whether an id can name an avatar: "", "." and ".." cannot be a path segment
// and mean no avatar.
bool isAvatarId(std::string_view avatarId);
// "<base>/avatars/<id>/<size>.webp", the id encoded as one path segment;
// throws net::InvalidPathSegment for an id that is not `isAvatarId`.
std::string avatarUrlFor(const std::string& base, const std::string& avatarId, int size);
// The first served size (64, 128, 256, 512) not below the display size.
int pickAvatarSize(double displaySize);
// The first user-perceived character, upper-cased; "?" for a blank name.
std::string avatarInitials(const std::string& name);
// ARGB, from the name's UTF-16 code units.
uint32_t avatarPlaceholderColor(const std::string& name);

// GET without authentication: 404 gives none, 200 the body; any other
// status fails with "avatar download answered <status>".
async::Future<std::optional<std::string>> downloadAvatar(std::shared_ptr<net::HttpSession> http,
                                                         std::string url);

// ---- The Velmarin face

enum class VelmarinFaceFailure { download, tooLarge, upload, publish, blocked };

class VelmarinFaceCopyException : public std::runtime_error {
public:
    VelmarinFaceCopyException(VelmarinFaceFailure failure, std::exception_ptr cause = nullptr);
    VelmarinFaceFailure failure() const { return failure_; }
    std::exception_ptr cause() const { return cause_; }

private:
    VelmarinFaceFailure failure_;
    std::exception_ptr cause_;
};

inline constexpr std::size_t kVelmarinFaceMaxBytes = 65520;

class VelmarinFaceCopier {
public:
    using Download = std::function<async::Future<std::optional<std::string>>(std::string, int)>;
    using Upload = std::function<async::Future<void>(std::string bytes, std::string contentType)>;
    using Publish = std::function<async::Future<void>()>;

    VelmarinFaceCopier(Download download, Upload upload, Publish publish);

    // The account photo at 256, else 128 pixels, put on the Velmarin.
    async::Future<void> copy(std::string avatarId);
    async::Future<void> publish(std::string bytes, std::string contentType);

private:
    struct Ops {
        Download download;
        Upload upload;
        Publish publish;
    };
    static async::Future<void> runCopy(std::shared_ptr<Ops> ops, std::string avatarId);
    static async::Future<void> runPublish(std::shared_ptr<Ops> ops, std::string bytes,
                                          std::string contentType);
    std::shared_ptr<Ops> ops_;
};

struct VelmarinFaceFacts {
    std::string ownAddress;
    bool publicationBlocked = false;
    std::optional<std::string> avatarId;
    std::optional<bool> askedBefore;  // none while loading
    std::optional<std::string> publicationPhotoUrl;
    bool publicationLoaded = false;
    bool offeredThisRun = false;
};

bool shouldOfferVelmarinFace(const VelmarinFaceFacts& facts);
std::string velmarinFaceAskedKey(const std::string& ownAddress);

}  // namespace velmarin::identity
