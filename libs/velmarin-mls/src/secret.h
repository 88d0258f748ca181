#pragma once

// Byte buffers that hold group state, epoch secrets or key-package data.
// Their storage is overwritten with zeros before it is released, capacity
// included. The protocol core uses the same type, so records pass between
// the layers without copies.

#include "crypto_core/secure_bytes.h"

namespace velmarin::mls::service {

using crypto::ZeroingAllocator;
using SecretBytes = crypto::ZeroingBytes;

}  // namespace velmarin::mls::service
