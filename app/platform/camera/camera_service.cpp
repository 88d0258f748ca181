/*
 * Finds video sources with a GStreamer device monitor and runs one of them at a time per session
 * as a pipeline ending in appsinks. Streaming threads copy each sample into memory of their own
 * and post a job to the main loop, which alone calls the session's callbacks. Each run has its own
 * RunCore, shared by the sinks, the bus watch and the posted jobs. Teardown marks it dead, so jobs
 * left over from an old run do nothing. Failures on the way up and bus errors both end in fail(),
 * which tears down first and reports later from the loop.
 */
#include "app/platform/camera/camera_service.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>

#include "app/ffi/gst_calls.h"
#include "app/platform/camera/zbar_calls.h"
#include "toolkit/async/microtask.h"
#include "toolkit/log/logger.h"

namespace velmarin::platform::camera {

using namespace zbar;

ZbarCalls bindZbar(const ffi::SymbolResolver& resolve) {
    ZbarCalls z;
    ffi::bindSymbol(resolve, "zbar_image_scanner_create", z.scannerCreate);
    ffi::bindSymbol(resolve, "zbar_image_scanner_destroy", z.scannerDestroy);
    ffi::bindSymbol(resolve, "zbar_image_scanner_set_config", z.scannerSetConfig);
    ffi::bindSymbol(resolve, "zbar_image_create", z.imageCreate);
    ffi::bindSymbol(resolve, "zbar_image_destroy", z.imageDestroy);
    ffi::bindSymbol(resolve, "zbar_image_set_format", z.imageSetFormat);
    ffi::bindSymbol(resolve, "zbar_image_set_size", z.imageSetSize);
    ffi::bindSymbol(resolve, "zbar_image_set_data", z.imageSetData);
    ffi::bindSymbol(resolve, "zbar_scan_image", z.scanImage);
    ffi::bindSymbol(resolve, "zbar_image_first_symbol", z.firstSymbol);
    ffi::bindSymbol(resolve, "zbar_symbol_next", z.symbolNext);
    ffi::bindSymbol(resolve, "zbar_symbol_get_data_length", z.symbolDataLength);
    ffi::bindSymbol(resolve, "zbar_symbol_get_data", z.symbolData);
    return z;
}

// Reached only by sessions that scan, so one that merely shows the picture runs without libzbar.
// run() catches the load error this can throw.
const ZbarCalls& zbar() {
    // Opened once; a failure is kept and told to every session that scans.
    static const ffi::BoundOnce<ZbarCalls> bound(
        [] { return bindZbar(ffi::openSystemLibrary("libzbar.so.0")); });
    return bound.get();
}

namespace {

const log::Logger kLog("velmarin.camera");

// Both names must match the appsink names written in tailDescription(): attachSink() looks them up
// and quietly attaches nothing when one is not found.
constexpr const char* kFramesSink = "camera_frames";
constexpr const char* kGreySink = "camera_grey";

// Turns the exception of a failed start into false plus its text, so that callers can go on
// without a camera. `failure` may be null.
bool ensureGst(std::string* failure) {
    try {
        ffi::startGst();
        return true;
    } catch (const std::runtime_error& e) {
        if (failure) *failure = e.what();
        return false;
    }
}

// After the source: one branch of colour frames for the view and, when
// scanning, one of grey ones for zbar. The grey queue drops frames zbar has
// no time for. A camera that offers only JPEG is decoded first (decodebin
// would do, but inside a bin its late pad keeps the pipeline from playing).
std::string tailDescription(bool scan, bool jpeg) {
    std::string d = jpeg ? "jpegdec ! " : "";
    // Each queue gives its branch a thread of its own, so a slow scan does not hold up the
    // picture. The sinks hand frames out on arrival (sync=false) and hold just the newest
    // (max-buffers=1 drop=true). BGRx is what CameraFrame stores, four bytes a pixel.
    d += "videoconvert ! tee name=camera_tee "
         "camera_tee. ! queue max-size-buffers=2 ! videoconvert ! video/x-raw,format=BGRx ! "
         "appsink name=camera_frames sync=false max-buffers=1 drop=true";
    if (scan)
        d += " camera_tee. ! queue max-size-buffers=1 leaky=downstream ! videoconvert ! "
             "video/x-raw,format=GRAY8 ! appsink name=camera_grey sync=false max-buffers=1 "
             "drop=true";
    return d;
}

// Whether the device offers JPEG frames only.
bool jpegOnly(GstDevice* device) {
    GstCaps* caps = ffi::gst().deviceGetCaps(device);
    // Without caps the camera is taken as raw, so no decoder is put in.
    if (caps == nullptr) return false;
    bool raw = false, jpeg = false;
    for (guint i = 0; i < ffi::gst().capsGetSize(caps); ++i) {
        const std::string name = ffi::gst().structureGetName(ffi::gst().capsGetStructure(caps, i));
        raw = raw || name == "video/x-raw";
        jpeg = jpeg || name == "image/jpeg";
    }
    ffi::gst().miniObjectUnref(GST_MINI_OBJECT_CAST(caps));
    // A camera listing both image/jpeg and video/x-raw gives false: videoconvert takes only raw
    // video, so negotiation settles on the raw format and jpegdec would be in the way.
    return jpeg && !raw;
}

bool mentions(const std::string& text, const char* what) {
    // An empty `what` would be found in any text, so it is ruled out first.
    return what != nullptr && *what != '\0' && text.find(what) != std::string::npos;
}

// Runs `job` once on the main loop, after the current callbacks.
void onLoop(std::function<void()> job) {
    // Held on the heap because the job outlives this call, and may be posted from a streaming
    // thread. The destroy notify frees it whether the source has run or is removed before that.
    auto* held = new std::function<void()>(std::move(job));
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
            // Declared before the job is called, so its destructor runs after the job has
            // returned.
            async::DrainOnExit drain;
            (*static_cast<std::function<void()>*>(data))();
            return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
}

}  // namespace

CameraConfig CameraConfig::fromEnvironment() {
    CameraConfig config;
    // A variable set to nothing counts as unset, so an empty value does not replace the camera.
    if (const char* p = std::getenv("VELMARIN_CAMERA_PIPELINE"); p != nullptr && *p != '\0')
        config.pipeline = p;
    // Only the exact text "off" turns the monitor off; "OFF" or an empty value leaves it on.
    if (const char* m = std::getenv("VELMARIN_CAMERA_MONITOR"); m != nullptr)
        config.monitor = std::string(m) != "off";
    return config;
}

CameraErrorKind classifyCameraError(std::uint32_t domain, int code, const std::string& debug) {
    // GStreamer's own quark by its name: classifying opens no library.
    if (domain != g_quark_from_static_string("gst-resource-error-quark"))
        return CameraErrorKind::other;
    if (code == GST_RESOURCE_ERROR_NOT_AUTHORIZED) return CameraErrorKind::permissionDenied;
    // These codes say only that opening failed, so the debug text decides. OPEN_READ with
    // "Permission denied" gives permissionDenied; OPEN_READ with "Device or resource busy" gives
    // other.
    const bool opening = code == GST_RESOURCE_ERROR_OPEN_READ ||
                         code == GST_RESOURCE_ERROR_OPEN_WRITE ||
                         code == GST_RESOURCE_ERROR_OPEN_READ_WRITE ||
                         code == GST_RESOURCE_ERROR_BUSY || code == GST_RESOURCE_ERROR_FAILED;
    // The sources put strerror() in the debug text, in the user's language.
    if (opening &&
        (mentions(debug, "Permission denied") || mentions(debug, "Operation not permitted") ||
         mentions(debug, g_strerror(EACCES)) || mentions(debug, g_strerror(EPERM))))
        return CameraErrorKind::permissionDenied;
    return CameraErrorKind::other;
}

// ---- the monitor -------------------------------------------------------------------

struct CameraService::Impl {
    CameraConfig config;
    // Null when a pipeline stands in, when the monitor is off or when GStreamer did not start.
    GstDeviceMonitor* monitor = nullptr;
    guint busWatch = 0;
    // Each entry owns one reference. The first is the camera that sessions open.
    std::vector<GstDevice*> devices;
    std::map<int, std::function<void()>> listeners;
    // Ids are not used again after a listener goes, so a handle dropped late cannot erase someone
    // else's listener.
    int nextListener = 0;

