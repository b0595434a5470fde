// The communications driver: the classic serial port calls (OpenComm and the
// rest) over the kernel's termios interface.
//
// Each open port has a receive queue and a transmit queue of the sizes given to
// OpenComm. Bytes move between those queues and the non-blocking device on
// every call into the driver and from the message queue's idle wait, much as
// the interrupt handler of a serial port would move them. The driver keeps the
// error word and the event bits the program reads and clears with
// GetCommError and GetCommEventMask.
//
// Device names "comN" map to the path in key COMN of section [Ports] of the
// program's settings file in the current directory (default /dev/ttyS0 ..
// for COM1 ..).
#pragma once

#include <cstdint>

#include "platform/base/win.h"

// ---------------------------------------------------------------- OpenComm results
constexpr int IE_BADID = -1;      // the name is not a known device
constexpr int IE_OPEN = -2;       // the device is already open (here or exclusively elsewhere)
constexpr int IE_NOPEN = -3;      // the device is not open
constexpr int IE_MEMORY = -4;     // the queues cannot be allocated
constexpr int IE_DEFAULT = -5;    // error in the default parameters
constexpr int IE_HARDWARE = -10;  // missing device, not a terminal, or no permission
constexpr int IE_BYTESIZE = -11;  // invalid byte size
constexpr int IE_BAUDRATE = -12;  // unsupported speed

// ---------------------------------------------------------------- error word (GetCommError)
constexpr UINT CE_RXOVER = 0x0001;    // receive queue overflow
constexpr UINT CE_OVERRUN = 0x0002;   // the device lost received bytes
constexpr UINT CE_RXPARITY = 0x0004;  // parity error
constexpr UINT CE_FRAME = 0x0008;     // framing error
constexpr UINT CE_BREAK = 0x0010;     // break received
constexpr UINT CE_CTSTO = 0x0020;
constexpr UINT CE_DSRTO = 0x0040;
constexpr UINT CE_RLSDTO = 0x0080;
constexpr UINT CE_TXFULL = 0x0100;  // transmit queue full
constexpr UINT CE_PTO = 0x0200;
constexpr UINT CE_IOE = 0x0400;
constexpr UINT CE_DNS = 0x0800;
constexpr UINT CE_OOP = 0x1000;
constexpr UINT CE_MODE = 0x8000;  // invalid handle or mode

// ---------------------------------------------------------------- event bits
constexpr UINT EV_RXCHAR = 0x0001;
constexpr UINT EV_RXFLAG = 0x0002;
constexpr UINT EV_TXEMPTY = 0x0004;  // transmit queue and device output both ran empty
constexpr UINT EV_CTS = 0x0008;      // CTS changed
constexpr UINT EV_DSR = 0x0010;
constexpr UINT EV_RLSD = 0x0020;
constexpr UINT EV_BREAK = 0x0040;
constexpr UINT EV_ERR = 0x0080;  // a line status error (framing, overrun, parity)
constexpr UINT EV_RING = 0x0100;
constexpr UINT EV_PERR = 0x0200;
constexpr UINT EV_CTSS = 0x0400;
constexpr UINT EV_DSRS = 0x0800;
constexpr UINT EV_RLSDS = 0x1000;
constexpr UINT EV_RINGTE = 0x2000;

// ---------------------------------------------------------------- COMSTAT
constexpr BYTE CSTF_CTSHOLD = 0x01;  // transmission held: CTS is off
constexpr BYTE CSTF_DSRHOLD = 0x02;
constexpr BYTE CSTF_RLSDHOLD = 0x04;
constexpr BYTE CSTF_XOFFHOLD = 0x08;
constexpr BYTE CSTF_XOFFSENT = 0x10;
constexpr BYTE CSTF_EOF = 0x20;
constexpr BYTE CSTF_TXIM = 0x40;

struct COMSTAT {
    BYTE status;    // CSTF_* bits
    UINT cbInQue;   // bytes waiting in the receive queue
    UINT cbOutQue;  // bytes not yet sent (transmit queue and device output)
};

// ---------------------------------------------------------------- DCB
// The flag word of the DCB, bit by bit.
constexpr WORD DCB_fBinary = 0x0001;
constexpr WORD DCB_fRtsDisable = 0x0002;
constexpr WORD DCB_fParity = 0x0004;
constexpr WORD DCB_fOutxCtsFlow = 0x0008;
constexpr WORD DCB_fOutxDsrFlow = 0x0010;
constexpr WORD DCB_fDtrDisable = 0x0080;
constexpr WORD DCB_fOutX = 0x0100;
constexpr WORD DCB_fInX = 0x0200;
constexpr WORD DCB_fPeChar = 0x0400;
constexpr WORD DCB_fNull = 0x0800;
constexpr WORD DCB_fChEvt = 0x1000;
constexpr WORD DCB_fDtrflow = 0x2000;
constexpr WORD DCB_fRtsflow = 0x4000;

