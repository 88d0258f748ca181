#include <glib.h>

#include "headless.h"
#include "my_application.h"

int main(int argc, char** argv) {
    // Before GTK: the headless engine runs without a display.
    if (headless_requested(argc, argv)) return headless_run(argc, argv);
    // Nothing here draws with OpenGL; left on, GDK loads the GL driver at display
    // open (with Mesa's software driver, LLVM: about 50 MB resident). A user's
    // own GDK_GL wins.
    g_setenv("GDK_GL", "disable", FALSE);
    MyApplication* app = my_application_new();
    int status = g_application_run(G_APPLICATION(app), argc, argv);
    g_object_unref(app);
    return status;
}
