// A picked photo made small enough for the own Velmarin: a centred square
// JPEG of at most 65520 bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

namespace velmarin::features {

// Largest side or pixel count a photo may declare; beyond it the photo is
// refused before any pixel is decoded.
inline constexpr int kFaceMaxDeclaredSide = 30000;
inline constexpr long long kFaceMaxDeclaredPixels = 120'000'000;

// Pure; none for bytes that are no readable image or that fit in no size.
// Callers run it off the main loop (async::runOnWorker).
std::optional<std::string> shrinkForVelmarinFace(const std::string& imageBytes);

// The same under another byte limit. This encoder puts no 256-pixel square
// above the real limit at quality 85, so tests reach the smaller qualities
// and sides through a smaller limit.
std::optional<std::string> shrinkForVelmarinFaceWithin(const std::string& imageBytes,
                                                       std::size_t maxBytes);

}  // namespace velmarin::features