    ~Impl() {
        // The watch goes first, as its callback holds a bare pointer to this object.
        if (busWatch != 0) g_source_remove(busWatch);
        if (monitor != nullptr) {
            ffi::gst().deviceMonitorStop(monitor);
            ffi::gst().objectUnref(monitor);
        }
        for (GstDevice* d : devices)
            ffi::gst().objectUnref(d);
    }

    void startMonitor() {
        std::string failure;
        if (!ensureGst(&failure)) {
            kLog.warning("no camera monitor", failure);
            return;
        }
        monitor = ffi::gst().deviceMonitorNew();
        ffi::gst().deviceMonitorAddFilter(monitor, "Video/Source", nullptr);
        GstBus* bus = ffi::gst().deviceMonitorGetBus(monitor);
        busWatch = ffi::gst().busAddWatch(
            bus,
            [](GstBus*, GstMessage* m, gpointer data) -> gboolean {
                async::DrainOnExit drain;
                auto* self = static_cast<Impl*>(data);
                if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_DEVICE_ADDED ||
                    GST_MESSAGE_TYPE(m) == GST_MESSAGE_DEVICE_REMOVED)
                    self->reread();
                return G_SOURCE_CONTINUE;
            },
            this);
        // Drops only the reference that the getter handed out; the monitor keeps its own bus.
        ffi::gst().objectUnref(bus);
        if (!ffi::gst().deviceMonitorStart(monitor)) kLog.info("no camera provider started", "");
        // Fills the list at once, so hasCamera() can answer right after construction without a
        // turn of the main loop.
        reread();
    }

