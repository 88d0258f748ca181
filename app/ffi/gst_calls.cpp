/*
 * Loads GStreamer at run time and hands out its functions as a table of pointers. `gst` opens two
 * libraries on first need and has `bindGst` fill the table by symbol name; later callers share
 * that table. `startGst` fetches it and initialises GStreamer, turning a failed load or a failed
 * start into a runtime_error with readable text. It has to succeed before the other pointers are
 * used, since having the table does not mean GStreamer is initialised.
 */
#include "app/ffi/gst_calls.h"

#include <stdexcept>
#include <string>

#include "toolkit/log/logger.h"

namespace velmarin::ffi {

// Fills the table from whatever resolver it is given. A C symbol carries no type, so a name paired
// with the wrong field is not noticed when it is looked up; change a name, its field and the
// field's signature together.
GstCalls bindGst(const SymbolResolver& resolve) {
    GstCalls g;
    bindSymbol(resolve, "gst_init_check", g.initCheck);
    bindSymbol(resolve, "gst_parse_launch", g.parseLaunch);
    bindSymbol(resolve, "gst_parse_bin_from_description", g.parseBinFromDescription);
    bindSymbol(resolve, "gst_pipeline_new", g.pipelineNew);
    // Elements, pads and buses are released through this one, while buffers, samples, caps and
    // messages are mini objects and need gst_mini_object_unref.
    bindSymbol(resolve, "gst_object_unref", g.objectUnref);
    bindSymbol(resolve, "gst_object_set_name", g.objectSetName);
    bindSymbol(resolve, "gst_mini_object_unref", g.miniObjectUnref);
    bindSymbol(resolve, "gst_message_parse_error", g.messageParseError);
    bindSymbol(resolve, "gst_element_set_state", g.elementSetState);
    bindSymbol(resolve, "gst_element_get_bus", g.elementGetBus);
    bindSymbol(resolve, "gst_element_get_static_pad", g.elementGetStaticPad);
    bindSymbol(resolve, "gst_element_link", g.elementLink);
    bindSymbol(resolve, "gst_element_query_duration", g.elementQueryDuration);
    bindSymbol(resolve, "gst_element_query_position", g.elementQueryPosition);
    bindSymbol(resolve, "gst_element_factory_find", g.elementFactoryFind);
    // Variadic: the list of elements must end with a null pointer.
    bindSymbol(resolve, "gst_bin_add_many", g.binAddMany);
    bindSymbol(resolve, "gst_bin_get_by_name", g.binGetByName);
    bindSymbol(resolve, "gst_bin_iterate_sinks", g.binIterateSinks);
    bindSymbol(resolve, "gst_iterator_next", g.iteratorNext);
    bindSymbol(resolve, "gst_iterator_free", g.iteratorFree);
    bindSymbol(resolve, "gst_bus_add_watch", g.busAddWatch);
    bindSymbol(resolve, "gst_bus_add_watch_full", g.busAddWatchFull);
    bindSymbol(resolve, "gst_bus_pop_filtered", g.busPopFiltered);
    bindSymbol(resolve, "gst_pad_add_probe", g.padAddProbe);
    bindSymbol(resolve, "gst_buffer_map", g.bufferMap);
    bindSymbol(resolve, "gst_buffer_unmap", g.bufferUnmap);
    bindSymbol(resolve, "gst_buffer_new_wrapped_full", g.bufferNewWrappedFull);
    bindSymbol(resolve, "gst_sample_get_buffer", g.sampleGetBuffer);
    bindSymbol(resolve, "gst_sample_get_caps", g.sampleGetCaps);
    bindSymbol(resolve, "gst_caps_get_size", g.capsGetSize);
    bindSymbol(resolve, "gst_caps_get_structure", g.capsGetStructure);
    bindSymbol(resolve, "gst_structure_get_name", g.structureGetName);
    bindSymbol(resolve, "gst_device_monitor_new", g.deviceMonitorNew);
    bindSymbol(resolve, "gst_device_monitor_add_filter", g.deviceMonitorAddFilter);
    bindSymbol(resolve, "gst_device_monitor_get_bus", g.deviceMonitorGetBus);
    bindSymbol(resolve, "gst_device_monitor_get_devices", g.deviceMonitorGetDevices);
    bindSymbol(resolve, "gst_device_monitor_start", g.deviceMonitorStart);
    bindSymbol(resolve, "gst_device_monitor_stop", g.deviceMonitorStop);
    bindSymbol(resolve, "gst_device_create_element", g.deviceCreateElement);
    bindSymbol(resolve, "gst_device_get_caps", g.deviceGetCaps);
    bindSymbol(resolve, "gst_device_get_display_name", g.deviceGetDisplayName);
    bindSymbol(resolve, "gst_app_sink_pull_sample", g.appSinkPullSample);
    bindSymbol(resolve, "gst_app_sink_set_callbacks", g.appSinkSetCallbacks);
    bindSymbol(resolve, "gst_app_src_push_buffer", g.appSrcPushBuffer);
    bindSymbol(resolve, "gst_app_src_end_of_stream", g.appSrcEndOfStream);
    bindSymbol(resolve, "gst_video_info_from_caps", g.videoInfoFromCaps);
    bindSymbol(resolve, "gst_video_frame_map", g.videoFrameMap);
    bindSymbol(resolve, "gst_video_frame_unmap", g.videoFrameUnmap);
    return g;
}

const GstCalls& gst() {
    static const BoundOnce<GstCalls> bound([] {
        try {
            const SymbolResolver app = openSystemLibrary("libgstapp-1.0.so.0");
            const SymbolResolver video = openSystemLibrary("libgstvideo-1.0.so.0");
            // Each handle also finds libgstreamer's names, a dependency of both.
            return bindGst([app, video](const char* name) {
                void* symbol = app(name);
                return symbol != nullptr ? symbol : video(name);
            });
        } catch (const LibraryLoadError& e) {
            log::Logger("velmarin.gst").warning("GStreamer cannot be opened", e.what());
            // Logged here but still passed on, so the caller learns that there is no table.
            throw;
        }
    });
    return bound.get();
}

void startGst() {
    // A pointer, because the table is needed after the try block and a reference could not be
    // bound later.
    const GstCalls* calls = nullptr;
    try {
        calls = &gst();
    } catch (const LibraryLoadError& e) {
        throw std::runtime_error(std::string("GStreamer cannot start: ") + e.what());
    }
    GError* error = nullptr;
    // GStreamer accepts null for argc and argv, so no command line options reach it.
    if (!calls->initCheck(nullptr, nullptr, &error)) {
        // The message is copied before g_clear_error frees it. A failure that sets no error gets
        // the fixed text, and g_clear_error then has nothing to free.
        std::string text = error ? error->message : "GStreamer cannot start";
        g_clear_error(&error);
        throw std::runtime_error(text);
    }
}

}  // namespace velmarin::ffi
