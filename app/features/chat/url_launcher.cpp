/*
 * Passes a URI to GIO's default handler lookup and turns a failure into a logged warning and a
 * false result.
 */
#include "app/features/chat/url_launcher.h"

#include <gio/gio.h>

#include "toolkit/log/logger.h"

namespace velmarin::chat {
namespace {

class GioUrlLauncher : public UrlLauncher {
public:
    bool launch(const std::string& uri) override {
        GError* error = nullptr;
        gboolean ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error);
        if (!ok) {
            log::Logger("velmarin.chat")
                .warning(std::string("link not opened: ") +
                         (error ? error->message : "no handler"));
            // GIO allocated the error, so it is freed here; with none set this does nothing.
            g_clear_error(&error);
        }
        return ok;
    }
};

}  // namespace

std::shared_ptr<UrlLauncher> gioUrlLauncher() {
    return std::make_shared<GioUrlLauncher>();
}

}  // namespace velmarin::chat
