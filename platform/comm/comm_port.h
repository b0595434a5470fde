// Inside the communications driver (see comm.h): the port table the Win-style
// calls work on, and the seam between a port's queues and its transport.
//
// comm.cpp holds the Win-style calls and the table; comm_service.cpp moves
// bytes between the queues and the transport; comm_pacing.cpp paces what is
// handed to a device whose queue cannot be seen; comm_idle.cpp holds the
// message queue's idle-wait hooks; comm_status.cpp what the driver tells of a
// port beyond the Win-style calls. The transports: comm_tty.cpp (terminal
// devices) and comm_net_port.cpp (network ports, over comm_net.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include <linux/serial.h>
#include <sys/types.h>

#include "platform/comm/comm.h"

struct TtyLine;

constexpr int MAX_PORTS = 8;
constexpr int TEXT_SIZE = 256;
constexpr UINT MAX_QUEUE = 0xFFFF;

constexpr int ARRIVAL_BATCHES = 256;

struct Arrival {
    uint64_t us;  // the clock (TimerCountMicroseconds) when the read brought them
    UINT count;
};

struct PortTransport;

struct Port {
    bool used;
    int fd;
    unsigned comNumber;
    char path[TEXT_SIZE];
    dev_t rdev;
    bool isPty;                      // a pseudo-terminal, or a network port: both are paced
    const PortTransport* transport;  // how bytes reach the device
    int netSlot;                     // a network port's slot in comm_net.h's table
    bool hungUp;
    char hangUpReason[TEXT_SIZE];  // what the system said when the device went away

    uint8_t* rx;
    UINT rxSize;
    UINT rxHead;  // oldest byte
    UINT rxCount;
    uint8_t* tx;
    UINT txSize;
    UINT txHead;
    UINT txCount;

    // When the queued bytes came from the device, oldest first: each batch
    // is one read of the device, its clock reading and how many of its bytes
    // are still queued. The batches' counts add up to rxCount.
    Arrival arrivals[ARRIVAL_BATCHES];
    int arrivalHead;
    int arrivalCount;
    uint64_t lastReadArrivalUs;  // of the last byte the latest ReadComm delivered
    // Bytes came from the device, or a read left some behind, since the idle
    // wait last looked: the program has input to take before it sleeps.
    bool rxFresh;

    UINT errors;     // accumulated CE_* bits
    UINT eventMask;  // EV_* bits that are recorded
    UINT events;     // recorded EV_* bits
    DCB dcb;
    uint32_t speed;  // bit/s the line runs at (pacing on pseudo-terminals)

    bool waitTxEmpty;            // bytes were queued since EV_TXEMPTY was last recorded
    bool kernelFull;             // the device took no more: no write until it reports room (POLLOUT)
    int64_t kernelFullNs;        // when the device last refused bytes
    int64_t lastInputNs;         // when bytes last came from the device
    int64_t lastEmptyReadNs;     // when a read of the device last found nothing
    int64_t inputDeferredUntil;  // the program needs no look at input before this
    int64_t inputPausedUntil;    // the transport takes no input before this (a flood of a server's talk)
    int64_t lineBusyUntil;       // pseudo-terminal: when the bytes handed over have left

    bool hasLines;  // the device reports modem lines
    // Carrier detect (DCD) as the device last reported it; carrierKnown is
    // false for a device that reports none (a pseudo-terminal, a server
    // whose line shows no modem lines). A change records EV_RLSD.
    bool carrierKnown;
    bool carrierOn;
    bool fakeCarrier;  // a test stands in for DCD, with fakeCarrierOn
    bool fakeCarrierOn;
    bool fakeLines;  // a test stands in for the modem lines
    bool fakeCts;
    bool ctsOn;
    bool flowHeld;  // the far end asked for a pause in what is sent (a network server's FLOWCONTROL-SUSPEND)
    bool hasCounters;
    serial_icounter_struct counters;
    bool hasLsr;
    CommLineCounts lineCounts;  // since the open, for the test summary
    bool fakeCounts;            // a test feeds the line error counters
    int64_t heldSinceNs;        // transmission held (TxHeld) with bytes waiting since then; 0 while not
};

