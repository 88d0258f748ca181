// The device monitor's side: a device provider of the test's own (a real
// GStreamer provider, registered in process) adds and removes cameras, whose
// elements are test sources, so the path from a found device to frames runs
// as it does for PipeWire's or V4L2's cameras.
#include <gst/gst.h>
#include <gtest/gtest.h>

#include <algorithm>

#include "app/platform/camera/camera_service.h"
#include "test_support/loopback_host.h"

namespace {

// GObject casts between a type and its parent by pointer, so the parent struct has to be the first
// member.
struct TestProvider {
    GstDeviceProvider parent;
};
struct TestProviderClass {
    GstDeviceProviderClass parent_class;
};
G_DEFINE_TYPE(TestProvider, test_provider, GST_TYPE_DEVICE_PROVIDER)

GList* providerProbe(GstDeviceProvider*) {
    // A null GList is an empty list: the provider finds nothing by itself, and its cameras come
    // only from the test's add and remove calls.
    return nullptr;
}
gboolean providerStart(GstDeviceProvider*) {
    return TRUE;
}
void providerStop(GstDeviceProvider*) {}

void test_provider_class_init(TestProviderClass* klass) {
    auto* dpc = GST_DEVICE_PROVIDER_CLASS(klass);
    dpc->probe = providerProbe;
    dpc->start = providerStart;
    dpc->stop = providerStop;
    // GStreamer's device monitor filters providers by this class string, so it has to name video
    // sources, as the devices below do.
    gst_device_provider_class_set_static_metadata(dpc, "Test cameras", "Video/Source",
                                                  "Cameras of a test", "Velmarin");
}
void test_provider_init(TestProvider*) {}

struct TestDevice {
    GstDevice parent;
    gchar* description;
};
struct TestDeviceClass {
    GstDeviceClass parent_class;
};
G_DEFINE_TYPE(TestDevice, test_device, GST_TYPE_DEVICE)

GstElement* deviceElement(GstDevice* device, const gchar* name) {
    auto* self = reinterpret_cast<TestDevice*>(device);
    // TRUE gives the bin ghost pads for its unlinked ends, so the whole description can be linked
    // like a single source element. A description that does not parse may yield null, hence the
    // check before naming.
    GstElement* bin = gst_parse_bin_from_description(self->description, TRUE, nullptr);
    if (bin != nullptr && name != nullptr) gst_element_set_name(bin, name);
    return bin;
}
void deviceFinalize(GObject* object) {
    // The device owns its copy of the description; g_free accepts null if none was set. The
    // parent's finalize must run last, as it frees the instance itself.
    g_free(reinterpret_cast<TestDevice*>(object)->description);
    G_OBJECT_CLASS(test_device_parent_class)->finalize(object);
}
void test_device_class_init(TestDeviceClass* klass) {
    GST_DEVICE_CLASS(klass)->create_element = deviceElement;
    G_OBJECT_CLASS(klass)->finalize = deviceFinalize;
}
void test_device_init(TestDevice*) {}

GstDevice* testCamera(const char* name, const char* caps, const char* description) {
    GstCaps* c = gst_caps_from_string(caps);
    auto* device =
        static_cast<TestDevice*>(g_object_new(test_device_get_type(), "display-name", name,
                                              "device-class", "Video/Source", "caps", c, nullptr));
    // The caps property holds its own reference, so the one from parsing is dropped here.
    gst_caps_unref(c);
    device->description = g_strdup(description);
    return GST_DEVICE(device);
}

bool spin(const std::function<bool()>& done) {
    return velmarin::test::spinUntil(done);
}

}  // namespace

