// Helpers for whole-program runs: the virtual link and copies of the program
// as child processes, with every wait bounded.
#pragma once

#include <string>
#include <vector>
#include <sys/types.h>

struct LinkSim {
    pid_t pid = -1;
    std::string a;
    std::string b;
};

struct Copy {
    pid_t pid = -1;
    std::string errPath;  // the copy's standard error
    std::string outPath;  // the copy's standard output
};

// Starts kovlan-linksim with ends at dir/a and dir/b (with --loopback among
// the options, dir/a only) and the extra options;
// waits (bounded) for its ready line. pid stays -1 when it did not start.
// With outputPath its standard output (the ready line and, with --report,
// the line settings of each end) goes on into that file; otherwise it is
// read up to the ready line and then closed.
LinkSim StartLinkSim(const std::string& dir, const std::vector<std::string>& options,
                     const std::string& outputPath = "");
void StopLinkSim(LinkSim& link);

// Starts a copy of the program offscreen in dir with the given arguments;
// its standard error and output go to dir/name.err and dir/name.out.
// The first copy running in a directory is the first copy there, later ones
// in the same directory are second copies.
Copy StartCopy(const std::string& dir, const std::vector<std::string>& args, const std::string& name);
// Starts a copy as StartCopy does, but with DISPLAY, WAYLAND_DISPLAY and
// QT_QPA_PLATFORM unset, as on a machine without a display.
Copy StartCopyWithoutDisplay(const std::string& dir, const std::vector<std::string>& args, const std::string& name);
// Asks the copy to close (SIGTERM), as often as needed: a running test stops
// at the first, the window closes at the next. Returns the exit status, or -1
// when it had to be killed.
int CloseCopy(Copy& copy, int timeoutMs = 15000);
bool CopyRunning(const Copy& copy);

// While one is in scope, the copies started get KOVLAN_TEST_WAIT_DIVISOR:
// their long waits (the pauses around each call, the waits for answers, the
// frame silence and the sync re-send) run that many times shorter, all by
// the same divisor. The idle time and the modem's own timings stay.
class ShortWaits {
public:
    explicit ShortWaits(int divisor);
    ~ShortWaits();
    ShortWaits(const ShortWaits&) = delete;
    ShortWaits& operator=(const ShortWaits&) = delete;
};

// Waits until the file holds at least count occurrences of piece.
bool WaitForCount(const std::string& path, const std::string& piece, int count, int timeoutMs);
int CountOf(const std::string& text, const std::string& piece);
void SleepMs(int ms);

// Writes a file of n pseudo-random bytes.
void WriteRandomFile(const std::string& path, size_t n, unsigned seed);
// The lines of a text file that start with prefix.
std::vector<std::string> LinesStartingWith(const std::string& path, const std::string& prefix);

// Waits at most timeoutMs for the copy to end by itself, without signalling
// it. Returns its exit status (200 when a signal ended it), or -1 while it
// still runs.
int WaitCopyExit(Copy& copy, int timeoutMs);
// Sends one signal to a running copy.
void SignalCopy(const Copy& copy, int signal);

// True while the copy has the serial port at path (a link end) open. Looks
// only at the copy's open files, so it never disturbs a copy opening its port.
bool CopyHoldsPort(const Copy& copy, const std::string& path);
// Waits until CopyHoldsPort gives holds.
bool WaitCopyHoldsPort(const Copy& copy, const std::string& path, bool holds, int timeoutMs);
// True while some process holds the serial port at path the way a copy
// does, with the exclusive lock a second opener would meet. The probe takes
// that lock for a moment: call it only when no copy is opening the port.
bool PortInUse(const std::string& path);

// All lines of a text, without line ends.
std::vector<std::string> Lines(const std::string& text);
// TXT rows of one event, without the event word: "file\tbytes\tsec\tbps\tremarks".
std::vector<std::string> RowsOf(const std::string& txtText, const std::string& event);
// The file name of such a row.
std::string FileOf(const std::string& row);
// A file of n printable characters. Its data holds no byte that starts a
// frame, so a receiver hunting through a broken file never meets a false
// frame start in it.
void WritePrintableFile(const std::string& path, size_t n, unsigned seed);
// The settings of a master and a slave in one working directory: the first
// copy started (the slave, or a lone master) uses port 1 on link end a with
// the list slave.txt, every later copy port 2 on end b with master.txt.
// `general` and `modem` are lines added to those sections.
void WritePairSettings(const std::string& dir, const std::string& general, const std::string& modem = "");
// Both copies' LOG files and standard error texts, for a failure message.
std::string DumpRun(const std::string& dir);

// The output of a shell command, without trailing blanks and line ends.
std::string Shell(const std::string& command);
// True when a program of that name is on PATH.
bool Have(const char* tool);

// A private X server (Xvfb) for tests of the real window.
struct XServer {
    pid_t pid = -1;
    std::string display;  // ":N"
};
// Starts Xvfb on a display of its own and waits (bounded) until it answers;
// pid stays -1 when it did not come up.
XServer StartXServer();
void StopXServer(XServer& server);
// Starts a window manager (openbox) on the X server, so windows get frames;
// waits (bounded) until it has taken the screen. Returns its pid, -1 when it
// did not come up. Stop it with StopProcess.
pid_t StartWindowManager(const XServer& server);
void StopProcess(pid_t& pid);
// Starts a copy as StartCopy does, but on the X server instead of offscreen.
Copy StartCopyOnDisplay(const std::string& dir, const std::vector<std::string>& args, const std::string& name,
                        const XServer& server);
