// The loopback test (see loopback.h): the master's test on a port that
// answers itself, with the receiver's view of each returning file kept so a
// file that failed its check can be set against what was sent.
#include "engine/loopback.h"

#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "display/log_files.h"
#include "engine/bit_errors.h"
#include "engine/clock_offset.h"
#include "engine/drivers.h"
#include "engine/frames.h"
#include "engine/receiver.h"
#include "engine/run_state.h"
#include "platform/base/win.h"
#include "settings/settings.h"

namespace {

bool loopbackTest = false;

// The most of one file held for a comparison, sent and received alike; the
// bytes of a larger file beyond it are not compared.
constexpr size_t COMPARE_LIMIT = size_t{64} << 20;
// Files sent whose frames have not come back yet; a line that loses whole
// headers cannot make the list grow without end.
constexpr size_t MAX_FILES_OUT = 1024;

struct FileOut {
    uint8_t nameField[FRAME_NAME_SIZE];
    uint32_t size;
    std::string path;
};

// The size the header of the file coming back announces.
uint32_t returningSize = 0;

std::deque<FileOut> filesOut;
// The file whose frames are coming back, and what of its data has come.
FileOut returning;
bool returningKnown = false;
std::vector<uint8_t> returned;

// Files come back in the order they went out: a header names the oldest
// file out of that name, and those before it never came back. A header
// whose name a bit error changed is taken as the oldest file out.
void FileReturns(const uint8_t* nameField, uint32_t size) {
    returned.clear();
    returningSize = size;
    returningKnown = false;
    for (std::size_t i = 0; i < filesOut.size(); ++i) {
        if (std::memcmp(filesOut[i].nameField, nameField, FRAME_NAME_SIZE) != 0) continue;
        filesOut.erase(filesOut.begin(), filesOut.begin() + static_cast<std::ptrdiff_t>(i));
        break;
    }
    if (filesOut.empty()) return;
    returning = filesOut.front();
    filesOut.pop_front();
    returningKnown = true;
}

void DataReturns(const uint8_t* bytes, uint16_t count) {
    if (!returningKnown) return;
    std::size_t room = COMPARE_LIMIT - returned.size();
    returned.insert(returned.end(), bytes, bytes + (count < room ? count : room));
}

// The bytes the file held as it was sent, read again from its path (up to
// COMPARE_LIMIT of them); false when it cannot be read any more.
bool ReadSentBytes(const FileOut& file, std::vector<uint8_t>* bytes) {
    HFILE handle = _lopen(file.path.c_str(), OF_READ | OF_SHARE_DENY_WRITE);
    if (handle == HFILE_ERROR) return false;
    std::size_t want = file.size < COMPARE_LIMIT ? file.size : COMPARE_LIMIT;
    bytes->resize(want);
    std::size_t got = 0;
    while (got < want) {
        UINT chunk = want - got < 0x10000 ? static_cast<UINT>(want - got) : 0x10000;
        UINT n = _lread(handle, bytes->data() + got, chunk);
        if (n == 0 || n > chunk) break;
        got += n;
    }
    _lclose(handle);
    bytes->resize(got);
    return got == want;
}

void FileReturned(bool checkedOut) {
    bool known = returningKnown;
    returningKnown = false;
    // A file that checked out came back as it was sent: every bit of it
    // compared, none wrong.
    if (checkedOut) BitErrorsFileChecked(returningSize);
    if (checkedOut || !known) {
        returned.clear();
        return;
    }
    std::vector<uint8_t> sent;
    if (ReadSentBytes(returning, &sent)) {
        char name[4 * FRAME_NAME_SIZE + 1];
        EscapeControls(name, sizeof name, returning.nameField, FRAME_NAME_SIZE);
        CheckReturnedFile(name, sent.data(), sent.size(), returned.data(), returned.size());
    }
    returned.clear();
}

const ReceivedFileTap returningFiles{FileReturns, DataReturns, FileReturned};

void ForgetFiles() {
    filesOut.clear();
    returningKnown = false;
    returned.clear();
    returned.shrink_to_fit();
}

}  // namespace

void RunLoopback() {
    loopbackTest = true;
    ForgetFiles();
    // A loopback plug carries no modem dialogue and no list back.
    Settings.ConnectMode = 0;
    Settings.Bidirectional = 0;
    UseOwnClock(true);
    BitErrorsTestStarts();
    SetReceivedFileTap(&returningFiles);
    RunMaster();
    SetReceivedFileTap(nullptr);
    UseOwnClock(false);
    ForgetFiles();
}

bool LoopbackTest() { return loopbackTest; }

void ResetLoopback() {
    loopbackTest = false;
    ForgetFiles();
    SetReceivedFileTap(nullptr);
    UseOwnClock(false);
}

const char* TestRoleName() {
    if (loopbackTest) return "loopback";
    return TestFlags.slaveMode != 0 ? "slave" : "master";
}

void NoteFileGoingOut(const char* path, uint32_t size) {
    if (!loopbackTest) return;
    if (filesOut.size() >= MAX_FILES_OUT) filesOut.pop_front();
    FileOut file;
    std::memcpy(file.nameField, SentNameField(), FRAME_NAME_SIZE);
    file.size = size;
    file.path = path;
    filesOut.push_back(file);
}

void CheckReturnedFile(const char* name, const uint8_t* sent, size_t sentSize, const uint8_t* received,
                       size_t receivedSize) {
    BitErrorsFileFailed(name, sent, sentSize, received, receivedSize);
}
