// The status panel's cells and the RX state word.
#include "display/status_cells.h"

#include "platform/base/copy_text.h"

StatusCellsRecord StatusCells{};

void SetRxStatus(const char* text) {
    CopyText(StatusCells.name[ROW_RX], text, STATUS_NAME_SIZE);
    CellDirty(ROW_RX, CELL_NAME) = 1;
}
