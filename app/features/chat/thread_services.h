// What every drawn thread opens links and loads images with: one launcher
// and one image loader per application root (its window), so the images
// a window has loaded are kept once for all its threads.
#pragma once

#include <memory>

#include "app/features/chat/image_loader.h"
#include "app/features/chat/url_launcher.h"
#include "toolkit/state/providers.h"

namespace velmarin::chat {

struct ThreadContext;

// The desktop's handler for a link's scheme.
extern const state::Provider<std::shared_ptr<UrlLauncher>> urlLauncherProvider;
// Images over their own HTTP session on the application clock; the session
// closes with the entry.
extern const state::Provider<std::shared_ptr<ImageLoader>> imageLoaderProvider;

// Gives `context` the launcher and the loader of `providers`.
void useThreadServices(ThreadContext& context, state::ProviderContainer& providers);

}  // namespace velmarin::chat
