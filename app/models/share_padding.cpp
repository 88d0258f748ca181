/*
 * Pads a list of blocks to a fixed encoded size by measuring real encodings instead of computing
 * them. padToBucket encodes the blocks with a trial pad, corrects the pad by the error and tries
 * again, moving to the next larger bucket when one cannot be hit. fitShare uses it only as a test
 * of whether the blocks fit, and hands back unpadded blocks.
 */
#include "app/models/share_padding.h"

#include "toolkit/json/value.h"

namespace velmarin::location {

using models::Block;
using models::PadBlock;
using models::PlaceBlock;

std::string encodeShare(const std::vector<Block>& blocks) {
    jsonkit::Value array = jsonkit::Value::array();
    for (const Block& b : blocks)
        array.push_back(b.toJson());
    return jsonkit::write(array);
}

std::size_t encodedLength(const std::vector<Block>& blocks) {
    return encodeShare(blocks).size();
}

bool carriesShare(const std::vector<Block>& blocks) {
    for (const Block& b : blocks)
        if (b.is<PlaceBlock>() || b.is<models::LiveShareBlock>()) return true;
    return false;
}

std::vector<Block> padToBucket(const std::vector<Block>& blocks) {
    std::vector<Block> base;
    for (const Block& b : blocks)
        if (!b.is<PadBlock>()) base.push_back(b);
    // Adds a trial pad, encodes and removes it again, so base is unchanged between tries.
    const auto measure = [&base](int64_t n, std::size_t zeros) {
        base.push_back(PadBlock{n, zeros});
        const std::size_t size = encodedLength(base);
        base.pop_back();
        return size;
    };
    const std::size_t empty = measure(0, 0);
    for (const std::size_t bucket : kShareBuckets) {
        if (empty > bucket) continue;
        auto c = static_cast<int64_t>(bucket - empty);
        // The digits of n make the first try overshoot by a few bytes; the
        // next one or two land on the bucket or one byte short of it.
        for (int attempt = 0; attempt < 4 && c >= 0; ++attempt) {
            const std::size_t size = measure(c, static_cast<std::size_t>(c));
            // With empty = 412 and bucket 512, c = 100 measures 514, as "100" has two digits more
            // than "0". The next try, c = 98, measures 511: the pad keeps n = 98 but gets 99
            // zeros, which adds the missing byte without changing the digits of n.
            if (size == bucket || size + 1 == bucket) {
                base.push_back(PadBlock{c, static_cast<std::size_t>(c) + (bucket - size)});
                return base;
            }
            c += static_cast<int64_t>(bucket) - static_cast<int64_t>(size);
        }
    }
    throw ShareTooLarge(empty);
}

std::vector<Block> fitShare(const std::vector<Block>& blocks) {
    try {
        (void)padToBucket(blocks);
        return blocks;
    } catch (const ShareTooLarge&) {
    }
    std::vector<Block> slim;
    slim.reserve(blocks.size());
    for (const Block& b : blocks) {
        if (const auto* place = b.as<PlaceBlock>()) {
            slim.push_back(place->withoutThumb());
        } else {
            slim.push_back(b);
        }
    }
    (void)padToBucket(slim);
    // Reached only when the slimmed blocks fit; otherwise the trial padding has thrown
    // ShareTooLarge to the caller.
    return slim;
}

}  // namespace velmarin::location
