#ifndef VELMARIN_RUNNER_HEADLESS_H
#define VELMARIN_RUNNER_HEADLESS_H

// The headless UnifiedPush engine: "--unifiedpush-bg" runs the app library
// without a window or a display, in a plain non-unique GApplication that is
// never forwarded to the running instance.

#include <glib.h>

#define kHeadlessSwitch "--unifiedpush-bg"

gboolean headless_requested(int argc, char** argv);

// Runs until SIGTERM or SIGINT; the exit status.
int headless_run(int argc, char** argv);

#endif
