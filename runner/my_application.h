#ifndef VELMARIN_RUNNER_MY_APPLICATION_H
#define VELMARIN_RUNNER_MY_APPLICATION_H

#include <gtk/gtk.h>

G_DECLARE_FINAL_TYPE(MyApplication, my_application, MY, APPLICATION, GtkApplication)

#define kApplicationId "co.velmarin.chat"
#define kWindowTitle "Velmarin Chat"

// Creates the single-instance application object.
MyApplication* my_application_new(void);

#endif
