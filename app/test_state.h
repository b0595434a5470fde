// The run-time records a test shares between the event pump, the serial link,
// the engine and the display: the flags, the receive idle time and the values
// behind the status panel, with the three small operations that touch the
// user interface from inside the engine.
#pragma once

#include <cstdint>

struct TestFlagsRecord {
    int16_t stopRequested;
    int16_t testRunning;
    int16_t connected;
    int16_t slaveMode;
    int16_t disconnected;
    int16_t sendingFile;
    int16_t transmitterIdle;
    int16_t syncReceived;
    int16_t quitRequested;
    int16_t exitCode;
};

extern TestFlagsRecord TestFlags;
extern uint32_t rxIdleSince;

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

// Modal "KOVCOM" box with the stop icon and no owner; returns the box's result.
int ErrorBox(const char* text);
// Puts a state word (cut to 15 characters) into the RX name cell.
void SetRxStatus(const char* text);
// Sets testRunning and greys or enables menu bar positions 1 to 7.
void SetTestRunning(int16_t value);
