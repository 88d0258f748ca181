// The application's entry point, called by the runner with its host record.
#include <gtk/gtk.h>

#include "app/include/velmarin_app_host.h"

extern "C" __attribute__((visibility("default"))) int velmarin_app_run(
    const VelmarinAppHost* host) {
    if (host == nullptr || host->version != VELMARIN_APP_HOST_VERSION) return 1;
    GtkWidget* page = gtk_label_new("Velmarin Chat");
    gtk_widget_show(page);
    gtk_box_pack_start(GTK_BOX(host->container), page, TRUE, TRUE, 0);
    host->first_frame(host->host_data);
    return 0;
}
