// The account photo: its rules, its download from a loopback CDN serving
// WebP files encoded here, the round widget, and the Velmarin face copier
// and offer rule.
#include <gtest/gtest.h>

#include <webp/encode.h>

#include <filesystem>

#include "app/features/account/avatar_widget.h"
#include "app/features/root/view_report.h"
#include "app/features/tests/screen_driver.h"
#include "app/services/identity/velmarin_face.h"
#include "test_support/gtk_test_program.h"
#include "test_support/loopback_host.h"
#include "test_support/test_support.h"
#include "toolkit/net/http_client.h"

namespace velmarin::features {
namespace {

using namespace identity;
using test::Reply;

// Drains GTK events and async tasks in turn. Handling one can queue the other, so a single round
// could stop with work still waiting; four rounds cover short chains of that kind.
void pump() {
    for (int i = 0; i < 4; ++i) {
        while (Gtk::Main::events_pending())
            Gtk::Main::iteration(false);
        async::runUntilIdle();
    }
}

// A w × h WebP of one colour.
std::string webp(int w, int h, uint8_t r, uint8_t g, uint8_t b) {
    // Three bytes a pixel without row padding, so 8 × 6 takes 144 bytes. The cast comes first so
    // that the product is computed in size_t and not in int.
    std::vector<uint8_t> rgb(static_cast<std::size_t>(w) * h * 3);
    for (std::size_t i = 0; i < rgb.size(); i += 3) {
        rgb[i] = r;
        rgb[i + 1] = g;
        rgb[i + 2] = b;
    }
    uint8_t* out = nullptr;
    // The encoder allocates `out`; the bytes are copied into the string before WebPFree releases
    // them. The stride is w * 3 because the rows are packed.
    const std::size_t n = WebPEncodeLosslessRGB(rgb.data(), w, h, w * 3, &out);
    std::string bytes(reinterpret_cast<char*>(out), n);
    WebPFree(out);
    return bytes;
}

TEST(AvatarRules, SizesInitialsColoursAndUrls) {
    // The served size is the next step at or above the display size: 64 stays 64, 64.5 already
    // needs 128, 129 needs 256. Beyond the largest step it stays at 512.
    const std::pair<double, int> sizes[] = {{40, 64},   {64, 64},    {64.5, 128},
                                            {300, 512}, {2000, 512}, {129, 256}};
    for (const auto& [display, served] : sizes)
        EXPECT_EQ(pickAvatarSize(display), served) << display;
    // The initial is the first visible character, not the first code point: a family emoji joined
    // from several people stays whole, and "e" with a combining accent is upper-cased together
    // with it. Leading blanks are skipped, and a name of blanks alone gives "?".
    const std::pair<const char*, const char*> initials[] = {
        {"", "?"},
        {"   ", "?"},
        {"ben", "B"},
        {" émile", "É"},
        {"👩‍👩‍👧 family", "👩‍👩‍👧"},
        {"e\u0301x", "E\u0301"}};
    for (const auto& [name, shown] : initials)
        EXPECT_EQ(avatarInitials(name), shown) << name;
    // The sum of the character codes picks the colour: "" sums to 0 and "ab" to 195, which land on
    // the same entry, while "a" with 97 lands on another.
    EXPECT_EQ(avatarPlaceholderColor(""), 0xFF2E5C8Au);
    EXPECT_EQ(avatarPlaceholderColor("a"), 0xFF28A88Eu);
    EXPECT_EQ(avatarPlaceholderColor("ab"), 0xFF2E5C8Au);  // 97 + 98 = 195
    // The slash and the blank in the id are percent-encoded, so an id cannot add a path segment of
    // its own.
    EXPECT_EQ(avatarUrlFor("https://cdn.example", "a/b c", 128),
              "https://cdn.example/avatars/a%2Fb%20c/128.webp");
}

TEST(AvatarRules, OnlyAReadableWebpOfSaneSizeDecodes) {
    const std::string good = webp(8, 6, 255, 0, 0);
    auto image = decodeAvatarWebp(good);
    ASSERT_TRUE(image);
    EXPECT_EQ(image->get_width(), 8);
    EXPECT_EQ(image->get_height(), 6);
    EXPECT_FALSE(decodeAvatarWebp(""));
    EXPECT_FALSE(decodeAvatarWebp("\x89PNG\r\n\x1a\n not webp"));
    // The first half keeps an intact header, so reading the dimensions alone would not be enough
    // to refuse it.
    EXPECT_FALSE(decodeAvatarWebp(good.substr(0, good.size() / 2)));
    // One pixel over the limit on one side is refused, even though the picture is otherwise valid
    // and tiny.
    EXPECT_FALSE(decodeAvatarWebp(webp(kAvatarMaxSide + 1, 1, 0, 0, 0)));
}

// Members are destroyed in reverse order, so the host outlives the session and the images that use
// it. `images` is built from `host` and `http` and has to stay below them.
struct Cdn : ::testing::Test {
    test::LoopbackHost host;
    std::shared_ptr<net::HttpSession> http = std::make_shared<net::HttpSession>();
    std::shared_ptr<AvatarImages> images = std::make_shared<AvatarImages>(host.baseUrl(), http);
    Gtk::Window window;
    ~Cdn() override { http->close(); }

