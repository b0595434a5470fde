// Network ports of the communications driver: a [Ports] value of
// "tcp://HOST:PORT" (the raw byte stream of a serial device server) or
// "rfc2217://HOST:PORT" (telnet with the COM port option, which also sets the
// line and reports the modem and line state). HOST is a name, an IPv4
// address or an IPv6 address in brackets.
//
// These are the calls the driver makes where a tty would be opened, read,
// written, set, polled and closed; a network port is known to the driver by
// a slot number of this file's table and a socket it can wait on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sys/types.h>

#include "platform/base/win.h"

struct CommLineCounts;
struct TtyLine;

enum class NetKind { RawTcp, Rfc2217 };

constexpr int NET_HOST_SIZE = 256;

struct NetAddress {
    NetKind kind;
    char host[NET_HOST_SIZE];  // without the brackets of an IPv6 address
    uint16_t port;
};

// How long an open may take: connecting, and for rfc2217:// the server's
// acceptance of the COM port option.
constexpr int NET_OPEN_LIMIT_MS = 5000;

// 1 when path names a network port (by its scheme), else 0.
int NetIsAddress(const char* path);
// Splits "scheme://HOST:PORT". Returns 1, or 0 with the reason in reason.
int NetParseAddress(const char* path, NetAddress* address, char* reason, int reasonSize);

// Connects (within NET_OPEN_LIMIT_MS). Returns the slot (>= 0) with the
// socket in *fd, or -1 with the system's reason in reason.
int NetOpen(const char* path, int* fd, char* reason, int reasonSize);
// Closes the connection (for rfc2217:// after DTR off, as a closing port
// drops it).
void NetClose(int slot);

// Read and write as on a non-blocking device: data bytes only (the telnet
// commands are handled inside), -1 with errno EAGAIN when nothing moves now,
// 0 from a read when the server closed the connection.
ssize_t NetRead(int slot, void* buffer, size_t size);
ssize_t NetWrite(int slot, const void* buffer, size_t size);

// Sets the line: 0, -1 when the server does not answer, -2 when it answers
// the speed with another one; the reason of a -1 or -2 goes to reason. The
// first setting that succeeds on an rfc2217:// port also purges the
// server's buffers (what an earlier run left there is nobody's data).
int NetSetLine(int slot, const TtyLine& line, char* reason, int reasonSize);
// The speed in bit/s the line runs at: the server's answer for rfc2217://,
// the speed last set for tcp://.
uint32_t NetLineSpeed(int slot);
// SETDTR, CLRDTR, SETRTS, CLRRTS of EscapeCommFunction.
void NetModemControl(int slot, int function);
// COMM_TX_QUEUE or COMM_RX_QUEUE of FlushComm: the server's queue is purged too.
void NetPurge(int slot, int queue);
// The modem and line state the server reported since the last call: *cts
// (left as it is while the server has reported none), EV_* bits of what
// changed, CE_* bits ORed into *errors, and into *counts one for each
// notification that named a kind of error (and one for a receive queue
// that overflowed).
UINT NetServiceLines(int slot, bool* cts, UINT* errors, CommLineCounts* counts);
// 1 while the server of an RFC 2217 port has asked for a pause in what is
// sent to it (FLOWCONTROL-SUSPEND) and not yet for its end.
int NetFlowSuspended(int slot);
// The monotonic time (NetNowNs) before which a read takes nothing from the
// socket, so it need not be waited on (a server whose commands come faster
// than they are read); 0 when reads take what comes.
int64_t NetInputPausedUntil(int slot);
// 1 for an RFC 2217 port, whose server notifies line errors; 0 for raw TCP.
int NetReportsLineState(int slot);
// The CD bit of the server's latest modem state: 1 on, 0 off, -1 while the
// server has shown no modem line on (a line without them reports all off)
// or the port is a raw TCP one.
int NetCarrierDetect(int slot);
// The driver's description: "rfc2217" or "tcp" and the server's address.
int NetDriverInfo(const char* path, char* name, int nameSize, char* version, int versionSize);