constexpr BYTE NOPARITY = 0;
constexpr BYTE ODDPARITY = 1;
constexpr BYTE EVENPARITY = 2;
constexpr BYTE MARKPARITY = 3;
constexpr BYTE SPACEPARITY = 4;
constexpr BYTE ONESTOPBIT = 0;
constexpr BYTE ONE5STOPBITS = 1;
constexpr BYTE TWOSTOPBITS = 2;

// Speed codes of the BaudRate field. A value below 0xFEFF is the speed itself.
constexpr WORD CBR_110 = 0xFF10;
constexpr WORD CBR_300 = 0xFF11;
constexpr WORD CBR_600 = 0xFF12;
constexpr WORD CBR_1200 = 0xFF13;
constexpr WORD CBR_2400 = 0xFF14;
constexpr WORD CBR_4800 = 0xFF15;
constexpr WORD CBR_9600 = 0xFF16;
constexpr WORD CBR_14400 = 0xFF17;
constexpr WORD CBR_19200 = 0xFF18;
constexpr WORD CBR_38400 = 0xFF1B;
constexpr WORD CBR_56000 = 0xFF1F;
constexpr WORD CBR_115200_CODE = 0xFEFF;
constexpr WORD CBR_230400_CODE = 0xFF81;
constexpr WORD CBR_460800_CODE = 0xFF82;
constexpr WORD CBR_921600_CODE = 0xFF83;

struct DCB {
    BYTE Id;        // the port's handle; SetCommState finds the port by it
    WORD BaudRate;  // speed or speed code
    BYTE ByteSize;  // 5..8
    BYTE Parity;    // NOPARITY ..
    BYTE StopBits;  // ONESTOPBIT ..
    WORD RlsTimeout;
    WORD CtsTimeout;
    WORD DsrTimeout;
    WORD Flags;  // DCB_f* bits
    char XonChar;
    char XoffChar;
    WORD XonLim;
    WORD XoffLim;
    char PeChar;
    char EofChar;
    char EvtChar;
    WORD TxDelay;
};

// ---------------------------------------------------------------- EscapeCommFunction codes
constexpr int SETXOFF = 1;
constexpr int SETXON = 2;
constexpr int SETRTS = 3;
constexpr int CLRRTS = 4;
constexpr int SETDTR = 5;
constexpr int CLRDTR = 6;
constexpr int RESETDEV = 7;
// Driver-specific: returns 1 when the device is an enhanced port, one that
// accepts 921600 bit/s; 0 otherwise.
constexpr int QUERY_ENHANCED_PORT = 13;

// ---------------------------------------------------------------- FlushComm queues
constexpr int COMM_TX_QUEUE = 0;
constexpr int COMM_RX_QUEUE = 1;

// ---------------------------------------------------------------- the calls
// Opens "comN" with queues of the given sizes (1..65535 bytes each).
// Returns the handle (>= 0) or an IE_* code.
int OpenComm(LPCSTR name, UINT rxQueueSize, UINT txQueueSize);
int CloseComm(int handle);
// Reads up to count bytes from the receive queue; returns the count moved, or
// a negative value for a bad handle.
int ReadComm(int handle, void* buffer, int count);
// Puts up to count bytes into the transmit queue; returns the count taken, or
// a negative value for a bad handle.
int WriteComm(int handle, const void* buffer, int count);
// Returns and clears the error word; fills stat when it is not null.
int GetCommError(int handle, COMSTAT* stat);
int GetCommState(int handle, DCB* dcb);
// Applies a DCB to the port dcb->Id; 0, or IE_BAUDRATE / IE_BYTESIZE / IE_DEFAULT
// for settings the device refuses (the line then keeps its previous setting).
int SetCommState(const DCB* dcb);
// Selects which events are recorded; returns the address of the port's event
// word (null for a bad handle).
UINT* SetCommEventMask(int handle, UINT mask);
// Returns the recorded events and clears the bits given in clearMask.
UINT GetCommEventMask(int handle, int clearMask);
LONG EscapeCommFunction(int handle, int function);
int FlushComm(int handle, int queue);

// ---------------------------------------------------------------- extras of this driver
// The device path and the system's reason of the last OpenComm that failed,
// or of a line setting that a network port's server did not take since
// (its server did not answer, or set another speed), for the port error
// box. Returns 0 when the last open succeeded and no such setting followed
// (or none failed yet); both texts are then empty.
int CommLastOpenError(char* path, int pathSize, char* reason, int reasonSize);

// The settings file, in the current directory, whose [Ports] section names
// the device of each "comN"; the program names it at start-up. Without one
// every "comN" is its default.
void CommSetPortsFile(const char* fileName);

// The device path that "comN" maps to (from [Ports] of the ports file or the
// default), into path. Returns 0 for a port number of 0.
int CommDevicePath(unsigned port, char* path, int pathSize);

