// Pictures for the camera's test pipelines (a QR code of a text made with
// libqrencode, written as a PNG file) and a camera service over one.
#pragma once

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <qrencode.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/platform/camera/camera_service.h"

namespace velmarin::platform::camera::testing {

// Black modules of `scale` pixels on white, with a quiet zone of four
// modules, in the middle of a `width` × `height` grey picture.
inline void writeQrPng(const std::filesystem::path& file, const std::string& text, int width = 640,
                       int height = 480, int scale = 6) {
    QRcode* code = QRcode_encodeString(text.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1);
    if (code == nullptr) throw std::runtime_error("qrencode failed");
    const int side = (code->width + 8) * scale;
    if (side > width || side > height) {
        QRcode_free(code);
        throw std::runtime_error("the QR code does not fit the picture");
    }
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    gdk_pixbuf_fill(pixbuf, 0x808080ff);
    const int left = (width - side) / 2, top = (height - side) / 2;
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < side; ++x) {
            const int mx = x / scale - 4, my = y / scale - 4;
            const bool dark = mx >= 0 && my >= 0 && mx < code->width && my < code->width &&
                              (code->data[my * code->width + mx] & 1) != 0;
            guchar* p = pixels + (top + y) * stride + (left + x) * 3;
            p[0] = p[1] = p[2] = dark ? 0 : 255;
        }
    }
    QRcode_free(code);
    GError* error = nullptr;
    const bool saved = gdk_pixbuf_save(pixbuf, file.c_str(), "png", &error, nullptr);
    g_object_unref(pixbuf);
    if (!saved) {
        std::string text = error ? error->message : "png not written";
        g_clear_error(&error);
        throw std::runtime_error(text);
    }
}

// The live test source of a picture file: what VELMARIN_CAMERA_PIPELINE holds.
inline std::string stillPipeline(const std::filesystem::path& png) {
    return "filesrc location=\"" + png.string() +
           "\" ! pngdec ! imagefreeze is-live=true ! video/x-raw,framerate=15/1";
}

// A camera service over `pipeline` (none: no camera at all), blind to the
// devices of this machine.
inline std::shared_ptr<CameraService> cameraOf(std::optional<std::string> pipeline) {
    CameraConfig config;
    config.pipeline = std::move(pipeline);
    config.monitor = false;
    return std::make_shared<CameraService>(config);
}

}  // namespace velmarin::platform::camera::testing
