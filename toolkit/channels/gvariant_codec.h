#pragma once

#include <glib.h>

#include "toolkit/channels/value.h"

namespace velmarin::channels {

// Channel values as GVariant, the form they take across the runner boundary:
// null "()", bool "b", int64 "x", double "d", string "s", bytes "ay",
// list "av", map "a{sv}". A null GVariant pointer reads as null.
GVariant* toGVariant(const Value& value);  // floating reference
// Other GVariant types read as their nearest value (integers widen, tuples
// and arrays become lists); strings that are not UTF-8 cannot occur.
Value fromGVariant(GVariant* variant);

}  // namespace velmarin::channels
