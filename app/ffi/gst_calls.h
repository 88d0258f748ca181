// GStreamer's calls, opened at the first sound played or recorded and the
// first camera rather than linked: linked, libgstreamer with its app and
// video libraries and theirs (liborc, libunwind, libdw, libelf and more)
// loaded with the app before its first page. Only the headers are used here.
#pragma once

#include <gst/app/gstappsink.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/video/video.h>

#include "app/ffi/library_loader.h"

namespace velmarin::ffi {

struct GstCalls {
    decltype(&::gst_init_check) initCheck = nullptr;
    decltype(&::gst_parse_launch) parseLaunch = nullptr;
    decltype(&::gst_parse_bin_from_description) parseBinFromDescription = nullptr;
    decltype(&::gst_pipeline_new) pipelineNew = nullptr;
    decltype(&::gst_object_unref) objectUnref = nullptr;
    decltype(&::gst_object_set_name) objectSetName = nullptr;
    decltype(&::gst_mini_object_unref) miniObjectUnref = nullptr;
    decltype(&::gst_message_parse_error) messageParseError = nullptr;
    decltype(&::gst_element_set_state) elementSetState = nullptr;
    decltype(&::gst_element_get_bus) elementGetBus = nullptr;
    decltype(&::gst_element_get_static_pad) elementGetStaticPad = nullptr;
    decltype(&::gst_element_link) elementLink = nullptr;
    decltype(&::gst_element_query_duration) elementQueryDuration = nullptr;
    decltype(&::gst_element_query_position) elementQueryPosition = nullptr;
    decltype(&::gst_element_factory_find) elementFactoryFind = nullptr;
    decltype(&::gst_bin_add_many) binAddMany = nullptr;
    decltype(&::gst_bin_get_by_name) binGetByName = nullptr;
    decltype(&::gst_bin_iterate_sinks) binIterateSinks = nullptr;
    decltype(&::gst_iterator_next) iteratorNext = nullptr;
    decltype(&::gst_iterator_free) iteratorFree = nullptr;
    decltype(&::gst_bus_add_watch) busAddWatch = nullptr;
    decltype(&::gst_bus_add_watch_full) busAddWatchFull = nullptr;
    decltype(&::gst_bus_pop_filtered) busPopFiltered = nullptr;
    decltype(&::gst_pad_add_probe) padAddProbe = nullptr;
    decltype(&::gst_buffer_map) bufferMap = nullptr;
    decltype(&::gst_buffer_unmap) bufferUnmap = nullptr;
    decltype(&::gst_buffer_new_wrapped_full) bufferNewWrappedFull = nullptr;
    decltype(&::gst_sample_get_buffer) sampleGetBuffer = nullptr;
    decltype(&::gst_sample_get_caps) sampleGetCaps = nullptr;
    decltype(&::gst_caps_get_size) capsGetSize = nullptr;
    decltype(&::gst_caps_get_structure) capsGetStructure = nullptr;
    decltype(&::gst_structure_get_name) structureGetName = nullptr;
    decltype(&::gst_device_monitor_new) deviceMonitorNew = nullptr;
    decltype(&::gst_device_monitor_add_filter) deviceMonitorAddFilter = nullptr;
    decltype(&::gst_device_monitor_get_bus) deviceMonitorGetBus = nullptr;
    decltype(&::gst_device_monitor_get_devices) deviceMonitorGetDevices = nullptr;
    decltype(&::gst_device_monitor_start) deviceMonitorStart = nullptr;
    decltype(&::gst_device_monitor_stop) deviceMonitorStop = nullptr;
    decltype(&::gst_device_create_element) deviceCreateElement = nullptr;
    decltype(&::gst_device_get_caps) deviceGetCaps = nullptr;
    decltype(&::gst_device_get_display_name) deviceGetDisplayName = nullptr;
    decltype(&::gst_app_sink_pull_sample) appSinkPullSample = nullptr;
    decltype(&::gst_app_sink_set_callbacks) appSinkSetCallbacks = nullptr;
    decltype(&::gst_app_src_push_buffer) appSrcPushBuffer = nullptr;
    decltype(&::gst_app_src_end_of_stream) appSrcEndOfStream = nullptr;
    decltype(&::gst_video_info_from_caps) videoInfoFromCaps = nullptr;
    decltype(&::gst_video_frame_map) videoFrameMap = nullptr;
    decltype(&::gst_video_frame_unmap) videoFrameUnmap = nullptr;
};

// Every call from `resolve`; LibraryLoadError names one it lacks.
GstCalls bindGst(const SymbolResolver& resolve);

// The installed GStreamer's calls, opened once (libgstapp and libgstvideo,
// which bring libgstreamer). When they cannot be, the failure is logged once
// and every call throws LibraryLoadError with the loader's text.
const GstCalls& gst();

// GStreamer opened and initialised (at the first call); throws
// std::runtime_error with "GStreamer cannot start: " and the loader's text
// when it cannot be opened, or with GStreamer's own text when it does not
// start.
void startGst();

}  // namespace velmarin::ffi
