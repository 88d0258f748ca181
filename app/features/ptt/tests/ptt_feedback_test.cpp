// The talk permit's sound library is opened at its first use: the binding
// takes both calls from the installed library, and a library without one of
// them (or none at all) is an error naming what is missing, not a crash.
#include <gtest/gtest.h>

#include <string>

#include "app/features/ptt/ptt_feedback.h"

namespace velmarin::ptt {
namespace {

TEST(PttFeedbackBinding, BindsTheInstalledLibrary) {
    const CanberraCalls calls = bindCanberra(ffi::openSystemLibrary("libcanberra-gtk3.so.0"));
    EXPECT_NE(calls.contextGet, nullptr);
    EXPECT_NE(calls.play, nullptr);
}

TEST(PttFeedbackBinding, NamesTheMissingCall) {
    const ffi::SymbolResolver real = ffi::openSystemLibrary("libcanberra-gtk3.so.0");
    for (const std::string missing : {"ca_gtk_context_get", "ca_context_play"}) {
        const ffi::SymbolResolver without = [&](const char* name) -> void* {
            return name == missing ? nullptr : real(name);
        };
        try {
            bindCanberra(without);
            ADD_FAILURE() << "bound without " << missing;
        } catch (const ffi::LibraryLoadError& e) {
            EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
        }
    }
}

TEST(PttFeedbackBinding, AMissingLibraryIsAnError) {
    EXPECT_THROW(ffi::openSystemLibrary("libvelmarin-no-such-library.so.0"), ffi::LibraryLoadError);
}

}  // namespace
}  // namespace velmarin::ptt
