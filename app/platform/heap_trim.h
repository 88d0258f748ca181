// Returning the heap's free pages to the system once the client has settled.
// malloc keeps what a burst of work freed (a page built, a page of messages
// decoded, a connection's start) and gives back only the top of its heap,
// so the pages freed between live blocks stay resident until reused.
#pragma once

namespace velmarin::platform {

// Trims every malloc arena a few seconds after the last call, when the main
// loop has nothing more urgent; each call pushes the trim back. Main loop
// only.
void trimHeapWhenSettled();

}  // namespace velmarin::platform