    // Builds the list anew on each change instead of patching it, so a missed or repeated message
    // cannot leave it out of step with the monitor.
    void reread() {
        for (GstDevice* d : devices)
            ffi::gst().objectUnref(d);
        devices.clear();
        GList* found = ffi::gst().deviceMonitorGetDevices(monitor);
        for (GList* l = found; l != nullptr; l = l->next)
            devices.push_back(GST_DEVICE_CAST(l->data));  // the list's reference
        // Frees only the links, since the device references have moved into `devices`.
        g_list_free(found);
        // A listener may add or drop listeners while it runs, which would upset a walk over the
        // map itself. If listener 0 drops listener 1, the copy still has 1 but the count() test
        // skips it; one added meanwhile waits for the next change.
        auto copy = listeners;
        for (auto& [id, changed] : copy)
            if (listeners.count(id) && changed) changed();
    }

    bool hasCamera() const { return config.pipeline.has_value() || !devices.empty(); }
};

CameraService::CameraService(CameraConfig config) : impl_(std::make_shared<Impl>()) {
    impl_->config = std::move(config);
    if (impl_->config.monitor && !impl_->config.pipeline) impl_->startMonitor();
}

CameraService::~CameraService() = default;

bool CameraService::hasCamera() const {
    return impl_->hasCamera();
}

std::vector<std::string> CameraService::cameraNames() const {
    std::vector<std::string> names;
    if (impl_->config.pipeline) names.emplace_back("test pipeline");
    for (GstDevice* d : impl_->devices) {
        gchar* name = ffi::gst().deviceGetDisplayName(d);
        names.emplace_back(name != nullptr ? name : "camera");
        g_free(name);
    }
    return names;
}

std::shared_ptr<void> CameraService::listen(std::function<void()> changed) {
    const int id = impl_->nextListener++;
    impl_->listeners[id] = std::move(changed);
    std::weak_ptr<Impl> weak = impl_;
    // The deleter runs when the last copy of the handle goes, even though the pointer it holds is
    // null. The handle therefore tests as false while it is in force. The weak pointer lets it
    // outlive the service.
    return std::shared_ptr<void>(nullptr, [weak, id](void*) {
        if (auto impl = weak.lock()) impl->listeners.erase(id);
    });
}

// ---- a session ---------------------------------------------------------------------

namespace {

// Shared by the streaming threads and the loop for one run of the pipeline.
struct RunCore {
    std::mutex lock;
    std::shared_ptr<const CameraFrame> latest;  // guarded
    // True from the posting of a frame job until that job begins, which keeps at most one waiting.
    bool framePosted = false;                   // guarded
    // Goes from true to false once and never back; a new run makes a new RunCore.
    bool live = true;                           // loop side only
    const ZbarCalls* zbar = nullptr;            // set with the scanner
    zbar_image_scanner_t* scanner = nullptr;    // the grey sink's thread only
    std::vector<std::uint8_t> grey;             // the grey sink's thread only

