// Stills from camera frames: JPEG files made on a worker thread (pure).
#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "app/platform/camera/camera_service.h"

namespace velmarin::platform::camera {

// The frame as JPEG at `quality` (1 to 100), scaled down to fit
// `maxSide` × `maxSide` when larger (0: as it is).
std::string jpegOf(const CameraFrame& frame, int quality, int maxSide = 0);

// The frame as JPEG at the largest quality whose file has at most
// `maxBytes`; a frame that does not fit even at quality 1 is halved until it
// does. None for an empty frame.
std::optional<std::string> jpegWithin(const CameraFrame& frame, std::size_t maxBytes);

}  // namespace velmarin::platform::camera
