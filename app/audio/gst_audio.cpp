/*
 * Builds GStreamer pipelines from text descriptions, one for recording and one for each loaded
 * sound, and turns their callbacks into streams and futures on the GLib loop. Recorded bytes leave
 * the appsink on a streaming thread, wait in a locked queue in CaptureCore and reach the stream
 * from an idle callback. Bus messages arrive on the loop through a watch, where they become the
 * stream's error or close, or complete a sound's Done. State that a callback needs is held through
 * its own heap-allocated shared_ptr, freed by the destroy notify, so it stays valid even if the
 * recorder or sound goes first.
 */
#include "app/audio/gst_audio.h"

#include <deque>
#include <map>
#include <mutex>

#include "app/ffi/gst_calls.h"
#include "toolkit/async/microtask.h"

namespace velmarin::audio {

namespace {

// A pipeline from its description; throws with GStreamer's text.
GstElement* launch(const std::string& description) {
    ffi::startGst();
    GError* error = nullptr;
    GstElement* pipeline = ffi::gst().parseLaunch(description.c_str(), &error);
    // The parser can report an error and still return a partly built pipeline, so both have to be
    // released. The text is copied first because g_clear_error frees it.
    if (error) {
        std::string text = error->message;
        g_clear_error(&error);
        if (pipeline) ffi::gst().objectUnref(pipeline);
        throw std::runtime_error(text);
    }
    if (!pipeline) throw std::runtime_error("no pipeline for " + description);
    return pipeline;
}

// Parsing hands over a new GError that must be freed here; the message itself stays the caller's.
// The fallback text covers a message without an error in it.
std::string busErrorText(GstMessage* message) {
    GError* error = nullptr;
    ffi::gst().messageParseError(message, &error, nullptr);
    std::string text = error ? error->message : "audio device error";
    g_clear_error(&error);
    return text;
}

// Chunks copied on the streaming thread, handed to the loop in order by one
// idle callback at a time.
struct CaptureCore : std::enable_shared_from_this<CaptureCore> {
    std::mutex lock;
    std::deque<PcmChunk> queued;
    // True from the moment a callback is scheduled until deliver() takes the queue; guarded by
    // lock, like queued.
    bool idleQueued = false;
    bool open = true;  // loop side only
    async::StreamController<PcmChunk> controller;

    void post(PcmChunk chunk) {
        std::lock_guard<std::mutex> hold(lock);
        queued.push_back(std::move(chunk));
        // A callback already waiting will take this chunk too: three chunks posted before the loop
        // runs cost one callback and arrive in order.
        if (idleQueued) return;
        idleQueued = true;
        // The callback owns a reference of its own, so the core survives a teardown that happens
        // before the loop gets to it.
        auto* self = new std::shared_ptr<CaptureCore>(shared_from_this());
        g_idle_add_full(
            G_PRIORITY_DEFAULT,
            [](gpointer data) -> gboolean {
                async::DrainOnExit drain;
                (*static_cast<std::shared_ptr<CaptureCore>*>(data))->deliver();
                return G_SOURCE_REMOVE;
            },
            self, [](gpointer data) { delete static_cast<std::shared_ptr<CaptureCore>*>(data); });
    }
    void deliver() {
        std::deque<PcmChunk> chunks;
        {
            // Taking the queue and clearing the flag under one lock means a chunk posted just
            // afterwards schedules a new callback instead of being stranded. The lock is let go
            // before the stream is fed, so the streaming thread does not wait on listeners.
            std::lock_guard<std::mutex> hold(lock);
            chunks.swap(queued);
            idleQueued = false;
        }
        for (auto& c : chunks)
            if (open && !controller.isClosed()) controller.add(std::move(c));
    }
    void fail(const std::string& text) {
        if (!open || controller.isClosed()) return;
        // Chunks still queued were recorded before the fault, so they go out ahead of the error.
        deliver();
        controller.addError(std::make_exception_ptr(std::runtime_error(text)));
    }
    void end() {
        if (!open) return;
        // Has to come before open is cleared, since deliver() drops chunks once the core is
        // closed. The idle callback left over then finds an empty queue.
        deliver();
        open = false;
        controller.close();
    }
};

class GstRecorder : public PcmRecorder {
public:
    explicit GstRecorder(std::string source) : source_(std::move(source)) {}
    ~GstRecorder() override { teardown(); }

