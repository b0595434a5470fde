// Timed waits and the sending of one file.
#include "engine/send_file.h"

#include <cstdio>
#include <cstring>

#include "app/shell.h"
#include "app/test_state.h"
#include "engine/file_list.h"
#include "engine/frames.h"
#include "link/kovcom.h"

namespace {

constexpr int MESSAGE_SIZE = PATH_SIZE + 32;

void ShowFileError(const char* format, const char* path) {
    char message[MESSAGE_SIZE];
    std::snprintf(message, sizeof message, format, path);
    ErrorBox(message);
    TestFlags.stopRequested = 1;
}

// Empties the TX row at the end of a file: name, rate and kilobytes, all
// three cells redrawn (a whole-row reset marks them 0xFFFF).
void ResetTxRow() {
    StatusCells.name[ROW_TX][0] = '\0';
    StatusCells.bps[ROW_TX] = 0;
    StatusCells.kbytes[ROW_TX] = 0;
    CellDirty(ROW_TX, CELL_NAME) = 0xFFFF;
    CellDirty(ROW_TX, CELL_BAR) = 0xFFFF;
    CellDirty(ROW_TX, CELL_LAMP) = 0xFFFF;
}

}  // namespace

void WaitMs(uint32_t ms) {
    // Elapsed time as a difference of two readings, so a wait that spans the
    // clock's wrap ends on time.
    uint32_t start = ClockMs();
    for (;;) {
        if (static_cast<uint32_t>(ClockMs() - start) >= ms) return;
        PumpEvents();
        if (TestFlags.stopRequested) return;
    }
}

void SendFile(const char* path) {
    // 1, 2: open by the path as written in the list.
    const char* openPath = FileOpenPath(path);
    HFILE file = _lopen(openPath, OF_READ | OF_SHARE_DENY_WRITE);
    if (file == HFILE_ERROR) {
        ShowFileError("File not found:\n%s", openPath);
        return;
    }

    // 3: size at open time.
    uint32_t size = static_cast<uint32_t>(_llseek(file, 0, 2));
    _llseek(file, 0, 0);

    // 4: name part after the last separator. The header field takes 16
    // bytes of it (SendFileHeader cuts), the TX cell 15 characters.
    const char* separator = std::strrchr(path, PATH_SEPARATOR);
    const char* name = separator != nullptr ? separator + 1 : path;

    // 5
    CopyText(StatusCells.name[ROW_TX], name, STATUS_NAME_SIZE);
    CellDirty(ROW_TX, CELL_NAME) = 1;

    // 6, 7
    bool firstChunk = true;
    if (!TestFlags.stopRequested) {
        for (;;) {
            UINT n = _lread(file, fileReadBuffer, FILE_BUFFER_SIZE);
            if (n == static_cast<UINT>(HFILE_ERROR)) {
                ShowFileError("File read error:\n%s", openPath);
                break;
            }
            if (firstChunk) {
                // The first chunk is read while the previous frame drains;
                // the header goes out once the transmit queue is empty (or
                // the link was reported lost).
                while (!TestFlags.transmitterIdle) {
                    PumpEvents();
                    if (TestFlags.stopRequested || TestFlags.disconnected) break;
                }
                if (TestFlags.stopRequested) break;
                TestFlags.sendingFile = 1;
                SendFileHeader(size, name);
                firstChunk = false;
            }
            if (n == 0) break;
            SendFileData(fileReadBuffer, static_cast<uint16_t>(n));
            if (TestFlags.stopRequested) break;
        }
    }

    // 8
    if (!TestFlags.stopRequested) SendFileTrailer();
    TestFlags.sendingFile = 0;
    _lclose(file);
    ResetTxRow();
}
