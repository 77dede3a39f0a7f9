// The walk over a group's rows against the element-by-element definition.

#include "quantise/groups.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "quantise/group_membership.hpp"

namespace wave {
namespace {

// Checks the walk from both sides: what it visits belongs to group g, and over all groups each
// element is seen exactly once, so neither gaps nor overlaps pass.
TEST(GroupWalk, VisitsEveryElementOnceInItsGroupRowByRow) {
  // Widths and heights of 1 and odd sizes exercise halving that rounds down to nothing; levels 31,
  // 32 and 40 push the shifts to the width of the type and beyond.
  for (std::uint32_t w : {1u, 2u, 3u, 5u, 8u, 13u, 16u})
    for (std::uint32_t h : {1u, 2u, 4u, 7u, 9u})
      for (std::int64_t n : {0, 1, 2, 3, 5, 31, 32, 40}) {
        std::vector<int> seen(std::size_t(w) * h, 0);
        for (std::int64_t g = 0; g <= n + 1; ++g) {
          std::vector<std::pair<std::uint32_t, std::uint32_t>> visited;
          quantise::ForEachGroupRow(w, h, n, g,
                                    [&](std::uint32_t y, std::uint32_t b, std::uint32_t e) {
                                      // The callback must not be handed an empty range: a row
                                      // without elements is to be skipped.
                                      ASSERT_LT(b, e);
                                      for (std::uint32_t x = b; x < e; ++x)
                                        visited.emplace_back(x, y);
                                    });
          for (std::size_t i = 0; i < visited.size(); ++i) {
            const auto [x, y] = visited[i];
            ASSERT_TRUE(x < w && y < h);
            EXPECT_EQ(testing::GroupOf(x, y, w, h, n), g) << w << "x" << h << " n" << n;
            ++seen[std::size_t(y) * w + x];
            if (i > 0) {  // rows top to bottom, each left to right
              const auto [px, py] = visited[i - 1];
              EXPECT_TRUE(py < y || (py == y && px < x));
            }
          }
        }
        for (int s : seen) ASSERT_EQ(s, 1) << w << "x" << h << " n" << n;
      }
}

TEST(GroupWalk, WideShiftsGiveEmptyGroups) {
  // Only the walk's bounds matter here, so the plane need not exist.
  const std::uint32_t w = 0xFFFFFFFFu, h = 3;
  // With 100 levels all of these are detail groups, none the approximation.
  for (std::int64_t g : {30, 31, 32, 33, 63, 64}) {
    std::uint64_t elements = 0;
    quantise::ForEachGroupRow(w, h, 100, g, [&](std::uint32_t y, std::uint32_t b, std::uint32_t e) {
      EXPECT_LT(y, h);
      elements += e - b;
    });
    EXPECT_EQ(elements, 0u) << g;  // H>>g is 0 from g = 2 on
  }
  // 0xFFFFFFFF >> 31 is 1, so region 31 is a single element, visited as one row with the range 0
  // to 1.
  std::uint64_t rows = 0;
  quantise::ForEachGroupRow(w, 0xFFFFFFFFu, 100, 31,
                            [&](std::uint32_t, std::uint32_t b, std::uint32_t e) {
                              EXPECT_EQ(b, 0u);
                              EXPECT_EQ(e, 1u);
                              ++rows;
                            });
  EXPECT_EQ(rows, 1u);  // (0, 0): region 31 less the empty region 32
  // A plain shift of a 32-bit value by 32 or more is undefined in C++, so Halved has to give 0 for
  // such counts itself.
  EXPECT_EQ(quantise::Halved(0xFFFFFFFFu, 32), 0u);
  EXPECT_EQ(quantise::Halved(0xFFFFFFFFu, 1000), 0u);
}

}  // namespace
}  // namespace wave