// For this run, "comN" maps to path instead of its [Ports] key (a null or
// empty path removes the override).
void CommSetDevicePath(unsigned port, const char* path);

// Sets the line of an open port to exactly this many bit/s, past the table
// of speed codes that the DCB can hold. 0, or IE_BAUDRATE when the device
// refuses the rate (the line then keeps its previous setting).
int SetCommLineSpeed(int handle, DWORD speed);

// Describes the driver behind COMport: the tty driver's name from sysfs (for
// example serial8250, ftdi_sio) or "pseudo-terminal", and the kernel release as
// its version. Returns 1 when the driver is known, 0 when the device cannot be
// found (the texts are then empty).
int CommDriverInfo(unsigned port, char* name, int nameSize, char* version, int versionSize);

// The speed in bit/s the device is really set to (read back from the kernel);
// 0 for a bad handle.
DWORD CommLineSpeed(int handle);

// When the last byte that the latest ReadComm delivered came from the
// device: the clock reading (TimerCountMicroseconds) of the driver's read
// that brought it. Bytes are read from the device as soon as it has them
// (the idle wait watches every open device), so this is their arrival; a
// program times frames by it rather than by when it got round to reading.
// 0 before any byte was delivered.
uint64_t CommLastReadArrival(int handle);

// The program will not look at this port's input for the next ms
// milliseconds (0 ends that at once): meanwhile the idle wait does not wake
// for it, and bytes that come are read (and stamped) by the next service
// after. A reader in the middle of a long frame, which knows that no byte it
// must time can come that soon, uses it so that a flowing line does not
// wake it for every burst.
void CommDeferInput(int handle, int ms);

// 1 when the driver has seen the device hang up (the far end of a
// pseudo-terminal closed, an adapter unplugged); reads and writes then move
// nothing until the port is closed.
int CommHungUp(int handle);
// The system's reason for the hang-up ("Device hung up" when the device
// simply ended, else the text of the error a read or write met, for example
// "Input/output error"), into reason. Returns 1 when the port has hung up;
// 0, with an empty text, when it has not or the handle is bad.
int CommHangUpReason(int handle, char* reason, int reasonSize);

// What the line did since the port was opened: the device's error counts
// (TIOCGICOUNT, or a network port's line-state notifications), the receive
// queue overflows the driver itself saw, and how long the transmitter was
// held with bytes to send (by CTS, or by a network port's server that asked
// for a pause in what it is sent). A count that reaches the largest value
// stays there rather than starting again from 0.
struct CommLineCounts {
    uint32_t framing;
    uint32_t parity;
    uint32_t overrun;   // the UART lost bytes
    uint32_t overflow;  // the kernel's buffer lost bytes
    uint32_t brk;
    uint32_t rxOverflow;  // this driver's receive queue was full
    uint32_t ctsHoldMs;
};
// Adds n to one of those counts, stopping at the largest value.
inline void CommCountUp(uint32_t& count, uint64_t n) {
    uint64_t sum = static_cast<uint64_t>(count) + n;
    count = sum < n || sum > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(sum);
}
// Fills counts; returns 1 when the device reports line errors, 0 when it
// gives none (a pseudo-terminal, a raw TCP port) or the handle is bad.
int CommGetLineCounts(int handle, CommLineCounts* counts);

// Carrier detect (DCD) of an open port: 1 on, 0 off, -1 when the device
// reports none (a pseudo-terminal; a network port whose server shows no
// modem lines, or a raw TCP one) or the handle is bad. A change records
// EV_RLSD.
int CommCarrierDetect(int handle);

// ---------------------------------------------------------------- test seams
// Lets tests stand in for hardware that a pseudo-terminal does not have.
// Modem lines: with enabled 1 the port acts as if the device reported modem
// lines with CTS as given (0 = off, transmission held); enabled 0 restores the
// device's own behaviour.
void CommFakeModemLines(int handle, int enabled, int ctsOn);
// Carrier detect: 0 off or 1 on as if the device reported it (the change
// records EV_RLSD); -1 restores the device's own.
void CommFakeCarrier(int handle, int state);
// Enhanced-port answer: -1 = ask the device (normal); 0 or 1 = give that answer
// to every later QUERY_ENHANCED_PORT.
void CommFakeEnhancedPort(int answer);
// ORs error bits into the port's error word, as if the device had reported them.
void CommInjectError(int handle, UINT errorBits);
// Where CommDriverInfo looks for the kernel's device tree (normally /sys);
// null restores /sys.
void CommSetSysfsRoot(const char* root);
// Makes every terminal device read back a rate partsPerMillion off the one
// set (a pseudo-terminal applies every rate exactly); 0 restores the
// device's own answer.
void CommSkewAppliedRate(int32_t partsPerMillion);

// Line errors as a UART's counters would report them: the counts are added,
// the port then reports line errors, and the error word and events get the
// matching bits.
void CommFakeLineErrors(int handle, UINT framing, UINT parity, UINT overrun, UINT breaks);