    async::Future<bool> hasPermission() override { return async::Future<bool>::ready(true); }

    async::Future<async::Stream<PcmChunk>> start(CaptureConfig config) override {
        try {
            // A second start replaces the running capture: the earlier stream is closed and its
            // pipeline released.
            teardown();
            // The converters sit between the source and the caps filter, so a source with another
            // rate, sample format or channel count still ends up in the requested form. With
            // sync=false the sink hands samples over as they come instead of holding them to the
            // clock.
            pipeline_ = launch(
                source_ + " ! audioconvert ! audioresample ! audio/x-raw,format=S16LE,rate=" +
                std::to_string(config.sampleRate) + ",channels=" + std::to_string(config.channels) +
                " ! appsink name=ptt_sink sync=false");
            core_ = std::make_shared<CaptureCore>();
            GstElement* sink = ffi::gst().binGetByName(GST_BIN_CAST(pipeline_), "ptt_sink");
            GstAppSinkCallbacks callbacks{};
            // Runs on the streaming thread, so it touches nothing of the recorder and only posts
            // to the core. The bytes are copied because the mapping ends at the unmap.
            callbacks.new_sample = [](GstAppSink* s, gpointer data) -> GstFlowReturn {
                GstSample* sample = ffi::gst().appSinkPullSample(s);
                if (!sample) return GST_FLOW_OK;
                GstBuffer* buffer = ffi::gst().sampleGetBuffer(sample);
                GstMapInfo map;
                if (buffer && ffi::gst().bufferMap(buffer, &map, GST_MAP_READ)) {
                    (*static_cast<std::shared_ptr<CaptureCore>*>(data))
                        ->post(PcmChunk(map.data, map.data + map.size));
                    ffi::gst().bufferUnmap(buffer, &map);
                }
                ffi::gst().miniObjectUnref(GST_MINI_OBJECT_CAST(sample));
                return GST_FLOW_OK;
            };
            ffi::gst().appSinkSetCallbacks(
                GST_APP_SINK_CAST(sink), &callbacks, new std::shared_ptr<CaptureCore>(core_),
                [](gpointer data) { delete static_cast<std::shared_ptr<CaptureCore>*>(data); });
            // The lookup by name returned a reference of its own; the pipeline keeps the sink
            // alive.
            ffi::gst().objectUnref(sink);
            GstBus* bus = ffi::gst().elementGetBus(pipeline_);
            // The watch is attached before the pipeline starts, so messages posted while it starts
            // wait on the bus for the loop.
            watch_ = ffi::gst().busAddWatchFull(
                bus, G_PRIORITY_DEFAULT,
                [](GstBus*, GstMessage* m, gpointer data) -> gboolean {
                    async::DrainOnExit drain;
                    auto& core = *static_cast<std::shared_ptr<CaptureCore>*>(data);
                    if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_ERROR) core->fail(busErrorText(m));
                    if (GST_MESSAGE_TYPE(m) == GST_MESSAGE_EOS) core->end();
                    return G_SOURCE_CONTINUE;
                },
                new std::shared_ptr<CaptureCore>(core_),
                [](gpointer data) { delete static_cast<std::shared_ptr<CaptureCore>*>(data); });
            ffi::gst().objectUnref(bus);
            // Only an immediate refusal is caught here. A source that fails later reports through
            // the bus and reaches the listener as the stream's error.
            if (ffi::gst().elementSetState(pipeline_, GST_STATE_PLAYING) ==
                GST_STATE_CHANGE_FAILURE)
                throw std::runtime_error(
                    firstBusError().value_or("the audio source did not start"));
            return async::Future<async::Stream<PcmChunk>>::ready(core_->controller.stream());
        } catch (...) {
            // Releases whatever was built before the throw; each member is checked for being set,
            // so any stage of the setup can fail.
            teardown();
            return async::Future<async::Stream<PcmChunk>>::failed(std::current_exception());
        }
    }

