#include "headless.h"
#include "my_application.h"

int main(int argc, char** argv) {
    // Before GTK: the headless engine runs without a display.
    if (headless_requested(argc, argv)) return headless_run(argc, argv);
    MyApplication* app = my_application_new();
    int status = g_application_run(G_APPLICATION(app), argc, argv);
    g_object_unref(app);
    return status;
}
