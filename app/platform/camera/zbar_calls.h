// zbar's image scanner, opened at the first scanning session rather than
// linked: linked, libzbar and its video libraries loaded with the app before
// its first page.
#pragma once

#include <zbar.h>

#include "app/ffi/library_loader.h"

namespace velmarin::platform::camera {

struct ZbarCalls {
    decltype(&zbar::zbar_image_scanner_create) scannerCreate = nullptr;
    decltype(&zbar::zbar_image_scanner_destroy) scannerDestroy = nullptr;
    decltype(&zbar::zbar_image_scanner_set_config) scannerSetConfig = nullptr;
    decltype(&zbar::zbar_image_create) imageCreate = nullptr;
    decltype(&zbar::zbar_image_destroy) imageDestroy = nullptr;
    decltype(&zbar::zbar_image_set_format) imageSetFormat = nullptr;
    decltype(&zbar::zbar_image_set_size) imageSetSize = nullptr;
    decltype(&zbar::zbar_image_set_data) imageSetData = nullptr;
    decltype(&zbar::zbar_scan_image) scanImage = nullptr;
    decltype(&zbar::zbar_image_first_symbol) firstSymbol = nullptr;
    decltype(&zbar::zbar_symbol_next) symbolNext = nullptr;
    decltype(&zbar::zbar_symbol_get_data_length) symbolDataLength = nullptr;
    decltype(&zbar::zbar_symbol_get_data) symbolData = nullptr;
};

// Every call from `resolve`; ffi::LibraryLoadError names one it lacks.
ZbarCalls bindZbar(const ffi::SymbolResolver& resolve);

// libzbar.so.0's calls, opened once; ffi::LibraryLoadError (the loader's
// text) when it cannot be, on every call.
const ZbarCalls& zbar();

}  // namespace velmarin::platform::camera
