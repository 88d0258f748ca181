// GStreamer is opened at the first sound or camera: the binding takes every
// call from the installed libraries (the core, app and video ones alike), and
// one that lacks a call is an error naming it.
#include "app/ffi/gst_calls.h"

#include <gtest/gtest.h>

#include <string>

namespace velmarin::ffi {
namespace {

TEST(GstCalls, TheInstalledLibrariesGiveEveryCall) {
    const GstCalls& g = gst();
    EXPECT_EQ(&g, &gst()) << "opened once";
    GError* error = nullptr;
    ASSERT_TRUE(g.initCheck(nullptr, nullptr, &error));
    GstElement* pipeline = g.parseLaunch(
        "videotestsrc num-buffers=1 ! video/x-raw,format=BGRx,width=8,height=4 ! "
        "appsink name=frames sync=false",
        &error);
    ASSERT_EQ(error, nullptr) << error->message;
    GstElement* sink = g.binGetByName(GST_BIN_CAST(pipeline), "frames");
    ASSERT_NE(sink, nullptr);
    ASSERT_NE(g.elementSetState(pipeline, GST_STATE_PLAYING), GST_STATE_CHANGE_FAILURE);
    GstSample* sample = g.appSinkPullSample(GST_APP_SINK_CAST(sink));
    ASSERT_NE(sample, nullptr);
    GstVideoInfo info;
    ASSERT_TRUE(g.videoInfoFromCaps(&info, g.sampleGetCaps(sample)));
    EXPECT_EQ(GST_VIDEO_INFO_WIDTH(&info), 8);
    EXPECT_EQ(GST_VIDEO_INFO_HEIGHT(&info), 4);
    g.miniObjectUnref(GST_MINI_OBJECT_CAST(sample));
    g.objectUnref(sink);
    g.elementSetState(pipeline, GST_STATE_NULL);
    g.objectUnref(pipeline);
}

TEST(GstCalls, ALibraryWithoutACallIsRefusedByName) {
    const SymbolResolver app = openSystemLibrary("libgstapp-1.0.so.0");
    const SymbolResolver video = openSystemLibrary("libgstvideo-1.0.so.0");
    // One of each library's.
    for (const std::string missing : {"gst_init_check", "gst_app_sink_pull_sample",
                                      "gst_video_frame_map", "gst_device_get_display_name"}) {
        const SymbolResolver without = [&](const char* name) -> void* {
            if (name == missing) return nullptr;
            void* symbol = app(name);
            return symbol != nullptr ? symbol : video(name);
        };
        try {
            bindGst(without);
            ADD_FAILURE() << "bound without " << missing;
        } catch (const LibraryLoadError& e) {
            EXPECT_NE(std::string(e.what()).find(missing), std::string::npos) << e.what();
        }
    }
}

}  // namespace
}  // namespace velmarin::ffi
