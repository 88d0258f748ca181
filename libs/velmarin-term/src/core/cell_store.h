// Writing runs of cells with the widest stores the processor has.
#pragma once

#include <cstddef>
#include <cstdint>

namespace velmarin::term {

struct Cell;

// out[i] = pen with ch = s[i], for i < n.
void storeAsciiCells(Cell* out, const std::uint8_t* s, std::size_t n, const Cell& pen);
// out[i] = c, for i < n.
void fillCells(Cell* out, std::size_t n, const Cell& c);

}  // namespace velmarin::term