    std::size_t fetches() { return host.requests("GET", "/avatars/:id/:size").size(); }
    // Puts a new widget in the window in place of the last one. The window holds a single child,
    // so the old widget is removed before `keep` destroys it; the returned reference is good until
    // the next call.
    AvatarWidget& place(std::unique_ptr<AvatarWidget>& keep, std::optional<std::string> id,
                        const std::string& name, int size) {
        if (keep) window.remove();
        keep = std::make_unique<AvatarWidget>(std::move(id), name, size, images);
        window.add(*keep);
        window.show_all();
        pump();
        return *keep;
    }
};

TEST_F(Cdn, TheDownloadSaysWhatTheCdnAnswered) {
    const std::string bytes = webp(4, 4, 0, 0, 255);
    // A 404 means there is no photo and gives nullopt; any other failure status has to surface as
    // an exception, so that callers can tell "none" from "not now".
    host.on("GET", "/avatars/:id/:size", [&](const test::HandlerRequest& r) {
        if (r.param("id") == "gone") return Reply::status(404);
        if (r.param("id") == "broken") return Reply::status(500);
        return Reply::bytes(200, bytes, "image/webp");
    });
    EXPECT_EQ(async::waitFor(downloadAvatar(http, avatarUrlFor(host.baseUrl(), "ok", 64))), bytes);
    EXPECT_EQ(async::waitFor(downloadAvatar(http, avatarUrlFor(host.baseUrl(), "gone", 64))),
              std::nullopt);
    try {
        async::waitFor(downloadAvatar(http, avatarUrlFor(host.baseUrl(), "broken", 64)));
        FAIL() << "no failure";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), "avatar download answered 500");
    }
    // No authentication travels with it.
    EXPECT_EQ(host.requests().back().header("authorization"), nullptr);
}

