#include "app/platform/app_directories.h"

#include <glib.h>

namespace velmarin::platform {

std::filesystem::path applicationSupportDirectory() {
    return std::filesystem::path(g_get_user_data_dir()) / "co.velmarin.chat";
}

std::filesystem::path applicationDocumentsDirectory() {
    const char* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
    return std::filesystem::path(documents != nullptr ? documents : g_get_home_dir());
}

}  // namespace velmarin::platform
