// The blocks that hold a history's cells.
#include <gtest/gtest.h>

#include "grid.h"

namespace velmarin::term {
namespace {

// Scrolls n numbered lines into the grid's history.
void scrollNumbered(Grid& g, int n) {
    const Cell blank;
    for (int i = 0; i < n; ++i) {
        g.scrollUp(0, g.rows() - 1, 1, blank, true);
        Line& l = g.row(g.rows() - 1);
        l.cells[0].ch = U'0' + static_cast<char32_t>(i % 10);
        l.touch(1);
    }
}

// With room for the gap the address sanitizer leaves after each line.
std::size_t blocksFor(std::size_t lines, int cols) {
    const std::size_t perBlock = (CellArena::kBlockBytes - CellArena::kFirst) /
                                 (static_cast<std::size_t>(cols) * sizeof(Cell) + 64);
    return (lines + perBlock - 1) / perBlock;
}

// Resizes free whole histories and build new ones; the blocks of the old
// ones must go back, or a terminal resized often would grow without bound.
TEST(TermArena, BlocksGoBackWhenTheirLinesAreFreed) {
    Grid g(80, 24, 10000);
    scrollNumbered(g, 12000);
    ASSERT_NE(g.arena(), nullptr);
    EXPECT_LE(g.arena()->blocks(), blocksFor(10024, 80) + 1);
    const Cell blank;
    GridPos cursor{0, 23};
    for (int round = 0; round < 10; ++round) {
        for (int cols : {100, 80}) {
            g.reflow(cols, 24, blank, cursor);
            EXPECT_LE(g.arena()->blocks(), blocksFor(10024, 100) + 2) << round << ' ' << cols;
        }
    }
    ASSERT_EQ(g.history(), 10000u);
    // The last line written is 11999's, the newest history line 11975's.
    EXPECT_EQ(g.row(23).cells[0].ch, U'9');
    EXPECT_EQ(g.line(-1).cells[0].ch, U'5');
    EXPECT_EQ(g.line(-10000).cells[0].ch, U'6');
    g.clearHistory();
    EXPECT_LE(g.arena()->blocks(), 2u);
    EXPECT_EQ(g.row(23).cells[0].ch, U'9');
}

// Lines too wide for a block, and grids without history, use the heap.
TEST(TermArena, WideLinesAndScreensWithoutHistory) {
    Grid wide(20000, 3, 50);
    scrollNumbered(wide, 60);
    EXPECT_EQ(wide.line(-1).cells[0].ch, U'6');
    EXPECT_EQ(wide.arena()->blocks(), 0u);
    Grid alt(80, 24, 0);
    EXPECT_EQ(alt.arena(), nullptr);
    scrollNumbered(alt, 30);
    EXPECT_EQ(alt.row(23).cells[0].ch, U'9');
}

}  // namespace
}  // namespace velmarin::term
