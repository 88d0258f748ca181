/*
 * Sets the root log level first, then installs the standard sinks on stdout.
 */
#include "app/services/app_logging.h"

#include <cstdio>

#include "toolkit/log/logger.h"
#include "toolkit/log/sinks.h"

namespace velmarin::services {

void initAppLogging() {
    log::setRootLevel(log::Level::info);
    log::installStandardSinks(stdout);
}

}  // namespace velmarin::services
