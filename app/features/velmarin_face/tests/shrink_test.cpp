// Shrinking a picked photo: real images encoded here, decoded back.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <webp/encode.h>
#include <zlib.h>

#include <cstring>
#include <random>

#include "app/features/velmarin_face/shrink_for_velmarin_face.h"

namespace velmarin::features {
namespace {

using Pix = std::unique_ptr<GdkPixbuf, void (*)(gpointer)>;

// Takes over the reference passed in. Null is allowed, as unique_ptr does not call its deleter for
// it.
Pix pix(GdkPixbuf* p) {
    return Pix(p, g_object_unref);
}

// gdk_pixbuf_new does not clear the pixels, so a caller has to paint the image before using it.
Pix blank(int w, int h, bool alpha = false) {
    return pix(gdk_pixbuf_new(GDK_COLORSPACE_RGB, alpha, 8, w, h));
}

// Calls rgb once per pixel, row by row from the left; noise() depends on this order to give the
// same image each time. Rows are reached through the stride because they may be padded.
void paint(GdkPixbuf* p, const std::function<uint32_t(int, int)>& rgb) {
    const int n = gdk_pixbuf_get_n_channels(p), stride = gdk_pixbuf_get_rowstride(p);
    guchar* px = gdk_pixbuf_get_pixels(p);
    for (int y = 0; y < gdk_pixbuf_get_height(p); ++y)
        for (int x = 0; x < gdk_pixbuf_get_width(p); ++x) {
            const uint32_t c = rgb(x, y);
            guchar* q = px + y * stride + x * n;
            // 0x336699 is split into 0x33, 0x66 and 0x99.
            q[0] = c >> 16;
            q[1] = (c >> 8) & 0xff;
            q[2] = c & 0xff;
            if (n == 4) q[3] = 255;
        }
}

// Without a quality no options are passed at all, which is how the PNGs are saved. With one, the
// call matches that of the shrinker, so both give the same bytes for the same pixels.
std::string save(GdkPixbuf* p, const char* type, const char* quality = nullptr) {
    gchar* buf = nullptr;
    gsize size = 0;
    char* keys[] = {const_cast<char*>("quality"), nullptr};
    char* values[] = {const_cast<char*>(quality), nullptr};
    EXPECT_TRUE(gdk_pixbuf_save_to_bufferv(p, &buf, &size, type, quality ? keys : nullptr,
                                           quality ? values : nullptr, nullptr));
    std::string out(buf, size);
    g_free(buf);
    return out;
}

// Ignores loader errors and returns null if no image came out, so callers check the result before
// reading from it.
Pix load(const std::string& bytes) {
    GdkPixbufLoader* l = gdk_pixbuf_loader_new();
    gdk_pixbuf_loader_write(l, reinterpret_cast<const guchar*>(bytes.data()), bytes.size(),
                            nullptr);
    gdk_pixbuf_loader_close(l, nullptr);
    GdkPixbuf* got = gdk_pixbuf_loader_get_pixbuf(l);
    Pix out = pix(got ? GDK_PIXBUF(g_object_ref(got)) : nullptr);
    g_object_unref(l);
    return out;
}

uint32_t at(GdkPixbuf* p, int x, int y) {
    const guchar* q = gdk_pixbuf_get_pixels(p) + y * gdk_pixbuf_get_rowstride(p) +
                      x * gdk_pixbuf_get_n_channels(p);
    return (q[0] << 16) | (q[1] << 8) | q[2];
}

// Compares channel by channel and allows a difference of 40, since JPEG changes colours slightly.
// Against a red of 0xFF, 0xD7 still passes and 0xD6 does not.
bool near(uint32_t a, uint32_t b) {
    for (int s : {16, 8, 0})
        if (std::abs(static_cast<int>((a >> s) & 0xff) - static_cast<int>((b >> s) & 0xff)) > 40)
            return false;
    return true;
}

// An APP1 Exif segment with one IFD entry: Orientation.
std::string withOrientation(const std::string& jpeg, int orientation) {
    // The length is given because the literal contains zero bytes, at the first of which a plain C
    // string would end.
    std::string tiff("MM\0*\0\0\0\x08\0\x01\x01\x12\0\x03\0\0\0\x01\0", 19);
    tiff += static_cast<char>(orientation);
    tiff += std::string("\0\0\0\0\0\0", 6);
    const std::string body = std::string("Exif\0\0", 6) + tiff;
    // The length field counts its own two bytes but not the marker: a body of 32 bytes gives 34.
    const size_t len = body.size() + 2;
    std::string seg = "\xFF\xE1";
    seg += static_cast<char>(len >> 8);
    seg += static_cast<char>(len & 0xff);
    // The segment goes directly behind the two-byte start marker, before everything the encoder
    // wrote.
    return jpeg.substr(0, 2) + seg + body + jpeg.substr(2);
}

TEST(ShrinkForVelmarinFace, RotatedLargePhotoGivesTheCentreOfTheUprightImage) {
    // Stored 4000 x 3000: left half red, right half blue, a green column at
    // x 1900..2100. Upright (orientation 6 turns it clockwise) the red half is
    // on top and the green line runs across the middle.
    auto stored = blank(4000, 3000);
    paint(stored.get(), [](int x, int) -> uint32_t {
        if (x >= 1900 && x < 2100) return 0x00ff00;
        return x < 2000 ? 0xff0000 : 0x0000ff;
    });
    // The file keeps its pixels lying on their side and only the tag says so; a shrinker that
    // ignored the tag would show the green line upright.
    const auto photo = withOrientation(save(stored.get(), "jpeg", "90"), 6);
    const auto shrunk = shrinkForVelmarinFace(photo);
    ASSERT_TRUE(shrunk);
    EXPECT_LE(shrunk->size(), 65520u);
    auto out = load(*shrunk);
    ASSERT_TRUE(out);
    EXPECT_EQ(gdk_pixbuf_get_width(out.get()), 256);
    EXPECT_EQ(gdk_pixbuf_get_height(out.get()), 256);
    // The upright image is 3000 wide, 4000 high; its centred square spans
    // rows 500..3500, so red fills the top half and blue the bottom.
    EXPECT_TRUE(near(at(out.get(), 128, 40), 0xff0000)) << std::hex << at(out.get(), 128, 40);
    EXPECT_TRUE(near(at(out.get(), 128, 215), 0x0000ff)) << std::hex << at(out.get(), 128, 215);
    // The green line is 200 of 3000 rows high, about 17 rows in the result, and row 128 lies
    // within them.
    EXPECT_TRUE(near(at(out.get(), 30, 128), 0x00ff00)) << std::hex << at(out.get(), 30, 128);
}

Pix noise(int side) {
    auto p = blank(side, side);
    // The fixed seed gives the same noise on every run, so the sizes compared by the tests are
    // repeatable.
    std::mt19937 rng(7);
    paint(p.get(), [&](int, int) -> uint32_t { return rng() & 0xffffff; });
    return p;
}

TEST(ShrinkForVelmarinFace, QualitiesAreTriedBeforeSmallerSides) {
    // Full noise at 256 pixels stays under the real limit even at quality
    // 85, so the ladder is walked under limits set between its steps.
    auto picked = noise(256);
    // PNG loses nothing and the side is already 256, so the shrinker encodes the very pixels that
    // save() encodes here. That is what allows comparing whole files.
    const std::string png = save(picked.get(), "png");
    const std::string q85 = save(picked.get(), "jpeg", "85");
    const std::string q75 = save(picked.get(), "jpeg", "75");
    // The limits below only separate the steps if the sizes really differ.
    ASSERT_GT(q85.size(), q75.size());
    EXPECT_EQ(shrinkForVelmarinFace(png), q85);
    // Too large at 85, fits at 75: 256 pixels at 75, 192 never tried.
    EXPECT_EQ(shrinkForVelmarinFaceWithin(png, q85.size() - 1), q75);
    // A limit equal to the size still accepts the file.
    EXPECT_EQ(shrinkForVelmarinFaceWithin(png, q75.size()), q75);
    // Nothing at 256 fits: the 192-pixel square at the first quality that does.
    const std::string q45 = save(picked.get(), "jpeg", "45");
    // One byte less than the result at 45 rules out that quality at 256, and the higher ones with
    // it, as their files are larger.
    const auto smaller = shrinkForVelmarinFaceWithin(png, q45.size() - 1);
    ASSERT_TRUE(smaller);
    auto out = load(*smaller);
    EXPECT_EQ(gdk_pixbuf_get_width(out.get()), 192);
    // None of the fifteen fits.
    EXPECT_EQ(shrinkForVelmarinFaceWithin(png, 100), std::nullopt);
}

// Only the header lies: the file still holds the data of a single pixel, so the test needs no huge
// image.
std::string pngClaiming(uint32_t w, uint32_t h) {
    auto small = blank(1, 1);
    paint(small.get(), [](int, int) { return 0x808080u; });
    std::string png = save(small.get(), "png");
    // IHDR data sits at 16..28, its CRC at 29..32.
    for (int i = 0; i < 4; ++i) {
        // PNG stores numbers with the highest byte first: 100000 becomes 00 01 86 A0.
        png[16 + i] = static_cast<char>(w >> (24 - 8 * i));
        png[20 + i] = static_cast<char>(h >> (24 - 8 * i));
    }
    // The checksum covers the four type bytes and the 13 data bytes, 17 from offset 12. With a
    // stale one the file could be rejected for its checksum and not for its size.
    const uLong crc = crc32(0, reinterpret_cast<const Bytef*>(png.data() + 12), 17);
    for (int i = 0; i < 4; ++i)
        png[29 + i] = static_cast<char>(crc >> (24 - 8 * i));
    return png;
}

std::string webp(int w, int h) {
    std::vector<uint8_t> rgb(static_cast<size_t>(w) * h * 3, 200);
    uint8_t* out = nullptr;
    const size_t n = WebPEncodeRGB(rgb.data(), w, h, w * 3, 80, &out);
    std::string bytes(reinterpret_cast<char*>(out), n);
    // The encoder allocated the buffer, so it is copied and then given back through WebPFree.
    WebPFree(out);
    return bytes;
}

TEST(ShrinkForVelmarinFace, InputsAndWhatTheyGive) {
    // Smaller than the target on both sides, so this case also shows that a photo is enlarged: the
    // 60-pixel centre becomes 256.
    auto small = blank(100, 60, true);
    paint(small.get(), [](int, int) { return 0x336699u; });
    auto mid = blank(800, 600);
    paint(mid.get(), [](int x, int) { return x < 400 ? 0xffffffu : 0x000000u; });
    const std::string jpeg = save(mid.get(), "jpeg", "90");
    struct Case {
        const char* what;
        std::string bytes;
        bool gives;    // a 256-pixel JPEG
        bool mayGive;  // either answer will do (a cut file)
    };
    const std::vector<Case> cases = {
        {"no bytes", "", false, false},
        {"text", "this is not an image at all", false, false},
        {"a JPEG start only", jpeg.substr(0, 40), false, false},
        {"a truncated JPEG", jpeg.substr(0, jpeg.size() / 2), false, true},
        {"a PNG claiming 100000 x 100000", pngClaiming(100000, 100000), false, false},
        {"a small PNG with alpha", save(small.get(), "png"), true, false},
        {"a WebP", webp(300, 200), true, false},
        {"a cut WebP", webp(300, 200).substr(0, 30), false, false},
        {"a JPEG", jpeg, true, false},
    };
    for (const auto& c : cases) {
        const auto out = shrinkForVelmarinFace(c.bytes);
        // These checks apply to whatever comes back, including the truncated JPEG: if there is an
        // answer, it must be a full square within the limit.
        if (out) {
            EXPECT_LE(out->size(), 65520u) << c.what;
            auto p = load(*out);
            ASSERT_TRUE(p) << c.what;
            EXPECT_EQ(gdk_pixbuf_get_width(p.get()), 256) << c.what;
            EXPECT_EQ(gdk_pixbuf_get_height(p.get()), 256) << c.what;
        }
        // For the truncated JPEG only the presence of an answer is left open, since a loader may
        // accept or reject a cut file.
        if (!c.mayGive) {
            EXPECT_EQ(out.has_value(), c.gives) << c.what;
        }
    }
}

}  // namespace
}  // namespace velmarin::features
