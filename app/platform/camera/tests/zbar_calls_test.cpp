// zbar is opened at the first scan: the binding takes every call from the
// installed library, and one that lacks a call is an error naming it.
#include <gtest/gtest.h>

#include <string>

#include "app/platform/camera/zbar_calls.h"

namespace velmarin::platform::camera {
namespace {

TEST(ZbarCalls, TheInstalledLibraryGivesEveryCall) {
    const ZbarCalls& z = zbar();
    EXPECT_EQ(&z, &zbar()) << "opened once";
    zbar::zbar_image_scanner_t* scanner = z.scannerCreate();
    ASSERT_NE(scanner, nullptr);
    z.scannerDestroy(scanner);
}

TEST(ZbarCalls, ALibraryWithoutACallIsRefusedByName) {
    const ffi::SymbolResolver real = ffi::openSystemLibrary("libzbar.so.0");
    for (const std::string missing :
         {"zbar_image_scanner_create", "zbar_scan_image", "zbar_symbol_get_data"}) {
        const ffi::SymbolResolver without = [&](const char* name) -> void* {
            return name == missing ? nullptr : real(name);
        };
        try {
            bindZbar(without);
            ADD_FAILURE() << "bound without " << missing;
        } catch (const ffi::LibraryLoadError& e) {
            EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace velmarin::platform::camera
