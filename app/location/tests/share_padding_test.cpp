/*
 * Checks the padding of shares by measuring their encoded length, which padToBucket brings to
 * exactly 512, 2048, 8192 or 32768 bytes. The helpers build lists of a known size and read back
 * the pad at the end. The remaining tests cover fitShare, which gives up thumbnails when a share
 * is too large, and carriesShare, which tells shares from other blocks.
 */
#include "app/models/share_padding.h"

#include <gtest/gtest.h>

namespace velmarin::location {
namespace {

using models::Block;
using models::DateTime;
using models::PadBlock;
using models::PlaceBlock;
using models::TextBlock;

// A text block whose list, with the empty pad, measures `size` bytes.
std::vector<Block> sized(std::size_t size) {
    // size must be at least bare, as the subtraction is unsigned and would wrap. Each 'x' adds
    // exactly one byte.
    const std::size_t bare = encodedLength({Block(TextBlock{}), Block(PadBlock{})});
    TextBlock t;
    t.text = std::string(size - bare, 'x');
    return {Block(t)};
}

// The last block must be a pad, since the pointer is not checked; the reference lives as long as
// the list.
const PadBlock& padOf(const std::vector<Block>& blocks) {
    return *blocks.back().as<PadBlock>();
}

// Zero bytes means no thumbnail at all, not an empty one.
PlaceBlock place(std::size_t thumbBytes) {
    PlaceBlock::Extras extras;
    extras.name = "Harbour café";
    if (thumbBytes > 0) {
        models::PlaceThumb thumb;
        thumb.mime = "image/webp";
        thumb.w = 64;
        thumb.h = 64;
        thumb.data.assign(thumbBytes, 0xAB);
        extras.thumb = thumb;
    }
    return PlaceBlock(52.520008, 13.404954, models::PlacePrecision::precise,
                      models::PlaceOrigin::pin, DateTime::fromUnixMicros(1767225600000000), extras);
}

TEST(SharePadding, EveryBucketIsMetExactly) {
    struct Case {
        std::size_t base;
        std::size_t bucket;
        int64_t n;
        std::size_t zeros;
    };
    // The digits of n take room too. From 300 to 512 there are 212 bytes to fill: 210 zeros, plus
    // two more digits as n goes from 0 to 210. From 513 to 2048 it is 1535, which is 1532 zeros
    // and three more digits.
    const Case cases[] = {
        {512, 512, 0, 0},      // already there: the empty pad
        {300, 512, 210, 210},  // 212 overshoots by two
        {502, 512, 9, 10},     // 10 gives 513, 9 gives 511: one more zero
        {513, 2048, 1532, 1532}, {2049, 8192, 6140, 6140}, {32768, 32768, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.base);
        const auto blocks = sized(c.base);
        const auto padded = padToBucket(blocks);
        EXPECT_EQ(encodedLength(padded), c.bucket);
        EXPECT_EQ(padOf(padded).n, c.n);
        EXPECT_EQ(padOf(padded).zeros, c.zeros);
        EXPECT_EQ(padded.size(), blocks.size() + 1);
    }
}

// One byte above the largest bucket, so no pad can help.
TEST(SharePadding, TooLargeCarriesTheMeasuredSize) {
    try {
        (void)padToBucket(sized(32769));
        FAIL() << "padded";
    } catch (const ShareTooLarge& e) {
        EXPECT_EQ(e.size(), 32769u);
        EXPECT_STREQ(e.what(), "ShareTooLarge(32769)");
    }
}

TEST(SharePadding, PaddingAgainKeepsOnePadInTheSameBucket) {
    auto blocks = sized(700);
    // The old pad stands in front, so replacing only a trailing pad would not be enough. Were a
    // pad counted as content, the second run would start from 2048 bytes and land in the next
    // bucket.
    blocks.insert(blocks.begin(), Block(PadBlock{4, 4}));
    const auto once = padToBucket(blocks);
    const auto twice = padToBucket(once);
    EXPECT_EQ(encodeShare(once), encodeShare(twice));
    int pads = 0;
    for (const auto& b : twice)
        pads += b.is<PadBlock>();
    EXPECT_EQ(pads, 1);
    EXPECT_EQ(encodedLength(twice), 2048u);
}

TEST(SharePadding, BytesNotCharactersAreCounted) {
    TextBlock t;
    t.text = std::string(60, 'a');
    TextBlock wide;
    for (int i = 0; i < 60; ++i)
        wide.text += "\xC3\xA9";  // é, two bytes
    const auto narrow = padToBucket({Block(t)});
    const auto umlauts = padToBucket({Block(wide)});
    EXPECT_EQ(encodedLength(narrow), 512u);
    EXPECT_EQ(encodedLength(umlauts), 512u);
    // The wide text takes 120 bytes and the narrow one 60, so the wide one needs 60 zeros fewer.
    EXPECT_EQ(padOf(narrow).zeros, padOf(umlauts).zeros + 60);
}

TEST(FitShare, FittingSharesStayAsTheyAreAndBigThumbnailsGo) {
    const std::vector<Block> small{Block(place(200))};
    const auto kept = fitShare(small);
    EXPECT_EQ(encodeShare(kept), encodeShare(small));
    EXPECT_FALSE(kept.back().is<PadBlock>());

    // 24576 bytes are 32768 base64 characters: never with the thumbnail.
    const std::vector<Block> big{Block(place(24576)), Block(TextBlock{"look", {}, {}, {}, {}})};
    const auto fitted = fitShare(big);
    ASSERT_EQ(fitted.size(), 2u);
    ASSERT_TRUE(fitted[0].as<PlaceBlock>());
    EXPECT_FALSE(fitted[0].as<PlaceBlock>()->thumb());
    EXPECT_EQ(fitted[0].as<PlaceBlock>()->name(), "Harbour café");
    EXPECT_TRUE(fitted[1].is<TextBlock>());

    // Here there is no thumbnail to drop, and the text alone exceeds 32768 bytes.
    TextBlock huge;
    huge.text = std::string(40000, 'y');
    EXPECT_THROW((void)fitShare({Block(place(0)), Block(huge)}), ShareTooLarge);
}

TEST(CarriesShare, OnlyPlacesAndLiveShares) {
    EXPECT_FALSE(carriesShare({Block(TextBlock{"hi", {}, {}, {}, {}}), Block(PadBlock{})}));
    EXPECT_TRUE(carriesShare({Block(TextBlock{"hi", {}, {}, {}, {}}), Block(place(0))}));
    // A stop message counts as a live share too.
    EXPECT_TRUE(
        carriesShare({Block(models::LiveShareBlock::stop("s1", models::LiveStopReason::stopped))}));
}

}  // namespace
}  // namespace velmarin::location
