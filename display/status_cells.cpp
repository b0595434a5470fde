// The status panel's cells and the RX state word.
#include "display/status_cells.h"

#include "platform/base/copy_text.h"

// Both functions only change this shared record and mark cells; the drawing comes later, when
// RefreshStatus finds a nonzero mark, paints that cell and clears the mark.
StatusCellsRecord StatusCells{};

void SetRxStatus(const char* text) {
    CopyText(StatusCells.name[ROW_RX], text, STATUS_NAME_SIZE);
    CellDirty(ROW_RX, CELL_NAME) = 1;
}

void ClearStatusRow(int row) {
    StatusCells.name[row][0] = '\0';
    StatusCells.bps[row] = 0;
    StatusCells.kbytes[row] = 0;
    CellDirty(row, CELL_NAME) = 0xFFFF;
    CellDirty(row, CELL_BAR) = 0xFFFF;
    CellDirty(row, CELL_LAMP) = 0xFFFF;
}
