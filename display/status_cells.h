// The values behind the status panel: the name, bar and lamp cells of the TX
// and RX rows, which of them need drawing, and the lamp colours.
#pragma once

#include <cstdint>

constexpr int ROW_TX = 0;
constexpr int ROW_RX = 1;
constexpr int CELL_NAME = 0;
constexpr int CELL_BAR = 1;
constexpr int CELL_LAMP = 2;

constexpr int16_t LAMP_RED = 0;
constexpr int16_t LAMP_YELLOW = 1;
constexpr int16_t LAMP_GREEN = 2;
constexpr int16_t LAMP_GREY = 3;

constexpr int STATUS_NAME_SIZE = 16;  // 15 characters and the terminator

struct StatusCellsRecord {
    uint16_t dirty[6];  // index row * 3 + cell
    char name[2][STATUS_NAME_SIZE];
    int16_t lamp[2];
    uint32_t bps[2];
    uint32_t kbytes[2];
};

extern StatusCellsRecord StatusCells;

inline uint16_t& CellDirty(int row, int cell) { return StatusCells.dirty[row * 3 + cell]; }

// Puts a state word (cut to 15 characters) into the RX name cell.
void SetRxStatus(const char* text);
// Empties a row: its name, rate and kilobytes; all three of its cells are
// redrawn whole (0xFFFF). The lamp keeps its colour.
void ClearStatusRow(int row);
