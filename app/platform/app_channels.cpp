#include "app/platform/app_channels.h"

namespace velmarin::platform {

channels::Channels& appChannels() {
    static channels::Channels* registry = new channels::Channels();  // lives for the process
    return *registry;
}

}  // namespace velmarin::platform
