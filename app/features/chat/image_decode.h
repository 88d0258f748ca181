// Received image bytes to a pixbuf, checked against their header first.
#pragma once

#include <gdkmm/pixbuf.h>

#include <cstdint>
#include <string>

namespace velmarin::chat {

// Decodes PNG, JPEG, GIF or WebP bytes scaled down to at most `width`
// pixels wide. None when the header declares more than `maxPixels`, or the
// bytes do not decode. Safe on a worker thread.
Glib::RefPtr<Gdk::Pixbuf> decodeImage(const std::string& bytes, int width, int64_t maxPixels);

}  // namespace velmarin::chat