TEST_F(Cdn, TheWidgetShowsThePhotoOnlyWhenOneLoads) {
    // Each id stands for one kind of answer: a good picture, a valid one 5000 pixels wide, plain
    // text, a WebP cut after 30 bytes, and the two error statuses.
    host.on("GET", "/avatars/:id/:size", [&](const test::HandlerRequest& r) {
        const std::string& id = r.param("id");
        if (id == "green") return Reply::bytes(200, webp(128, 128, 0, 200, 0), "image/webp");
        if (id == "huge") return Reply::bytes(200, webp(5000, 2, 0, 0, 0), "image/webp");
        if (id == "text") return Reply::bytes(200, "hello", "text/plain");
        if (id == "cut") return Reply::bytes(200, webp(64, 64, 9, 9, 9).substr(0, 30));
        return Reply::status(id == "gone" ? 404 : 500);
    });
    std::unique_ptr<AvatarWidget> avatar;
    // No id, and ids that cannot be a path segment (server data): the initials.
    for (const std::optional<std::string>& none :
         {std::optional<std::string>(), std::optional<std::string>(""),
          std::optional<std::string>("."), std::optional<std::string>("..")}) {
        // "." and ".." would be resolved as path steps instead of naming a photo, so the widget
        // treats them like no id: no URL and, as checked after the loop, no request.
        EXPECT_FALSE(place(avatar, none, "ben", 40).showsPhoto());
        EXPECT_TRUE(avatar->url().empty());
    }
    EXPECT_EQ(fetches(), 0u);
    for (const char* bad : {"huge", "text", "cut", "gone", "broken"}) {
        place(avatar, std::string(bad), "ben", 40);
        // Waits until the request for this very id has arrived. Without that, the check for "no
        // photo" would pass simply because nothing had been loaded yet.
        test::spinUntil([&] {
            pump();
            return host.requests().size() > 0 &&
                   host.requests().back().path.find(bad) != std::string::npos;
        });
        pump();
        EXPECT_FALSE(avatar->showsPhoto()) << bad;
    }
    place(avatar, std::string("green"), "ben", 64);
    EXPECT_EQ(avatar->url(), host.baseUrl() + "/avatars/green/64.webp");
    ASSERT_TRUE(test::spinUntil([&] {
        pump();
        return avatar->showsPhoto();
    }));
    // Kept in memory: the next widget draws it at once, with no request.
    const auto before = fetches();
    // Another name with the same id and size: the kept photo does not depend on the name.
    EXPECT_TRUE(place(avatar, std::string("green"), "ann", 64).showsPhoto());
    EXPECT_EQ(fetches(), before);
}

TEST_F(Cdn, PhotoAndInitialsSideBySide) {
    host.on("GET", "/avatars/:id/:size", [&](const test::HandlerRequest&) {
        return Reply::bytes(200, webp(128, 128, 0, 160, 90), "image/webp");
    });
    Gtk::Box row(Gtk::ORIENTATION_HORIZONTAL, 16);
    row.set_border_width(16);
    AvatarWidget photo(std::string("a1"), "Ann", 96, images);
    AvatarWidget ben(std::nullopt, "ben", 96, images);
    AvatarWidget emoji(std::nullopt, "👩‍👩‍👧 family", 40, images);
    row.pack_start(photo, false, false);
    row.pack_start(ben, false, false);
    row.pack_start(emoji, false, false);
    window.add(row);
    window.show_all();
    ASSERT_TRUE(test::spinUntil([&] {
        pump();
        return photo.showsPhoto();
    }));
    viewtest::ScreenDriver::pump();
    const std::string dir = VELMARIN_ARTEFACTS_DIR;
    std::filesystem::create_directories(dir);
    ViewReport report(dir);
    report.pageShown(row, "AvatarWidget");
    window.queue_draw();
    test::spinUntil([&] {
        pump();
        return std::filesystem::exists(dir + "/AvatarWidget.png");
    });
    EXPECT_FALSE(ben.showsPhoto());
    // The row and its avatars are locals and die before the fixture's window, so the row is taken
    // out first.
    window.remove();
}