namespace velmarin::platform::camera {
namespace {

TEST(CameraMonitor, CamerasThatComeAndGoAreFoundAndOpened) {
    ASSERT_TRUE(gst_init_check(nullptr, nullptr, nullptr));
    // Registered before the service is made, so that the service's monitor can find the provider.
    ASSERT_TRUE(gst_device_provider_register(nullptr, "velmarintestcameras", GST_RANK_PRIMARY,
                                             test_provider_get_type()));
    CameraConfig config;  // the monitor, no pipeline in its place
    auto service = std::make_shared<CameraService>(config);
    // The checks below expect hasCamera() to turn false once the test's device is removed, which a
    // real camera would prevent.
    if (service->hasCamera()) GTEST_SKIP() << "this machine has a camera of its own";
    int changes = 0;
    auto watch = service->listen([&] { ++changes; });
    // The monitor's provider is the factory's one instance.
    GstDeviceProvider* provider = gst_device_provider_factory_get_by_name("velmarintestcameras");
    ASSERT_NE(provider, nullptr);

    const struct Case {
        const char* name;
        const char* caps;
        const char* description;
    } cases[] = {
        {"Raw camera", "video/x-raw",
         "videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=15/1"},
        // Only JPEG frames: decoded before the branches.
        {"JPEG camera", "image/jpeg",
         "videotestsrc is-live=true ! video/x-raw,width=320,height=240,framerate=15/1 ! jpegenc"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        GstDevice* device = testCamera(c.name, c.caps, c.description);
        // A new device's reference is floating and the provider takes it over on adding. This
        // second one keeps the device valid through its removal, until the unref that ends the
        // round.
        gst_object_ref(device);
        const int before = changes;
        gst_device_provider_device_add(provider, device);
        // Compared with a count taken before the add, and with greater-than, so the test does not
        // depend on how many notices one change brings.
        ASSERT_TRUE(spin([&] { return changes > before; }));
        ASSERT_TRUE(service->hasCamera());
        const auto names = service->cameraNames();
        EXPECT_NE(std::find(names.begin(), names.end(), c.name), names.end());

        auto session = service->open({.scan = true});
        int frames = 0;
        std::optional<CameraError> error;
        SessionCallbacks callbacks;
        callbacks.onFrame = [&] { ++frames; };
        callbacks.onError = [&](CameraError e) { error = e; };
        session->start(std::move(callbacks));
        // An error ends the wait early, so a broken pipeline fails with its detail in the next
        // assert and not by running out the time.
        spin([&] { return frames >= 3 || error.has_value(); });
        ASSERT_FALSE(error.has_value()) << error->detail;
        ASSERT_NE(session->currentFrame(), nullptr);
        EXPECT_EQ(session->currentFrame()->width, 320);
        session->stop();

        // Gone: no camera, and a session says so.
        const int during = changes;
        gst_device_provider_device_remove(provider, device);
        ASSERT_TRUE(spin([&] { return changes > during; }));
        EXPECT_FALSE(service->hasCamera());
        // Opening succeeds even with no device left; the lack is reported through onError after
        // start().
        auto none = service->open({});
        std::optional<CameraError> noCamera;
        SessionCallbacks report;
        report.onError = [&](CameraError e) { noCamera = e; };
        none->start(std::move(report));
        ASSERT_TRUE(spin([&] { return noCamera.has_value(); }));
        EXPECT_EQ(noCamera->kind, CameraErrorKind::noCamera);
        gst_object_unref(device);
    }
    // A dropped handle hears nothing more.
    watch.reset();
    const int after = changes;
    GstDevice* late = testCamera("Late camera", "video/x-raw", "videotestsrc is-live=true");
    // No extra reference this time, since the test does not touch the device after handing it
    // over.
    gst_device_provider_device_add(provider, late);
    // Waiting for hasCamera() proves that the service has handled the new device, so the unchanged
    // count below means that the dropped listener was not called, not that the news was still on
    // its way.
    ASSERT_TRUE(spin([&] { return service->hasCamera(); }));
    EXPECT_EQ(changes, after);
    // Releases the reference that the lookup by name returned.
    gst_object_unref(provider);
}

}  // namespace
}  // namespace velmarin::platform::camera
