// Helpers shared by the unit tests.
#pragma once

#include <atomic>
#include <string>
#include <thread>

// The private directory of this test process; its "work" folder is the
// current directory when the test starts.
const std::string& TestDir();

// Whole contents of a file ("" when it cannot be read).
std::string ReadFileText(const std::string& path);
// Writes text to a file, replacing it.
void WriteFileText(const std::string& path, const std::string& text);

// The shared sections of a settings file saved with every default, in the
// saving order, up to and including the blank line before the copy's section.
extern const char* const DEFAULT_SHARED_SECTIONS;

// Opens a pseudo-terminal pair for a test to play the far end: the slave side
// (the end the program opens, through its path) in raw mode, the master side
// non-blocking. Both stay open so the program never sees a hang-up.
bool OpenRawPty(int* master, int* slave, std::string* path);

// A FIFO made at path for a test that opens one. While the guard lives, a
// thread opens the FIFO from the other side every 200 ms once afterMs have
// passed, so code that blocked in opening it gets free again and the test
// fails on its checks instead of hanging.
class FifoGuard {
public:
    FifoGuard(const std::string& path, int afterMs);
    ~FifoGuard();
    FifoGuard(const FifoGuard&) = delete;
    FifoGuard& operator=(const FifoGuard&) = delete;

private:
    std::atomic<bool> done_{false};
    std::thread thread_;
};
