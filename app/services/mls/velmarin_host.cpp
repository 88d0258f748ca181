#include "app/services/mls/velmarin_host.h"

#include "app/models/host_name.h"

namespace velmarin::crypto {

bool isVelmarinHost(std::string_view text) {
    return models::isHostName(text);
}

}  // namespace velmarin::crypto
