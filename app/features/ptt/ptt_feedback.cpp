#include "app/features/ptt/ptt_feedback.h"

#include <canberra-gtk.h>

namespace velmarin::ptt {

namespace {

class SoundFeedback : public PttFeedback {
public:
    void talkPermit() override {
        GtkSettings* settings = gtk_settings_get_default();
        gboolean enabled = TRUE;
        if (settings != nullptr)
            g_object_get(settings, "gtk-enable-event-sounds", &enabled, nullptr);
        if (!enabled) return;
        ca_context* context = ca_gtk_context_get();
        if (context == nullptr) return;
        // A missing sound or device is no failure of the transmission.
        ca_context_play(context, 0, CA_PROP_EVENT_ID, "button-pressed", CA_PROP_EVENT_DESCRIPTION,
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
