// The talk button's feedback. No haptics on the desktop: the talk permit is
// the sound theme's "button-pressed", the other cues are silent.
#pragma once

#include <gtkmm.h>

#include <memory>

namespace velmarin::ptt {

class PttFeedback {
public:
    virtual ~PttFeedback() = default;
    virtual void talkPermit() = 0;
    virtual void busy() = 0;
    virtual void preempted() = 0;
};

// libcanberra-gtk3 on the widget's screen, only while the desktop's event
// sounds are on (a theme without the sound plays nothing).
std::shared_ptr<PttFeedback> makeSoundFeedback(Gtk::Widget* widget = nullptr);

}  // namespace velmarin::ptt
