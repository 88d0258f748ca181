#ifndef VELMARIN_RUNNER_MY_APPLICATION_H
#define VELMARIN_RUNNER_MY_APPLICATION_H

#include <gtk/gtk.h>

G_DECLARE_FINAL_TYPE(MyApplication, my_application, MY, APPLICATION, GtkApplication)

#define kApplicationId "co.velmarin.chat"
#define kWindowTitle "Velmarin Chat"

// What an instance that is quitting answers a later launch's command line:
// that launch waits for the name and starts as the window itself.
#define kQuittingStatus 75

// Creates the single-instance application object.
MyApplication* my_application_new(void);

#endif
