// Unattended runs: the command line that asks for one (--master or --slave
// and its options, --help, --version), what its options set for that run
// only, the end of the run after its one test, and the summary line.
#pragma once

#include <cstdint>
#include <cstdio>

#include "app/shell.h"

// What the arguments ask for.
enum StartKind : int16_t {
    START_WINDOW = 0,  // the classic command line: [-S | -V] [FILELIST]
    START_BATCH = 1,   // one test, then exit
    START_HELP = 2,
    START_VERSION = 3,
    START_BAD_USAGE = 4,
};

// ROLE_LOOPBACK: one copy whose port's output comes back to its input.
enum BatchRole : int16_t { ROLE_NONE = 0, ROLE_MASTER = 1, ROLE_SLAVE = 2, ROLE_LOOPBACK = 3 };

// The size of the chart's picture that --chart writes.
constexpr int CHART_PICTURE_WIDTH = 800;
constexpr int CHART_PICTURE_HEIGHT = 500;

// The options of an unattended run; -1 (or an empty text) leaves the
// setting as KOVLAN.INI has it.
struct BatchOptionsRecord {
    int16_t role;
    uint16_t portNumber;     // from COM1..COM4; 0 when not given or a device path
    char device[PATH_SIZE];  // a device path for the copy's port, or ""
    uint32_t baud;           // 0 when not given
    int16_t mode;
    int16_t twoWay;
    int32_t passes;
    char list[PATH_SIZE];
    int16_t flow;             // FLOW_NONE or FLOW_RTSCTS, -1
    uint32_t timeout;         // seconds for the whole run, 0 none
    int32_t idleTimeout;      // seconds, -1 when not given
    char results[PATH_SIZE];  // "-" for standard output, "" for none
    char chart[PATH_SIZE];    // the chart's picture at the end, "" for none
    int16_t show;
    int16_t loopback;                    // --loopback
    int16_t lowLatency;                  // --low-latency
    int16_t progress;                    // 1 --progress, 0 --no-progress, -1 when standard error is a terminal
    char metrics[METRICS_ADDRESS_SIZE];  // --metrics [HOST:]PORT, "" for none
    char metricsFile[PATH_SIZE];         // --metrics-file PATH, "" for none
};

extern BatchOptionsRecord BatchOptions;

// The seconds the far end may stay silent in a batch run without
// --idle-timeout, unless the IdleTimeout setting gives another time.
constexpr uint16_t BATCH_IDLE_TIMEOUT = 60;

// Reads the arguments (without the program's name). The classic command
// line ([-S | -V] [FILELIST]) starts the window; it may also hold --metrics
// and --metrics-file, in any position, which are taken into BatchOptions for
// that run and left out of the words the window's start-up gets
// (WindowArguments). Any other argument that begins with "--" makes the
// whole command line one of options. For START_BAD_USAGE, error gets the one
// line that names the fault.
int16_t ReadArguments(int count, char* const* words, char* error, int errorSize);
// After START_WINDOW: the words of the classic command line ([-S | -V]
// [FILELIST]) without the metrics options, and their count.
char* const* WindowArguments(int* count);
// The usage text and the version line, each ending in a newline.
const char* UsageText();
const char* VersionText();

// True while an unattended run is under way.
bool BatchRun();
// Before start-up: opens the results file. 0 (with a line on standard
// error) when it cannot be opened.
int16_t BatchOpenResults();
// After the settings are loaded: puts the options in force for this run
// and keeps the settings file as it is. False (with a line on standard
// error) when the file list's name does not fit the working directory.
bool ApplyBatchOptions();
// The command that runs the test (start, slave mode or the loopback test).
uint16_t BatchCommand();
// "master", "slave" or "loopback": the run's role as its summary names it.
const char* BatchRoleName();
// After the run's test: the summary line on standard output (standard error
// when the results go to standard output), the summary object in the results
// file; returns the exit status.
int16_t FinishBatchRun();
// The summary line of the test that just ended, into line.
void FormatSummary(char* line, int size, int16_t status);
