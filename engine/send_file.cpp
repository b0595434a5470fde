// Timed waits and the sending of one file.
#include "engine/send_file.h"

#include <cstdio>
#include <cstring>

#include "display/log_files.h"
#include "display/status_cells.h"
#include "engine/file_list.h"
#include "engine/frames.h"
#include "engine/host.h"
#include "engine/loopback.h"
#include "engine/outcome.h"
#include "engine/run_state.h"
#include "engine/stop_requests.h"
#include "link/kovcom.h"
#include "platform/base/copy_text.h"
#include "platform/base/locked_block.h"
#include "platform/base/win.h"
#include "settings/paths.h"

uint8_t* fileReadBuffer = nullptr;

namespace {
HGLOBAL fileBufferHandle = nullptr;
}  // namespace

bool AllocateFileBuffer() {
    fileReadBuffer = AllocateLockedBlock(FILE_BUFFER_SIZE, &fileBufferHandle);
    return fileReadBuffer != nullptr;
}

void FreeFileBuffer() {
    FreeLockedBlock(&fileBufferHandle);
    fileReadBuffer = nullptr;
}

namespace {

constexpr int MESSAGE_SIZE = PATH_SIZE + 32;

// The largest file the protocol can describe: the receiver counts its size
// plus the 34 bytes of header and trailer in 32-bit fields.
constexpr int64_t LARGEST_FILE = 0xFFFFFFFFll - (HEADER_FRAME_SIZE + TRAILER_FRAME_SIZE);

// A fault that ends the test: the box, the same words as one line in the log
// (so the LOG file says why the test ended), and the stop.
void ShowFileError(const char* what, const char* path) {
    char message[MESSAGE_SIZE];
    std::snprintf(message, sizeof message, "*** %s: %s ***", what, path);
    LogLine(message);
    OutcomeFileFault(message);
    std::snprintf(message, sizeof message, "%s:\n%s", what, path);
    HostErrorBox(message);
    EndTestOnError(what);
}

}  // namespace

void WaitMs(uint32_t ms) {
    // Elapsed time as a difference of two readings, so a wait that spans the
    // clock's wrap ends on time.
    uint32_t start = ClockMs();
    for (;;) {
        if (static_cast<uint32_t>(ClockMs() - start) >= ms) return;
        SetIdleWakeUp(start + ms);
        PumpEvents();
        if (TestFlags.stopRequested) return;
    }
}

void SendFile(const char* path) {
    // Opens by the path as written in the list. Only a regular file
    // opens; anything else is reported as not found.
    const char* openPath = FileOpenPath(path);
    HFILE file = _lopen(openPath, OF_READ | OF_SHARE_DENY_WRITE);
    if (file == HFILE_ERROR) {
        ShowFileError("File not found", openPath);
        return;
    }

    // The size at open time, in 64 bits. Exactly this many bytes are sent,
    // whatever happens to the file meanwhile, so the data always match the
    // header; a size the 32-bit fields cannot describe is refused before
    // anything goes out.
    int64_t fileSize = FileSize64(file);
    if (fileSize < 0 || fileSize > LARGEST_FILE) {
        _lclose(file);
        ShowFileError(fileSize < 0 ? "File read error" : "File too large", openPath);
        return;
    }
    uint32_t size = static_cast<uint32_t>(fileSize);

    // The name part after the last separator. The header field takes 16
    // bytes of it (SendFileHeader cuts), the TX cell 15 characters.
    const char* separator = std::strrchr(path, PATH_SEPARATOR);
    const char* name = separator != nullptr ? separator + 1 : path;

    // The name goes to the TX row.
    CopyText(StatusCells.name[ROW_TX], name, STATUS_NAME_SIZE);
    CellDirty(ROW_TX, CELL_NAME) = 1;

    // Each read asks for what is left of the size, at most one chunk;
    // a read that brings less (the file shrank, or the disk failed) stops the
    // test without a trailer.
    bool firstChunk = true;
    uint32_t remaining = size;
    if (!TestFlags.stopRequested) {
        for (;;) {
            UINT want = remaining < FILE_BUFFER_SIZE ? remaining : FILE_BUFFER_SIZE;
            UINT n = want == 0 ? 0 : _lread(file, fileReadBuffer, want);
            if (n != want) {
                ShowFileError("File read error", openPath);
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
                NoteFileGoingOut(openPath, size);
                firstChunk = false;
            }
            if (n == 0) break;
            SendFileData(fileReadBuffer, static_cast<uint16_t>(n));
            remaining -= n;
            if (TestFlags.stopRequested) break;
        }
    }

    // The trailer, unless the test is stopping.
    if (!TestFlags.stopRequested) SendFileTrailer();
    TestFlags.sendingFile = 0;
    _lclose(file);
    ClearStatusRow(ROW_TX);
}
