#include "app/services/identity/velmarin_face.h"

#include <glibmm/ustring.h>

#include <cmath>

#include "app/models/text.h"
#include "toolkit/net/http_client.h"
#include "toolkit/net/url.h"

namespace velmarin::identity {

namespace {

// Must stay ascending: pickAvatarSize returns the first entry that fits and falls back to the
// last.
constexpr int kSizes[] = {64, 128, 256, 512};
constexpr uint32_t kPalette[] = {0xFF2E5C8A, 0xFFD4813A, 0xFF28A88E, 0xFF5B8DEF, 0xFF7A8694};

}  // namespace

std::string avatarCdnBase() {
    std::string base = VELMARIN_AVATAR_CDN;
    // avatarUrlFor adds its own "/" after the base, so a slash left here would double it.
    while (!base.empty() && base.back() == '/')
        base.pop_back();
    return base;
}

bool isAvatarId(std::string_view avatarId) {
    return !avatarId.empty() && avatarId != "." && avatarId != "..";
}

std::string avatarUrlFor(const std::string& base, const std::string& avatarId, int size) {
    return base + "/avatars/" + net::encodeComponent(avatarId) + "/" + std::to_string(size) +
           ".webp";
}

// Rounds up first, so 64.2 becomes 65 and gives 128. Anything above 512 gets 512.
int pickAvatarSize(double displaySize) {
    const double wanted = std::ceil(displaySize);
    for (int size : kSizes)
        if (size >= wanted) return size;
    return kSizes[3];
}

std::string avatarInitials(const std::string& name) {
    const std::string_view trimmed = models::trimWhiteSpace(name);
    if (trimmed.empty()) return "?";
    // A grapheme can span several code points, so it is cut out whole before upper-casing.
    const std::string first(models::graphemePrefix(trimmed, 1));
    return Glib::ustring(first).uppercase();
}

uint32_t avatarPlaceholderColor(const std::string& name) {
    // The sum ignores order, and unsigned wrap-around is harmless. "Al" gives 65 + 108 = 173, and
    // 173 % 5 picks entry 3.
    uint32_t h = 0;
    const models::Utf16Index units(name);
    for (std::size_t i = 0; i < units.length(); ++i)
        h += units.unit(i);
    return kPalette[h % 5];
}

async::Future<std::optional<std::string>> downloadAvatar(std::shared_ptr<net::HttpSession> http,
                                                         std::string url) {
    net::HttpRequest request;
    request.url = std::move(url);
    auto sending = http->send(std::move(request));
    net::HttpResponse response = co_await sending;
    if (response.status == 404) co_return std::nullopt;
    if (response.status != 200)
        throw std::runtime_error("avatar download answered " + std::to_string(response.status));
    co_return std::move(response.body);
}

// ---- The Velmarin face

VelmarinFaceCopyException::VelmarinFaceCopyException(VelmarinFaceFailure failure,
                                                     std::exception_ptr cause)
    : std::runtime_error("VelmarinFaceCopyException"),
      failure_(failure),
      cause_(std::move(cause)) {}

// The callbacks live in a shared block that each running coroutine holds too, so a copy can
// outlive the copier.
VelmarinFaceCopier::VelmarinFaceCopier(Download download, Upload upload, Publish publish)
    : ops_(std::make_shared<Ops>(Ops{std::move(download), std::move(upload), std::move(publish)})) {
}

async::Future<void> VelmarinFaceCopier::copy(std::string avatarId) {
    return runCopy(ops_, std::move(avatarId));
}

async::Future<void> VelmarinFaceCopier::publish(std::string bytes, std::string contentType) {
    return runPublish(ops_, std::move(bytes), std::move(contentType));
}

async::Future<void> VelmarinFaceCopier::runCopy(std::shared_ptr<Ops> ops, std::string avatarId) {
    bool tooLarge = false;
    std::optional<std::string> image;
    // 128 is tried when 256 is absent, empty or over the limit. A download that throws ends the
    // copy at once.
    for (int size : {256, 128}) {
        std::optional<std::string> got;
        std::exception_ptr failed;
        try {
            auto downloading = ops->download(avatarId, size);
            got = co_await downloading;
        } catch (...) {
            failed = std::current_exception();
        }
        if (failed) throw VelmarinFaceCopyException(VelmarinFaceFailure::download, failed);
        if (!got || got->empty()) continue;
        if (got->size() <= kVelmarinFaceMaxBytes) {
            image = std::move(got);
            break;
        }
        tooLarge = true;
    }
    // One oversized answer is enough for tooLarge, even if the other size was absent. Neither case
    // carries a cause.
    if (!image)
        throw VelmarinFaceCopyException(tooLarge ? VelmarinFaceFailure::tooLarge
                                                 : VelmarinFaceFailure::download);
    auto publishing = runPublish(ops, std::move(*image), "image/webp");
    co_await publishing;
}

async::Future<void> VelmarinFaceCopier::runPublish(std::shared_ptr<Ops> ops, std::string bytes,
                                                   std::string contentType) {
    std::exception_ptr failed;
    try {
        auto uploading = ops->upload(std::move(bytes), std::move(contentType));
        co_await uploading;
    } catch (...) {
        failed = std::current_exception();
    }
    if (failed) throw VelmarinFaceCopyException(VelmarinFaceFailure::upload, failed);
    try {
        auto publishing = ops->publish();
        co_await publishing;
    } catch (const VelmarinFaceCopyException&) {
        // Keeps the failure kind the publish callback chose, instead of wrapping it as a plain
        // publish failure.
        throw;
    } catch (...) {
        failed = std::current_exception();
    }
    if (failed) throw VelmarinFaceCopyException(VelmarinFaceFailure::publish, failed);
}

bool shouldOfferVelmarinFace(const VelmarinFaceFacts& f) {
    // An askedBefore without a value counts as not yet known, so no offer is made until it has
    // loaded as false.
    return !f.ownAddress.empty() && f.avatarId && !f.avatarId->empty() && f.askedBefore &&
           !*f.askedBefore && f.publicationLoaded && !f.publicationBlocked &&
           !f.publicationPhotoUrl && !f.offeredThisRun;
}

std::string velmarinFaceAskedKey(const std::string& ownAddress) {
    return "velmarin_face_asked_" + ownAddress;
}

}  // namespace velmarin::identity
