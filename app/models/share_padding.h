// Every sealed place or live share has one of four plaintext sizes: its
// blocks get one pad block so that the compact JSON array of them is exactly
// 512, 2048, 8192 or 32768 bytes, whatever name, address or thumbnail it
// holds.
#pragma once

#include <array>
#include <cstddef>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/models/block.h"

namespace velmarin::location {

inline constexpr std::array<std::size_t, 4> kShareBuckets{512, 2048, 8192, 32768};

// No bucket fits; `size` is the blocks' size with the empty pad.
class ShareTooLarge : public std::runtime_error {
public:
    explicit ShareTooLarge(std::size_t size)
        : std::runtime_error("ShareTooLarge(" + std::to_string(size) + ")"), size_(size) {}
    std::size_t size() const { return size_; }

private:
    std::size_t size_;
};

// The compact JSON array of the blocks' JSON forms, as it is sealed.
std::string encodeShare(const std::vector<models::Block>& blocks);
// The UTF-8 length of encodeShare.
std::size_t encodedLength(const std::vector<models::Block>& blocks);
// True when a block is a place or a live share.
bool carriesShare(const std::vector<models::Block>& blocks);
// The blocks without their pad blocks and with one new pad last, sized to
// the smallest bucket that fits; ShareTooLarge when none does.
std::vector<models::Block> padToBucket(const std::vector<models::Block>& blocks);
// The blocks unchanged when they can be padded, else a copy whose places
// have lost their thumbnails (never padded); ShareTooLarge when even that
// does not fit.
std::vector<models::Block> fitShare(const std::vector<models::Block>& blocks);

}  // namespace velmarin::location