    // Runs when the last holder lets go, which may be a posted job after the session has dropped
    // its own pointer. `zbar` is set before `scanner`, so it is valid whenever there is a scanner.
    ~RunCore() {
        if (scanner != nullptr) zbar->scannerDestroy(scanner);
    }
};

// A pipeline is run only while the session is both started and not paused. start() and setPaused()
// each change one of these and check the other before calling run().
class GstCameraSession : public CameraSession {
public:
    GstCameraSession(std::weak_ptr<CameraService::Impl> service, SessionOptions options)
        : service_(std::move(service)), options_(options) {}
    ~GstCameraSession() override { stop(); }

    void start(SessionCallbacks callbacks) override {
        stop();
        callbacks_ = std::make_shared<SessionCallbacks>(std::move(callbacks));
        started_ = true;
        // While paused, this only records the callbacks; the later setPaused(false) starts the
        // pipeline.
        if (!paused_) run();
    }

    void stop() override {
        teardown();
        started_ = false;
        // Posted jobs hold the callbacks weakly, so this also silences an error that fail() has
        // posted but the loop has not yet delivered.
        callbacks_.reset();
    }

    void setPaused(bool paused) override {
        // Without this, a second setPaused(false) would call run() over a pipeline that is already
        // there.
        if (paused == paused_) return;
        paused_ = paused;
        if (paused)
            teardown();
        else if (started_)
            run();
    }

    bool running() const override { return pipeline_ != nullptr; }

    // Falls back to the last frame of the run before, so a resumed view has a picture until the
    // new run brings its first. The lock covers just the copy of the pointer; a frame is not
    // changed once published.
    std::shared_ptr<const CameraFrame> currentFrame() const override {
        if (!core_) return last_;
        std::lock_guard<std::mutex> hold(core_->lock);
        return core_->latest ? core_->latest : last_;
    }

private:
    void fail(CameraError error) {
        auto service = service_.lock();
        // A camera pulled out shows up as a general stream error; if the device list is empty by
        // now, noCamera says it better. A denied permission is left as it is.
        if (error.kind == CameraErrorKind::other && service && !service->hasCamera())
            error.kind = CameraErrorKind::noCamera;
        kLog.warning("camera unavailable", error.detail);
        teardown();
        // Ends the start as well, so unpausing does not try again; it takes a new start().
        // callbacks_ stays, because the job below must still be able to lock it.
        started_ = false;
        // Later, on the loop, as a bus message would come.
        std::weak_ptr<SessionCallbacks> weak = callbacks_;
        onLoop([weak, error] {
            if (auto c = weak.lock(); c && c->onError) c->onError(error);
        });
    }