    async::Future<void> stop() override {
        teardown();
        return async::Future<void>::ready();
    }

private:
    // Reads the bus directly, because the watch can deliver only after control returns to the
    // loop. Messages ahead of the first error are discarded by the filtered pop, which does not
    // matter as the pipeline is about to be torn down.
    std::optional<std::string> firstBusError() {
        GstBus* bus = ffi::gst().elementGetBus(pipeline_);
        GstMessage* m = ffi::gst().busPopFiltered(bus, GST_MESSAGE_ERROR);
        ffi::gst().objectUnref(bus);
        if (!m) return std::nullopt;
        std::string text = busErrorText(m);
        ffi::gst().miniObjectUnref(GST_MINI_OBJECT_CAST(m));
        return text;
    }
    // Safe to repeat, as each handle is cleared once released. The NULL state stops the streaming
    // thread before the core is closed, so no new chunk is posted afterwards; an idle callback
    // still pending finds open false and drops its chunks.
    void teardown() {
        if (watch_) g_source_remove(watch_);
        watch_ = 0;
        if (pipeline_) {
            ffi::gst().elementSetState(pipeline_, GST_STATE_NULL);
            ffi::gst().objectUnref(pipeline_);
        }
        pipeline_ = nullptr;
        if (core_) {
            core_->open = false;
            core_->controller.close();
        }
        core_.reset();
    }

