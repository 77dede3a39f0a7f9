// Where the sub-band groups of a plane lie, and the order they are visited in.
//
// For a W x H plane and levels n there are n + 2 groups. Detail group g
// (0 = finest) covers rows 0 .. (H>>g)-1: in rows y >= H>>(g+1) the columns
// 0 .. (W>>g)-1, in rows y < H>>(g+1) only the columns W>>(g+1) .. (W>>g)-1.
// The approximation, group n+1, covers rows 0 .. (H>>(n+1))-1 and columns
// 0 .. (W>>(n+1))-1. Shifts are logical shifts of unsigned 32-bit values;
// a shift by 32 or more gives 0, so such groups are empty.
// Visiting order: groups 0, 1, ..., n, then the approximation; within a
// group rows top to bottom, each row left to right.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

namespace wave::quantise {

// v >> times for an unsigned 32-bit v; 0 once times reaches 32.
constexpr std::uint32_t Halved(std::uint32_t v, std::uint64_t times) {
  return times >= 32 ? 0u : v >> times;
}

// Calls visit(y, begin, end) for every row y of group g that holds elements,
// in the visiting order, with the group's columns [begin, end) of that row.
// `levels` is n (>= 0); g runs from 0 to n + 1, where n + 1 is the
// approximation.
template <typename Visit>
void ForEachGroupRow(std::uint32_t width, std::uint32_t height, std::int64_t levels, std::int64_t g,
                     Visit&& visit) {
  const auto shift = static_cast<std::uint64_t>(g);
  const std::uint32_t rows = Halved(height, shift);
  const std::uint32_t columns = Halved(width, shift);
  if (rows == 0 || columns == 0) return;
  if (g > levels) {  // the approximation
    for (std::uint32_t y = 0; y < rows; ++y) visit(y, std::uint32_t{0}, columns);
    return;
  }
  const std::uint32_t innerRows = Halved(height, shift + 1);
  const std::uint32_t innerColumns = Halved(width, shift + 1);  // < columns
  for (std::uint32_t y = 0; y < rows; ++y)
    visit(y, y < innerRows ? innerColumns : std::uint32_t{0}, columns);
}

// Calls visit(g, begin, end) for every group g that holds elements in row y
// (< H) of the plane, with its columns [begin, end) of that row: one call
// per group, from the finest group at the right end leftwards. `levels` is
// n (>= 0).
template <typename Visit>
void ForEachRowSegment(std::uint32_t width, std::uint32_t height, std::int64_t levels,
                       std::uint32_t y, Visit&& visit) {
  for (std::int64_t g = 0; g <= levels; ++g) {
    const auto shift = static_cast<std::uint64_t>(g);
    const std::uint32_t columns = Halved(width, shift);
    if (columns == 0) return;
    const std::uint32_t innerColumns = Halved(width, shift + 1);
    if (y >= Halved(height, shift + 1)) {  // the group's full rows
      visit(g, std::uint32_t{0}, columns);
      return;
    }
    if (innerColumns < columns) visit(g, innerColumns, columns);
  }
  const std::uint32_t columns = Halved(width, static_cast<std::uint64_t>(levels) + 1);
  if (columns != 0) visit(levels + 1, std::uint32_t{0}, columns);  // the approximation
}

// Per row (or column) of a side of `length`, the largest g at most
// levels + 1 with the row in the top (length >> g): the group of an element
// is the lesser of its row's and its column's.
inline std::vector<std::uint32_t> AxisGroups(std::uint32_t length, std::uint32_t levels) {
  std::vector<std::uint32_t> groups(length);
  std::uint32_t g = std::min<std::uint32_t>(levels + 1, 31);
  for (std::uint32_t v = 0; v < length; ++v) {
    while (g > 0 && v >= (length >> g)) --g;
    groups[v] = g;
  }
  return groups;
}

}  // namespace wave::quantise