TEST(VelmarinFace, TheCopierTriesTwoSizesAndNamesEachFailure) {
    std::vector<int> asked;
    std::map<int, std::optional<std::string>> served;
    bool downloadFails = false, uploadFails = false;
    std::exception_ptr publishError;
    std::vector<std::string> uploaded;
    // The three functions are the copier's steps: download, upload, publish. They capture the
    // flags by reference, so each block below steers the same copier by changing variables.
    VelmarinFaceCopier copier(
        [&](std::string, int size) {
            asked.push_back(size);
            if (downloadFails)
                return async::Future<std::optional<std::string>>::failedWith(
                    std::runtime_error("avatar download answered 500"));
            // operator[] adds nullopt for a size that is not listed, which reads as "not served".
            return async::Future<std::optional<std::string>>::ready(served[size]);
        },
        [&](std::string bytes, std::string type) {
            if (uploadFails) return async::Future<void>::failedWith(std::runtime_error("no"));
            uploaded.push_back(type + ":" + std::to_string(bytes.size()));
            return async::Future<void>::ready();
        },
        [&] {
            return publishError ? async::Future<void>::failed(publishError)
                                : async::Future<void>::ready();
        });
    // Turns the outcome into a value: nullopt is success. An exception of another type is not
    // caught and fails the test, so the copier has to wrap whatever its steps throw.
    auto failureOf = [&](async::Future<void> f) -> std::optional<VelmarinFaceFailure> {
        try {
            async::waitFor(f);
        } catch (const VelmarinFaceCopyException& e) {
            return e.failure();
        }
        return std::nullopt;
    };
    // One string exactly at the limit and one a byte above it, to pin down that the limit itself
    // is still allowed.
    const std::string fits(kVelmarinFaceMaxBytes, 'x'), big(kVelmarinFaceMaxBytes + 1, 'x');
    // 256 is one byte too big, so 128 is asked for next and uploaded, with 65520 bytes.
    served = {{256, big}, {128, fits}};
    EXPECT_EQ(failureOf(copier.copy("id")), std::nullopt);
    EXPECT_EQ(asked, (std::vector<int>{256, 128}));
    EXPECT_EQ(uploaded, std::vector<std::string>{"image/webp:65520"});
    // The smaller size is missing, but the reported reason remains that the larger one did not
    // fit.
    served = {{256, big}, {128, std::nullopt}};
    EXPECT_EQ(failureOf(copier.copy("id")), VelmarinFaceFailure::tooLarge);
    // Empty bytes count as nothing downloaded, not as a photo that fits.
    served = {{256, std::string()}, {128, std::nullopt}};
    EXPECT_EQ(failureOf(copier.copy("id")), VelmarinFaceFailure::download);
    asked.clear();
    downloadFails = true;
    EXPECT_EQ(failureOf(copier.copy("id")), VelmarinFaceFailure::download);
    // A failed download ends the attempt at once; the second size is tried only when the first
    // answered without a usable photo.
    EXPECT_EQ(asked, std::vector<int>{256});
    uploadFails = true;
    // publish() takes the bytes from its caller, so `downloadFails`, still set here, plays no
    // part.
    EXPECT_EQ(failureOf(copier.publish("jpeg", "image/jpeg")), VelmarinFaceFailure::upload);
    uploadFails = false;
    publishError = std::make_exception_ptr(std::runtime_error("offline"));
    EXPECT_EQ(failureOf(copier.publish("jpeg", "image/jpeg")), VelmarinFaceFailure::publish);
    // A failure that already carries its reason keeps it; only foreign exceptions, such as the
    // "offline" one before, become `publish`.
    publishError = std::make_exception_ptr(VelmarinFaceCopyException(VelmarinFaceFailure::blocked));
    EXPECT_EQ(failureOf(copier.publish("jpeg", "image/jpeg")), VelmarinFaceFailure::blocked);
}

// Starts from facts that allow the offer and spoils one at a time, so the printed index names the
// condition that was not honoured.
TEST(VelmarinFace, TheOfferNeedsEveryFact) {
    VelmarinFaceFacts yes;
    yes.ownAddress = "ann.test";
    yes.avatarId = "av-1";
    yes.askedBefore = false;
    yes.publicationLoaded = true;
    EXPECT_TRUE(shouldOfferVelmarinFace(yes));
    const std::vector<std::function<void(VelmarinFaceFacts&)>> each = {
        [](auto& f) { f.ownAddress.clear(); },
        [](auto& f) { f.avatarId.reset(); },
        [](auto& f) { f.avatarId = ""; },
        [](auto& f) { f.askedBefore.reset(); },  // still loading
        [](auto& f) { f.askedBefore = true; },
        [](auto& f) { f.publicationLoaded = false; },
        [](auto& f) { f.publicationBlocked = true; },
        [](auto& f) { f.publicationPhotoUrl = "https://cdn/x"; },
        [](auto& f) { f.offeredThisRun = true; },
    };
    for (std::size_t i = 0; i < each.size(); ++i) {
        // A fresh copy each round, so that spoilt facts do not add up and hide a condition that is
        // not checked.
        VelmarinFaceFacts f = yes;
        each[i](f);
        EXPECT_FALSE(shouldOfferVelmarinFace(f)) << i;
    }
    // The address is part of the key, so each address is remembered separately.
    EXPECT_EQ(velmarinFaceAskedKey("ann.test"), "velmarin_face_asked_ann.test");
}

}  // namespace
}  // namespace velmarin::features
