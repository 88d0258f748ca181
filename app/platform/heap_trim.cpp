#include "app/platform/heap_trim.h"

#include <glib.h>
#include <malloc.h>

namespace velmarin::platform {
namespace {

// Long enough for a page's own loading (its first requests, its rows) to
// have freed what it will; a trim walks every free chunk, so it is not
// run after each small change.
constexpr guint kSettledMs = 3000;

guint pending = 0;

gboolean trimNow(gpointer) {
    pending = 0;
    malloc_trim(0);
    return G_SOURCE_REMOVE;
}

}  // namespace

void trimHeapWhenSettled() {
    if (pending != 0) g_source_remove(pending);
    pending = g_timeout_add_full(G_PRIORITY_LOW, kSettledMs, trimNow, nullptr, nullptr);
}

}  // namespace velmarin::platform