// What a transport does for the queues above it; each open port points at
// its transport's table. Reads and writes behave as on a non-blocking device.
struct PortTransport {
    ssize_t (*read)(Port& p, void* buffer, size_t size);
    ssize_t (*write)(Port& p, const void* buffer, size_t size);
    // Samples the modem lines (and what else the device reports with them)
    // into *cts, which holds "on" for a device without lines; false when the
    // device went away meanwhile.
    bool (*sampleLines)(Port& p, bool* cts);
    // The device's own line error counters into the port's counts and events.
    void (*readErrorCounters)(Port& p);
    // Bytes the device has taken that have not left it yet.
    UINT (*outQueue)(const Port& p);
    // The device's transmitter has sent its last bit.
    bool (*transmitterEmpty)(const Port& p);
    // 0, -1 when the device refuses the settings, -2 when it refuses the speed.
    int (*setLine)(Port& p, const TtyLine& line);
    uint32_t (*lineSpeed)(const Port& p);
    // SETDTR, CLRDTR, SETRTS or CLRRTS.
    void (*modemControl)(Port& p, int function);
    // 1 when the line may run at the high rates (QUERY_ENHANCED_PORT).
    int (*acceptsHighRates)(Port& p);
    // COMM_TX_QUEUE or COMM_RX_QUEUE: what the device itself still holds.
    void (*flush)(Port& p, int queue);
    // 1 when the device reports line errors for the test summary.
    int (*reportsLineCounts)(const Port& p);
    void (*close)(Port& p);
};

extern Port g_ports[MAX_PORTS];

int64_t CommNowNs();
void CopyBounded(char* dest, const char* src, int size);
Port* FindPort(int handle);
void RecordEvent(Port& p, UINT event);

// ---------------------------------------------------------------- opening

// The open failed: CommLastOpenError tells path and reason.
void NoteOpenFailure(const char* path, const char* reason);
// Fills slot handle of the table with a fresh port on fd and its queues.
Port& StartPort(int handle, const PortTransport* transport, int fd, unsigned com, const char* path, uint8_t* rx,
                UINT rxSize, uint8_t* tx, UINT txSize);
// The port is set up (its speed known): the initial DCB, no open error.
// Returns handle.
int PortOpened(Port& p, int handle);
// A terminal device and a network port (NetIsAddress) into slot handle:
// the handle, or an IE_* error with the reason noted.
int TtyOpenPort(int handle, unsigned com, const char* path, UINT rxQueueSize, UINT txQueueSize);
int NetOpenPort(int handle, unsigned com, const char* path, UINT rxQueueSize, UINT txQueueSize);
// The driver's description of the terminal device at path (CommDriverInfo;
// comm_tty_info.cpp).
int TtyDriverInfo(const char* path, char* name, int nameSize, char* version, int versionSize);
// The kernel's device tree (normally /sys).
const char* SysfsRoot();
// The tty's own directory in the device tree for the device at path
// (ROOT/devices/.../tty/ttyUSB0), resolved; false when the tree has none.
bool TtyClassDir(const char* path, char* dir, int size);
// The bus driver of the device at path from the device tree alone.
bool TtySysfsDriver(const char* path, char* name, int size);
// The usb-serial latency timer's file of the tty whose directory is ttyDir;
// false when its driver has none.
bool LatencyTimerPath(const char* ttyDir, char* out, int size);
// The open terminal port (not a network one) of number com, or null.
Port* FindTtyPortOf(unsigned com);
// The character device major numbers of pseudo-terminals.
bool IsPtyMajor(unsigned maj);

// ---------------------------------------------------------------- servicing

// The reason given when a read finds the end of the device's data.
constexpr char DEVICE_HUNG_UP[] = "Device hung up";
// The device went away: reason is what the system reported.
void HangUp(Port& p, const char* reason);
// Moves bytes between the port's queues and its device, samples its lines.
void ServicePort(Port& p);
bool TxHeld(const Port& p);

// A device that refused bytes is written to again once the idle wait has seen
// it report room (POLLOUT), or after this long in case it never does; until
// then every pass would otherwise retry the write and be refused again.
constexpr int64_t FULL_RECHECK_NS = 100000000;
bool AwaitingRoom(const Port& p, int64_t now);

// The first n queued bytes were read (see comm_service.cpp).
void TakeArrivals(Port& p, UINT n);
void ForgetArrivals(Port& p);
