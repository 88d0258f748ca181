#pragma once

namespace velmarin::services {

// Sets the root level to INFO and installs the process's one log subscriber:
// a console line "[<logger>] <message>" per record, and the developer log.
// Every entry point calls it first; a second call replaces the subscriber.
void initAppLogging();

}  // namespace velmarin::services
