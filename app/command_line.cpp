// The command line: the options of an unattended run and of the window,
// their checks, and the usage and version texts (what they set for a run
// is in batch.cpp).
#include "app/batch.h"

#include <cstdarg>
#include <cstring>
#include <vector>

#include "app/metrics_export.h"
#include "kovlan_version.h"
#include "platform/base/decimal.h"
#include "settings/paths.h"
#include "settings/settings.h"

// Turns the words after the program's name into a start kind and a filled BatchOptions record.
// ReadArguments resets the shared state, then picks one of three paths: words without any "--" go
// to the window untouched, a line whose only "--" options are the metrics ones goes through
// ReadWindowOptions, and the rest goes through ReadOptions. There START_BATCH from an option means
// "taken, go on", and any other kind ends the reading at once. WindowArguments and BatchRun only
// hand out what ReadArguments stored, so it has to run first. After a usage error the record still
// holds the options taken before the fault.
BatchOptionsRecord BatchOptions{};

namespace {

// Set from the kind that ReadOptions returns, so it stays false for --help, --version, a usage
// error and a window that only has metrics options.
bool batchActive = false;

// The longest --timeout: its milliseconds fit 31 bits, as the clock's
// differences are compared signed.
constexpr uint32_t MAX_TIMEOUT_SECONDS = 2000000;  // some 23 days

// The ranges and defaults here are typed by hand and have to follow the code: the limits are those
// TakeOption checks, and the idle default of 60 is BATCH_IDLE_TIMEOUT.
const char USAGE[] =
    "Usage:\n"
    "  kovlan [-S | -V] [FILELIST]             the window; -S starts a test as master, -V slave mode\n"
    "         [--metrics [HOST:]PORT] [--metrics-file FILE]\n"
    "                                          the window serving its metrics, as below\n"
    "  kovlan --help | --version\n"
    "  kovlan (--master | --slave) [options]   one test, then exit\n"
    "  kovlan --loopback [options]             one test on a port whose output comes back to its\n"
    "                                          input (a loopback plug): this copy sends its list\n"
    "                                          one way and receives every file itself\n"
    "\n"
    "Options of a run with --master, --slave or --loopback (they hold for that run only;\n"
    "KOVLAN.INI gives everything they do not set and is never written):\n"
    "  --port DEV          a device path, or COM1..COM4 (through [Ports]); default: the copy's Port\n"
    "  --baud N            line rate in bit/s, any rate the device takes (250000, 1000000, 3000000 ...)\n"
    "  --mode 0..3         connect mode: 0 direct, 1 a call per file, 2 a call per pass, 3 one call\n"
    "  --one-way | --two-way\n"
    "  --passes N          1..65535\n"
    "  --list FILE         the file list\n"
    "  --flow rtscts|none  flow control (none is for 3-wire cables)\n"
    "  --timeout S         the most the whole run may take\n"
    "  --idle-timeout S    the most the far end may stay silent while this copy waits on it,\n"
    "                      or the line may take none of its bytes (default 60; 0 for no limit)\n"
    "  --results FILE      results as JSON Lines, appended; \"-\" for standard output\n"
    "  --chart FILE.png    the throughput chart of the test, written as a picture at the end\n"
    "  --metrics [HOST:]PORT\n"
    "                      serve GET /metrics (Prometheus text) there while the run lasts;\n"
    "                      HOST defaults to 127.0.0.1\n"
    "  --metrics-file FILE the same text written to FILE every 5 s and at the end, replaced\n"
    "                      whole each time (for node_exporter's textfile collector)\n"
    "  --show              show the window (default: none, offscreen)\n"
    "  --low-latency       for the run, a USB adapter's latency timer at 1 ms and the port's\n"
    "                      low-latency flag on; both are put back at the end\n"
    "  --progress | --no-progress\n"
    "                      one line per file on standard error as it completes (name, bytes,\n"
    "                      seconds, bps, ratio to the line rate; \"NAME failed: WHY\" for a failure;\n"
    "                      \"sent\" or \"received\" first in a two-way test); default: on when\n"
    "                      standard error is a terminal\n"
    "\n"
    "Exit status: 0 every file went through, 1 something failed, 2 usage, 3 the far end went\n"
    "silent or the link was lost, 4 --timeout ran out, 5 the port could not be opened,\n"
    "6 stopped (by a signal) before the test was complete.\n";

// The parts join at compile time, so KOVLAN_VERSION has to be a string literal.
const char VERSION_LINE[] = "kovlan " KOVLAN_VERSION "\n";

// Returns the kind so that a caller can report and leave in one statement. The message is cut to
// fit size. The attribute lets the compiler check the arguments against the format, which is
// parameter 3, with its values from parameter 4 on.
__attribute__((format(printf, 3, 4))) int16_t BadUsage(char* error, int size, const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::vsnprintf(error, static_cast<std::size_t>(size), format, args);
    va_end(args);
    return START_BAD_USAGE;
}

// "COM1" to "COM4" in any case: the port number, else 0.
uint16_t ComPortNumber(const char* text) {
    // Setting bit 0x20 turns an ASCII capital into its small letter ('C' 0x43 becomes 0x63). A
    // text that ends early fails at its terminator, which becomes 0x20, so nothing beyond it is
    // read.
    if ((text[0] | 0x20) != 'c' || (text[1] | 0x20) != 'o' || (text[2] | 0x20) != 'm') return 0;
    // "COM" stops at text[3], and "COM12" is refused at text[4].
    if (text[3] < '1' || text[3] > '4' || text[4] != '\0') return 0;
    return static_cast<uint16_t>(text[3] - '0');
}

// "COM" and digits, in any case: a port number out of range, not a file.
bool LooksLikeComName(const char* text) {
    // "COM" with nothing after it does not count as a port name; "COM0" and "COM12" do.
    if ((text[0] | 0x20) != 'c' || (text[1] | 0x20) != 'o' || (text[2] | 0x20) != 'm' || text[3] == '\0') return false;
    for (const char* c = text + 3; *c != '\0'; ++c)
        if (*c < '0' || *c > '9') return false;
    return true;
}

// Where a bare --port name most likely is: a terminal's name ("ttyUSB0",
// "ttyS1", "ttyACM0") under /dev, anything else (an end of the virtual
// link) in the working directory.
const char* DeviceGuess(const char* name) { return std::strncmp(name, "tty", 3) == 0 ? "/dev/" : "./"; }

// The whole word must match, and case counts: "--Port" is not "--port".
bool IsOption(const char* word, const char* name) { return std::strcmp(word, name) == 0; }

// Takes one option with its value; START_BATCH when it was good.
int16_t TakeOption(const char* name, const char* value, char* error, int size) {
    BatchOptionsRecord& o = BatchOptions;
    uint64_t n = 0;
    if (IsOption(name, "--port")) {
        // A text of PATH_SIZE characters would leave no room for its terminator, so PATH_SIZE - 1
        // is the longest taken.
        if (std::strlen(value) >= PATH_SIZE) return BadUsage(error, size, "--port: the path is too long");
        // Both fields are written each time, so a later --port replaces an earlier one of either
        // form: "/dev/ttyS0" and then "COM2" leaves portNumber 2 and an empty device.
        o.portNumber = ComPortNumber(value);
        o.device[0] = '\0';
        if (o.portNumber != 0) return START_BATCH;
        // A separator anywhere makes the value a path; whether the device exists is not looked at
        // here.
        if (std::strchr(value, PATH_SEPARATOR) != nullptr) {
            CopyText(o.device, value, sizeof o.device);
        } else if (LooksLikeComName(value)) {
            // "COM7" gets no suggestion, since "./COM7" would hardly be what was meant.
            return BadUsage(error, size, "--port takes a device path or COM1..COM4, not \"%s\"", value);
        } else {
            // "ttyUSB0" is answered with "/dev/ttyUSB0", and "portA" with "./portA".
            return BadUsage(error, size, "--port takes a device path or COM1..COM4, not \"%s\" (did you mean %s%s?)",
                            value, DeviceGuess(value), value);
        }
    } else if (IsOption(name, "--baud")) {
        // 0 is refused because a baud of 0 in the record means that none was given.
        if (!ReadWholeNumber(value, 0xFFFFFFFFu, &n) || n == 0)
            return BadUsage(error, size, "--baud takes a line rate in bit/s, not \"%s\"", value);
        o.baud = static_cast<uint32_t>(n);
    } else if (IsOption(name, "--mode")) {
        // 0 is a real mode here, which is why "not given" is -1 in this field.
        if (!ReadWholeNumber(value, 3, &n))
            return BadUsage(error, size, "--mode takes 0, 1, 2 or 3, not \"%s\"", value);
        o.mode = static_cast<int16_t>(n);
    } else if (IsOption(name, "--passes")) {
        // The upper limit is what ApplyBatchOptions can cast to uint16_t without loss. The field
        // itself is wider, to hold both 65535 and the -1 for "not given".
        if (!ReadWholeNumber(value, 65535, &n) || n == 0)
            return BadUsage(error, size, "--passes takes 1 to 65535, not \"%s\"", value);
        o.passes = static_cast<int32_t>(n);
    } else if (IsOption(name, "--list")) {
        // An empty name would read as "not given" later. Whether the name still fits once joined
        // to the working directory is tested in ApplyBatchOptions.
        if (value[0] == '\0' || std::strlen(value) >= FILE_LIST_SIZE)
            return BadUsage(error, size, "--list takes a file name of 1 to %d characters", FILE_LIST_SIZE - 1);
        CopyText(o.list, value, sizeof o.list);
    } else if (IsOption(name, "--flow")) {
        if (std::strcmp(value, "rtscts") == 0) {
            o.flow = static_cast<int16_t>(FLOW_RTSCTS);
        } else if (std::strcmp(value, "none") == 0) {
            o.flow = static_cast<int16_t>(FLOW_NONE);
        } else {
            return BadUsage(error, size, "--flow takes rtscts or none, not \"%s\"", value);
        }
    } else if (IsOption(name, "--timeout")) {
        // 0 stands for no limit in the record, so a run without a limit is asked for by leaving
        // the option out.
        if (!ReadWholeNumber(value, MAX_TIMEOUT_SECONDS, &n) || n == 0)
            return BadUsage(error, size, "--timeout takes 1 to %u seconds, not \"%s\"",
                            static_cast<unsigned>(MAX_TIMEOUT_SECONDS), value);
        o.timeout = static_cast<uint32_t>(n);
    } else if (IsOption(name, "--idle-timeout")) {
        // 0 is accepted and differs from leaving the option out: a given 0 goes into the settings
        // as it is, while -1 lets ApplyBatchOptions replace a stored 0 with BATCH_IDLE_TIMEOUT.
        if (!ReadWholeNumber(value, 65535, &n))
            return BadUsage(error, size, "--idle-timeout takes 0 to 65535 seconds, not \"%s\"", value);
        o.idleTimeout = static_cast<int32_t>(n);
    } else if (IsOption(name, "--results")) {
        // "-" passes as a name of one character; FinishBatchRun compares against it to choose the
        // stream for the summary line.
        if (value[0] == '\0' || std::strlen(value) >= PATH_SIZE)
            return BadUsage(error, size, "--results takes a file name of 1 to %d characters, or -", PATH_SIZE - 1);
        CopyText(o.results, value, sizeof o.results);
    } else if (IsOption(name, "--chart")) {
        if (value[0] == '\0' || std::strlen(value) >= PATH_SIZE)
            return BadUsage(error, size, "--chart takes a file name of 1 to %d characters", PATH_SIZE - 1);
        CopyText(o.chart, value, sizeof o.chart);
    } else if (IsOption(name, "--metrics")) {
        // The check is handed error and size, so the wording of the fault is left to it.
        if (!MetricsAddressValid(value, error, size)) return START_BAD_USAGE;
        CopyText(o.metrics, value, sizeof o.metrics);
    } else if (IsOption(name, "--metrics-file")) {
        if (value[0] == '\0' || std::strlen(value) >= PATH_SIZE)
            return BadUsage(error, size, "--metrics-file takes a file name of 1 to %d characters", PATH_SIZE - 1);
        CopyText(o.metricsFile, value, sizeof o.metricsFile);
    } else {
        // Callers pass only names that TakesValue or IsWindowOption knows, so this is reached when
        // a name is added there without a branch here.
        return BadUsage(error, size, "unknown option: %s", name);
    }
    return START_BATCH;
}

// The list has to match the branches of TakeOption: an option missing here would go to TakeSwitch
// and be reported as unknown.
bool TakesValue(const char* name) {
    static const char* const withValue[] = {"--port",    "--baud",  "--mode",    "--passes",
                                            "--list",    "--flow",  "--timeout", "--idle-timeout",
                                            "--results", "--chart", "--metrics", "--metrics-file"};
    for (const char* known : withValue)
        if (IsOption(name, known)) return true;
    return false;
}

// Serves only to word the error for a word with "=": "--show=1" is told that it takes no value,
// "--shwo=1" that it is unknown. A new switch belongs both here and in TakeSwitch.
bool IsSwitch(const char* name) {
    static const char* const switches[] = {"--master", "--slave",       "--loopback", "--one-way",    "--two-way",
                                           "--show",   "--low-latency", "--progress", "--no-progress"};
    for (const char* known : switches)
        if (IsOption(name, known)) return true;
    return false;
}

int16_t TakeSwitch(const char* name, char* error, int size) {
    BatchOptionsRecord& o = BatchOptions;
    if (IsOption(name, "--master") || IsOption(name, "--slave")) {
        int16_t role = IsOption(name, "--master") ? ROLE_MASTER : ROLE_SLAVE;
        // Repeating the same role is allowed; the other one is refused in either order.
        if (o.role != ROLE_NONE && o.role != role)
            return BadUsage(error, size, "--master and --slave exclude each other");
        o.role = role;
    } else if (IsOption(name, "--loopback")) {
        // Only noted here, because a --slave, --two-way or --mode that conflicts with it may still
        // follow; TakeLoopback checks them after the last word.
        o.loopback = 1;
    } else if (IsOption(name, "--one-way")) {
        // With --one-way and --two-way both given, the later one holds; --progress and
        // --no-progress work the same way.
        o.twoWay = 0;
    } else if (IsOption(name, "--two-way")) {
        o.twoWay = 1;
    } else if (IsOption(name, "--show")) {
        o.show = 1;
    } else if (IsOption(name, "--low-latency")) {
        o.lowLatency = 1;
    } else if (IsOption(name, "--progress")) {
        o.progress = 1;
    } else if (IsOption(name, "--no-progress")) {
        o.progress = 0;
    } else {
        return BadUsage(error, size, "unknown option: %s", name);
    }
    return START_BATCH;
}

// Words with a single dash, such as "-S" or "-", do not count as options.
bool IsOptionWord(const char* word) { return std::strncmp(word, "--", 2) == 0; }

bool AnyOptionWord(int count, char* const* words) {
    for (int i = 0; i < count; ++i)
        if (IsOptionWord(words[i])) return true;
    return false;
}

// The option's name without its "=VALUE" into name; false when it is too
// long to be any option's.
bool OptionName(const char* word, char* name, std::size_t size) {
    // The first "=" ends the name, so a value may hold more of them: "--results=a=b" names
    // "--results" and its value is "a=b".
    const char* equals = std::strchr(word, '=');
    std::size_t length = equals != nullptr ? static_cast<std::size_t>(equals - word) : std::strlen(word);
    if (length >= size) return false;
    std::memcpy(name, word, length);
    name[length] = '\0';
    return true;
}

// Takes the option words[*i] names, whose value follows its "=" or is the
// next word (then *i moves on to it).
int16_t TakeOptionWithValue(const char* name, int count, char* const* words, int* i, char* error, int size) {
    const char* equals = std::strchr(words[*i], '=');
    // "--list=" gives an empty value rather than the next word, and TakeOption then refuses it.
    const char* value = equals != nullptr ? equals + 1 : nullptr;
    if (value == nullptr) {
        if (*i + 1 >= count) return BadUsage(error, size, "%s needs a value", name);
        // The next word is the value whatever it begins with. Moving *i onto it makes the caller's
        // own ++i step past it.
        value = words[++*i];
    }
    return TakeOption(name, value, error, size);
}

// The "--" words a window's command line takes besides its classic words:
// metrics for that run.
bool IsWindowOption(const char* word) {
    char name[32];
    // When the name does not fit, OptionName leaves the buffer unset, and the && keeps it from
    // being read.
    return OptionName(word, name, sizeof name) && (IsOption(name, "--metrics") || IsOption(name, "--metrics-file"));
}

// True when every "--" word (its value aside) is one of the window's own.
bool IsWindowCommandLine(int count, char* const* words) {
    for (int i = 0; i < count; ++i) {
        if (!IsOptionWord(words[i])) continue;
        if (!IsWindowOption(words[i])) return false;
        // Skips a value that stands in its own word, just as TakeOptionWithValue does, so a value
        // beginning with "--" is not judged as an option. If "--metrics" is the last word, the
        // loop simply ends and ReadWindowOptions reports the lacking value.
        if (std::strchr(words[i], '=') == nullptr) ++i;
    }
    return true;
}

// The classic words of the window's command line, for its start-up: the
// metrics options and their values are taken out.
std::vector<char*> windowWords;

// The window's command line with metrics options: they are taken, in any
// position, and the rest is left for the window.
int16_t ReadWindowOptions(int count, char* const* words, char* error, int size) {
    for (int i = 0; i < count; ++i) {
        if (!IsOptionWord(words[i])) {
            // Only the pointer is kept, so the caller's words must outlive windowWords.
            windowWords.push_back(words[i]);
            continue;
        }
        char name[32];
        // The result needs no test: IsWindowCommandLine already got this name into a buffer of the
        // same size.
        OptionName(words[i], name, sizeof name);
        if (TakeOptionWithValue(name, count, words, &i, error, size) != START_BATCH) {
            // No partial list of words is left behind after a usage error.
            windowWords.clear();
            return START_BAD_USAGE;
        }
    }
    return START_WINDOW;
}

// Zeroing the record means "not given" for the texts, the baud rate and the timeout. The fields
// below get -1 instead, since in several of them 0 is a choice of its own, such as mode 0, one way
// or --no-progress.
void ResetOptions() {
    BatchOptions = BatchOptionsRecord{};
    BatchOptions.mode = -1;
    BatchOptions.twoWay = -1;
    BatchOptions.passes = -1;
    BatchOptions.flow = -1;
    BatchOptions.idleTimeout = -1;
    BatchOptions.progress = -1;
}

// A loopback copy sends its own list and receives every file itself, so it
// is a master whose slave is its own port: --master may be given with it,
// --slave may not. What it sends comes back on the same line, so it runs one
// way, and a loopback plug has no modem to call: --mode 0 only (the default
// here, whatever the settings say).
int16_t TakeLoopback(char* error, int size) {
    BatchOptionsRecord& o = BatchOptions;
    if (o.role == ROLE_SLAVE)
        return BadUsage(error, size, "--slave does not go with --loopback: the loopback copy sends its own files");
    if (o.twoWay == 1)
        return BadUsage(error, size,
                        "--two-way does not go with --loopback: what the copy sends comes back to it, one way");
    // Both -1 and 0 pass; ApplyBatchOptions later sets mode and direction to 0 for this role, over
    // whatever the settings hold.
    if (o.mode > 0)
        return BadUsage(error, size, "--mode %d does not go with --loopback: a loopback plug has no modem (--mode 0)",
                        static_cast<int>(o.mode));
    // Replaces ROLE_NONE or ROLE_MASTER, so later code sees one role for a loopback run.
    o.role = ROLE_LOOPBACK;
    return START_BATCH;
}

// The options, one after the other; --help and --version answer at once.
int16_t ReadOptions(int count, char* const* words, char* error, int size) {
    for (int i = 0; i < count; ++i) {
        const char* word = words[i];
        if (std::strncmp(word, "--", 2) != 0) return BadUsage(error, size, "unexpected argument: %s", word);
        // The words are read in order, so "--help --bogus" shows the help, while "--baud x --help"
        // is a usage error.
        if (IsOption(word, "--help")) return START_HELP;
        if (IsOption(word, "--version")) return START_VERSION;
        char name[32];
        if (!OptionName(word, name, sizeof name)) return BadUsage(error, size, "unknown option: %s", word);
        int16_t kind;
        if (TakesValue(name)) {
            kind = TakeOptionWithValue(name, count, words, &i, error, size);
        } else if (std::strchr(word, '=') != nullptr) {
            // "=" is looked for before TakeSwitch is called, which sees the bare name and would
            // take "--show=0" as --show.
            kind = IsSwitch(name) ? BadUsage(error, size, "%s takes no value", name)
                                  : BadUsage(error, size, "unknown option: %s", name);
        } else {
            kind = TakeSwitch(name, error, size);
        }
        if (kind != START_BATCH) return kind;
    }
    // The role is settled after the loop because options may come in any order. Loopback goes
    // first: --loopback alone leaves the role at ROLE_NONE, which the next line refuses.
    if (BatchOptions.loopback) return TakeLoopback(error, size);
    if (BatchOptions.role == ROLE_NONE) return BadUsage(error, size, "--master or --slave is needed");
    return START_BATCH;
}

}  // namespace

int16_t ReadArguments(int count, char* const* words, char* error, int errorSize) {
    ResetOptions();
    batchActive = false;
    // Kinds other than START_BAD_USAGE leave this empty text; a size of 0 means there is no room
    // even for the terminator.
    if (errorSize > 0) error[0] = '\0';
    windowWords.clear();
    if (!AnyOptionWord(count, words)) {
        windowWords.assign(words, words + count);
        return START_WINDOW;
    }
    // A single foreign "--" word sends everything to ReadOptions: "--metrics 9100 list.txt" opens
    // the window, while "--metrics 9100 --master" is an unattended run.
    if (IsWindowCommandLine(count, words)) return ReadWindowOptions(count, words, error, errorSize);
    int16_t kind = ReadOptions(count, words, error, errorSize);
    batchActive = kind == START_BATCH;
    return kind;
}

// The array belongs to windowWords and holds only until the next ReadArguments. No null pointer
// ends it, so the caller has to go by count.
char* const* WindowArguments(int* count) {
    *count = static_cast<int>(windowWords.size());
    return windowWords.data();
}

const char* UsageText() { return USAGE; }

const char* VersionText() { return VERSION_LINE; }

bool BatchRun() { return batchActive; }
