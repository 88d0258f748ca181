// The talk button's feedback. No haptics on the desktop: the talk permit is
// the sound theme's "button-pressed", the other cues are silent.
#pragma once

#include <gtkmm.h>

#include <cstdint>
#include <memory>

#include "app/ffi/library_loader.h"

struct ca_context;

namespace velmarin::ptt {

class PttFeedback {
public:
    virtual ~PttFeedback() = default;
    virtual void talkPermit() = 0;
    virtual void busy() = 0;
    virtual void preempted() = 0;
};

// The two calls of libcanberra-gtk3 the talk permit makes. Throws
// ffi::LibraryLoadError naming a call `resolve` lacks.
struct CanberraCalls {
    ca_context* (*contextGet)() = nullptr;
    int (*play)(ca_context*, uint32_t, ...) = nullptr;
};
CanberraCalls bindCanberra(const ffi::SymbolResolver& resolve);

// libcanberra-gtk3 on the widget's screen, only while the desktop's event
// sounds are on (a theme without the sound plays nothing). The library is
// opened at the first talk permit; without it the cue is silent and says so
// once in the log.
std::shared_ptr<PttFeedback> makeSoundFeedback(Gtk::Widget* widget = nullptr);

}  // namespace velmarin::ptt
