// Device trees laid out as the kernel's sysfs is for a USB serial adapter
// with a latency timer (FTDI-like), a USB modem without one (CDC ACM-like)
// and a plain UART, keyed by the device number of a given device (a test's
// pseudo-terminal), with a /dev/serial/by-id directory beside them.
#pragma once

#include <string>

enum class AdapterKind { Ftdi, CdcAcm, Uart };

struct AdapterTree {
    std::string root;          // the sysfs root to hand the program
    std::string byIdDir;       // its /dev/serial/by-id
    std::string latencyTimer;  // the FTDI tree's latency timer file, else ""
};

// Builds the tree of kind under dir for the device at devicePath; the FTDI
// tree's latency timer reads timerMs.
AdapterTree BuildAdapterTree(const std::string& dir, AdapterKind kind, const std::string& devicePath, int timerMs = 16);
