// What a test came to: the files it moved, what went wrong on the way, and
// the exit status of an unattended run built from them. The places that log
// an error report it here at the same moment, and every event goes on to the
// results file (when one is open) as it happens.
#pragma once

#include <cstdint>

// Exit statuses of an unattended run, from best to worst: a later, worse
// cause wins over an earlier one.
enum RunStatus : int16_t {
    STATUS_OK = 0,       // every file went through
    STATUS_FAILED = 1,   // the test ran, but a file, a frame or the list failed
    STATUS_USAGE = 2,    // the command line was wrong
    STATUS_SILENT = 3,   // the far end went silent, the carrier or the device was lost
    STATUS_TIMEOUT = 4,  // the run took longer than allowed
    STATUS_PORT = 5,     // the port could not be opened or configured
    STATUS_STOPPED = 6,  // a signal stopped the test before it was complete
};

struct OutcomeCounts {
    uint32_t sent;           // this copy's files that the far end answered
    uint32_t received;       // files this copy received whole
    uint32_t failed;         // this copy's files that were not sent or not answered
    uint32_t receiveErrors;  // frames the receiver gave up
    uint16_t pass;           // the pass under way, from 1; 0 while not known
    int16_t status;          // the worst status so far
    // What the summary adds: files of this copy never answered, the
    // receive errors by kind, the calls of a modem test, the records' sum of
    // rates and bytes, and when the test began.
    uint32_t lost;
    uint32_t rxOverrun;   // "Receiver UART overrun"
    uint32_t rxOverflow;  // "Receiver buffer overflow"
    uint32_t rxFormat;    // "Bad data format [1]" and "[2]"
    uint32_t rxCheck;     // "Bad frame check sequence"
    uint32_t rxDropped;   // a frame with no data for 10 s
    uint32_t calls;
    uint32_t busy;
    uint32_t noAnswer;
    uint32_t noCarrier;
    uint32_t carrierLost;  // "*** Carrier Lost ***" in the middle of a call
    uint64_t bpsSum;
    uint64_t bytesSum;
    // The bits of received files compared with what was sent (a test that
    // holds what it sent), and the wrong ones among them.
    uint64_t bitsCompared;
    uint64_t bitErrors;
    uint32_t startMs;
    // A master's list: the names of one pass (as last read), the names
    // taken from it in this test and in the pass under way; for the files
    // left when the test ends.
    uint32_t listNames;
    uint32_t namesTaken;
    uint32_t namesTakenThisPass;
    bool slave;            // the test is a slave's
    bool stoppedBySignal;  // a signal stopped the test before it was complete
    bool ending;           // the test's close-down has begun
};

extern OutcomeCounts Outcome;

// Forgets everything; when a test begins.
void OutcomeReset();
// The port of the test was opened (driver: its description) or not (driver
// null): the results file gets the test header.
struct CommAdapterFacts;
void OutcomeTestBegins(const char* driver, const CommAdapterFacts* adapter = nullptr);
// The pass under way (0: this copy cannot tell).
void OutcomeSetPass(uint16_t pass);
// A file's time is known to about a millisecond; over a shorter file than
// this that alone could read as more than a few per cent above its line.
constexpr uint32_t RATE_CHECK_MIN_MS = 50;
// A file arrived whole and checked out, with this copy's figures; us is its
// time in microseconds (negative: not known); arrivedBpsAtLeast the least
// rate its bytes came in at on this port (0: not known), which must bear
// out a rate above the line's before it is reported as one.
void OutcomeFileReceived(const char* file, uint32_t bytes, uint32_t ms, uint32_t bps, int64_t us = -1,
                         uint32_t arrivedBpsAtLeast = 0);
// The far end's result frame for one of this copy's files, sent in `pass`.
void OutcomeFileAnswered(const char* event, const char* file, uint32_t bytes, uint32_t ms, uint32_t bps,
                         const char* remarks, uint16_t pass);
// An error the test met, with its line or box text (line breaks become
// spaces in the results file), and the status it calls for.
void OutcomeFault(int16_t status, const char* text);
// A file of this copy that could not be sent (missing, unreadable, too large).
void OutcomeFileFault(const char* text);
// A frame the receiver gave up.
void OutcomeReceiveError(const char* text);
// Bits of a received file compared with what was sent, and the wrong ones,
// in the pass of the file arriving.
void OutcomeBitsCompared(uint64_t bits, uint64_t errors);
// The carrier dropped in the middle of a call: counted, and the line goes on
// to the results file.
void OutcomeCarrierLost(const char* text);
// A line about the link that is no failure in itself (the slave's list cut
// short): only the results file gets it.
void OutcomeEvent(const char* text);
// A file of this copy handed over whole that got no result frame, once as
// the test ends: "*** No result for NAME ***" (screen and LOG), a "lost"
// object in the results file, a failure mark in the chart, and it counts as
// lost and failed in its pass.
void OutcomeFileLost(const char* file, uint32_t bytes, uint16_t pass);
// The test is ending by itself (its work done, or a fault of its own): a
// signal from now on cuts only its close-down short, not its work.
void OutcomeTestEnds();
// The file list of a pass was read: it names that many files.
void OutcomeListRead(uint32_t names);
// The file list gave the next name of the pass.
void OutcomeNameTaken();
// With on (an unattended run, which a signal may end before its test is
// done), OutcomeSignalStop below notes and logs such a stop; a window's
// slave, which runs until it is stopped, is left as it was.
void OutcomeWatchSignalStops(bool on);
// A close request by signal came in (before it stops the test). When the
// test was under way and not yet complete (a master whose closing sync was
// not answered, a slave whose last sync was not the master's closing one),
// and nothing else had stopped it, the log and the results file get
// "*** Test stopped by signal ***".
void OutcomeSignalStop();
// A master's files that neither went through nor failed: the rest of the
// pass under way and of the passes still to come, and those taken from the
// list but not answered. Always 0 for a slave, which cannot know the
// master's list.
uint32_t OutcomeFilesLeft();
// The same for the counts of one pass or of the test, with that many whole
// passes still to come.
uint32_t OutcomeFilesLeftOf(const OutcomeCounts& counts, uint32_t passesToCome);
// The exit status of the test that ended: the worst cause, and
// STATUS_STOPPED when a signal stopped it short (a master with files left,
// a slave before the master's test was over).
int16_t OutcomeRunStatus();
// The link's answer to a dial: one call made, and its result word when it
// failed ("BUSY", "NO ANSWER", "NO CARRIER"; null when it connected).
void OutcomeCall(const char* failure);
// A frame of a file from the far end begins (its header, naming it, was
// read), and the line's error counts are noted; when that file arrives
// whole, the errors the line met in the meantime get one line after its
// record. A receive error until then names the file and its pass.
void OutcomeFileBegins(const char* name = nullptr);
// Once a second while a test runs, the current rate of each direction goes
// to the chart's live trace; called from the event pump.
void OutcomeSampleRates();
// The rates of every record of the test: smallest, median and largest; all
// 0 when there was none.
void OutcomeRates(uint32_t* smallest, uint32_t* median, uint32_t* largest);
