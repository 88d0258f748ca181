#ifndef VELMARIN_RUNNER_KEYRING_PROBE_H
#define VELMARIN_RUNNER_KEYRING_PROBE_H

#include "app_host.h"

#define kKeyringChannel "co.velmarin.chat/keyring"

// Serves "probe" on the keyring channel: store, read back and delete a
// throw-away Secret Service item, answering within 3000 ms.
void keyring_probe_register(AppHost* host);

#endif
