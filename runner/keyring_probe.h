#ifndef VELMARIN_RUNNER_KEYRING_PROBE_H
#define VELMARIN_RUNNER_KEYRING_PROBE_H

#include "app_host.h"

#define kKeyringChannel "co.velmarin.chat/keyring"

// Serves "probe" on the keyring channel: store, read back and delete a
// throw-away Secret Service item, answering within 3000 ms. The first probe
// starts when the app library begins to load; the first call takes its
// answer.
void keyring_probe_register(AppHost* host);

// Starts the process's first probe (once), for the first call to take.
void keyring_probe_begin(void);

#endif