    void run() {
        auto service = service_.lock();
        if (!service || !service->hasCamera()) {
            fail({CameraErrorKind::noCamera, "no camera found"});
            return;
        }
        std::string failure;
        if (!ensureGst(&failure)) {
            fail({CameraErrorKind::other, failure});
            return;
        }
        GError* error = nullptr;
        GstElement* source = nullptr;
        bool jpeg = false;
        if (service->config.pipeline) {
            // Closed by an element, so that the description may end in caps.
            const std::string description = *service->config.pipeline + " ! identity";
            // TRUE gives the bin ghost pads for the pads left open, which the link to the tail
            // needs.
            source = ffi::gst().parseBinFromDescription(description.c_str(), TRUE, &error);
        } else {
            // front() is valid here: hasCamera() held and no pipeline is set, so the list has a
            // device.
            source = ffi::gst().deviceCreateElement(service->devices.front(), "camera_source");
            jpeg = jpegOnly(service->devices.front());
        }
        // The parser can return an element and an error together, so both are tested and each is
        // released on its own.
        if (error != nullptr || source == nullptr) {
            std::string text = error ? error->message : "the camera gave no source element";
            g_clear_error(&error);
            if (source) ffi::gst().objectUnref(source);
            fail({CameraErrorKind::other, text});
            return;
        }
        GstElement* tail = ffi::gst().parseBinFromDescription(
            tailDescription(options_.scan, jpeg).c_str(), TRUE, &error);
        if (error != nullptr || tail == nullptr) {
            std::string text = error ? error->message : "no camera pipeline";
            g_clear_error(&error);
            ffi::gst().objectUnref(source);
            if (tail) ffi::gst().objectUnref(tail);
            fail({CameraErrorKind::other, text});
            return;
        }
        pipeline_ = ffi::gst().pipelineNew("camera");
        // The pipeline owns both elements from here on, so later failures leave their release to
        // teardown().
        ffi::gst().binAddMany(GST_BIN_CAST(pipeline_), source, tail, nullptr);
        if (!ffi::gst().elementLink(source, tail)) {
            fail({CameraErrorKind::other, "the camera source does not link"});
            return;
        }
        core_ = std::make_shared<RunCore>();
        if (options_.scan) {
            try {
                // A missing library fails the whole run, picture included, since the session was
                // asked to scan.
                core_->zbar = &zbar();
            } catch (const ffi::LibraryLoadError& e) {
                fail({CameraErrorKind::other,
                      std::string("the code scanner cannot start: ") + e.what()});
                return;
            }
            const ZbarCalls& z = *core_->zbar;
            core_->scanner = z.scannerCreate();
            // ZBAR_NONE addresses every code type, so this turns all of them off and the next call
            // turns QR back on. The other way round, QR would end up off too.
            z.scannerSetConfig(core_->scanner, ZBAR_NONE, ZBAR_CFG_ENABLE, 0);
            z.scannerSetConfig(core_->scanner, ZBAR_QRCODE, ZBAR_CFG_ENABLE, 1);
        }
        // Attached before the pipeline is set to playing, so the first sample already finds its
        // handler.
        attachSink(kFramesSink, &GstCameraSession::onColour);
        if (options_.scan) attachSink(kGreySink, &GstCameraSession::onGrey);

        // What the bus callback needs, freed with the watch. `alive` tells whether `self` still
        // exists.
        struct Watch {
            GstCameraSession* self;
            std::shared_ptr<RunCore> core;
            std::weak_ptr<bool> alive;
        };
        GstBus* bus = ffi::gst().elementGetBus(pipeline_);
        watch_ = ffi::gst().busAddWatchFull(
            bus, G_PRIORITY_DEFAULT,
            [](GstBus*, GstMessage* m, gpointer data) -> gboolean {
                async::DrainOnExit drain;
                auto* w = static_cast<Watch*>(data);
                // After a first error the rest are ignored, so one failure is reported once. The
                // watch stays in place because teardown() removes it by id.
                if (!w->core->live) return G_SOURCE_CONTINUE;
                std::optional<CameraError> error;
                if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) {
                    GError* e = nullptr;
                    gchar* debug = nullptr;
                    ffi::gst().messageParseError(m, &e, &debug);
                    const std::string d = debug ? debug : "";
                    // The detail joins both texts: "Could not open" with debug text "open failed"
                    // becomes "Could not open (open failed)".
                    error = CameraError{
                        e ? classifyCameraError(e->domain, e->code, d) : CameraErrorKind::other,
                        (e ? std::string(e->message) : std::string("camera error")) +
                            (d.empty() ? "" : " (" + d + ")")};
                    g_clear_error(&e);
                    g_free(debug);
                } else if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS) {
                    error = CameraError{CameraErrorKind::other, "the camera stopped"};
                }
                if (error) {
                    // Torn down after this callback: it ends this watch.
                    w->core->live = false;
                    std::weak_ptr<bool> alive = w->alive;
                    GstCameraSession* self = w->self;
                    std::weak_ptr<RunCore> run = w->core;
                    onLoop([alive, self, run, error = *error] {
                        // Only the run that failed, not one started since.
                        auto core = run.lock();
                        // `alive` is tested before `self` is touched, as the session may be gone
                        // by now. If start() ran in between, core_ is a different RunCore and the
                        // old error is dropped.
                        if (alive.lock() && core && self->core_ == core) self->fail(error);
                    });
                }
                return G_SOURCE_CONTINUE;
            },
            new Watch{this, core_, alive_},
            [](gpointer data) { delete static_cast<Watch*>(data); });
        ffi::gst().objectUnref(bus);
        // A failure to start arrives as an error message on the bus.
        ffi::gst().elementSetState(pipeline_, GST_STATE_PLAYING);
    }

    using SampleHandler = void (*)(RunCore&, const std::shared_ptr<RunCore>&,
                                   std::weak_ptr<SessionCallbacks>, GstSample*);

    // Owned by the appsink and freed by its destroy notify. It keeps the callbacks of the run it
    // was made for, and only weakly, so old samples cannot reach callbacks given to a later
    // start().
    struct SinkData {
        std::shared_ptr<RunCore> core;
        std::weak_ptr<SessionCallbacks> callbacks;
        SampleHandler handler;
    };

    void attachSink(const char* name, SampleHandler handler) {
        GstElement* sink = ffi::gst().binGetByName(GST_BIN_CAST(pipeline_), name);
        if (sink == nullptr) return;
        GstAppSinkCallbacks callbacks{};
        callbacks.new_sample = [](GstAppSink* s, gpointer data) -> GstFlowReturn {
            GstSample* sample = ffi::gst().appSinkPullSample(s);
            if (sample == nullptr) return GST_FLOW_OK;
            auto* d = static_cast<SinkData*>(data);
            d->handler(*d->core, d->core, d->callbacks, sample);
            // The sample is released once the handler returns, so handlers must copy what they
            // want to keep.
            ffi::gst().miniObjectUnref(GST_MINI_OBJECT_CAST(sample));
            return GST_FLOW_OK;
        };
        // The sink copies the callback table, so the local one may go out of scope.
        ffi::gst().appSinkSetCallbacks(GST_APP_SINK_CAST(sink), &callbacks,
                                       new SinkData{core_, callbacks_, handler},
                                       [](gpointer data) { delete static_cast<SinkData*>(data); });
        ffi::gst().objectUnref(sink);
    }

    // Streaming thread: keeps the newest frame; one loop callback at a time
    // hands it on, so the view draws at the camera's rate or its own.
    static void onColour(RunCore& core, const std::shared_ptr<RunCore>& shared,
                         std::weak_ptr<SessionCallbacks> callbacks, GstSample* sample) {
        GstVideoInfo info;
        GstCaps* caps = ffi::gst().sampleGetCaps(sample);
        GstBuffer* buffer = ffi::gst().sampleGetBuffer(sample);
        if (caps == nullptr || buffer == nullptr || !ffi::gst().videoInfoFromCaps(&info, caps))
            return;
        GstVideoFrame video;
        if (!ffi::gst().videoFrameMap(&video, &info, buffer, GST_MAP_READ)) return;
        auto frame = std::make_shared<CameraFrame>();
        frame->width = GST_VIDEO_FRAME_WIDTH(&video);
        frame->height = GST_VIDEO_FRAME_HEIGHT(&video);
        // Rows are packed without padding: 640 × 480 gives a stride of 2560 and 1,228,800 bytes.
        // The source's stride may be larger, hence the copy row by row.
        frame->stride = frame->width * 4;
        frame->pixels.resize(static_cast<std::size_t>(frame->stride) * frame->height);
        const auto* from = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&video, 0));
        const int fromStride = GST_VIDEO_FRAME_PLANE_STRIDE(&video, 0);
        for (int y = 0; y < frame->height; ++y)
            std::memcpy(frame->pixels.data() + static_cast<std::size_t>(y) * frame->stride,
                        from + static_cast<std::size_t>(y) * fromStride, frame->stride);
        ffi::gst().videoFrameUnmap(&video);
        {
            // The pixels were copied before taking the lock, so the main loop waits for no more
            // than a pointer swap.
            std::lock_guard<std::mutex> hold(core.lock);
            core.latest = std::move(frame);
            // The job already waiting will lead to the newest frame: three frames arriving before
            // the loop turns give one onFrame, and currentFrame() then returns the third.
            if (core.framePosted) return;
            core.framePosted = true;
        }
        onLoop([shared, callbacks] {
            {
                std::lock_guard<std::mutex> hold(shared->lock);
                // Cleared before onFrame runs, so a frame arriving during the callback posts a job
                // of its own.
                shared->framePosted = false;
            }
            if (!shared->live) return;
            if (auto c = callbacks.lock(); c && c->onFrame) c->onFrame();
        });
    }

    // Streaming thread: zbar's image scanner over one grey frame.
    static void onGrey(RunCore& core, const std::shared_ptr<RunCore>& shared,
                       std::weak_ptr<SessionCallbacks> callbacks, GstSample* sample) {
        GstVideoInfo info;
        GstCaps* caps = ffi::gst().sampleGetCaps(sample);
        GstBuffer* buffer = ffi::gst().sampleGetBuffer(sample);
        if (core.scanner == nullptr || caps == nullptr || buffer == nullptr ||
            !ffi::gst().videoInfoFromCaps(&info, caps))
            return;
        GstVideoFrame video;
        if (!ffi::gst().videoFrameMap(&video, &info, buffer, GST_MAP_READ)) return;
        const int width = GST_VIDEO_FRAME_WIDTH(&video);
        const int height = GST_VIDEO_FRAME_HEIGHT(&video);
        // zbar wants rows without padding.
        core.grey.resize(static_cast<std::size_t>(width) * height);
        const auto* from = static_cast<const std::uint8_t*>(GST_VIDEO_FRAME_PLANE_DATA(&video, 0));
        const int fromStride = GST_VIDEO_FRAME_PLANE_STRIDE(&video, 0);
        // With width 642 and a source stride of 644, rows are read at 0, 644, 1288 and written at
        // 0, 642, 1284.
        for (int y = 0; y < height; ++y)
            std::memcpy(core.grey.data() + static_cast<std::size_t>(y) * width,
                        from + static_cast<std::size_t>(y) * fromStride, width);
        ffi::gst().videoFrameUnmap(&video);
        const ZbarCalls& z = *core.zbar;
        zbar_image_t* image = z.imageCreate();
        z.imageSetFormat(image, zbar_fourcc('Y', '8', '0', '0'));
        z.imageSetSize(image, width, height);
        // No cleanup handler: the bytes stay owned by `grey`, which must not be resized until the
        // image is destroyed.
        z.imageSetData(image, core.grey.data(), core.grey.size(), nullptr);
        Detections found;
        // Zero means no code and a negative result an error; both leave `found` empty, and nothing
        // is posted for that frame.
        if (z.scanImage(core.scanner, image) > 0) {
            for (const zbar_symbol_t* s = z.firstSymbol(image); s != nullptr; s = z.symbolNext(s)) {
                const unsigned n = z.symbolDataLength(s);
                if (n == 0)
                    found.emplace_back(std::nullopt);
                else
                    found.emplace_back(std::string(z.symbolData(s), n));
            }
        }
        z.imageDestroy(image);
        if (found.empty()) return;
        onLoop([shared, callbacks, found = std::move(found)] {
            if (!shared->live) return;
            if (auto c = callbacks.lock(); c && c->onCodes) c->onCodes(found);
        });
    }

    // May be called at any time, also twice or with a half-built pipeline, since each part is
    // checked and then cleared.
    void teardown() {
        if (watch_ != 0) g_source_remove(watch_);
        watch_ = 0;
        // This scope releases the lock before the state change below. Going to NULL waits for the
        // streaming threads, and one of them may be waiting for this lock in onColour().
        if (core_) {
            core_->live = false;
            std::lock_guard<std::mutex> hold(core_->lock);
            if (core_->latest) last_ = core_->latest;
        }
        if (pipeline_ != nullptr) {
            ffi::gst().elementSetState(pipeline_, GST_STATE_NULL);
            ffi::gst().objectUnref(pipeline_);
        }
        pipeline_ = nullptr;
        // Drops only the session's share; jobs still queued keep the core until they have run and
        // seen that it is not live.
        core_.reset();
    }

    // Weak, so a session does not keep the service alive; once that is gone, run() reports
    // noCamera.
    std::weak_ptr<CameraService::Impl> service_;
    SessionOptions options_;
    std::shared_ptr<SessionCallbacks> callbacks_;
    bool started_ = false;
    bool paused_ = false;
    GstElement* pipeline_ = nullptr;
    guint watch_ = 0;
    std::shared_ptr<RunCore> core_;
    std::shared_ptr<const CameraFrame> last_;  // kept while paused
    // Its value is never read. Posted error jobs hold it weakly, and its expiry tells them the
    // session is gone.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace

// Only makes the session; no camera is touched until start(), so a failure comes through onError
// and not from here.
std::unique_ptr<CameraSession> CameraService::open(SessionOptions options) {
    return std::make_unique<GstCameraSession>(impl_, options);
}

const state::Provider<std::shared_ptr<CameraService>> cameraServiceProvider(
    [](state::Ref&) { return std::make_shared<CameraService>(CameraConfig::fromEnvironment()); },
    {"cameraService"});

}  // namespace velmarin::platform::camera
