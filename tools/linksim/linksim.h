// kovlan-linksim: two pseudo-terminals joined like a null-modem cable, or like
// two modems on a telephone line, at a true line speed.
//
// With --loopback there is one end ("a") whose output comes back to its own
// input over the same paced, faulty line, as through a loopback plug.
// Each end ("a" and "b") is a pseudo-terminal whose slave appears as a link at
// the path given on the command line. Bytes one end writes travel to the other
// end on its "line" queue, delivered no faster than baud / 10 bytes per second.
// With --modem each end has a Hayes-style modem in front of the line: it talks
// to its end in command mode and passes data only while a call is up.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tools/linksim/options.h"
#include "tools/linksim/ring.h"

namespace linksim {

// ---------------------------------------------------------------- modem
enum ModemState {
    ModemIdle,           // command mode, on hook
    ModemDialing,        // dialled; the far modem is ringing
    ModemAnswerWait,     // ATA with no call: waiting for one
    ModemConnecting,     // both modems training; CONNECT follows
    ModemOnline,         // data mode, call up
    ModemOnlineCommand,  // command mode after the escape, call still up
};

struct Modem {
    ModemState state;
    bool echo;
    bool verbose;
    bool quiet;
    uint8_t s[256];  // S registers
    char line[256];  // command being typed after "AT"
    size_t lineLength;
    bool lineOverflow;
    bool sawA;              // an 'A' came; a 'T' or '/' makes it a command
    bool inCommand;         // between "AT" and the carriage return
    char lastCommand[256];  // for "A/"
    int64_t deadlineNs;     // dialing: NO ANSWER; answer-wait: give up; connecting: CONNECT
    bool ringing;           // an incoming call rings here
    int ringCount;
    int64_t nextRingNs;
    int64_t lastDataNs;  // last byte from the terminal while online (escape guard)
    int plusCount;
    int64_t plusNs;
};

// ---------------------------------------------------------------- the link
// Bytes the line has carried that are still on their way (--delay): each
// piece leaves the line at its time.
struct DelayPiece {
    size_t count;
    int64_t dueNs;
};
constexpr size_t DELAY_PIECES = 4096;

struct End {
    char label;  // 'a' or 'b'
    const char* linkPath;
    int master;
    int slave;  // kept open so the terminal never hangs up between users
    char slaveName[128];
    Ring local;     // modem output to this end (echo, results): not paced
    Ring line;      // data on its way to this end over the line: paced
    double credit;  // bytes the line may deliver now
    int64_t creditNs;
    bool blocked;  // the last write to the master would have blocked
    Modem modem;
    Ring delayed;  // --delay: paced bytes still travelling, in order
    DelayPiece pieces[DELAY_PIECES];
    size_t pieceHead;
    size_t pieceCount;
    int64_t lastLeftNs;  // --delay: when the newest delayed byte left the line
};

extern End ends[2];

// The ends in use: both, or with --loopback end a alone.
size_t EndCount();
int64_t NowNs();
// The end that receives what e sends: the far one, or e itself with --loopback.
End& Other(End& e);
// The next number of a splitmix64 generator with that state.
uint64_t SplitMix64(uint64_t& state);

// Puts text on an end's local queue (dropped when the queue is full).
void SendLocal(End& e, const char* text);
// Queues bytes from `from` onto the line towards the other end (noise applied).
void SendOverLine(End& from, const uint8_t* bytes, size_t n);
// Drops both line queues (a call ended or the line was cut).
void ClearLines();

// Modem side (modem.cpp).
void ModemReset(Modem& m);
// Bytes the terminal of e wrote while a modem is in front of the line.
void ModemInput(End& e, const uint8_t* bytes, size_t n);
// Timers: rings, answer, NO ANSWER, the escape guard, CONNECT.
void ModemTick(int64_t now);
// Time of the next modem timer, or -1 when none is pending.
int64_t ModemNextTimerNs();
// The line was cut: a call in progress drops with NO CARRIER at both ends.
void ModemLineCut();
// True when the call is up at both ends and data may pass from e.
bool ModemPassesData(const End& e);

// --report (report.cpp): prints the end's line settings when they changed.
void ReportLineSettings(End& e);
// The speed the program at e set for its end (the pseudo-terminal's output
// speed), or 0 when it cannot be read.
uint32_t EndSpeed(const End& e);

// Speeds (rates.cpp). With --strict-rates, bytes crossing between ends whose
// speeds differ by more than RATE_TOLERANCE arrive as garbage, as a UART set
// to another speed would read them: each byte is replaced by another, from a
// generator seeded by --seed (a fixed one without it), so a run repeats.
constexpr double RATE_TOLERANCE = 0.02;
void RatesStart();
// True when speeds a and b are within RATE_TOLERANCE of each other.
bool RatesAgree(uint32_t a, uint32_t b);
// With --strict-rates and no --modem: garbles n bytes on their way to `to`
// when the two ends' speeds do not agree.
void GarbleOnMismatch(const End& to, uint8_t* bytes, size_t n);
// --report: one line "linksim: rates differ a=57600 b=115200" whenever the two
// ends' speeds change to differ.
void ReportRates();

// --report with --modem: prints what an end's modem was told, one line a
// command ("linksim: modem a AT H S0=0") or escape ("linksim: modem a +++").
void ReportModem(const End& e, const char* what);

}  // namespace linksim
