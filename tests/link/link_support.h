// Helpers of the serial port layer's tests: a pseudo-terminal pair named in
// KOVLAN.INI, a recorder of link events, and capture of the message boxes
// (which the offscreen platform prints as "KOVCOM: text" on standard error).
#pragma once

#include <pty.h>

#include <cstdio>
#include <string>
#include <vector>

#include "link/kovcom.h"
#include "platform/comm/comm.h"
#include "platform/comm/idle_hooks.h"
#include "tests/linksim/linksim_child.h"

inline std::vector<int16_t>& Events() {
    static std::vector<int16_t> events;
    return events;
}

inline int16_t RecordEvent(uint32_t, int16_t code) {
    Events().push_back(code);
    return 0;
}

// The events recorded so far; clears the record.
inline std::vector<int16_t> TakeEvents() {
    std::vector<int16_t> e = Events();
    Events().clear();
    return e;
}

inline void WritePorts(const std::string& lines) {
    WriteFileText("KOVLAN.INI", "[General]\nBaud=19200\n\n[Ports]\n" + lines);
}

// A pseudo-terminal: the test keeps the master (the far end) and the slave
// open, and names the slave as COMport in KOVLAN.INI.
struct PtyPair {
    int master = -1;
    int slave = -1;
    std::string path;
    bool Open(unsigned port = 1) {
        if (!OpenRawPty(&master, &slave, &path)) return false;
        WritePorts("COM" + std::to_string(port) + "=" + path + "\n");
        return true;
    }
    void CloseFarEnd() {
        if (master >= 0) close(master);
        if (slave >= 0) close(slave);
        master = -1;
        slave = -1;
    }
    ~PtyPair() { CloseFarEnd(); }
};

// Runs f with standard error captured; returns what was written there.
template <typename F>
std::string CaptureStderr(F f) {
    std::fflush(stderr);
    std::string file = TestDir() + "/stderr.txt";
    int saved = dup(2);
    int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 2);
    close(fd);
    f();
    std::fflush(stderr);
    dup2(saved, 2);
    close(saved);
    return ReadFileText(file);
}

// Waits (at most 2 s) until the driver's receive queue of handle holds n bytes.
// Reading the queue count also clears the error word, so tests of the error
// events do not use this.
inline bool WaitInQueue(int handle, UINT n) {
    int64_t deadline = TestNowMs() + 2000;
    while (TestNowMs() < deadline) {
        COMSTAT stat{};
        GetCommError(handle, &stat);
        if (stat.cbInQue >= n) return true;
        SleepMs(1);
    }
    return false;
}

// Sends bytes from the far end and waits until the port has them all queued.
inline bool Arrive(PtyPair& pty, const std::string& bytes, int handle = 0) {
    COMSTAT before{};
    GetCommError(handle, &before);
    if (!WriteAllTo(pty.master, bytes.data(), bytes.size())) return false;
    return WaitInQueue(handle, before.cbInQue + static_cast<UINT>(bytes.size()));
}
