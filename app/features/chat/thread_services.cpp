/*
 * Creates the link launcher and the image loader on behalf of a provider container and hands both
 * to a thread's context.
 */
#include "app/features/chat/thread_services.h"

#include "app/features/chat/block_views.h"
#include "app/providers/version_providers.h"
#include "toolkit/net/http_client.h"

namespace velmarin::chat {

const state::Provider<std::shared_ptr<UrlLauncher>> urlLauncherProvider(
    [](state::Ref&) { return gioUrlLauncher(); }, {"urlLauncher"});

const state::Provider<std::shared_ptr<ImageLoader>> imageLoaderProvider(
    [](state::Ref& ref) {
        auto clock = ref.watch(startup::appClockProvider);
        auto http = std::make_shared<net::HttpSession>(clock);
        // The callback shares ownership of the session, so it can still be closed at disposal even
        // if the loader has already gone.
        ref.onDispose([http] { http->close(); });
        return std::make_shared<ImageLoader>(http, clock);
    },
    {"imageLoader"});

void useThreadServices(ThreadContext& context, state::ProviderContainer& providers) {
    context.launcher = providers.read(urlLauncherProvider);
    context.images = providers.read(imageLoaderProvider);
}

}  // namespace velmarin::chat
