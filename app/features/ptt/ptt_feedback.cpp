#include "app/features/ptt/ptt_feedback.h"

#include <canberra-gtk.h>
#include <glib.h>

#include <optional>

namespace velmarin::ptt {

CanberraCalls bindCanberra(const ffi::SymbolResolver& resolve) {
    CanberraCalls calls;
    ffi::bindSymbol(resolve, "ca_gtk_context_get", calls.contextGet);
    ffi::bindSymbol(resolve, "ca_context_play", calls.play);
    return calls;
}

namespace {

// Opened at the first talk permit, not linked: linked, libcanberra and its
// Vorbis, ltdl and tdb libraries loaded with the app before its first page.
const CanberraCalls* canberra() {
    static const std::optional<CanberraCalls> calls = []() -> std::optional<CanberraCalls> {
        try {
            return bindCanberra(ffi::openSystemLibrary("libcanberra-gtk3.so.0"));
        } catch (const ffi::LibraryLoadError& e) {
            g_warning("the talk permit plays no sound: %s", e.what());
            return std::nullopt;
        }
    }();
    return calls ? &*calls : nullptr;
}

class SoundFeedback : public PttFeedback {
public:
    void talkPermit() override {
        GtkSettings* settings = gtk_settings_get_default();
        gboolean enabled = TRUE;
        if (settings != nullptr)
            g_object_get(settings, "gtk-enable-event-sounds", &enabled, nullptr);
        if (!enabled) return;
        const CanberraCalls* calls = canberra();
        if (calls == nullptr) return;
        ca_context* context = calls->contextGet();
        if (context == nullptr) return;
        // A missing sound or device is no failure of the transmission.
        calls->play(context, 0, CA_PROP_EVENT_ID, "button-pressed", CA_PROP_EVENT_DESCRIPTION,
                    "Talk permit", nullptr);
    }
    void busy() override {}
    void preempted() override {}
};

}  // namespace

std::shared_ptr<PttFeedback> makeSoundFeedback(Gtk::Widget*) {
    return std::make_shared<SoundFeedback>();
}

}  // namespace velmarin::ptt