    std::string source_;
    GstElement* pipeline_ = nullptr;
    guint watch_ = 0;
    std::shared_ptr<CaptureCore> core_;
};

// Calls the mark once, at the first buffer through a sink element's pad.
void probeFirstBuffer(GstElement* pipeline, const std::function<void()>& mark) {
    GstIterator* sinks = ffi::gst().binIterateSinks(GST_BIN_CAST(pipeline));
    GValue item = G_VALUE_INIT;
    // Takes only the first sink the iterator yields. The GValue holds a reference to that element,
    // so it is reset after the pad has been used.
    if (ffi::gst().iteratorNext(sinks, &item) == GST_ITERATOR_OK) {
        auto* sink = GST_ELEMENT_CAST(g_value_get_object(&item));
        if (GstPad* pad = ffi::gst().elementGetStaticPad(sink, "sink")) {
            ffi::gst().padAddProbe(
                pad, GST_PAD_PROBE_TYPE_BUFFER,
                [](GstPad*, GstPadProbeInfo*, gpointer data) -> GstPadProbeReturn {
                    (*static_cast<std::function<void()>*>(data))();
                    // Removing the probe is what limits the mark to one call, and it also frees
                    // the copied function.
                    return GST_PAD_PROBE_REMOVE;
                },
                new std::function<void()>(mark),
                [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
            ffi::gst().objectUnref(pad);
        }
        g_value_reset(&item);
    }
    ffi::gst().iteratorFree(sinks);
}

class GstPlaybackEngine : public PlaybackEngine {
public:
    GstPlaybackEngine(std::string sink, std::function<void()> firstBuffer)
        : sink_(std::move(sink)), firstBuffer_(std::move(firstBuffer)) {}
    ~GstPlaybackEngine() override {
        // unload() erases the entry, so the loop takes the first one again each time instead of
        // keeping an iterator.
        while (!sounds_.empty())
            unload(sounds_.begin()->first);
    }

    bool initialised() const override { return initialised_; }
    void init() override {
        ffi::startGst();
        // Keeps the element name and drops its properties: "fakesink sync=true" gives "fakesink",
        // and "pulsesink", having no space, stays whole.
        std::string sinkFactory = sink_.substr(0, sink_.find(' '));
        for (const std::string& name :
             {std::string("appsrc"), std::string("wavparse"), std::string("audioconvert"),
              std::string("audioresample"), sinkFactory}) {
            // Looking up each factory up front makes a missing plugin fail in init() by name
            // rather than at the first load.
            GstElementFactory* f = ffi::gst().elementFactoryFind(name.c_str());
            if (!f) throw std::runtime_error("no GStreamer element " + name);
            ffi::gst().objectUnref(f);
        }
        initialised_ = true;
    }

    Sound load(std::vector<uint8_t> wav, std::string name) override {
        GstElement* pipeline = launch(
            "appsrc name=ptt_src ! wavparse ! audioconvert ! "
            "audioresample ! " +
            sink_);
        ffi::gst().objectSetName(GST_OBJECT_CAST(pipeline), name.c_str());
        if (firstBuffer_) probeFirstBuffer(pipeline, firstBuffer_);
        GstElement* src = ffi::gst().binGetByName(GST_BIN_CAST(pipeline), "ptt_src");
        // The bytes move to the heap and belong to the buffer, whose notify deletes them when
        // GStreamer lets go. Pushing the buffer passes it on as well, so it is not unreferenced
        // here.
        auto* bytes = new std::vector<uint8_t>(std::move(wav));
        GstBuffer* buffer = ffi::gst().bufferNewWrappedFull(
            GST_MEMORY_FLAG_READONLY, bytes->data(), bytes->size(), 0, bytes->size(), bytes,
            [](gpointer data) { delete static_cast<std::vector<uint8_t>*>(data); });
        ffi::gst().appSrcPushBuffer(GST_APP_SRC_CAST(src), buffer);
        // The whole WAV is one buffer, so the end of stream can follow at once; without it the
        // pipeline would wait for more data and never finish.
        ffi::gst().appSrcEndOfStream(GST_APP_SRC_CAST(src));
        ffi::gst().objectUnref(src);
        Sound id = ++next_;
        auto& s = sounds_[id];
        s.pipeline = pipeline;
        // Shared by the map entry and the bus watch, so a message handled late still has a valid
        // object.
        s.done = std::make_shared<Done>();
        GstBus* bus = ffi::gst().elementGetBus(pipeline);
        s.watch = ffi::gst().busAddWatchFull(
            bus, G_PRIORITY_DEFAULT,
            [](GstBus*, GstMessage* m, gpointer data) -> gboolean {
                async::DrainOnExit drain;
                auto type = GST_MESSAGE_TYPE(m);
                if (type == GST_MESSAGE_EOS || type == GST_MESSAGE_ERROR)
                    (*static_cast<std::shared_ptr<Done>*>(data))->finish();
                return G_SOURCE_CONTINUE;
            },
            new std::shared_ptr<Done>(s.done),
            [](gpointer data) { delete static_cast<std::shared_ptr<Done>*>(data); });
        ffi::gst().objectUnref(bus);
        return id;
    }

    Instance play(Sound sound) override {
        auto it = sounds_.find(sound);
        if (it == sounds_.end()) throw std::runtime_error("no such sound");
        if (ffi::gst().elementSetState(it->second.pipeline, GST_STATE_PLAYING) ==
            GST_STATE_CHANGE_FAILURE)
            throw std::runtime_error("the audio output refused the sound");
        it->second.playing = true;
        // A sound has a single pipeline and so a single instance, which is why its id serves for
        // both.
        return sound;
    }

    std::optional<async::Duration> length(Sound sound) override {
        auto it = sounds_.find(sound);
        gint64 ns = 0;
        // The duration query can also fail for a known sound, for instance before the pipeline has
        // read the WAV header.
        if (it == sounds_.end() ||
            !ffi::gst().elementQueryDuration(it->second.pipeline, GST_FORMAT_TIME, &ns) || ns < 0)
            return std::nullopt;
        return std::chrono::duration_cast<async::Duration>(std::chrono::nanoseconds(ns));
    }

    void stop(Instance instance) override {
        auto it = sounds_.find(instance);
        if (it == sounds_.end()) return;
        ffi::gst().elementSetState(it->second.pipeline, GST_STATE_NULL);
        it->second.playing = false;
        // A pipeline taken to NULL sends no end-of-stream message, so those waiting on finished()
        // are released here.
        it->second.done->finish();
    }

    void unload(Sound sound) override {
        auto it = sounds_.find(sound);
        if (it == sounds_.end()) return;
        // Stopping first completes the future for anyone still waiting and brings the pipeline to
        // NULL, the state it must be in before its last reference goes.
        stop(sound);
        if (it->second.watch) g_source_remove(it->second.watch);
        ffi::gst().objectUnref(it->second.pipeline);
        sounds_.erase(it);
    }

    void setPaused(Instance instance, bool paused) override {
        auto it = sounds_.find(instance);
        // A finished sound is left alone, since a resume would set a stopped pipeline playing
        // again.
        if (it == sounds_.end() || it->second.done->finished) return;
        ffi::gst().elementSetState(it->second.pipeline,
                                   paused ? GST_STATE_PAUSED : GST_STATE_PLAYING);
        it->second.paused = paused;
    }
    bool isPaused(Instance instance) override {
        auto it = sounds_.find(instance);
        return it != sounds_.end() && it->second.paused;
    }
    async::Duration position(Instance instance) override {
        auto it = sounds_.find(instance);
        gint64 ns = 0;
        if (it == sounds_.end() ||
            !ffi::gst().elementQueryPosition(it->second.pipeline, GST_FORMAT_TIME, &ns) || ns < 0)
            return async::Duration{0};
        return std::chrono::duration_cast<async::Duration>(std::chrono::nanoseconds(ns));
    }
    bool isValid(Instance instance) override {
        auto it = sounds_.find(instance);
        return it != sounds_.end() && it->second.playing && !it->second.done->finished;
    }
    // For a sound that is loaded but not yet played the future stays pending until it ends, is
    // stopped or is unloaded.
    async::Future<void> finished(Sound sound) override {
        auto it = sounds_.find(sound);
        if (it == sounds_.end() || it->second.done->finished) return async::Future<void>::ready();
        return it->second.done->completer.future();
    }

private:
    // Completes its future at most once, though end of stream, an error and stop() can all reach
    // the same sound. Nothing rearms it, so a sound counts as finished for good.
    struct Done {
        async::Completer<void> completer;
        bool finished = false;
        void finish() {
            if (finished) return;
            finished = true;
            completer.complete();
        }
    };
    struct Loaded {
        GstElement* pipeline = nullptr;
        guint watch = 0;
        bool playing = false;
        bool paused = false;
        std::shared_ptr<Done> done;
    };

    std::string sink_;
    std::function<void()> firstBuffer_;
    bool initialised_ = false;
    Sound next_ = 0;
    std::map<Sound, Loaded> sounds_;
};

}  // namespace

std::shared_ptr<PcmRecorder> makeGstRecorder(std::string source) {
    return std::make_shared<GstRecorder>(std::move(source));
}

std::shared_ptr<PlaybackEngine> makeGstPlaybackEngine(std::string sink,
                                                      std::function<void()> firstBuffer) {
    return std::make_shared<GstPlaybackEngine>(std::move(sink), std::move(firstBuffer));
}

std::shared_ptr<PcmRecorder> makePlatformRecorder() {
    return makeGstRecorder("pulsesrc");
}

std::shared_ptr<PlaybackEngine> makePlatformPlaybackEngine() {
    return makeGstPlaybackEngine("pulsesink");
}

}  // namespace velmarin::audio
