/*
 * Logs the failure of work nobody awaits as a warning, passing the error's description both inside
 * the message and separately.
 */
#include "toolkit/async/future.h"

#include "toolkit/log/logger.h"

namespace velmarin::async::detail {

void reportDetachedError(const std::string& what, const std::exception_ptr& error) {
    std::string text = log::describeException(error);
    log::Logger("velmarin.async").warning("unhandled error in " + what + ": " + text, text);
}

}  // namespace velmarin::async::detail
