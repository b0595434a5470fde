// Emptying one row of the status cells.
#include "display/status_cells.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

// Gives both rows known non-empty values and zero dirty marks; the test then clears each row in
// turn and checks both, so stray writes to the other row show up.
void FillBothRows() {
    for (int row : {ROW_TX, ROW_RX}) {
        std::strcpy(StatusCells.name[row], row == ROW_TX ? "send.dat" : "recv.dat");
        StatusCells.bps[row] = 9600u + static_cast<uint32_t>(row);
        StatusCells.kbytes[row] = 12u + static_cast<uint32_t>(row);
        StatusCells.lamp[row] = LAMP_GREEN;
        for (int cell : {CELL_NAME, CELL_BAR, CELL_LAMP}) CellDirty(row, cell) = 0;
    }
}

TEST(ClearStatusRow, EmptiesTheRowAndRedrawsItsCellsLeavingItsLampAndTheOtherRow) {
    for (int row : {ROW_TX, ROW_RX}) {
        // Refilled on every pass, because the previous pass left its row empty and its marks at
        // 0xFFFF, which would fail the checks on the other row.
        FillBothRows();
        ClearStatusRow(row);
        const int other = row == ROW_TX ? ROW_RX : ROW_TX;
        EXPECT_STREQ(StatusCells.name[row], "");
        EXPECT_EQ(StatusCells.bps[row], 0u);
        EXPECT_EQ(StatusCells.kbytes[row], 0u);
        EXPECT_EQ(StatusCells.lamp[row], LAMP_GREEN);
        for (int cell : {CELL_NAME, CELL_BAR, CELL_LAMP}) {
            EXPECT_EQ(CellDirty(row, cell), 0xFFFF) << row << " " << cell;
            EXPECT_EQ(CellDirty(other, cell), 0) << other << " " << cell;
        }
        EXPECT_STREQ(StatusCells.name[other], other == ROW_TX ? "send.dat" : "recv.dat");
        EXPECT_EQ(StatusCells.bps[other], 9600u + static_cast<uint32_t>(other));
        EXPECT_EQ(StatusCells.kbytes[other], 12u + static_cast<uint32_t>(other));
    }
    // The cells are global, so they are reset for later tests; EXPECT failures don't return early,
    // so this still runs.
    StatusCells = StatusCellsRecord{};
}

}  // namespace
